#include "diagnostics/nyExeMaps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <array>
#include <memory>
#include <optional>

#include "diagnostics/nyTraceFrames.h"

namespace ny {

namespace {

struct Recorded {
  std::string Title;
  TqxExceptionInformation Info;
  std::optional<std::vector<std::string>> Lines;  // made at the first read
};

// The newest kMaxExceptStacks records in a ring whose slots are reused, so
// that recording seldom allocates. Main thread only, like the watcher that
// fills it.
struct RecordRing {
  std::array<Recorded, kMaxExceptStacks> Slots;
  std::size_t First = 0;
  std::size_t Count = 0;
  Recorded& At(std::size_t I) { return Slots[(First + I) % kMaxExceptStacks]; }
  Recorded& Next() {
    if (Count < kMaxExceptStacks) return At(Count++);
    First = (First + 1) % kMaxExceptStacks;  // the oldest goes
    return At(Count - 1);
  }
};
std::unique_ptr<RecordRing> gRecorded;
std::unique_ptr<TNyExceptWatcher> gWatcher;
// The trace file's name, taken when the watcher starts, for the fault
// handler (which may not allocate).
char gTracePath[4096] = {};

void Record(const char* Title, const std::exception* E, const TqxExceptionInformation& EI) {
  if (!gRecorded) gRecorded = std::make_unique<RecordRing>();
  Recorded& r = gRecorded->Next();
  r.Title.assign(Title);
  if (E) r.Title.append(E->what());
  r.Info = EI;
  r.Lines.reset();
}

// Async-signal-safe output.
void WriteAll(int Fd, const char* Text, std::size_t Size) {
  while (Size > 0) {
    ssize_t n = ::write(Fd, Text, Size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    Text += n;
    Size -= static_cast<std::size_t>(n);
  }
}

void WriteLine(int Fd, const char* Text) {
  WriteAll(Fd, Text, std::strlen(Text));
  WriteAll(Fd, "\r\n", 2);
}

// The fault's title and addresses go straight into the trace file: the
// process is about to die, so nothing else would keep them. Only what a
// signal handler may do: open, write, close.
void WriteFault(const TqxExceptionInformation& EI) {
  if (!gTracePath[0]) return;
  int fd = ::open(gTracePath, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  WriteLine(fd, kSystemExceptionTitle);
  for (int i = 0; i < EI.FrameCount; ++i) {
    char digits[24];
    char* p = digits + sizeof digits;
    *--p = '\0';
    std::uint64_t v = EI.Frames[i];
    do {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    WriteLine(fd, p);
  }
  ::close(fd);
}

}  // namespace

const ClassInfo& TNyExceptWatcher::StaticClassInfo() {
  static ClassInfo ci("TNyExceptWatcher", &TqxExceptWatcher::StaticClassInfo(),
                      [](TComponent* O) -> TObject* { return new TNyExceptWatcher(O); });
  return ci;
}

TNyExceptWatcher::TNyExceptWatcher(TComponent* AOwner) : TqxExceptWatcher(AOwner) {
  OnNativeException = [](TObject*, const std::exception* E, const TqxExceptionInformation& EI, TqxStackTracer&) {
    Record(kNativeExceptionTitle, E, EI);
  };
  // Inside the signal handler: no recording (it allocates), only the file.
  OnSystemException = [](TObject*, const TqxExceptionInformation& EI, TqxStackTracer&) { WriteFault(EI); };
  OnNativeSafeCallException = [](TObject*, TObject*, const std::exception* E, const TqxExceptionInformation& EI,
                                 TqxStackTracer&) { Record(kNativeSafeCallExceptionTitle, E, EI); };
  OnSystemSafeCallException = [](TObject*, TObject*, const TqxExceptionInformation& EI, bool&, TqxStackTracer&) {
    Record(kSystemSafeCallExceptionTitle, nullptr, EI);
  };
}

void StartExceptWatcher() {
  if (!DbgHelpAvailable()) return;
  // A trace file opened later (a new trace path) takes the fault lines.
  const std::string path = TraceFileSystemPath();
  if (!path.empty() && path.size() < sizeof gTracePath) std::memcpy(gTracePath, path.c_str(), path.size() + 1);
  if (!gWatcher) gWatcher = std::make_unique<TNyExceptWatcher>();
}

TNyExceptWatcher* ExceptWatcher() { return gWatcher.get(); }

std::string ExceptFrameLine(const TqxStackFrame& Frame) {
  // An address outside every module is written as a number too.
  if (Frame.InProgram || Frame.ModuleName.empty())
    return std::to_string(Frame.Address) + (Frame.Symbol.empty() ? "" : " @" + Frame.Symbol);
  return Frame.ModuleName + " - " + Frame.Symbol;
}

std::vector<std::string> ExceptTitles() {
  std::vector<std::string> titles;
  const std::size_t n = gRecorded ? gRecorded->Count : 0;
  titles.reserve(n);
  for (std::size_t i = 0; i < n; ++i) titles.push_back(gRecorded->At(i).Title);
  return titles;
}

std::vector<std::vector<std::string>> ExceptStacks() {
  std::unique_ptr<TqxStackTracer> own;
  TqxStackTracer* tracer = gWatcher ? &gWatcher->StackTracer() : nullptr;
  std::vector<std::vector<std::string>> stacks;
  const std::size_t n = gRecorded ? gRecorded->Count : 0;
  stacks.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Recorded& r = gRecorded->At(i);
    if (!r.Lines) {
      if (!tracer) tracer = (own = std::make_unique<TqxStackTracer>()).get();
      std::vector<std::string> lines;
      for (const TqxStackFrame& f : tracer->Walk(r.Info)) lines.push_back(ExceptFrameLine(f));
      r.Lines = std::move(lines);
    }
    stacks.push_back(*r.Lines);
  }
  return stacks;
}

void ClearExceptStacks() {
  if (!gRecorded) return;
  gRecorded->First = 0;
  gRecorded->Count = 0;
}

void InitExeMaps() { SetTraceFileOpenedHook(StartExceptWatcher); }

void DoneExeMaps() {
  SetTraceFileOpenedHook(nullptr);
  gWatcher.reset();
  gRecorded.reset();
  gTracePath[0] = '\0';
}

}  // namespace ny
