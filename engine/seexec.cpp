// TSeExec: life cycle, registration tables, lookups, the error state and
// error unwinding, Run, Pause, Stop and CallProcByNumber. The instructions
// themselves are in seexec_run.cpp, the choice of their fast forms in
// seexec_prepare.inc.
#include "engine/seexec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/sebuiltins.h"
#include "engine/seimage.h"
#include "engine/serunning.h"
#include "engine/setypes.h"
#include "platform/core/Exceptions.h"
#include "platform/core/ProcessMemory.h"

namespace ny {

// ---------------------------------------------------------------------------
// Error texts

std::string SeErrorCodeText(int Code, std::string_view Param) {
  switch (Code) {
    case ErNoError: return "No Error";
    case erCannotImport: {
      std::size_t n = 0;
      while (n < Param.size() && static_cast<unsigned char>(Param[n]) >= 32) ++n;
      return "Cannot Import " + std::string(Param.substr(0, n));
    }
    case erInvalidType: return "Invalid Type";
    case ErInternalError: return "Internal error";
    case erInvalidHeader: return "Invalid Header";
    case erInvalidOpcode: return "Invalid Opcode";
    case erInvalidOpcodeParameter: return "Invalid Opcode Parameter";
    case erNoMainProc: return "no Main Proc";
    case erOutOfGlobalVarsRange: return "Out of Global Vars range";
    case erOutOfProcRange: return "Out of Proc Range";
    case ErOutOfRange: return "Out Of Range";
    case erOutOfStackRange: return "Out Of Stack Range";
    case ErTypeMismatch: return "Type Mismatch";
    case erUnexpectedEof: return "Unexpected End Of File";
    case erVersionError: return "Version error";
    case ErDivideByZero: return "divide by Zero";
    case ErMathError: return "Math error";
    case erCouldNotCallProc: return "Could not call proc";
    case erOutofRecordRange: return "Out of Record Fields Range";
    case erOutOfMemory: return "Out Of Memory";
    case erException: return "Exception: " + std::string(Param);
    case erNullPointerException: return "Null Pointer Exception";
    case erNullVariantError: return "Null variant error";
    case erCustomError: return std::string(Param);
    default: return "Unknown error";
  }
}

// ---------------------------------------------------------------------------
// Life cycle

namespace {

// Scripts build long strings and big arrays piece by piece, over and over
// (s := s + piece grows one string in place; each run frees it again). With
// the C library's defaults every block above 128 KB comes fresh from the
// kernel and goes back when freed, and memory above 128 KB free at the top
// of the heap is returned at once, so each growth step and each new run
// pays a page fault per 4 KB touched: most of the time of such a script.
// Blocks up to 8 MB therefore come from the heap, and up to 32 MB of free
// memory stay there for reuse. Set once per process, by the first executor.
void KeepHeapForScripts() {
  static const bool once = [] {
    KeepLargeBlocksInHeap(std::size_t{8} << 20, std::size_t{32} << 20);
    return true;
  }();
  (void)once;
}

}  // namespace

TSeExec::TSeExec() : FMemoryManager(std::make_unique<TSeVariantMemoryManager>()) {
  KeepHeapForScripts();
  AddResourceType("Class", SeClassResourceHandler);
  SeRegisterBuiltins(this);
}

TSeExec::~TSeExec() {
  FError.ExceptionObject = nullptr;
  // Unload is virtual, but derived parts are gone here: run our own.
  FRunDepth = 0;
  TSeExec::Unload();
  FSpecialImports.clear();
  for (auto it = FNatives.rbegin(); it != FNatives.rend(); ++it)
    if ((*it)->Cleanup) (*it)->Cleanup(this, it->get());
  FNatives.clear();
  FResourceKinds.clear();
}

// ---------------------------------------------------------------------------
// Registration

TSeNativeRec* TSeExec::AddNativeHandler(const std::string& Name, TSeNativeHandler Handler,
                                        std::uintptr_t Ext1, std::uintptr_t Ext2) {
  if (FindNativeHandler(Name)) return nullptr;
  auto rec = std::make_unique<TSeNativeRec>();
  rec->Name = Name.substr(0, 255);
  rec->NameHash = SeNameHash(rec->Name);
  rec->Handler = Handler;
  rec->Ext1 = Ext1;
  rec->Ext2 = Ext2;
  FNatives.push_back(std::move(rec));
  return FNatives.back().get();
}

TSeNativeRec* TSeExec::FindNativeHandler(std::string_view Name) const {
  std::uint32_t h = SeNameHash(Name);
  for (const auto& n : FNatives)
    if (n->NameHash == h && n->Name == Name) return n.get();
  return nullptr;
}

void TSeExec::AddSpecialImportHandler(const std::string& Prefix, TSeSpecialImportHandler Handler,
                                      void* Data) {
  FSpecialImports.push_back({Handler, SeNameHash(Prefix), Prefix, Data});
}

void TSeExec::AddResourceType(const std::string& Name, TSeResourceHandler Handler) {
  FResourceKinds.push_back({Name, SeNameHash(Name), Handler});
}

TSeResourceHandler TSeExec::FindResourceType(std::string_view Name) const {
  std::uint32_t h = SeNameHash(Name);
  for (const auto& k : FResourceKinds)
    if (k.NameHash == h && k.Name == Name) return k.Handler;
  return nullptr;
}

void TSeExec::AddResource(TSeResourceFree Release, void* Data) { FResources.emplace_back(Release, Data); }

void* TSeExec::FindProcResource(TSeResourceFree Release, int& Index) const {
  int i = Index;
  if (i >= static_cast<int>(FResources.size())) i = static_cast<int>(FResources.size()) - 1;
  for (; i >= 0; --i) {
    if (FResources[i].first == Release) {
      Index = i - 1;
      return FResources[i].second;
    }
  }
  Index = -1;
  return nullptr;
}

bool TSeExec::ResolveImport(const std::string& Name, TSeProcRec* Proc) {
  if (!Name.empty()) {
    TSeNativeRec* n = FindNativeHandler(Name);
    if (!n) return false;
    Proc->ProcPtr = n->HandlerFor(Proc->ExportDecl);
    Proc->Ext1 = n->Ext1;
    Proc->Ext2 = n->Ext2;
    return true;
  }
  std::string_view decl = Proc->ExportDecl;
  std::size_t colon = decl.find(':');
  std::string_view prefix = colon == std::string_view::npos ? std::string_view() : decl.substr(0, colon);
  std::uint32_t h = SeNameHash(prefix);
  for (auto it = FSpecialImports.rbegin(); it != FSpecialImports.rend(); ++it) {
    bool ask = it->Prefix.empty() || (it->PrefixHash == h && it->Prefix == prefix);
    if (ask && it->Handler(this, Proc, it->Data)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Lookup

std::int32_t TSeExec::FindExportedProc(std::string_view UpperName) const {
  std::uint32_t h = SeNameHash(UpperName);
  for (std::size_t i = 0; i < FProcs.size(); ++i) {
    const TSeProcRec* p = FProcs[i].get();
    if (!p->External && !p->ExportName.empty() && p->ExportNameHash == h && p->ExportName == UpperName)
      return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::int32_t TSeExec::FindTypeByName(std::string_view Name) const {
  std::uint32_t h = SeNameHash(Name);
  for (std::size_t i = 0; i < FTypes.size(); ++i) {
    const TSeTypeRec* t = FTypes[i];
    if (!t->ExportName.empty() && t->ExportNameHash == h && t->ExportName == Name)
      return static_cast<std::int32_t>(i);
  }
  return -1;
}

TSeTypeRec* TSeExec::GetTypeNo(std::uint32_t Number) const {
  return Number < FTypes.size() ? FTypes[Number] : nullptr;
}

TSeTypeRec* TSeExec::FindType(std::uint8_t Code, int StartIndex, int& Index) const {
  for (int i = std::max(StartIndex, 0); i < static_cast<int>(FTypes.size()); ++i) {
    if (FTypes[i]->BaseType == Code) {
      Index = i;
      return FTypes[i];
    }
  }
  Index = -1;
  return nullptr;
}

TSeTypeRec* TSeExec::FindBaseType(std::uint8_t Code) const {
  int i;
  return FindType(Code, 0, i);
}

}  // namespace ny

namespace ny {

// ---------------------------------------------------------------------------
// Errors

std::exception_ptr TSeExec::TakeExceptionObject() noexcept {
  std::exception_ptr e = std::move(FError.ExceptionObject);
  FError.ExceptionObject = nullptr;
  return e;
}

namespace {
std::string& CallFailure() {
  // Per thread: every executor runs on the thread that made it.
  thread_local std::string reason;
  return reason;
}
}  // namespace

void SeNoteCallFailure(const std::string& Reason) { CallFailure() = Reason; }

void TSeExec::EndFailedCall(bool Raise) {
  // Taken either way, so that a later failure without a reason of its own
  // does not show this one.
  std::string reason = std::move(CallFailure());
  CallFailure().clear();
  if (Raise) RaiseErrorText(erCouldNotCallProc, reason);
}

void TSeExec::RaiseErrorEx(TSeException Code, const std::string& Param, std::exception_ptr ExceptionObject) {
  std::int32_t procNo = ProcNumber(CurrentProc);
  if (OnError) OnError(this, Code, Param, ExceptionObject, procNo, static_cast<std::int32_t>(CodePos));
  HandleError(procNo, static_cast<std::int32_t>(CodePos), std::move(ExceptionObject), Param, Code);
}

void TSeExec::HandleError(std::int32_t ProcNo, std::int32_t Pos, std::exception_ptr ExceptionObject,
                          const std::string& Param, TSeException Code) {
  FError.Code = Code;
  FError.Param = Param;
  FError.ProcNo = ProcNo;
  FError.Pos = Pos;
  FError.ExceptionObject = std::move(ExceptionObject);
  if (Code == ErNoError) return;
  ++FRaiseCount;
  // Outside a run nothing executes: the error is only recorded.
  if (Status != isRunning) return;
  while (FTryFrames.size() > FTryFrameBoundary) {
    TSeTryFrame& f = FTryFrames.back();
    ReleaseStackTo(f.StackCount);
    CurrentProc = f.Proc;
    StackBase = f.Base;
    FCallDepth = f.CallDepth;
    f.PendingReturn = -1;  // the error replaces a return in progress
    f.InExcept = false;
    std::int32_t part = -1;
    bool handled = false;
    if (f.Finally != -1) {
      part = f.Finally;
      f.Finally = -1;
    } else if (f.Except != -1) {
      part = f.Except;
      f.Except = -1;
      handled = true;
    } else if (f.Finally2 != -1) {
      part = f.Finally2;
      f.Finally2 = -1;
    }
    if (part != -1) {
      CodePos = static_cast<std::uint32_t>(part);
      // A finally part carries the error and raises it again at its end; an
      // except part handles it (the error state stays readable there).
      f.InExcept = handled;
      f.HasError = !handled;
      if (f.HasError) f.Error = FError;
      return;
    }
    FTryFrames.pop_back();
  }
  Status = isPaused;
}

}  // namespace ny

namespace ny {

// ---------------------------------------------------------------------------
// Virtual operations

void TSeExec::InstructionHook() {
  if (OnInstruction) OnInstruction(this);
}

void TSeExec::CheckNotRunning(const char* What) const {
  if (FRunDepth > 0) throw EInvalidOperation(std::string("Cannot ") + What + " while the script runs");
}

void TSeExec::Unload() {
  CheckNotRunning("unload the script");
  FTryFrames.clear();
  FTryFrameBoundary = 0;
  for (auto it = FResources.rbegin(); it != FResources.rend(); ++it) it->first(this, it->second);
  FResources.clear();
  FExportedVars.clear();
  ClearStack();
  FProcs.clear();
  ++FCodeEpoch;
  SeDisposeValueList(FGlobals);
  for (TSeTypeRec* t : FTypes) delete t;
  FTypes.clear();
  CurrentProc = nullptr;
  CodePos = 0;
  StackBase = 0xFFFFFFFFu;
  Status = isNotLoaded;
}

void TSeExec::ResetGlobals() {
  if (Status != isLoaded) return;
  // The decoded code refers to the cells of the globals: decoded anew when
  // next run.
  for (auto& p : FProcs) p->Prepared.reset();
  ++FCodeEpoch;
  for (int i = 0; i < FGlobals.Count(); ++i) {
    auto* old = static_cast<TSeValueRec*>(FGlobals.GetItem(i));
    FGlobals.SetItem(i, SeCreateValue(*FMemoryManager, old ? old->Type : nullptr));
    SeDisposeValue(old);
  }
}

void TSeExec::Stop() {
  if (Status == isRunning) {
    Status = isLoaded;  // the run loop ends and releases the stack
  } else if (Status == isPaused) {
    Status = isLoaded;
    // Paused inside a run that is still on the call stack (a script call
    // made by a native routine): native code up there may still hold stack
    // values, so the outermost run releases them when it ends.
    if (FRunDepth == 0) ClearStack();
  }
}

void TSeExec::Pause() {
  if (Status != isRunning) return;
  if (FCallBackDepth > 0) FPausePending = true;
  else Status = isPaused;
}

// ---------------------------------------------------------------------------
// Running

namespace {

// What a nested run needs at least of the thread's stack: the run loop and
// the native routine that calls back, with room to fail cleanly (frames are
// several times larger in sanitizer builds).
constexpr std::size_t kMinStackLeft = 512 * 1024;

// Bytes of the calling thread's stack still free below this frame (the
// stack grows down); SIZE_MAX when the thread's stack cannot be told.
std::size_t ThreadStackLeft() {
  thread_local const std::uintptr_t low = ThreadStackLow();
  if (!low) return SIZE_MAX;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return here > low ? here - low : 0;
}

}  // namespace

[[gnu::noinline]] bool TSeExec::Run() {
  const TSeRunningGuard running(this);  // lets the stack walker name this frame
  if (Status == isLoaded) {
    FTryFrames.clear();
    FTryFrameBoundary = 0;
  }
  // The error state starts clear; one that is clear already needs no reset
  // (the call would cost a host call's round trip a good share of its time).
  if (!ErrorStateClear()) HandleError(-1, -1, nullptr, std::string(), ErNoError);
  const TSeExecStatus entry = Status;
  if (Status == isLoaded) {
    if (MainProc == 0xFFFFFFFFu || MainProc >= FProcs.size()) return false;
    Status = isRunning;
    CurrentProc = FProcs[MainProc].get();
    if (CurrentProc->External) {
      RaiseError(erNoMainProc);
      Status = isLoaded;
      return false;
    }
    StackBase = 0xFFFFFFFFu;
    CodePos = 0;
  } else if (Status == isPaused) {
    Status = isRunning;
  } else {
    return false;
  }
  ++FRunDepth;
  RunLoop(entry);
  --FRunDepth;
  if (Status == isLoaded && FRunDepth == 0) {
    ClearStack();
    if (ResetGlobalsAfterRun) ResetGlobals();
  }
  return FError.Code == ErNoError;
}

bool TSeExec::CallProcByNumber(TSeList* Args, std::uint32_t ProcNo) {
  if (Status == isNotLoaded) return false;
  TSeProcRec* proc = GetProcNo(ProcNo);
  if (!proc || proc->External) {
    RaiseError(erOutOfProcRange);
    return false;
  }
  const int argc = Args ? Args->Count() : 0;
  void* const* const argv = argc ? Args->Items() : nullptr;
  const std::uint32_t argStart = static_cast<std::uint32_t>(FStack.Count());
  // The arguments stay the caller's: the stack holds an extra reference.
  // Pushed as the run loop pushes: a stack is never compacted.
  for (int i = 0; i < argc; ++i) {
    auto* v = static_cast<TSeValueRec*>(argv[i]);
    if (!v) {
      // A missing argument: nothing is called and nothing raised.
      ReleaseStackTo(argStart);
      return false;
    }
    ++v->RefCount;
    FStack.Push(v);
  }
  // A call made from a native routine nests a run on the thread's own
  // stack: a recursion through native code ends here, cleanly, before
  // either the script's call depth or that stack runs out.
  if (FCallDepth >= MaxCallDepth || (FRunDepth > 0 && ThreadStackLeft() < kMinStackLeft)) {
    ReleaseStackTo(argStart);
    RaiseError(erOutOfStackRange);
    return false;
  }

  static TSeTypeRec* const markerType = SeReturnAddressType();
  TSeValueRec* marker = FMemoryManager->Alloc();  // a return marker owns nothing
  marker->Type = markerType;
  marker->Ret.Proc = nullptr;
  marker->Ret.CodePos = CodePos;
  marker->Ret.StackBase = StackBase;
  marker->Ret.Depth = FCallDepth;  // (a marker without a procedure is never resumed: Resume stays unread)
  const std::uint32_t savedDepth = FCallDepth++;
  const std::uint32_t markerIndex = static_cast<std::uint32_t>(FStack.Push(marker));

  TSeProcRec* const savedProc = CurrentProc;
  const TSeExecStatus savedStatus = Status;
  const std::uint32_t savedBoundary = FTryFrameBoundary;
  const std::uint32_t savedRaiseCount = FRaiseCount;
  const std::uint32_t savedCodePos = CodePos;
  const std::uint32_t savedBase = StackBase;
  // The error state to put back after a successful call (a reset one needs
  // no copy).
  const bool hadError = !ErrorStateClear();
  std::optional<TSeErrorState> savedError;
  if (hadError) savedError = FError;

  StackBase = markerIndex;
  CurrentProc = proc;
  CodePos = 0;
  Status = isPaused;
  // Errors of the call unwind only through frames the call itself enters.
  FTryFrameBoundary = static_cast<std::uint32_t>(FTryFrames.size());
  const bool callBack = savedStatus == isRunning;
  if (callBack) ++FCallBackDepth;
  const bool result = Run();
  if (callBack) --FCallBackDepth;

  if (FTryFrames.size() > FTryFrameBoundary) FTryFrames.resize(FTryFrameBoundary);
  FTryFrameBoundary = savedBoundary;
  if (static_cast<std::uint32_t>(FStack.Count()) > markerIndex && FStack.GetItem(markerIndex) == marker) {
    // The procedure did not return normally.
    ReleaseStackTo(markerIndex + 1);
    FStack.Pop();
    SeDisposeValue(marker);
  }
  CodePos = savedCodePos;
  StackBase = savedBase;
  FCallDepth = savedDepth;
  // Usually only the arguments are left, each still held by the caller.
  while (static_cast<std::uint32_t>(FStack.Count()) > argStart) {
    auto* v = static_cast<TSeValueRec*>(FStack.Items()[FStack.Count() - 1]);
    FStack.Pop();
    SeDisposeValue(v);
  }
  CurrentProc = savedProc;
  // A Stop inside the call ends the run that the call was part of; a Pause
  // inside calls back waits for the run that made the outermost of them.
  if (Status != isLoaded) Status = savedStatus;
  if (FPausePending && FCallBackDepth == 0) {
    FPausePending = false;
    if (Status == isRunning) Status = isPaused;
  }
  FRaiseCount = savedRaiseCount;
  if (result && (hadError || !ErrorStateClear())) FError = savedError ? std::move(*savedError) : TSeErrorState();
  return result;
}

}  // namespace ny

namespace ny {

bool TSeExec::LoadImage(const std::string& Image) {
  CheckNotRunning("load an image");
  Unload();
  return TSeImageLoader::Load(*this, Image);
}

}  // namespace ny
