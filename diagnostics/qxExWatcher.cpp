#include "diagnostics/qxExWatcher.h"

#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "diagnostics/nyScriptFrames.h"
#include "platform/core/Exceptions.h"
#include "platform/core/ProcessMemory.h"
#include "platform/core/SharedLibrary.h"
#include "engine/seexec.h"
#include "engine/serunning.h"
#include "engine/setypes.h"

namespace ny {

namespace {

// The watcher of this thread. Constant-initialised, so the signal handler
// can read it.
thread_local TqxExceptWatcher* tWatcher = nullptr;
// Set while a throw is being recorded: a throw inside the recording is not
// recorded again.
thread_local bool tRecording = false;

// The entry of TSeExec::Run (kept a real function), read once: a machine
// frame whose function starts there is a script interpreter frame.
std::uintptr_t RunEntry() noexcept {
  static const std::uintptr_t entry = [] {
    bool (TSeExec::*run)() = &TSeExec::Run;
    // A pointer to a non-virtual member function holds the function's
    // address first (Itanium C++ ABI).
    std::uintptr_t words[2];
    static_assert(sizeof run == sizeof words);
    std::memcpy(words, &run, sizeof words);
    return words[0];
  }();
  return entry;
}

// The frames of the last walk of a throw on this thread, by their canonical
// frame address (CFA), innermost first. A throw happens deep inside the same
// outer frames again and again (the event loop, the program's start), so a
// walk that reaches one of them takes the rest from here instead of
// unwinding it again, once the return addresses on the stack show that the
// outer frames are still the same ones.
struct WalkMemo {
  int Count = 0;
  bool Complete = false;  // the walk reached the end of the stack
  // The unwinder's CFA at each frame (that of the frame it called, just
  // above the slot of the return address) and the frame's address as the
  // unwinder gave it.
  std::uintptr_t Cfa[kqxMaxFrames] = {};
  std::uintptr_t Ip[kqxMaxFrames] = {};
  bool Run[kqxMaxFrames] = {};
};
thread_local WalkMemo tMemo;

struct CaptureState {
  TqxExceptionInformation* EI;
  std::uintptr_t First;  // raw address of the first frame to keep; 0: the frame a signal interrupted
  bool Started = false;
  std::uintptr_t RunStart = 0;
  int RunFrames[kqxMaxFrames];  // indexes of TSeExec::Run frames, innermost first
  int RunCount = 0;
  // Throws only (the signal handler walks everything itself): the memo to
  // take the outer frames from, and this walk for the next one.
  const WalkMemo* Memo = nullptr;
  int MemoAt = 0;  // the first memo frame whose CFA may still be reached
  bool Remembering = false;
  bool Ended = false;  // the outermost frame was seen
  WalkMemo Next;
};

// Whether the memo's frames from From outwards still stand on the stack.
// The unwinder hands each frame over with its own return address and the
// CFA of the frame it called, and on x86-64 that return address lies at that
// CFA - 8: so the memo stands when every such slot still holds it. Reads only
// the stack above the frame being unwound, on the memo's own thread.
[[gnu::no_sanitize_address]] bool OuterFramesStand(const WalkMemo& M, int From) {
  static_assert(sizeof(void*) == 8, "the return-address check is the x86-64 layout");
  for (int j = From; j < M.Count; ++j)
    if (*reinterpret_cast<const std::uintptr_t*>(M.Cfa[j] - 8) != M.Ip[j]) return false;
  return true;
}

void Remember(CaptureState& St, std::uintptr_t Cfa, std::uintptr_t Ip, bool Run) {
  WalkMemo& n = St.Next;
  n.Cfa[n.Count] = Cfa;
  n.Ip[n.Count] = Ip;
  n.Run[n.Count] = Run;
  ++n.Count;
}

// Takes the memo's frames from St.MemoAt on; answers false when they do not
// stand on the stack any more.
bool TakeOuterFrames(CaptureState& St, std::uintptr_t Cfa, std::uintptr_t Ip) {
  const WalkMemo& m = *St.Memo;
  while (St.MemoAt < m.Count && m.Cfa[St.MemoAt] < Cfa) ++St.MemoAt;
  if (St.MemoAt >= m.Count || m.Cfa[St.MemoAt] != Cfa || m.Ip[St.MemoAt] != Ip || !OuterFramesStand(m, St.MemoAt))
    return false;
  TqxExceptionInformation& ei = *St.EI;
  int j = St.MemoAt;
  for (; j < m.Count && ei.FrameCount < kqxMaxFrames; ++j) {
    if (m.Run[j]) St.RunFrames[St.RunCount++] = ei.FrameCount;
    ei.Frames[ei.FrameCount++] = m.Ip[j] - 1;
    if (St.Remembering) Remember(St, m.Cfa[j], m.Ip[j], m.Run[j]);
  }
  St.Next.Complete = St.Remembering && j == m.Count;
  return true;
}

_Unwind_Reason_Code CaptureStep(_Unwind_Context* Context, void* Arg) {
  auto& st = *static_cast<CaptureState*>(Arg);
  int beforeInsn = 0;
  const std::uintptr_t ip = _Unwind_GetIPInfo(Context, &beforeInsn);
  if (ip == 0) {
    st.Ended = true;
    return _URC_END_OF_STACK;
  }
  if (!st.Started) {
    // The watcher's own frames (and the signal trampoline) are left out.
    if (st.First ? ip != st.First : !beforeInsn) return _URC_NO_REASON;
    st.Started = true;
  }
  if (beforeInsn) st.Memo = nullptr, st.Remembering = false;  // a signal frame: no shortcuts
  const bool run = st.RunStart && _Unwind_GetRegionStart(Context) == st.RunStart;
  if (st.Memo || st.Remembering) {
    const std::uintptr_t cfa = _Unwind_GetCFA(Context);
    if (st.Memo && TakeOuterFrames(st, cfa, ip)) return _URC_END_OF_STACK;
    if (st.Remembering) Remember(st, cfa, ip, run);
  }
  TqxExceptionInformation& ei = *st.EI;
  const int i = ei.FrameCount;
  if (run) st.RunFrames[st.RunCount++] = i;
  // A return address points past the call: the call itself is one before.
  ei.Frames[i] = beforeInsn ? ip : ip - 1;
  ei.FrameCount = i + 1;
  if (ei.FrameCount == kqxMaxFrames) {
    st.Remembering = false;  // cut short: not a whole stack to remember
    return _URC_END_OF_STACK;
  }
  return _URC_NO_REASON;
}

// Answers whether the walk ran to the end of the stack by itself.
bool Capture(CaptureState& St) noexcept {
  St.EI->FrameCount = 0;
  return _Unwind_Backtrace(CaptureStep, &St) == _URC_END_OF_STACK || St.Ended;
}

// A throw's walk, which uses and renews this thread's memo.
void CaptureThrow(CaptureState& St) noexcept {
  WalkMemo& memo = tMemo;
  St.Memo = memo.Complete ? &memo : nullptr;
  St.Remembering = true;
  St.Next.Count = 0;
  St.Next.Complete = false;
  if (Capture(St) && St.Remembering) St.Next.Complete = true;
  // The end of the stack reached, or the rest taken from a whole memo.
  if (!St.Next.Complete) return;
  const WalkMemo& n = St.Next;
  memo.Count = n.Count;
  memo.Complete = true;
  std::copy(n.Cfa, n.Cfa + n.Count, memo.Cfa);
  std::copy(n.Ip, n.Ip + n.Count, memo.Ip);
  std::copy(n.Run, n.Run + n.Count, memo.Run);
}

void ResetInformation(TqxExceptionInformation& EI) noexcept {
  EI.System = false;
  EI.Signal = 0;
  EI.StackOverflow = false;
  EI.Kind = TqxThrowKind::Throw;
  EI.ExceptionObject = nullptr;
  EI.ExceptionType = nullptr;
  EI.ExceptionAddress = 0;
  EI.FrameCount = 0;
  EI.ScriptSymbols.clear();  // keeps its storage: no allocation
  EI.FaultScripts = nullptr;
}

// The thrown object as a std::exception, nullptr when it is none.
const std::exception* AsStdException(void* Object, const std::type_info* Type) noexcept {
  if (!Object || !Type) return nullptr;
  void* p = Object;
  if (typeid(std::exception).__do_catch(Type, &p, 1)) return static_cast<const std::exception*>(p);
  return nullptr;
}

// The script frame texts: the innermost Run frame runs the executor on top
// of this thread's running stack, the next one the executor below it, and so
// on. Counting from the inside keeps the pairs right when the walk stopped
// at its frame limit.
void AddScriptSymbols(const CaptureState& St) {
  const TSeRunningExecs& running = SeRunningExecs;
  for (int j = 0; j < St.RunCount; ++j) {
    const int k = running.Depth - 1 - j;
    if (k < 0) break;
    if (k >= TSeRunningExecs::kMax || !running.Items[k]) continue;
    std::string text = ScriptFrameText(*running.Items[k]);
    if (!text.empty()) St.EI->ScriptSymbols.emplace_back(St.RunFrames[j], std::move(text));
  }
}

// The same for a fault, in place: the texts go into the handler's own
// buffer, built without allocating.
void AddFaultScripts(const CaptureState& St, TqxFaultScripts& Out) noexcept {
  Out.Count = 0;
  const TSeRunningExecs& running = SeRunningExecs;
  for (int j = 0; j < St.RunCount && Out.Count < TqxFaultScripts::kMax; ++j) {
    const int k = running.Depth - 1 - j;
    if (k < 0) break;
    if (k >= TSeRunningExecs::kMax || !running.Items[k]) continue;
    if (ScriptFrameTextInPlace(*running.Items[k], Out.Text[Out.Count], TqxFaultScripts::kSize) == 0) continue;
    Out.Frame[Out.Count++] = St.RunFrames[j];
  }
  St.EI->FaultScripts = &Out;
}

// libdw, opened by the first walk that reads symbol tables or lines.
#define NY_DW_FUNCTIONS(X)                                                                                  \
  X(dwfl_linux_proc_find_elf) X(dwfl_standard_find_debuginfo) X(dwfl_begin) X(dwfl_linux_proc_report) \
  X(dwfl_report_end) X(dwfl_end) X(dwfl_addrmodule) X(dwfl_module_addrname) X(dwfl_getsrc) X(dwfl_lineinfo)
NY_LIBRARY_API(DwApi, NY_DW_FUNCTIONS);

// nullptr when libdw cannot be opened.
const DwApi* Dw() noexcept {
  static const DwApi* api = []() -> const DwApi* {
    try {
      return &LibraryFunctions<DwApi>(NY_LIBDW_SONAME);
    } catch (const Exception&) {
      return nullptr;
    }
  }();
  return api;
}

std::uintptr_t ProgramBase() noexcept {
  static const std::uintptr_t base = [] {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(getauxval(AT_ENTRY)), &info)) return std::uintptr_t{0};
    return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }();
  return base;
}

}  // namespace

bool DbgHelpAvailable() noexcept { return &qxInterposerLinked != nullptr; }

TqxExceptWatcher* qxActiveWatcher() noexcept { return tWatcher; }

void qxWatchThrow(TqxThrowKind Kind, void* Object, const std::type_info* Type, void* ReturnAddress) noexcept {
  TqxExceptWatcher* w = tWatcher;
  if (!w || tRecording) return;
  tRecording = true;
  try {
    TqxExceptionInformation& ei = w->FInfo;
    ResetInformation(ei);
    ei.Kind = Kind;
    ei.ExceptionObject = Object;
    ei.ExceptionType = Type;
    ei.ExceptionAddress = reinterpret_cast<std::uintptr_t>(ReturnAddress) - 1;
    CaptureState st;
    st.EI = &ei;
    st.First = reinterpret_cast<std::uintptr_t>(ReturnAddress);
    st.RunStart = RunEntry();
    CaptureThrow(st);
    AddScriptSymbols(st);
    w->DoNativeException(AsStdException(Object, Type), ei);
  } catch (...) {
    // the exception being thrown goes on unchanged
  }
  tRecording = false;
}

// ---------------------------------------------------------------------------
// Faults

namespace {

// The fault sink, and the information of a fault on a thread without a
// watcher (constant-initialised: the handler may not construct it).
std::atomic<TqxFaultSink> gFaultSink{nullptr};
TqxExceptionInformation gFaultInfo;
// The lowest address of the thread's stack, taken when its alternate stack
// was set; 0: unknown.
thread_local std::uintptr_t tStackLow = 0;

// Whether a fault at Address hit the end of the thread's stack: the guard
// gap below it, or the last pages above it.
bool AtStackEnd(const void* Address) noexcept {
  const auto a = reinterpret_cast<std::uintptr_t>(Address);
  constexpr std::uintptr_t kBelow = std::uintptr_t{4} << 20, kAbove = 64 * 1024;
  return tStackLow != 0 && a + kBelow >= tStackLow && a < tStackLow + kAbove;
}

}  // namespace

struct TqxFaultHandler {
  static constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

  // Allocates nothing and takes no lock: the information is the watcher's
  // own (or the handler's), filled in place, and the unwinder was warmed at
  // installation.
  static void Handle(int Signal, siginfo_t* Info, void*) {
    TqxExceptWatcher* w = tWatcher;
    const TqxFaultSink sink = gFaultSink.load();
    if (w || sink) {
      TqxExceptionInformation& ei = w ? w->FInfo : gFaultInfo;
      ResetInformation(ei);
      ei.System = true;
      ei.Signal = Signal;
      ei.StackOverflow = (Signal == SIGSEGV || Signal == SIGBUS) && Info && AtStackEnd(Info->si_addr);
      CaptureState st;
      st.EI = &ei;
      st.First = 0;
      st.RunStart = RunEntry();  // warmed by Install
      Capture(st);
      if (ei.FrameCount) ei.ExceptionAddress = ei.Frames[0];
      static TqxFaultScripts scripts;  // one fault ends the process
      AddFaultScripts(st, scripts);
      if (w) w->DoSystemException(ei);
      if (sink) sink(ei);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(Signal, &dfl, nullptr);
    raise(Signal);
  }

  static void Install() {
    static std::once_flag once;
    std::call_once(once, [] {
      struct sigaction sa {};
      sa.sa_sigaction = Handle;
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&sa.sa_mask);
      for (int s : kSignals) sigaction(s, &sa, nullptr);
    });
    // The alternate stack is per thread; one that is set already is kept.
    // Ours stays for the thread's life.
    thread_local bool stackSet = false;
    thread_local char* altStack = nullptr;
    if (!stackSet) {
      stackSet = true;
      stack_t old{};
      if (sigaltstack(nullptr, &old) == 0 && (old.ss_flags & SS_DISABLE)) {
        constexpr std::size_t kSize = 256 * 1024;
        altStack = new char[kSize];
        stack_t ss{};
        ss.ss_sp = altStack;
        ss.ss_size = kSize;
        sigaltstack(&ss, nullptr);
      }
      tStackLow = ThreadStackLow();
    }
    // What the handler reads lazily is set up now: the entry of the script
    // interpreter's loop and the engine's return-address marker.
    RunEntry();
    SeReturnAddressType();
    // The first walk sets the unwinder up, so the handler finds it ready.
    static TqxExceptionInformation warm;
    CaptureState st;
    st.EI = &warm;
    st.First = 0;
    Capture(st);
  }
};

void qxInstallFaultHandler(TqxFaultSink Sink) {
  gFaultSink.store(Sink);
  TqxFaultHandler::Install();
}

// ---------------------------------------------------------------------------
// TqxStackTracer

TqxStackTracer::TqxStackTracer() = default;

TqxStackTracer::~TqxStackTracer() {
  if (FDwfl) Dw()->dwfl_end(FDwfl);
}

// Opened by the first walk that needs names or lines beyond dladdr's, never
// by the fault handler (which records addresses only): a library missing
// then leaves those names and lines out of the trace.
Dwfl* TqxStackTracer::Session() {
  if (!FDwflTried) {
    FDwflTried = true;
    const DwApi* dw = Dw();
    if (!dw) return nullptr;
    static const Dwfl_Callbacks callbacks = {dw->dwfl_linux_proc_find_elf, dw->dwfl_standard_find_debuginfo, nullptr,
                                             nullptr};
    FDwfl = dw->dwfl_begin(&callbacks);
    if (FDwfl && (dw->dwfl_linux_proc_report(FDwfl, getpid()) != 0 || dw->dwfl_report_end(FDwfl, nullptr, nullptr) != 0)) {
      dw->dwfl_end(FDwfl);
      FDwfl = nullptr;
    }
  }
  return FDwfl;
}

void TqxStackTracer::SymbolName(std::uintptr_t Address, std::string& Name) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(Address), &info) && info.dli_sname) {
    Name = Demangled(info.dli_sname);
    return;
  }
  if (Dwfl* d = Session())
    if (Dwfl_Module* m = Dw()->dwfl_addrmodule(d, Address))
      if (const char* n = Dw()->dwfl_module_addrname(m, Address)) Name = Demangled(n);
}

void TqxStackTracer::LineInfo(std::uintptr_t Address, std::int32_t& Line, std::string& FileName) {
  Dwfl* d = Session();
  if (!d) return;
  Dwfl_Line* l = Dw()->dwfl_getsrc(d, Address);
  if (!l) return;
  int line = 0;
  const char* file = Dw()->dwfl_lineinfo(l, nullptr, &line, nullptr, nullptr, nullptr);
  if (!file) return;
  Line = line;
  FileName = file;
}

const TqxStackTracer::Place& TqxStackTracer::Lookup(std::uintptr_t Address) {
  auto it = FCache.find(Address);
  if (it != FCache.end()) return it->second;
  Place p;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(Address), &info)) {
    p.InProgram = reinterpret_cast<std::uintptr_t>(info.dli_fbase) == ProgramBase();
    if (info.dli_fname) p.Module = info.dli_fname;
    if (!p.InProgram) SymbolName(Address, p.Symbol);
  }
  return FCache.emplace(Address, std::move(p)).first->second;
}

const TqxStackFrames& TqxStackTracer::Walk(const TqxExceptionInformation& EI) {
  FFrames.clear();
  auto add = [this](std::uintptr_t Address) -> TqxStackFrame& {
    const Place& p = Lookup(Address);
    TqxStackFrame& f = FFrames.emplace_back();
    f.Address = Address;
    f.ModuleName = p.Module;
    f.Symbol = p.Symbol;
    f.InProgram = p.InProgram;
    return f;
  };
  for (int i = 0; i < EI.FrameCount; ++i) add(EI.Frames[i]);
  for (const auto& [index, text] : EI.ScriptSymbols)
    if (index >= 0 && index < static_cast<int>(FFrames.size())) FFrames[static_cast<std::size_t>(index)].Symbol = text;
  if (FFrames.empty() && EI.ExceptionAddress != 0) add(EI.ExceptionAddress);
  return FFrames;
}

// ---------------------------------------------------------------------------
// TqxExceptWatcher

const ClassInfo& TqxExceptWatcher::StaticClassInfo() {
  static ClassInfo ci("TqxExceptWatcher", &TComponent::StaticClassInfo(),
                      [](TComponent* O) -> TObject* { return new TqxExceptWatcher(O); });
  return ci;
}

TqxExceptWatcher::TqxExceptWatcher(TComponent* AOwner)
    : TComponent(AOwner), FTracer(std::make_unique<TqxStackTracer>()) {
  SetActive(true);
}

TqxExceptWatcher::~TqxExceptWatcher() { SetActive(false); }

bool TqxExceptWatcher::Active() const noexcept { return tWatcher == this; }

void TqxExceptWatcher::SetActive(bool Value) {
  if (Value) {
    TqxFaultHandler::Install();
    tWatcher = this;
  } else if (tWatcher == this) {
    tWatcher = nullptr;
  }
}

void TqxExceptWatcher::DoNativeException(const std::exception* E, const TqxExceptionInformation& EI) {
  if (OnNativeException) OnNativeException(this, E, EI, *FTracer);
}

void TqxExceptWatcher::DoSystemException(const TqxExceptionInformation& EI) {
  if (OnSystemException) OnSystemException(this, EI, *FTracer);
}

void TqxExceptWatcher::DoNativeSafeCallException(TObject* Target, const std::exception* E,
                                                 const TqxExceptionInformation& EI) {
  if (OnNativeSafeCallException) OnNativeSafeCallException(this, Target, E, EI, *FTracer);
}

void TqxExceptWatcher::DoSystemSafeCallException(TObject* Target, const TqxExceptionInformation& EI,
                                                 bool& NotifyTarget) {
  if (OnSystemSafeCallException) OnSystemSafeCallException(this, Target, EI, NotifyTarget, *FTracer);
}

}  // namespace ny
