// The virtual machine of the script engine: TSeExec loads a compiled image,
// binds its external procedures to native routines and runs its byte code on
// a stack of script values.
//
// Script failures never throw: they become an error code recorded on the
// executor (RaiseErrorEx); the script's try frames take over or the executor
// pauses with the error recorded. Native exceptions thrown by handlers called
// from the run loop are caught and recorded as erException.
//
// This header only forward-declares the value layer (setypes.h), so the value
// layer itself can use the executor's error codes and error entry points.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/seutils.h"

namespace ny {

class TSeExec;
struct TSeTypeRec;
struct TSeValueRec;
class TSeVariantMemoryManager;

// ---------------------------------------------------------------------------
// Run-time error codes (script-visible in this order).
enum TSeException : std::uint8_t {
  ErNoError = 0,
  erCannotImport = 1,
  erInvalidType = 2,
  ErInternalError = 3,
  erInvalidHeader = 4,
  erInvalidOpcode = 5,
  erInvalidOpcodeParameter = 6,
  erNoMainProc = 7,
  erOutOfGlobalVarsRange = 8,
  erOutOfProcRange = 9,
  ErOutOfRange = 10,
  erOutOfStackRange = 11,
  ErTypeMismatch = 12,
  erUnexpectedEof = 13,
  erVersionError = 14,
  ErDivideByZero = 15,
  ErMathError = 16,
  erCouldNotCallProc = 17,
  erOutofRecordRange = 18,
  erOutOfMemory = 19,
  erException = 20,
  erNullPointerException = 21,
  erNullVariantError = 22,
  erCustomError = 23,
};

// Text of an error code with its parameter: "Cannot Import " + the parameter
// up to its first control character, "Exception: " + the parameter, the
// parameter alone for erCustomError, "Unknown error" for codes above 23.
std::string SeErrorCodeText(int Code, std::string_view Param);

// Why the native handler now running fails: a handler that answers false
// notes its reason here, and the executor raises erCouldNotCallProc with it
// as the error's parameter (what the script's ExceptionParam answers).
// Per thread; taken by the executor on every failed call.
void SeNoteCallFailure(const std::string& Reason);

// Status of an executor.
enum TSeExecStatus : std::uint8_t {
  isNotLoaded = 0,
  isLoaded = 1,
  isRunning = 2,
  isPaused = 3,
};

struct TSeProcRec;

// A native routine: (executor, procedure record, globals, stack) -> success.
// It finds its arguments at the top of the stack (pushed last to first, then
// the result of a function) and writes its result there.
using TSeNativeHandler = bool (*)(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
// A special import handler: binds an external procedure imported without a
// name through its import string; answers whether it did.
using TSeSpecialImportHandler = bool (*)(TSeExec* Exec, TSeProcRec* Proc, void* Data);
// Handler of a resource kind: kind 0 releases the resource of Value1, kind 1
// copies the resource of Value1 into Value2.
using TSeResourceHandler = bool (*)(int Kind, TSeValueRec* Value1, TSeValueRec* Value2);
// Release routine of a resource kept by AddResource.
using TSeResourceFree = void (*)(TSeExec* Exec, void* Data);

// One procedure of the loaded image.
struct TSeProcRec {
  bool External = false;
  std::string ExportName;             // internal: exported name, upper case
  std::string ExportDecl;             // internal: export declaration; external: import string
  std::uint32_t ExportNameHash = 0;
  // Internal procedures: the procedure's own copy of its code.
  std::string Code;
  // External procedures.
  TSeNativeHandler ProcPtr = nullptr;
  std::string Name;                   // native routine name (at most 255 bytes)
  std::uintptr_t Ext1 = 0;            // filled by the binder, read by the handler
  std::uintptr_t Ext2 = 0;
  // Filled by the executor at load time: the procedure number.
  std::uint32_t Number = 0;
  // Internal procedures: the code decoded once for the run loop (made by
  // the executor when the procedure first runs; nullptr until then).
  std::shared_ptr<struct TSePreparedCode> Prepared;
};

struct TSeNativeRec;
using TSeNativeCleanup = void (*)(TSeExec* Exec, TSeNativeRec* Rec);

// One registered native routine.
struct TSeNativeRec {
  std::string Name;
  std::uint32_t NameHash = 0;
  TSeNativeHandler Handler = nullptr;
  TSeNativeCleanup Cleanup = nullptr;
  std::uintptr_t Ext1 = 0;
  std::uintptr_t Ext2 = 0;
  // A handler that does what Handler does for a procedure whose import
  // string is exactly Shape, without looking at the import string: a
  // procedure bound to the routine while Handler is still the one it was
  // settled for gets it instead (see ResolveImport).
  void Settle(TSeNativeHandler For, std::string ForShape) {
    Settled = For;
    SettledOver = Handler;
    Shape = std::move(ForShape);
  }
  TSeNativeHandler HandlerFor(const std::string& ImportDecl) const {
    return Settled && Handler == SettledOver && ImportDecl == Shape ? Settled : Handler;
  }

 private:
  TSeNativeHandler Settled = nullptr;
  TSeNativeHandler SettledOver = nullptr;
  std::string Shape;
};

struct TSeSpecialImport {
  TSeSpecialImportHandler Handler = nullptr;
  std::uint32_t PrefixHash = 0;
  std::string Prefix;
  void* Data = nullptr;
};

struct TSeResourceKind {
  std::string Name;
  std::uint32_t NameHash = 0;
  TSeResourceHandler Handler = nullptr;
};

struct TSeExportedVar {
  std::string Name;
  std::uint32_t NameHash = 0;
  std::uint32_t VarNo = 0;
};

// A recorded run-time error.
struct TSeErrorState {
  TSeException Code = ErNoError;
  std::string Param;
  std::int32_t ProcNo = -1;
  std::int32_t Pos = -1;
  std::exception_ptr ExceptionObject;
};

// One entered try statement. Positions are absolute offsets in Proc's code,
// -1 when the part does not exist or has already been entered.
struct TSeTryFrame {
  TSeProcRec* Proc = nullptr;
  std::uint32_t Base = 0;
  std::uint32_t StackCount = 0;
  std::int32_t Finally = -1;
  std::int32_t Except = -1;
  std::int32_t Finally2 = -1;
  std::int32_t End = -1;
  // Position of a return instruction whose finally part this frame runs now
  // (-1: none). Leaving the frame continues there.
  std::int32_t PendingReturn = -1;
  // The frame runs one of its parts because of an error (carried here); the
  // error is raised again when the frame is left without handling it.
  bool HasError = false;
  // The except part has been entered: the error is handled.
  bool InExcept = false;
  // The executor's call depth when the frame was entered.
  std::uint32_t CallDepth = 0;
  TSeErrorState Error;
};

// Default of TSeExec::MaxCallDepth: deep enough for any sound recursion,
// small enough that the frames of a runaway one stay a few dozen megabytes.
constexpr std::uint32_t kSeDefaultMaxCallDepth = 100000;

using TSeOnError = std::function<void(TSeExec* Exec, TSeException Code, const std::string& Param,
                                      std::exception_ptr ExceptionObject, std::int32_t ProcNo,
                                      std::int32_t Pos)>;
using TSeOnInstruction = std::function<void(TSeExec* Exec)>;

// ---------------------------------------------------------------------------
class TSeExec {
 public:
  TSeExec();
  virtual ~TSeExec();
  TSeExec(const TSeExec&) = delete;
  TSeExec& operator=(const TSeExec&) = delete;

  // Virtual operations, in slot order.
  // Called after every executed instruction (and once when a run starts)
  // when OnInstruction is set or a derived executor set FHookAlways (so the
  // run loop makes no virtual call per instruction otherwise); the default
  // calls OnInstruction. A derived executor that overrides it must set
  // FHookAlways in its constructor.
  virtual void InstructionHook();
  // Binds an external procedure: by native name, or with an empty name
  // through the special import handlers.
  virtual bool ResolveImport(const std::string& Name, TSeProcRec* Proc);
  // Records an error (ErNoError resets the error state) and unwinds to the
  // innermost try frame that has a part left, or pauses.
  virtual void HandleError(std::int32_t ProcNo, std::int32_t Pos, std::exception_ptr ExceptionObject,
                           const std::string& Param, TSeException Code);
  // LoadImage and Unload raise EInvalidOperation while a run is on (from a
  // native routine the script called): the code and values in use would go.
  virtual bool LoadImage(const std::string& Image);
  virtual void Unload();
  virtual void ResetGlobals();
  virtual void Stop();
  // Inside a script procedure that native code called back, the pause is
  // kept until that call has returned to the run that made it, which then
  // pauses after its current instruction (the call back runs to its end).
  virtual void Pause();

  // Registration (before LoadImage).
  // Registers a native routine; nullptr when the name is taken already.
  TSeNativeRec* AddNativeHandler(const std::string& Name, TSeNativeHandler Handler,
                                 std::uintptr_t Ext1 = 0, std::uintptr_t Ext2 = 0);
  void AddSpecialImportHandler(const std::string& Prefix, TSeSpecialImportHandler Handler, void* Data);
  void AddResourceType(const std::string& Name, TSeResourceHandler Handler);
  // The handler of a registered resource kind, nullptr when unknown.
  TSeResourceHandler FindResourceType(std::string_view Name) const;
  void AddResource(TSeResourceFree Release, void* Data);
  // Searches the resources from Index downwards for one with Release; returns
  // its data and sets Index to the entry before it; none: nullptr, Index -1.
  void* FindProcResource(TSeResourceFree Release, int& Index) const;
  // The native routine registered under Name, nullptr when none.
  TSeNativeRec* FindNativeHandler(std::string_view Name) const;

  // Lookup.
  std::int32_t FindExportedProc(std::string_view UpperName) const;
  std::int32_t FindTypeByName(std::string_view Name) const;
  TSeTypeRec* GetTypeNo(std::uint32_t Number) const;
  TSeTypeRec* FindBaseType(std::uint8_t Code) const;
  TSeTypeRec* FindType(std::uint8_t Code, int StartIndex, int& Index) const;

  // Running.
  bool Run();
  // Calls internal procedure ProcNo with the values of Args (last argument
  // first, then the result value; nullptr: no arguments). The values stay
  // the caller's.
  bool CallProcByNumber(TSeList* Args, std::uint32_t ProcNo);

  // Errors.
  void RaiseError(TSeException Code) { RaiseErrorEx(Code, std::string(), nullptr); }
  void RaiseErrorText(TSeException Code, const std::string& Text) { RaiseErrorEx(Code, Text, nullptr); }
  void RaiseErrorEx(TSeException Code, const std::string& Param, std::exception_ptr ExceptionObject);

  // Number of the procedure record (-1 for nullptr).
  std::int32_t ProcNumber(const TSeProcRec* Proc) const noexcept {
    return Proc ? static_cast<std::int32_t>(Proc->Number) : -1;
  }

  // The value allocator of this executor.
  TSeVariantMemoryManager& MemoryManager() noexcept { return *FMemoryManager; }

  // Read access for the host.
  TSeExecStatus GetStatus() const noexcept { return Status; }
  const TSeErrorState& ErrorState() const noexcept { return FError; }
  TSeException ExceptionCode() const noexcept { return FError.Code; }
  const std::string& ExceptionString() const noexcept { return FError.Param; }
  std::int32_t ExceptionProcNo() const noexcept { return FError.ProcNo; }
  std::int32_t ExceptionPos() const noexcept { return FError.Pos; }
  // No error, no text, no exception object, no place: as a reset leaves it.
  bool ErrorStateClear() const noexcept {
    return FError.Code == ErNoError && FError.Param.empty() && !FError.ExceptionObject && FError.ProcNo == -1 &&
           FError.Pos == -1;
  }
  std::exception_ptr ExceptionObject() const noexcept { return FError.ExceptionObject; }
  // Takes the exception object out of the error state.
  std::exception_ptr TakeExceptionObject() noexcept;

  TSeList& Globals() noexcept { return FGlobals; }
  TSeList& Stack() noexcept { return FStack; }
  int TypeCount() const noexcept { return static_cast<int>(FTypes.size()); }
  int ProcCount() const noexcept { return static_cast<int>(FProcs.size()); }
  TSeProcRec* GetProcNo(std::uint32_t Number) const noexcept {
    return Number < FProcs.size() ? FProcs[Number].get() : nullptr;
  }
  const std::vector<TSeTryFrame>& TryFrames() const noexcept { return FTryFrames; }
  const std::vector<TSeExportedVar>& ExportedVars() const noexcept { return FExportedVars; }

  // Fields (public as in the rest of the engine).
  bool Flag = false;
  bool ResetGlobalsAfterRun = false;
  TSeOnError OnError;
  std::uint32_t MainProc = 0;
  TSeExecStatus Status = isNotLoaded;
  TSeProcRec* CurrentProc = nullptr;
  std::uint32_t CodePos = 0;
  std::uint32_t StackBase = 0xFFFFFFFFu;
  TSeOnInstruction OnInstruction;
  // The most script calls that may be open at once (calls of internal
  // procedures, and calls from the host or from native routines through
  // CallProcByNumber); the call that would go deeper fails with
  // erOutOfStackRange, like a call made from a native routine when the
  // thread's own stack runs short.
  std::uint32_t MaxCallDepth = kSeDefaultMaxCallDepth;
  // The script calls open now.
  std::uint32_t CallDepth() const noexcept { return FCallDepth; }

 protected:
  // Set by derived executors whose InstructionHook does more than call
  // OnInstruction; the run loop calls the hook only when this is set or
  // OnInstruction is assigned.
  bool FHookAlways = false;

  // Releases every stack value and empties the stack.
  void ClearStack();
  // Raises EInvalidOperation "Cannot <What> while the script runs" while a
  // run is on.
  void CheckNotRunning(const char* What) const;

 private:
  friend struct TSeRunLoop;
  friend class TSeImageLoader;

  void ReleaseStackTo(std::uint32_t Count);
  void RunLoop(TSeExecStatus EntryStatus);
  bool CallExternal(TSeProcRec* Proc, bool ProcPtrCall);
  // The end of a handler call made with no error state kept aside, when
  // the handler did not throw: an error left behind by a script call made
  // inside it (CallProcByNumber) belongs to that call, not to this run; a
  // handler that failed without raising (or, through a pointer, failed at
  // all) makes the call fail. Returns Ok.
  bool EndCleanCall(std::uint32_t RaisedBefore, bool Ok, bool ProcPtrCall) {
    const bool raised = FRaiseCount != RaisedBefore;
    if (!raised && FError.Code != ErNoError) FError = TSeErrorState();
    if (!Ok) EndFailedCall(ProcPtrCall || !raised);
    return Ok;
  }
  // A native handler answered false: erCouldNotCallProc (when Raise) with
  // the reason the handler gave (SeNoteCallFailure), which goes either way.
  void EndFailedCall(bool Raise);
  // The code of internal procedure Proc decoded for the run loop, made on
  // its first use (a package declares far more procedures than a run
  // calls); nullptr for an external procedure or when memory ran out (the
  // loop then decodes each instruction where it runs).
  const struct TSePreparedCode* PreparedCode(TSeProcRec* Proc);

  std::unique_ptr<TSeVariantMemoryManager> FMemoryManager;
  std::vector<TSeResourceKind> FResourceKinds;
  std::vector<TSeTryFrame> FTryFrames;
  std::vector<std::pair<TSeResourceFree, void*>> FResources;
  std::vector<TSeExportedVar> FExportedVars;
  std::vector<TSeTypeRec*> FTypes;
  std::vector<std::unique_ptr<TSeProcRec>> FProcs;
  TSeList FGlobals;
  TSeList FStack;
  std::vector<TSeSpecialImport> FSpecialImports;
  std::vector<std::unique_ptr<TSeNativeRec>> FNatives;
  TSeErrorState FError;

  // Try frames below this index belong to an outer run that called into the
  // executor through CallProcByNumber; unwinding never goes below it.
  std::uint32_t FTryFrameBoundary = 0;
  // Counts errors raised (not resets); a native handler raised an error when
  // it changed during its call.
  std::uint32_t FRaiseCount = 0;
  // Nesting of Run (a native routine may call back into the script).
  std::uint32_t FRunDepth = 0;
  // Script calls open now (see MaxCallDepth); kept in each return marker
  // and try frame, and taken back from there when the frame goes.
  std::uint32_t FCallDepth = 0;
  // Calls back into a running script (CallProcByNumber while running) open
  // now, and a Pause made inside one, kept for the run that made the
  // outermost of them.
  std::uint32_t FCallBackDepth = 0;
  bool FPausePending = false;
  // Counts the times the decoded code of the procedures was dropped
  // (ResetGlobals, Unload); return markers keep it (see TSeValueRec::Ret).
  std::uint32_t FCodeEpoch = 0;
  // The run loop's own state while a run is on (see RunLoop): kept inside
  // the executor, so that the loop reaches the executor at a fixed distance
  // from its state instead of through a stored reference.
  static constexpr std::size_t kLoopRoom = 384;
  alignas(16) unsigned char FLoopRoom[kLoopRoom];
  bool FLoopActive = false;
};

}  // namespace ny
