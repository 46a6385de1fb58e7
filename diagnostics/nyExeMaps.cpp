#include "diagnostics/nyExeMaps.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <array>
#include <memory>
#include <optional>

#include "common/nyHooks.h"
#include "diagnostics/nyTraceFrames.h"
#include "platform/core/Exceptions.h"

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

void WriteText(int Fd, const char* Text) { WriteAll(Fd, Text, std::strlen(Text)); }

void WriteNumber(int Fd, std::uint64_t V) {
  char digits[24];
  char* p = digits + sizeof digits;
  *--p = '\0';
  do {
    *--p = static_cast<char>('0' + V % 10);
    V /= 10;
  } while (V);
  WriteText(Fd, p);
}

// The fault's addresses, one line each (Eol ends them), innermost first: a
// script interpreter frame adds " @" and the script's frame text.
void WriteFaultFrames(int Fd, const TqxExceptionInformation& EI, const char* Eol) {
  for (int i = 0; i < EI.FrameCount; ++i) {
    WriteNumber(Fd, EI.Frames[i]);
    if (const TqxFaultScripts* s = EI.FaultScripts)
      for (int k = 0; k < s->Count; ++k)
        if (s->Frame[k] == i) {
          WriteAll(Fd, " @", 2);
          WriteText(Fd, s->Text[k]);
        }
    WriteText(Fd, Eol);
  }
}

// The fault's title and addresses go straight into the trace file: the
// process is about to die, so nothing else would keep them. Only what a
// signal handler may do: open, write, close.
void WriteFault(const TqxExceptionInformation& EI) {
  if (!gTracePath[0]) return;
  int fd = ::open(gTracePath, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  WriteText(fd, kSystemExceptionTitle);
  WriteText(fd, "\r\n");
  WriteFaultFrames(fd, EI, "\r\n");
  ::close(fd);
}

const char* SignalName(int Signal) noexcept {
  switch (Signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    default: return "?";
  }
}

// Every fault, with or without a trace file, is also told on standard
// error before the process dies: "System exception: signal 11 (SIGSEGV)",
// ", stack overflow" when the stack ran over, then its addresses.
void TellFault(const TqxExceptionInformation& EI) noexcept {
  constexpr int kErr = 2;
  WriteText(kErr, kSystemExceptionTitle);
  WriteText(kErr, "signal ");
  WriteNumber(kErr, static_cast<std::uint64_t>(EI.Signal));
  WriteText(kErr, " (");
  WriteText(kErr, SignalName(EI.Signal));
  WriteText(kErr, EI.StackOverflow ? "), stack overflow\n" : ")\n");
  WriteFaultFrames(kErr, EI, "\n");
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

std::uint64_t ExceptAddressOf(const void* Object) {
  if (!Object || !gRecorded) return 0;
  for (std::size_t i = gRecorded->Count; i-- > 0;) {
    const TqxExceptionInformation& ei = gRecorded->At(i).Info;
    if (!ei.ExceptionObject) continue;
    const void* asStd = nullptr;
    if (ei.ExceptionType) {
      void* p = ei.ExceptionObject;
      if (typeid(std::exception).__do_catch(ei.ExceptionType, &p, 1)) asStd = p;
    }
    if (ei.ExceptionObject == Object || asStd == Object) return ei.ExceptionAddress;
  }
  return 0;
}

namespace {

// The recorded exceptions set aside while a stack text records its own one,
// and put back afterwards, so the next error report still shows them.
class RecordsAside {
 public:
  RecordsAside() : FSaved(std::move(gRecorded)) {}
  ~RecordsAside() { gRecorded = std::move(FSaved); }
  RecordsAside(const RecordsAside&) = delete;
  RecordsAside& operator=(const RecordsAside&) = delete;

 private:
  std::unique_ptr<RecordRing> FSaved;
};

// The frame lines of the current stack (innermost first), recorded through
// a throw the watcher sees; empty when no watcher runs.
[[gnu::noinline]] std::vector<std::string> CurrentStack() {
  StartExceptWatcher();
  if (!gWatcher) return {};
  try {
    throw Exception("STACKTRACE");
  } catch (const Exception&) {
  }
  if (!gRecorded || gRecorded->Count != 1) return {};
  std::vector<std::vector<std::string>> stacks = ExceptStacks();
  return stacks.size() == 1 ? std::move(stacks[0]) : std::vector<std::string>();
}

bool IsDecimal(const std::string& S) {
  return !S.empty() && S.size() <= 20 && S.find_first_not_of("0123456789") == std::string::npos;
}

std::string Trim(const std::string& S) {
  const auto b = S.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return S.substr(b, S.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

std::string nyBugStackFrame() {
  RecordsAside aside;
  const std::vector<std::string> lines = CurrentStack();
  if (lines.empty()) return {};
  TExeMap map;
  map.SetMapText(ReadExeMap());
  std::string out;
  for (std::size_t i = lines.size(); i-- > 0;) {
    const std::string& line = lines[i];
    const auto blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string tail = blank == std::string::npos ? std::string() : Trim(line.substr(blank));
    if (!IsDecimal(key)) {
      out += key + "\r\n";
      continue;
    }
    if (!map.LoadExeMap(std::stoull(key))) continue;
    out += map.AddressText();
    if (!tail.empty()) out += " " + tail;
    out += "\r\n";
  }
  return out;
}

std::string nyBugScriptStackFrame() {
  RecordsAside aside;
  const std::vector<std::string> lines = CurrentStack();
  if (lines.empty()) return {};
  TExeMap map;
  map.SetMapText(ReadExeMap());
  std::string out;
  bool scriptReached = false;
  for (const std::string& line : lines) {
    const auto at = line.find('@');
    const std::string key = Trim(line.substr(0, at));
    const std::string script = at == std::string::npos ? std::string() : Trim(line.substr(at + 1));
    if (scriptReached) {
      if (!script.empty()) out += script + "\r\n";
    } else if (!IsDecimal(key)) {
      out += key + "\r\n";
    } else if (!script.empty()) {
      scriptReached = true;
      out += script + "\r\n";
    } else if (!map.LoadExeMap(std::stoull(key))) {
      out += "<" + key + ">\r\n";
    } else if (!IsExecutorUnit(map.UnitName)) {
      out += map.AddressText() + "\r\n";
    }
  }
  return out;
}

void InitExeMaps() {
  // From now on no fault ends the program without a word.
  qxInstallFaultHandler(&TellFault);
  SetTraceFileOpenedHook(StartExceptWatcher);
  Hooks().BugStackFrameHook = [] { return nyBugStackFrame(); };
  Hooks().BugScriptStackFrameHook = [] { return nyBugScriptStackFrame(); };
}

void DoneExeMaps() {
  Hooks().BugStackFrameHook = nullptr;
  Hooks().BugScriptStackFrameHook = nullptr;
  SetTraceFileOpenedHook(nullptr);
  gWatcher.reset();
  gRecorded.reset();
  gTracePath[0] = '\0';
}

}  // namespace ny
