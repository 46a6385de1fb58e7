#include "diagnostics/nyExeMaps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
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

// Main thread only, like the watcher that fills them.
std::deque<Recorded> gRecorded;
std::unique_ptr<TNyExceptWatcher> gWatcher;
// The trace file's name, taken when the watcher starts, for the fault
// handler (which may not allocate).
char gTracePath[4096] = {};

void Record(std::string Title, const TqxExceptionInformation& EI) {
  if (gRecorded.size() >= kMaxExceptStacks) gRecorded.pop_front();
  Recorded& r = gRecorded.emplace_back();
  r.Title = std::move(Title);
  r.Info = EI;
}

std::string Titled(const char* Title, const std::exception* E) { return std::string(Title) + (E ? E->what() : ""); }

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
    Record(Titled(kNativeExceptionTitle, E), EI);
  };
  // Inside the signal handler: no recording (it allocates), only the file.
  OnSystemException = [](TObject*, const TqxExceptionInformation& EI, TqxStackTracer&) { WriteFault(EI); };
  OnNativeSafeCallException = [](TObject*, TObject*, const std::exception* E, const TqxExceptionInformation& EI,
                                 TqxStackTracer&) { Record(Titled(kNativeSafeCallExceptionTitle, E), EI); };
  OnSystemSafeCallException = [](TObject*, TObject*, const TqxExceptionInformation& EI, bool&, TqxStackTracer&) {
    Record(kSystemSafeCallExceptionTitle, EI);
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
  titles.reserve(gRecorded.size());
  for (const Recorded& r : gRecorded) titles.push_back(r.Title);
  return titles;
}

std::vector<std::vector<std::string>> ExceptStacks() {
  std::unique_ptr<TqxStackTracer> own;
  TqxStackTracer* tracer = gWatcher ? &gWatcher->StackTracer() : nullptr;
  std::vector<std::vector<std::string>> stacks;
  stacks.reserve(gRecorded.size());
  for (Recorded& r : gRecorded) {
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

void ClearExceptStacks() { gRecorded.clear(); }

void InitExeMaps() { SetTraceFileOpenedHook(StartExceptWatcher); }

void DoneExeMaps() {
  SetTraceFileOpenedHook(nullptr);
  gWatcher.reset();
  gRecorded.clear();
  gTracePath[0] = '\0';
}

}  // namespace ny
