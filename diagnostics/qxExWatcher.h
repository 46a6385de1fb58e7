// The exception watcher: records the machine stack of every exception on a
// watched thread at the moment it is raised, before anything is unwound.
//
// C++ throws reach the watcher through the interposer (qxInterpose.cpp, an
// object library the program links): __cxa_throw, __cxa_rethrow and
// std::rethrow_exception call qxWatchThrow and then go on as usual. Faults
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE) reach it through a signal handler that
// runs on an alternate stack; the handler also hands every fault, watched or
// not, to the fault sink (qxInstallFaultHandler) before the process dies.
//
// At the throw only raw addresses are stored (with _Unwind_Backtrace), plus
// the texts of the script frames, which describe executors that change as
// soon as the exception moves on. Module paths and symbol names are looked up
// later, when someone reads the stack (TqxStackTracer::Walk).
//
// An exception is seen once, when it is raised; handlers that do not match
// it do not see it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/Classes.h"

struct Dwfl;

namespace ny {

class TSeExec;

// The deepest stack recorded for one exception (innermost frames kept).
constexpr int kqxMaxFrames = 100;

enum class TqxThrowKind {
  Throw,          // throw X
  Rethrow,        // throw; (no object is passed on, as for a re-raise)
  RethrowStored,  // std::rethrow_exception
};

// Called by the interposer for every throw on every thread; does nothing
// unless the thread has an active watcher. Never throws.
void qxWatchThrow(TqxThrowKind Kind, void* Object, const std::type_info* Type, void* ReturnAddress) noexcept;

// Whether the interception is linked into the program (the watcher's
// counterpart of "the debug helper is available").
bool DbgHelpAvailable() noexcept;
// Defined by the interposer only; a weak reference answers whether it is
// linked.
[[gnu::weak]] bool qxInterposerLinked();

// The C++ run time's own throw, bypassing the watcher (for measurements).
// Only with the interposer linked.
[[noreturn]] void qxPlainThrow(void* Object, std::type_info* Type, void (*Destructor)(void*));

// The script frame texts of a fault, written in place by the fault handler
// (which may not allocate): frame index and NUL-ended text per script frame,
// innermost first; a text longer than the slot is cut.
struct TqxFaultScripts {
  static constexpr int kMax = 8;
  static constexpr std::size_t kSize = 512;
  int Count = 0;
  int Frame[kMax] = {};
  char Text[kMax][kSize] = {};
};

// A snapshot of one exception, filled without allocating (the script frame
// texts excepted, which a fault never gets).
struct TqxExceptionInformation {
  bool System = false;  // a fault (signal) rather than a C++ throw
  int Signal = 0;
  // A fault at the end of the thread's stack: the stack ran over.
  bool StackOverflow = false;
  TqxThrowKind Kind = TqxThrowKind::Throw;
  void* ExceptionObject = nullptr;  // the thrown object, nullptr for "throw;"
  const std::type_info* ExceptionType = nullptr;
  // The instruction that raised it: the throw's call instruction (return
  // address - 1), or the faulting instruction itself for a signal.
  std::uintptr_t ExceptionAddress = 0;
  int FrameCount = 0;
  // Innermost first, the watcher's own frames left out. A call frame holds
  // its return address - 1 (inside the call instruction), a frame
  // interrupted by a signal its exact address.
  std::uintptr_t Frames[kqxMaxFrames] = {};
  // Frame index -> the symbol of a script frame (a frame of TSeExec::Run).
  std::vector<std::pair<int, std::string>> ScriptSymbols;
  // A fault's script frames (the handler's own buffer), nullptr for a throw.
  const TqxFaultScripts* FaultScripts = nullptr;
};

struct TqxStackFrame {
  std::string ModuleName;  // the module's path, "" outside any module
  std::uint64_t Address = 0;
  std::string Symbol;
  std::string FileName;
  std::int32_t Line = 0;
  bool InProgram = false;  // in the main executable
};

using TqxStackFrames = std::vector<TqxStackFrame>;

// Turns recorded addresses into frames: module by dladdr, symbol by dladdr
// or else the symbol tables read through libdw, demangled. The program's own
// frames stay unnamed (the linker map names them); script frames keep their
// recorded symbol. Answers are cached per address.
class TqxStackTracer {
 public:
  TqxStackTracer();
  virtual ~TqxStackTracer();
  TqxStackTracer(const TqxStackTracer&) = delete;
  TqxStackTracer& operator=(const TqxStackTracer&) = delete;

  // The frame list of EI's stack, innermost first. When no frame was
  // recorded and the exception address is not 0, one frame at that address.
  const TqxStackFrames& Walk(const TqxExceptionInformation& EI);
  const TqxStackFrames& Frames() const noexcept { return FFrames; }

  // The demangled name of the symbol that holds Address; Name stays empty
  // when none is found.
  virtual void SymbolName(std::uintptr_t Address, std::string& Name);
  // Source line and file of Address (from debug information); both stay
  // unchanged when none is found.
  virtual void LineInfo(std::uintptr_t Address, std::int32_t& Line, std::string& FileName);

 private:
  struct Place {
    std::string Module;
    std::string Symbol;
    bool InProgram = false;
  };
  const Place& Lookup(std::uintptr_t Address);
  ::Dwfl* Session();

  TqxStackFrames FFrames;
  std::unordered_map<std::uintptr_t, Place> FCache;
  ::Dwfl* FDwfl = nullptr;
  bool FDwflTried = false;
};

// Watches the exceptions of the thread that activated it (at most one
// watcher per thread) and turns each into an event. The safe-call events
// exist for the interface's sake: there is no safe-call boundary here, so
// they never fire.
class TqxExceptWatcher : public TComponent {
  NY_CLASS(TqxExceptWatcher)
 public:
  using TqxNativeExceptionEvent = std::function<void(TObject* Sender, const std::exception* E,
                                                     const TqxExceptionInformation& EI, TqxStackTracer& Tracer)>;
  using TqxSystemExceptionEvent =
      std::function<void(TObject* Sender, const TqxExceptionInformation& EI, TqxStackTracer& Tracer)>;
  using TqxNativeSafeCallExceptionEvent =
      std::function<void(TObject* Sender, TObject* Target, const std::exception* E,
                         const TqxExceptionInformation& EI, TqxStackTracer& Tracer)>;
  using TqxSystemSafeCallExceptionEvent =
      std::function<void(TObject* Sender, TObject* Target, const TqxExceptionInformation& EI,
                         bool& NotifyTarget, TqxStackTracer& Tracer)>;

  // Activates the watcher on the calling thread.
  explicit TqxExceptWatcher(TComponent* AOwner = nullptr);
  ~TqxExceptWatcher() override;

  bool Active() const noexcept;
  // True: this thread's slot names this watcher (replacing another one) and
  // the fault handlers are installed; False: the slot is cleared when it
  // names this watcher. The slot is the calling thread's.
  void SetActive(bool Value);

  TqxNativeExceptionEvent OnNativeException;
  // Runs inside the signal handler: it must allocate nothing and take no
  // lock (write(2) is fine).
  TqxSystemExceptionEvent OnSystemException;
  TqxNativeSafeCallExceptionEvent OnNativeSafeCallException;
  TqxSystemSafeCallExceptionEvent OnSystemSafeCallException;

  // The last exception seen (replaced at each one) and the tracer.
  const TqxExceptionInformation& LastInformation() const noexcept { return FInfo; }
  TqxStackTracer& StackTracer() noexcept { return *FTracer; }

 protected:
  virtual void DoNativeException(const std::exception* E, const TqxExceptionInformation& EI);
  virtual void DoSystemException(const TqxExceptionInformation& EI);
  virtual void DoNativeSafeCallException(TObject* Target, const std::exception* E,
                                         const TqxExceptionInformation& EI);
  virtual void DoSystemSafeCallException(TObject* Target, const TqxExceptionInformation& EI,
                                         bool& NotifyTarget);

 private:
  friend void qxWatchThrow(TqxThrowKind, void*, const std::type_info*, void*) noexcept;
  friend struct TqxFaultHandler;

  TqxExceptionInformation FInfo;
  std::unique_ptr<TqxStackTracer> FTracer;
};

// The watcher of the calling thread, nullptr when none.
TqxExceptWatcher* qxActiveWatcher() noexcept;

// Where a fault goes after the faulting thread's watcher (if it has one)
// saw it, watcher or not, just before the process dies of it. Runs inside
// the signal handler: it must allocate nothing and take no lock.
using TqxFaultSink = void (*)(const TqxExceptionInformation& EI) noexcept;
// Installs the fault handler (once per process; it stays) with Sink, and
// gives the calling thread an alternate stack, so that a stack overflow of
// that thread reaches the handler too. A watcher installs it as well.
void qxInstallFaultHandler(TqxFaultSink Sink);

}  // namespace ny
