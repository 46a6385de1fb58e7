// Code emission: operands, temporaries, assignments, operators and calls.
#include <algorithm>

#include "engine/secompclass.h"
#include "engine/secompexpr.h"
#include "engine/seimage.h"

namespace ny {

namespace {


TSeInternalProcedure& CurProc(TSePascalCompiler& C) { return *C.CurBlock->Proc; }

TSeType* Used(TSePascalCompiler& C, TSeType* T) {
  T = SeResolveLink(T);
  if (T) C.GetTypeNo(T);
  return T;
}

std::uint8_t CodeOf(TSeType* T) { return T ? SeResolveLink(T)->BaseType : 0; }

// Makes V a prepared replacement standing for Replacement.
void Replace(TSeValuePtr& V, TSeValuePtr Replacement) {
  auto r = std::make_unique<TSeValue>(TSeValueKind::Replace);
  r->Pos = V->Pos;
  r->Row = V->Row;
  r->Col = V->Col;
  r->Prepared = true;
  r->Replaced = V.release();
  r->Replacement = std::move(Replacement);
  V = std::move(r);
}

// True when V reads the base variable of Var anywhere, calls something, or
// reads through an alias (a Pointer temporary of a with statement).
bool MayRead(const TSeValue* V, const TSeValue* Var) {
  if (!V) return false;
  switch (V->Kind) {
    case TSeValueKind::Data:
    case TSeValueKind::Nil:
    case TSeValueKind::ProcPtr: return false;
    case TSeValueKind::Replace: return MayRead(V->Replacement.get(), Var);
    case TSeValueKind::UnOp: return MayRead(V->Left.get(), Var);
    case TSeValueKind::BinOp: return MayRead(V->Left.get(), Var) || MayRead(V->Right.get(), Var);
    case TSeValueKind::Array:
      for (auto& i : V->Items())
        if (MayRead(i.get(), Var)) return true;
      return false;
    case TSeValueKind::ProcNo:
    case TSeValueKind::ProcVal: return true;
    default: break;
  }
  if (V->TypeOverride) return true;  // an alias
  if (V->Kind == Var->Kind && V->VarNo == Var->VarNo) return true;
  for (auto& s : V->SubItems)
    if (MayRead(s.IndexValue.get(), Var)) return true;
  return false;
}

// The variable node an operand finally names (through replacements).
const TSeValue* BaseVar(const TSeValue* V) {
  while (V && V->Kind == TSeValueKind::Replace) V = V->Replacement.get();
  return V && V->IsVar() ? V : nullptr;
}

// A parameter passed by reference: its cell is a Pointer to the caller's
// variable.
bool IsByReferenceParam(TSePascalCompiler& C, const TSeValue* V) {
  if (V->Kind != TSeValueKind::ParamVar) return false;
  const TSeDecl& d = C.CurBlock->Proc->Decl;
  std::uint32_t n = V->VarNo;
  if (d.HasResult()) {
    if (n == 0) return false;
    --n;
  }
  return n < d.Params.size() && d.Params[n].Mode != '@';
}

// An index variable an item operand reads as it is: an integer of at most
// 32 bits in its own cell (a parameter passed by reference holds a Pointer,
// which an item operand does not follow, so it goes through a temporary).
bool IsPlainIndexVar(TSePascalCompiler& C, const TSeValue* V) {
  if (!V || !V->IsVar() || !V->SubItems.empty() || V->TypeOverride) return false;
  if (IsByReferenceParam(C, V)) return false;
  std::uint8_t c = CodeOf(SeValueType(C, V));
  return c >= SeCode::U8 && c <= SeCode::S32;
}

}  // namespace

// ---------------------------------------------------------------------------

thread_local constinit SE_TLS_FAST std::uint64_t tSeValueNodesMade = 0;

const TSeCallPart& SeNoCallPart() noexcept {
  static const TSeCallPart none;
  return none;
}

TSeValue::~TSeValue() {
  if (Kind == TSeValueKind::Replace && OwnsReplaced) delete Replaced;
  Replaced = nullptr;
  Replacement.reset();
  if (Kind == TSeValueKind::TempVar && OwnerProc) {
    if (!OwnerProc->ProcVars.empty()) OwnerProc->ProcVars.pop_back();
    OwnerProc->Data.push_back(static_cast<char>(ocPop));
  }
  auto hasOperands = [](const TSeValuePtr& P) { return P && (P->Left || P->Right); };
  if (!hasOperands(Left) && !hasOperands(Right)) return;
  // Long operator chains are freed without recursion: nodes with operands
  // of their own wait on a work list (on the stack while it is short) and
  // are destroyed once those operands are taken from them, so no node
  // destructor below goes deeper than one level.
  constexpr std::size_t kInline = 16;
  TSeValue* inlined[kInline];
  std::size_t count = 0;
  std::vector<TSeValue*> more;
  auto take = [&](TSeValuePtr& P) {
    if (!hasOperands(P)) return;
    if (count < kInline) inlined[count++] = P.release();
    else more.push_back(P.release());
  };
  take(Left);
  take(Right);
  while (true) {
    TSeValue* n;
    if (!more.empty()) {
      n = more.back();
      more.pop_back();
    } else if (count) {
      n = inlined[--count];
    } else {
      break;
    }
    take(n->Left);
    take(n->Right);
    delete n;
  }
}

bool SeTreeTooDeep(const TSeValue* Root, std::size_t Limit) {
  // The work list keeps its room for the next expression.
  thread_local std::vector<std::pair<const TSeValue*, std::size_t>> work;
  work.clear();
  if (Root) work.emplace_back(Root, 1);
  while (!work.empty()) {
    auto [v, d] = work.back();
    work.pop_back();
    if (d > Limit) return true;
    auto push = [d = d](const TSeValue* Child) {
      if (Child) work.emplace_back(Child, d + 1);
    };
    push(v->Left.get());
    push(v->Right.get());
    push(v->ProcValue().get());
    push(v->Replacement.get());
    for (const TSeParameter& p : v->Params()) push(p.Value.get());
    for (const TSeSubItem& s : v->SubItems) push(s.IndexValue.get());
    for (const TSeValuePtr& i : v->Items()) push(i.get());
  }
  return false;
}


std::uint32_t SeCodePos(TSePascalCompiler& C) { return static_cast<std::uint32_t>(CurProc(C).Data.size()); }

void SePatchJump(TSePascalCompiler& C, std::uint32_t At, std::uint32_t From, std::uint32_t Target) {
  std::uint32_t v = Target - From;
  TSeCodeBuffer& d = CurProc(C).Data;
  for (int i = 0; i < 4; ++i) d[At + static_cast<std::uint32_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void WriteDebugPosition(TSePascalCompiler& C) { C.AddDebugPositionRecord(C.CurBlock->ProcNo, C.CurBlock->Proc); }

const TSeDecl* SeProcDecl(TSePascalCompiler& C, int ProcNo) {
  if (ProcNo < 0 || static_cast<std::size_t>(ProcNo) >= C.Procs.size()) return nullptr;
  TSeProcedure* p = C.Procs[static_cast<std::size_t>(ProcNo)].get();
  if (auto* ip = SeAsInternal(p)) return &ip->Decl;
  if (auto* ep = SeAsExternal(p)) return ep->RegProc ? &ep->RegProc->Decl : nullptr;
  return nullptr;
}


TSeType* SeValueTypeOf(TSePascalCompiler& C, const TSeValue* V) {
  if (!V) return nullptr;
  const TSeValueKind k = V->Kind;
  if (V->IsVar()) {
    if (!V->SubItems.empty()) return V->SubItems.back().Type;
    if (V->TypeOverride) return V->TypeOverride;
    if (k == TSeValueKind::LocalVar || k == TSeValueKind::TempVar) {
      auto& pv = CurProc(C).ProcVars;
      return V->VarNo < pv.size() ? Used(C, pv[V->VarNo]->VarType) : nullptr;
    }
    if (k == TSeValueKind::ParamVar) return SeParamType(C, V->VarNo);
    return V->VarNo < C.Vars.size() ? Used(C, C.Vars[V->VarNo]->VarType) : nullptr;
  }
  switch (k) {
    case TSeValueKind::UnOp:
    case TSeValueKind::BinOp:
    case TSeValueKind::ProcNo:
    case TSeValueKind::ProcVal: return V->ResultType;
    case TSeValueKind::Array: return Used(C, C.FindTypeByName("TVARIANTARRAY"));
    case TSeValueKind::Data: return Used(C, V->Const->Type);
    case TSeValueKind::Replace: return SeValueTypeOf(C, V->Replacement.get());
    default: return nullptr;  // nil, procedure address
  }
}


TSeValuePtr CreateTempVar(TSePascalCompiler& C, TSeType* Type) {
  Type = Used(C, Type);
  TSeInternalProcedure& p = CurProc(C);
  auto pv = std::make_unique<TSeProcVar>();
  pv->VarType = Type;
  pv->DeclarePosition = static_cast<std::int32_t>(C.Parser.Position);
  pv->DeclareRow = C.Parser.Row;
  pv->DeclareCol = C.Parser.GetCol();
  p.ProcVars.push_back(std::move(pv));
  auto v = std::make_unique<TSeValue>(TSeValueKind::TempVar);
  v->SetParserPos(C.Parser);
  v->OwnerProc = &p;
  v->VarNo = static_cast<std::uint32_t>(p.ProcVars.size() - 1);
  return v;
}

TSeValuePtr AllocTempVar(TSePascalCompiler& C, TSeType* Type) {
  TSeValuePtr v = CreateTempVar(C, Type);
  WriteCodeByteLong(C, ocPushNew, static_cast<std::uint32_t>(Type ? SeResolveLink(Type)->TypeNo : -1));
  return v;
}

TSeValuePtr SeVarRef(const TSeValue* V) {
  auto r = std::make_unique<TSeValue>(V->Kind);
  r->Pos = V->Pos;
  r->Row = V->Row;
  r->Col = V->Col;
  r->VarNo = V->VarNo;
  r->TypeOverride = V->TypeOverride;
  return r;
}

TSeValuePtr SeNewData(TSePascalCompiler& C, std::unique_ptr<TSeConstValue> Value) {
  auto v = std::make_unique<TSeValue>(TSeValueKind::Data);
  v->SetParserPos(C.Parser);
  v->Const = std::move(Value);
  return v;
}

bool IsSameVariableOf(const TSeValue* A, const TSeValue* B) {
  if (!A || !B || !A->IsVar() || !B->IsVar()) return false;
  if (A->Kind != B->Kind || A->VarNo != B->VarNo) return false;
  if (A->SubItems.size() != B->SubItems.size()) return false;
  for (std::size_t i = 0; i < A->SubItems.size(); ++i) {
    const TSeSubItem& x = A->SubItems[i];
    const TSeSubItem& y = B->SubItems[i];
    if (!x.IndexValue != !y.IndexValue) return false;
    if (!x.IndexValue) {
      if (x.Index != y.Index) return false;
      continue;
    }
    const TSeValue* xi = x.IndexValue.get();
    const TSeValue* yi = y.IndexValue.get();
    if (!xi->IsVar() || !yi->IsVar() || !xi->SubItems.empty() || !yi->SubItems.empty()) return false;
    if (xi->Kind != yi->Kind || xi->VarNo != yi->VarNo) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Operands

bool EmitOperandOf(TSePascalCompiler& C, const TSeValue* V, bool AllowConstant) {
  if (!V) return false;
  if (V->Kind == TSeValueKind::Replace) return EmitOperand(C, V->Replacement.get(), AllowConstant);
  if (V->Kind == TSeValueKind::Data) {
    if (!AllowConstant) return false;
    WriteCodeByte(C, okConstant);
    WriteConstValue(C, CurProc(C).Data, *V->Const);
    return true;
  }
  if (!V->IsVar()) return false;
  auto no = static_cast<std::uint32_t>(OperandVarNo(V));
  if (V->SubItems.empty()) {
    WriteCodeByteLong(C, okVariable, no);
    return true;
  }
  const TSeSubItem& s = V->SubItems.front();
  if (!s.IndexValue) {
    WriteCodeByteLong(C, okItem, no);
    WriteCodeLong(C, s.Index);
    return true;
  }
  std::int64_t iv = OperandVarNo(s.IndexValue.get());
  if (iv < 0) return false;
  WriteCodeByte(C, okItemByVar);
  WriteCodeLong(C, no);
  WriteCodeLong(C, static_cast<std::uint32_t>(iv));
  return true;
}

namespace {

bool MakeSetConstant(TSePascalCompiler& C, TSeValuePtr& V, TSeType* SetType) {
  auto* st = dynamic_cast<TSeSetType*>(SeResolveLink(SetType));
  if (!st) {
    C.AddError("", ecTypeMismatch, "");
    return false;
  }
  auto cv = NewConstValue(st, SeCode::Set);
  for (auto& item : V->Items()) {
    TSeType* it = SeValueType(C, item.get());
    if (!it || SeResolveLink(it) != SeResolveLink(st->SetElementType)) {
      C.AddErrorAt(ecTypeMismatch, "", item->Pos, item->Row, item->Col);
      return false;
    }
    if (item->Kind != TSeValueKind::Data) {
      C.AddError("", ecTypeMismatch, "");
      return false;
    }
    bool ok = true;
    std::uint32_t n = ConstAsUInt(*item->Const, ok);
    if (!ok) return false;
    if (n < static_cast<std::uint32_t>(st->BitSize())) SetBitSet(cv->Str, n);
  }
  auto d = std::make_unique<TSeValue>(TSeValueKind::Data);
  d->Pos = V->Pos;
  d->Row = V->Row;
  d->Col = V->Col;
  d->Const = std::move(cv);
  Replace(V, std::move(d));
  return true;
}

bool BuildArray(TSePascalCompiler& C, TSeValuePtr& V, TSeType* Target) {
  auto* at = dynamic_cast<TSeArrayType*>(SeResolveLink(Target));
  if (!at || at->BaseType != SeCode::Array || !at->ElementType) {
    C.AddError("", ecTypeMismatch, "");
    return false;
  }
  int setLen = C.FindProc("SETARRAYLENGTH");
  if (setLen < 0) {
    C.AddError("", ecUnknownIdentifier, "SetArrayLength");
    return false;
  }
  TSeValuePtr a = AllocTempVar(C, at);
  {
    TSeType* s32 = C.GetBaseType(SeCode::S32);
    TSeValuePtr n = AllocTempVar(C, s32);
    WriteCodeByte(C, ocAssign);
    EmitOperand(C, n.get(), false);
    WriteCodeByte(C, okConstant);
    WriteCodeLong(C, static_cast<std::uint32_t>(s32->TypeNo));
    WriteCodeLong(C, static_cast<std::uint32_t>(V->Items().size()));
    WriteCodeByte(C, ocPushRef);
    EmitOperand(C, a.get(), false);
    WriteCodeByte(C, ocCall);
    WriteCodeLong(C, static_cast<std::uint32_t>(setLen));
    WriteCodeByte(C, ocPop);
  }
  TSeType* el = Used(C, at->ElementType);
  for (std::size_t i = 0; i < V->Items().size(); ++i) {
    a->SubItems.push_back(TSeSubItem{el, static_cast<std::uint32_t>(i), nullptr});
    bool ok = EmitAssign(C, V->Items()[i], a);
    a->SubItems.clear();
    if (!ok) return false;
  }
  Replace(V, std::move(a));
  return true;
}

}  // namespace

bool PrepareOperandOf(TSePascalCompiler& C, TSeValuePtr& V, TSeType* TargetType) {
  if (!V) return false;
  switch (V->Kind) {
    case TSeValueKind::Replace:
      if (V->Prepared) ++V->UseCount;
      return true;
    case TSeValueKind::ProcPtr: {
      if (!TargetType) {
        C.AddError("", ecTypeMismatch, "");
        return false;
      }
      auto cv = NewConstValue(Used(C, TargetType), SeCode::U32);
      cv->U32 = static_cast<std::uint32_t>(V->ProcNo);
      auto d = std::make_unique<TSeValue>(TSeValueKind::Data);
      d->Const = std::move(cv);
      Replace(V, std::move(d));
      return true;
    }
    case TSeValueKind::Nil: {
      if (!TargetType) {
        C.AddError("", ecTypeMismatch, "");
        return false;
      }
      TSeValuePtr t = AllocTempVar(C, TargetType);
      if (!EmitNilInto(C, t, V->Pos, V->Row, V->Col)) return false;
      Replace(V, std::move(t));
      return true;
    }
    case TSeValueKind::Array:
      if (!TargetType) {
        C.AddError("", ecTypeMismatch, "");
        return false;
      }
      if (CodeOf(TargetType) == SeCode::Set) return MakeSetConstant(C, V, TargetType);
      return BuildArray(C, V, TargetType);
    case TSeValueKind::UnOp:
    case TSeValueKind::BinOp: {
      TSeValuePtr t = AllocTempVar(C, SeValueType(C, V.get()));
      bool ok = V->Kind == TSeValueKind::UnOp ? EmitUnaryOp(C, *V, t) : EmitBinaryOp(C, *V, t);
      if (!ok) return false;
      Replace(V, std::move(t));
      return true;
    }
    case TSeValueKind::ProcNo:
    case TSeValueKind::ProcVal: {
      if (!V->ResultType) {
        C.AddError("", ecNoResult, "");
        return false;
      }
      TSeValuePtr t = AllocTempVar(C, V->ResultType);
      if (!EmitCall(C, *V, &t)) return false;
      Replace(V, std::move(t));
      return true;
    }
    default: break;
  }
  if (!V->IsVar() || V->SubItems.empty()) return true;
  if (V->SubItems.size() == 1) {
    const TSeSubItem& s = V->SubItems.front();
    if (!s.IndexValue || IsPlainIndexVar(C, s.IndexValue.get())) return true;
  }
  // A chain of set-pointer instructions down to the item before the
  // selected one: the first takes its item straight from the variable, a
  // plain integer variable indexes as it is, any other index goes through an
  // unsigned 32-bit temporary. The selected item itself stays an item
  // operand of the pointer when its index is a number or a plain variable
  // (an item operand follows a Pointer base), else the chain ends on it too.
  TSeType* selected = V->SubItems.back().Type;
  TSeValuePtr p = AllocTempVar(C, C.GetBaseType(SeCode::Pointer));
  const std::uint32_t pno = static_cast<std::uint32_t>(OperandVarNo(p.get()));
  std::uint32_t from = static_cast<std::uint32_t>(OperandVarNo(V.get()));
  const TSeSubItem& last = V->SubItems.back();
  const bool lastAsItem = !last.IndexValue || IsPlainIndexVar(C, last.IndexValue.get());
  const std::size_t chained = V->SubItems.size() - (lastAsItem ? 1 : 0);
  for (std::size_t k = 0; k < chained; ++k) {
    TSeSubItem& s = V->SubItems[k];
    if (!s.IndexValue) {
      WriteCodeByte(C, ocSetPointer);
      EmitOperand(C, p.get(), false);
      WriteCodeByte(C, okItem);
      WriteCodeLong(C, from);
      WriteCodeLong(C, s.Index);
    } else if (IsPlainIndexVar(C, s.IndexValue.get())) {
      WriteCodeByte(C, ocSetPointer);
      EmitOperand(C, p.get(), false);
      WriteCodeByte(C, okItemByVar);
      WriteCodeLong(C, from);
      WriteCodeLong(C, static_cast<std::uint32_t>(OperandVarNo(s.IndexValue.get())));
    } else {
      TSeValuePtr i = AllocTempVar(C, C.GetBaseType(SeCode::U32));
      if (!EmitAssign(C, s.IndexValue, i)) return false;
      WriteCodeByte(C, ocSetPointer);
      EmitOperand(C, p.get(), false);
      WriteCodeByte(C, okItemByVar);
      WriteCodeLong(C, from);
      WriteCodeLong(C, static_cast<std::uint32_t>(OperandVarNo(i.get())));
    }
    from = pno;
  }
  if (lastAsItem)
    p->SubItems.push_back(TSeSubItem{selected, last.Index, last.IndexValue ? SeVarRef(last.IndexValue.get()) : nullptr});
  p->TypeOverride = selected;
  Replace(V, std::move(p));
  return true;
}

void ReleaseOperandOf(TSeValuePtr& V) {
  if (!V || V->Kind != TSeValueKind::Replace || !V->Prepared) return;
  if (--V->UseCount > 0) return;
  TSeValue* original = V->Replaced;
  V->Replaced = nullptr;
  V.reset(original);
}

// ---------------------------------------------------------------------------
// Assignments and calls

bool EmitAssign(TSePascalCompiler& C, TSeValuePtr& Source, TSeValuePtr& Dest) {
  // ValuesCompatible, with the destination's type kept for below.
  TSeType* dt = SeValueType(C, Dest.get());
  TSeType* st = SeValueType(C, Source.get());
  if (!(dt && st && SeIsIntegerCode(SeResolveLink(dt)->BaseType) && SeIsIntegerCode(SeResolveLink(st)->BaseType)) &&
      !ValuesCompatibleOf(C, Dest.get(), Source.get())) {
    C.AddError("", ecTypeMismatch, "");
    return false;
  }
  if (IsSameVariable(Dest.get(), Source.get())) return true;
  if (Source->IsCall()) return EmitCall(C, *Source, &Dest);
  // An operator computed straight into the destination, when its right
  // operand cannot see the destination change under it.
  const TSeValue* dv = BaseVar(Dest.get());
  if (dv && !dv->TypeOverride && Source->ResultType == dt) {
    if (Source->Kind == TSeValueKind::BinOp && Source->Operator <= opXor && !MayRead(Source->Right.get(), dv))
      return EmitBinaryOp(C, *Source, Dest);
    // a := a + F(x) on a text: the call's result is made first, then
    // appended to a in place (as a := a + 'x' is), instead of a copy of a
    // being made, extended and copied back. The call's reads of a see it
    // unchanged; a call that writes a is seen by the append, as in Free
    // Pascal, which also evaluates the call before it reads a.
    if (Source->Kind == TSeValueKind::BinOp && Source->Operator == opAdd && CodeOf(dt) == SeCode::String &&
        dv->SubItems.empty() && Source->Right && Source->Right->IsCall() && IsSameVariable(Source->Left.get(), dv))
      return EmitBinaryOp(C, *Source, Dest);
    // A comparison reads both operands before it writes its result, so it
    // may write straight into the destination (class comparisons call a
    // procedure and keep the temporary).
    if (Source->Kind == TSeValueKind::BinOp && Source->Operator >= opGreaterEqual &&
        Source->Operator <= opNotEqual && CodeOf(SeValueType(C, Source->Left.get())) != SeCode::Class &&
        CodeOf(SeValueType(C, Source->Right.get())) != SeCode::Class)
      return EmitBinaryOp(C, *Source, Dest);
    if (Source->Kind == TSeValueKind::UnOp && Source->Operator != uoConvert) return EmitUnaryOp(C, *Source, Dest);
  }
  if (!PrepareOperand(C, Dest, nullptr)) return false;
  if (!PrepareOperand(C, Source, SeValueType(C, Dest.get()))) {
    ReleaseOperand(Dest);
    return false;
  }
  WriteCodeByte(C, ocAssign);
  bool ok = EmitOperand(C, Dest.get(), false) && EmitOperand(C, Source.get(), true);
  ReleaseOperand(Source);
  ReleaseOperand(Dest);
  return ok;
}

namespace {

// A plain variable (no items, no type override) whose type is Type and whose
// values the push instruction copies exactly as an assignment to a new value
// of Type would: scalars, texts, object references and sets.
bool IsPlainScalarVar(TSePascalCompiler& C, const TSeValue* V, TSeType* Type) {
  if (!V || !Type || !V->IsVar() || !V->SubItems.empty() || V->TypeOverride) return false;
  TSeType* vt = SeValueType(C, V);
  if (!vt || SeResolveLink(vt) != SeResolveLink(Type)) return false;
  const std::uint8_t c = SeResolveLink(Type)->BaseType;
  return SeIsIntegerCode(c) || SeIsRealCode(c) || c == SeCode::String || c == SeCode::Char ||
         c == SeCode::WideChar || c == SeCode::WideString || c == SeCode::Class || c == SeCode::Set;
}

// A calculating operator (+ - * div mod and or xor shl shr) of Type whose
// left operand is such a variable of Type: numbers and texts only.
bool IsPushableOperation(TSePascalCompiler& C, const TSeValue* V, TSeType* Type) {
  if (!V || !Type || V->Kind != TSeValueKind::BinOp || V->Operator > opXor || !V->Right) return false;
  if (SeResolveLink(V->ResultType) != SeResolveLink(Type)) return false;
  const std::uint8_t c = SeResolveLink(Type)->BaseType;
  if (!SeIsIntegerCode(c) && !SeIsRealCode(c) && c != SeCode::String) return false;
  return IsPlainScalarVar(C, V->Left.get(), Type);
}

// A routine of the host called by number (a built-in or native routine, not
// a class member): it reads its by-value arguments and never writes them, so
// a text variable handed to it by value is pushed as a reference to the
// variable instead of a copy, and the routine reads it in place. Class
// members are left out: their calls may reach script code.
bool ReadsArgumentsInPlace(TSePascalCompiler& C, const TSeValue& Call) {
  if (Call.Kind != TSeValueKind::ProcNo || Call.ProcNo < 0 || static_cast<std::size_t>(Call.ProcNo) >= C.Procs.size())
    return false;
  auto* ep = SeAsExternal(C.Procs[static_cast<std::size_t>(Call.ProcNo)].get());
  return ep && ep->RegProc && ep->RegProc->ImportData.rfind("class:", 0) != 0;
}

bool IsPlainTextVar(TSePascalCompiler& C, const TSeValue* V, TSeType* Type) {
  return IsPlainScalarVar(C, V, Type) && SeResolveLink(Type)->BaseType == SeCode::String;
}

// An expression that calls nothing (constants, variables, their items and
// operators on them): evaluating it cannot change a variable.
bool CallsNothing(const TSeValue* V) {
  if (!V) return true;
  switch (V->Kind) {
    case TSeValueKind::Data:
    case TSeValueKind::Nil: return true;
    case TSeValueKind::UnOp:
    case TSeValueKind::BinOp: return CallsNothing(V->Left.get()) && CallsNothing(V->Right.get());
    default: break;
  }
  if (!V->IsVar()) return false;
  for (const TSeSubItem& s : V->SubItems)
    if (!CallsNothing(s.IndexValue.get())) return false;
  return true;
}

}  // namespace

bool EmitCall(TSePascalCompiler& C, TSeValue& Call, TSeValuePtr* Output) {
  if (!Call.ResultType && Output) {
    C.AddError("", ecNoResult, "");
    return false;
  }
  TSeValuePtr ownHolder;
  TSeValuePtr* holder = nullptr;
  if (Call.ResultType) {
    if (Output && SeValueType(C, Output->get()) == Call.ResultType) {
      holder = Output;
    } else {
      ownHolder = AllocTempVar(C, Call.ResultType);
      holder = &ownHolder;
    }
    if (!PrepareOperand(C, *holder, nullptr)) return false;
  }
  bool ok = true;
  bool procValPrepared = false;
  if (Call.Kind == TSeValueKind::ProcVal) {
    ok = PrepareOperand(C, Call.ProcValue(), nullptr);
    procValPrepared = ok;
  }
  const bool inPlace = ReadsArgumentsInPlace(C, Call);
  auto restCallsNothing = [&Call](std::size_t K) {
    for (std::size_t j = 0; j < K; ++j)
      if (!CallsNothing(Call.Params()[j].Value.get())) return false;
    return true;
  };
  for (std::size_t k = Call.Params().size(); ok && k-- > 0;) {
    TSeParameter& p = Call.Params()[k];
    if (p.ParamMode != 0) {
      p.TempVar = AllocTempVar(C, C.GetBaseType(SeCode::Pointer));
      if (!PrepareOperand(C, p.Value, nullptr)) {
        ok = false;
        break;
      }
      WriteCodeByte(C, ocSetPointer);
      ok = EmitOperand(C, p.TempVar.get(), false) && EmitOperand(C, p.Value.get(), false);
      ReleaseOperand(p.Value);
    } else if (inPlace && IsPlainTextVar(C, p.Value.get(), p.ExpectedType) && restCallsNothing(k)) {
      // A text variable for a host routine: the variable itself, not a copy
      // (the arguments evaluated after it call nothing that could change it).
      p.TempVar = CreateTempVar(C, p.ExpectedType);
      WriteCodeByte(C, ocPushRef);
      ok = EmitOperand(C, p.Value.get(), false);
    } else if (IsPlainScalarVar(C, p.Value.get(), p.ExpectedType)) {
      // A scalar variable of the parameter's own type: push copies it.
      p.TempVar = CreateTempVar(C, p.ExpectedType);
      WriteCodeByte(C, ocPush);
      ok = EmitOperand(C, p.Value.get(), false);
    } else if (IsPushableOperation(C, p.Value.get(), p.ExpectedType)) {
      // An operator on such a variable: its copy is pushed and the right
      // operand applied to it, in the order of an assignment to a temporary.
      TSeValue& op = *p.Value;
      p.TempVar = CreateTempVar(C, p.ExpectedType);
      WriteCodeByte(C, ocPush);
      ok = EmitOperand(C, op.Left.get(), false) && PrepareOperand(C, op.Right, SeValueType(C, p.TempVar.get()));
      if (ok) {
        WriteCodeByte(C, ocCalculate);
        WriteCodeByte(C, op.Operator);
        ok = EmitOperand(C, p.TempVar.get(), false) && EmitOperand(C, op.Right.get(), true);
        ReleaseOperand(op.Right);
      }
    } else {
      p.TempVar = AllocTempVar(C, p.ExpectedType ? p.ExpectedType : SeValueType(C, p.Value.get()));
      ok = EmitAssign(C, p.Value, p.TempVar);
    }
  }
  if (ok && holder) {
    WriteCodeByte(C, ocPushRef);
    if (!EmitOperand(C, holder->get(), false)) {
      C.AddError("", ecInternalError, "00015");
      ok = false;
    }
  }
  if (ok) {
    if (Call.Kind == TSeValueKind::ProcVal) {
      WriteCodeByte(C, ocCallPtr);
      ok = EmitOperand(C, Call.ProcValue().get(), true);
    } else {
      WriteCodeByte(C, ocCall);
      WriteCodeLong(C, static_cast<std::uint32_t>(Call.ProcNo));
    }
    if (ok && holder) WriteCodeByte(C, ocPop);
  }
  // Clean-up: the first parameter's temporary is the top of the stack.
  for (TSeParameter& p : Call.Params()) p.TempVar.reset();
  if (procValPrepared) ReleaseOperand(Call.ProcValue());
  if (holder) ReleaseOperand(*holder);
  if (ownHolder) {
    if (ok && Output) ok = EmitAssign(C, ownHolder, *Output);
    ownHolder.reset();
  }
  return ok;
}

namespace {

bool EmitCallByNumber(TSePascalCompiler& C, int ProcNo, std::vector<TSeParameter>& Params, TSeValuePtr* Output) {
  const TSeDecl* d = SeProcDecl(C, ProcNo);
  auto call = std::make_unique<TSeValue>(TSeValueKind::ProcNo);
  call->SetParserPos(C.Parser);
  call->ProcNo = ProcNo;
  call->ResultType = d ? Used(C, d->Result) : nullptr;
  call->Params() = std::move(Params);
  bool ok = EmitCall(C, *call, Output);
  Params = std::move(call->Params());
  return ok;
}

}  // namespace

bool EmitNilInto(TSePascalCompiler& C, TSeValuePtr& Temp, std::uint32_t Pos, std::int32_t Row,
                   std::int32_t Col) {
  TSeType* t = SeValueType(C, Temp.get());
  std::uint8_t code = CodeOf(t);
  if (code == SeCode::String || code == SeCode::PChar) {
    WriteCodeByte(C, ocAssign);
    EmitOperand(C, Temp.get(), false);
    WriteCodeByte(C, okConstant);
    WriteCodeLong(C, static_cast<std::uint32_t>(t->TypeNo));
    WriteCodeLong(C, 0);
    return true;
  }
  if (code == SeCode::Class) {
    auto* ct = dynamic_cast<TSeClassType*>(SeResolveLink(t));
    int procNo = -1;
    if (ct && ct->ClassInterface && ct->ClassInterface->NilProcNo(procNo)) {
      std::vector<TSeParameter> params(1);
      params[0].Value = SeVarRef(Temp.get());
      params[0].ParamMode = 2;
      params[0].ExpectedType = t;
      return EmitCallByNumber(C, procNo, params, nullptr);
    }
  }
  C.AddErrorAt(ecTypeMismatch, "", Pos, Row, Col);
  return false;
}

bool EmitBinaryOp(TSePascalCompiler& C, TSeValue& Op, TSeValuePtr& Output) {
  if (Op.Operator <= opXor) {
    if (!PrepareOperand(C, Output, nullptr)) return false;
    bool ok = true;
    if (!IsSameVariable(Output.get(), Op.Left.get())) ok = EmitAssign(C, Op.Left, Output);
    if (ok) ok = PrepareOperand(C, Op.Right, SeValueType(C, Output.get()));
    if (ok) {
      WriteCodeByte(C, ocCalculate);
      WriteCodeByte(C, Op.Operator);
      ok = EmitOperand(C, Output.get(), false) && EmitOperand(C, Op.Right.get(), true);
      ReleaseOperand(Op.Right);
    }
    ReleaseOperand(Output);
    return ok;
  }
  if (Op.Operator == opIs || Op.Operator == opAs) return false;
  // Comparisons. A nil operand first gets a temporary of the other's type.
  TSeValuePtr* nilSide[2] = {nullptr, nullptr};
  for (int side = 0; side < 2; ++side) {
    TSeValuePtr& v = side == 0 ? Op.Left : Op.Right;
    TSeValuePtr& other = side == 0 ? Op.Right : Op.Left;
    if (v->Kind != TSeValueKind::Nil) continue;
    TSeValuePtr t = AllocTempVar(C, SeValueType(C, other.get()));
    if (!EmitNilInto(C, t, v->Pos, v->Row, v->Col)) {
      if (nilSide[0]) ReleaseOperand(*nilSide[0]);
      return false;
    }
    Replace(v, std::move(t));
    nilSide[side] = &v;
  }
  bool ok = false;
  TSeType* lt = SeValueType(C, Op.Left.get());
  if (CodeOf(lt) == SeCode::Class) {
    auto* ct = dynamic_cast<TSeClassType*>(SeResolveLink(lt));
    int procNo = -1;
    if (ct && ct->ClassInterface && ct->ClassInterface->CompareProcNo(SeValueType(C, Op.Right.get()), procNo)) {
      TSeType* boolType = Used(C, C.BooleanType);
      auto call = std::make_unique<TSeValue>(TSeValueKind::ProcNo);
      call->Pos = Op.Pos;
      call->Row = Op.Row;
      call->Col = Op.Col;
      call->ProcNo = procNo;
      call->ResultType = boolType;
      call->Params().resize(2);
      call->Params()[0].Value = std::move(Op.Left);
      call->Params()[0].ExpectedType = lt;
      call->Params()[1].Value = std::move(Op.Right);
      call->Params()[1].ExpectedType = SeValueType(C, call->Params()[1].Value.get());
      TSeValuePtr node = std::move(call);
      TSeValue* callNode = node.get();
      if (Op.Operator == opNotEqual) {
        auto n = std::make_unique<TSeValue>(TSeValueKind::UnOp);
        n->Operator = uoNot;
        n->ResultType = boolType;
        n->Left = std::move(node);
        node = std::move(n);
      }
      ok = EmitAssign(C, node, Output);
      Op.Left = std::move(callNode->Params()[0].Value);
      Op.Right = std::move(callNode->Params()[1].Value);
    }
  } else {
    static const std::uint8_t kSub[] = {0, 1, 2, 3, 5, 4, 0, 0, 6};
    ok = PrepareOperand(C, Output, nullptr);
    if (ok) {
      TSeType* ot = SeValueType(C, Output.get());
      bool lok = PrepareOperand(C, Op.Left, ot);
      bool rok = lok && PrepareOperand(C, Op.Right, ot);
      if (rok) {
        WriteCodeByte(C, ocCompare);
        WriteCodeByte(C, kSub[Op.Operator - opGreaterEqual]);
        ok = EmitOperand(C, Output.get(), false) && EmitOperand(C, Op.Left.get(), true) &&
             EmitOperand(C, Op.Right.get(), true);
      } else {
        ok = false;
      }
      if (rok) ReleaseOperand(Op.Right);
      if (lok) ReleaseOperand(Op.Left);
      ReleaseOperand(Output);
    }
  }
  // Undo the nil temporaries (the right one was made last).
  for (int side = 1; side >= 0; --side)
    if (nilSide[side]) ReleaseOperand(*nilSide[side]);
  return ok;
}

bool EmitUnaryOp(TSePascalCompiler& C, TSeValue& Op, TSeValuePtr& Output) {
  if (!PrepareOperand(C, Output, nullptr)) return false;
  bool ok = true;
  if (Op.Operator == uoConvert) {
    ok = PrepareOperand(C, Op.Left, SeValueType(C, Output.get()));
    if (ok) {
      WriteCodeByte(C, ocAssign);
      ok = EmitOperand(C, Output.get(), false) && EmitOperand(C, Op.Left.get(), true);
      ReleaseOperand(Op.Left);
    }
  } else {
    if (!IsSameVariable(Op.Left.get(), Output.get())) ok = EmitAssign(C, Op.Left, Output);
    if (ok) {
      if (Op.Operator == uoNot)
        WriteCodeByte(C, Op.ResultType == Used(C, C.BooleanType) ? ocNot : ocBitNot);
      else
        WriteCodeByte(C, ocNegate);
      ok = EmitOperand(C, Output.get(), true);
    }
  }
  ReleaseOperand(Output);
  return ok;
}

}  // namespace ny
