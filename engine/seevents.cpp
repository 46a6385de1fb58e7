// Script procedures as native event handlers: references, the event host and
// the conversion of native event arguments.
#include "engine/seevents.h"

#include <climits>
#include <memory>
#include <thread>
#include <typeindex>
#include <vector>

#include "engine/senative.h"
#include "engine/setypes.h"

namespace ny {

namespace {

// Only the address matters: it is the kind tag that HandleAlloc and HandleResolve match, so
// handles of other kinds do not resolve to an executor.
const char kExecHandleKind = 0;

// The executor's handle while its image is loaded (an executor resource).
struct TExecHandleRec {
  Handle H = kNilHandle;
  std::thread::id Thread;
};

// Runs when the executor frees its resources; releasing the handle makes SeExecFromHandle answer
// nullptr for it afterwards.
void FreeExecHandle(TSeExec*, void* Data) {
  auto* r = static_cast<TExecHandleRec*>(Data);
  HandleRelease(r->H);
  delete r;
}

TExecHandleRec* FindExecHandle(TSeExec* Exec) {
  int i = INT_MAX;
  return static_cast<TExecHandleRec*>(Exec->FindProcResource(FreeExecHandle, i));
}

// How one C++ type of an event argument crosses into a script value.
struct TEventConv {
  // Native -> script value; false when the value's type does not fit.
  bool (*ToValue)(TSeExec* Exec, const void* Address, TSeValueRec* Value);
  // Script value -> native (write-back of var parameters and the result).
  bool (*FromValue)(TSeExec* Exec, TSeValueRec* Value, void* Address);
};

template <class T>
TEventConv ConvOf() {
  return TEventConv{
      [](TSeExec* X, const void* A, TSeValueRec* V) {
        // CanPut is checked first, so a script value of an unfitting type answers false before Put
        // touches it.
        return SeArg<T>::CanPut(V) && SeArg<T>::Put(X, V, *static_cast<const T*>(A));
      },
      [](TSeExec* X, TSeValueRec* V, void* A) {
        // The script value is read into the SeArg storage form and only moved into the native
        // variable when the read succeeds, so a failed read leaves the native variable unchanged.
        typename SeArg<T>::Storage s{};
        if (!SeArg<T>::Get(X, V, s, false)) return false;
        *static_cast<T*>(A) = std::move(s);
        return true;
      }};
}

// The table is built once on first use and searched linearly; a type not listed gives nullptr,
// which the handler turns into a refusal.
const TEventConv* FindConv(const std::type_info* T) {
  static const std::vector<std::pair<std::type_index, TEventConv>> kConvs = {
      {typeid(bool), ConvOf<bool>()},
      {typeid(std::int8_t), ConvOf<std::int8_t>()},
      {typeid(std::uint8_t), ConvOf<std::uint8_t>()},
      {typeid(std::int16_t), ConvOf<std::int16_t>()},
      {typeid(std::uint16_t), ConvOf<std::uint16_t>()},
      {typeid(std::int32_t), ConvOf<std::int32_t>()},
      {typeid(std::uint32_t), ConvOf<std::uint32_t>()},
      {typeid(std::int64_t), ConvOf<std::int64_t>()},
      {typeid(float), ConvOf<float>()},
      {typeid(double), ConvOf<double>()},
      {typeid(long double), ConvOf<long double>()},
      {typeid(char), ConvOf<char>()},
      {typeid(char16_t), ConvOf<char16_t>()},
      {typeid(std::string), ConvOf<std::string>()},
      {typeid(std::u16string), ConvOf<std::u16string>()},
      {typeid(TObject*), ConvOf<TObject*>()},
      {typeid(TSeNativeVariant), ConvOf<TSeNativeVariant>()},
      {typeid(TSeSet), ConvOf<TSeSet>()},
  };
  if (!T) return nullptr;
  for (const auto& c : kConvs)
    if (c.first == std::type_index(*T)) return &c.second;
  return nullptr;
}

// The parsed export declaration of an internal procedure: the result type
// number (-1 for a procedure), then per parameter its mode and type number.
struct TEventDecl {
  std::int32_t ResultType = -1;
  std::vector<std::pair<bool, std::uint32_t>> Params;  // (var, type number)
};

// Example: "2 !5 @3" gives result type 2 and parameters (var, 5) and (value, 3); "-1 @4" is a
// procedure with one value parameter. A first word that is not a number, or a number below -1,
// fails the whole declaration.
bool ParseExportDecl(const std::string& Decl, TEventDecl& Out) {
  std::string rest = Decl;
  std::string first = SeTakeFirstWord(rest);
  if (first.empty()) return false;
  Out.ResultType = first == "-1" ? -1 : SeTextToIntDef(first, -2);
  if (Out.ResultType < -1) return false;
  while (!rest.empty()) {
    std::string f = SeTakeFirstWord(rest);
    if (f.empty()) continue;
    // A parameter word needs a mode sign and at least one digit; anything else fails the parse.
    if (f.size() < 2 || (f[0] != '!' && f[0] != '@')) return false;
    std::int32_t t = SeTextToIntDef(std::string_view(f).substr(1), -1);
    if (t < 0) return false;
    Out.Params.emplace_back(f[0] == '!', static_cast<std::uint32_t>(t));
  }
  return true;
}

// Releases the values of a call in any case.
struct TValueGuard {
  std::vector<TSeValueRec*> Values;
  ~TValueGuard() {
    // Values are released in the reverse of their creation order.
    for (auto it = Values.rbegin(); it != Values.rend(); ++it) SeDisposeValue(*it);
  }
};

class TSeScriptEventHost final : public ScriptEventHost {
 public:
  bool CallScriptProc(Handle Executor, std::int32_t ProcNo, std::span<const EventArg> Args,
                      const EventArg* Result) override {
    // Script errors leave through exceptions, so the host's answer is always true.
    SeScriptEventHandler(Executor, ProcNo, Args, Result);
    return true;
  }
};

TSeScriptEventHost gHost;

[[noreturn]] void Refuse(const std::string& Text, Handle Executor, std::int32_t ProcNo) {
  throw ESeException(Text, Executor, ProcNo, -1);
}

}  // namespace

// ---------------------------------------------------------------------------

Handle SeExecHandle(TSeExec* Exec) {
  if (!Exec || Exec->GetStatus() == isNotLoaded) return kNilHandle;
  // An existing handle is reused, so every reference to this executor carries the same handle
  // until the image unloads.
  if (TExecHandleRec* r = FindExecHandle(Exec)) return r->H;
  auto r = std::make_unique<TExecHandleRec>();
  r->H = HandleAlloc(Exec, &kExecHandleKind);
  // The creating thread is recorded so that SeScriptEventHandler can refuse calls from any other
  // thread.
  r->Thread = std::this_thread::get_id();
  Handle h = r->H;
  // The executor owns the record from here on; FreeExecHandle deletes it.
  Exec->AddResource(FreeExecHandle, r.release());
  return h;
}

TSeExec* SeExecFromHandle(Handle H) { return static_cast<TSeExec*>(HandleResolve(H, &kExecHandleKind)); }

TSeMethodData* SeGetMethodData(TSeExec* Exec, std::uint32_t ProcNo) {
  int i = INT_MAX;
  // Existing method-data resources are scanned for ProcNo; a new record is added only when none
  // matches.
  while (void* d = Exec->FindProcResource(SeFreeMethodData, i)) {
    auto* m = static_cast<TSeMethodData*>(d);
    if (m->ProcNo == ProcNo) return m;
    if (i < 0) break;
  }
  auto* m = new TSeMethodData{Exec, ProcNo};
  Exec->AddResource(SeFreeMethodData, m);
  return m;
}

void SeFreeMethodData(TSeExec*, void* Data) { delete static_cast<TSeMethodData*>(Data); }

void SeInstallScriptEventHost() {
  // Installing only when another host is set keeps repeated calls cheap.
  if (GetScriptEventHost() != &gHost) SetScriptEventHost(&gHost);
}

ScriptProcRef SeMakeScriptMethod(TSeExec* Exec, std::uint32_t ProcNo) {
  if (ProcNo == 0 || !Exec) return {};
  Handle h = SeExecHandle(Exec);
  if (h == kNilHandle) return {};
  SeInstallScriptEventHost();
  TSeMethodData* m = SeGetMethodData(Exec, ProcNo);
  return ScriptProcRef{h, static_cast<std::int32_t>(m->ProcNo)};
}

ScriptProcRef SeScriptProcRef(TSeExec* Exec, std::uint32_t ProcNo) { return SeMakeScriptMethod(Exec, ProcNo); }

std::uint32_t SeScriptMethodProcNo(TSeExec* Exec, const ScriptProcRef& Ref) {
  // Non-positive procedure numbers and the nil handle mean no script procedure; a handle that
  // resolves to another executor (or to none after unloading) also gives 0.
  if (Ref.ProcNo <= 0 || Ref.Executor == kNilHandle) return 0;
  if (SeExecFromHandle(Ref.Executor) != Exec) return 0;
  return static_cast<std::uint32_t>(Ref.ProcNo);
}

void SeScriptEventHandler(Handle Executor, std::int32_t ProcNo, std::span<const EventArg> Args,
                          const EventArg* Result) {
  TSeExec* exec = SeExecFromHandle(Executor);
  if (!exec) Refuse("Script event handler called after its script was unloaded", Executor, ProcNo);
  TExecHandleRec* owner = FindExecHandle(exec);
  if (!owner || owner->Thread != std::this_thread::get_id())
    Refuse("Script event handler called from another thread", Executor, ProcNo);
  // Procedure numbers come from the reference, so they are checked again against the loaded image;
  // external procedures cannot be handlers.
  TSeProcRec* proc = ProcNo > 0 ? exec->GetProcNo(static_cast<std::uint32_t>(ProcNo)) : nullptr;
  TEventDecl decl;
  if (!proc || proc->External || !ParseExportDecl(proc->ExportDecl, decl))
    Refuse("Script event handler procedure not found", Executor, ProcNo);
  if (decl.Params.size() != Args.size())
    Refuse("Script event handler has " + std::to_string(decl.Params.size()) + " parameters, the event passes " +
               std::to_string(Args.size()),
           Executor, ProcNo);

  // Every parameter is checked and converted before the procedure runs, so
  // that nothing runs for an event it cannot take back.
  TValueGuard values;
  std::vector<TSeValueRec*> params(Args.size());
  std::vector<const TEventConv*> convs(Args.size());
  TSeVariantMemoryManager& mm = exec->MemoryManager();
  for (std::size_t i = 0; i < Args.size(); ++i) {
    const auto [isVar, typeNo] = decl.Params[i];
    TSeTypeRec* type = exec->GetTypeNo(typeNo);
    std::string which = "Script event handler parameter " + std::to_string(i + 1);
    if (!type) Refuse(which + " has an unknown type", Executor, ProcNo);
    // A var PChar or Set cannot be written back: refused before the call.
    if (isVar && (type->BaseType == btPChar || type->BaseType == btSet))
      Refuse(which + " cannot be a var parameter of this type", Executor, ProcNo);
    // The var/value mode must match the event's own, since write-back goes through the native
    // address only for ByRef arguments.
    if (isVar != Args[i].ByRef) Refuse(which + (isVar ? " is var, the event passes a value" :
                                                        " is a value, the event passes a var"),
                                       Executor, ProcNo);
    convs[i] = FindConv(Args[i].Type);
    TSeValueRec* v = SeCreateValue(mm, type);
    // The value goes into the guard before its conversion is tried, so a refusal on this parameter
    // still releases it.
    if (v) values.Values.push_back(v);
    if (!v || !convs[i] || !convs[i]->ToValue(exec, Args[i].Address, v))
      Refuse(which + " has a type the event cannot pass", Executor, ProcNo);
    params[i] = v;
  }
  TSeValueRec* result = nullptr;
  const TEventConv* resultConv = nullptr;
  if (decl.ResultType >= 0) {
    TSeTypeRec* type = exec->GetTypeNo(static_cast<std::uint32_t>(decl.ResultType));
    result = type ? SeCreateValue(mm, type) : nullptr;
    if (!result) Refuse("Script event handler result has an unknown type", Executor, ProcNo);
    values.Values.push_back(result);
    // With no native Result, the script result is created and run but nothing is written back.
    if (Result) {
      resultConv = FindConv(Result->Type);
      // A fresh value of the result type takes the native default, which
      // also tells whether the result can come back.
      if (!resultConv || !resultConv->ToValue(exec, Result->Address, result))
        Refuse("Script event handler result has a type the event cannot take", Executor, ProcNo);
    }
  }

  TSeList list;
  // Parameters are added last to first and the result after them, so the result is nearest
  // StackBase, where GetProcParam finds it as parameter 0.
  for (std::size_t i = Args.size(); i-- > 0;) list.Add(params[i]);
  if (result) list.Add(result);
  const bool ran = exec->CallProcByNumber(&list, static_cast<std::uint32_t>(ProcNo));

  // Write-back happens even when the call failed; failed conversions are ignored and leave the
  // native variable unchanged.
  if (result && resultConv) resultConv->FromValue(exec, result, Result->Address);
  for (std::size_t i = 0; i < Args.size(); ++i)
    if (Args[i].ByRef) convs[i]->FromValue(exec, params[i], Args[i].Address);

  // Errors are raised only after the write-back, so var arguments already reflect what the
  // procedure did before it failed.
  if (!ran && exec->ExceptionCode() != ErNoError) {
    // The exception object is moved out of the error state before it is
    // raised, so the executor never releases it a second time.
    if (std::exception_ptr e = exec->TakeExceptionObject()) std::rethrow_exception(e);
    // Without an exception object, the error code and text become an ESeException carrying the
    // failing procedure and position.
    throw ESeException(SeErrorCodeText(exec->ExceptionCode(), exec->ExceptionString()), Executor,
                       exec->ExceptionProcNo(), exec->ExceptionPos());
  }
}

}  // namespace ny
