// The run loop of TSeExec: operand decoding, every instruction, calls and
// returns, try frames and their parts.
//
// Performance notes: the loop works on the current procedure's own copy of
// its code; values come from the executor's slab allocator (no heap for
// scalars); the common scalar cases of assignment, calculation, comparison
// and push are done in place without the generic conversion routines; and
// the instruction hook (a virtual call) is made only when a derived executor
// asks for it or an OnInstruction callback is set.
//
// Every error is raised through RaiseErrorEx, which may unwind the stack and
// move CodePos to a handler: an instruction body returns at once after
// raising and touches nothing on the stack afterwards.
#include <cstring>

#include "engine/seexec.h"
#include "engine/setypes.h"
#include "platform/Exceptions.h"

namespace ny {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint32_t kLocalBias = 0x60000000u;
constexpr std::uint32_t kFirstStackVar = 0x40000000u;

enum : std::uint8_t {
  opAssign = 0, opCalculate = 1, opPush = 2, opPushRef = 3, opPop = 4, opCall = 5, opJump = 6,
  opJumpTrue = 7, opJumpFalse = 8, opRet = 9, opSetStackType = 10, opPushNew = 11, opCompare = 12,
  opCallPtr = 13, opSetPtr = 14, opNot = 15, opNeg = 16, opSetFlag = 17, opJumpFlag = 18,
  opEnterTry = 19, opEndTry = 20, opBitNot = 21,
};

inline std::uint8_t CodeOf(const TSeValueRec* V) noexcept { return V->Type ? V->Type->BaseType : 0xFF; }

// Exact in-place copy between two values of the same scalar type record.
inline bool FastScalarCopy(TSeValueRec* D, const TSeValueRec* S) noexcept {
  if (D->Type != S->Type || !D->Type) return false;
  switch (D->Type->BaseType) {
    case btU8: case btS8: case btChar: D->U8 = S->U8; return true;
    case btU16: case btS16: case btWideChar: D->U16 = S->U16; return true;
    case btU32: case btS32: case btProcPtr: D->U32 = S->U32; return true;
    case btS64: D->S64 = S->S64; return true;
    case btDouble: D->Double = S->Double; return true;
    default: return false;
  }
}

}  // namespace

// The executor's hot state during one Run.
struct TSeRunLoop {
  TSeExec& X;
  TSeExecStatus EntryStatus;
  TSeVariantMemoryManager& MM;
  TSeTypeRec* const Marker = SeReturnAddressType();

  TSeRunLoop(TSeExec& Exec, TSeExecStatus Entry) : X(Exec), EntryStatus(Entry), MM(Exec.MemoryManager()) {}

  struct Operand {
    TSeValueRec* V = nullptr;
    bool Temp = false;  // a constant: the instruction releases it
    void Release() {
      if (Temp) SeDisposeValue(V);
      Temp = false;
    }
  };

  void Fail(TSeException Code) { X.RaiseError(Code); }

  // --- byte readers -------------------------------------------------------
  bool ReadU8(std::uint8_t& Out) {
    const std::string& c = X.CurrentProc->Code;
    if (X.CodePos >= c.size()) return Fail(ErOutOfRange), false;
    Out = static_cast<std::uint8_t>(c[X.CodePos++]);
    return true;
  }
  bool ReadBytes(void* Out, std::uint32_t N) {
    const std::string& c = X.CurrentProc->Code;
    if (c.size() < N || X.CodePos > c.size() - N) return Fail(ErOutOfRange), false;
    std::memcpy(Out, c.data() + X.CodePos, N);
    X.CodePos += N;
    return true;
  }
  bool ReadU32(std::uint32_t& Out) { return ReadBytes(&Out, 4); }

  // --- variables and operands --------------------------------------------
  TSeValueRec* Var(std::uint32_t N) {
    if (N < kFirstStackVar) {
      if (N >= static_cast<std::uint32_t>(X.FGlobals.Count())) return Fail(erOutOfGlobalVarsRange), nullptr;
      return static_cast<TSeValueRec*>(X.FGlobals.Items()[N]);
    }
    std::uint32_t i = X.StackBase + N - kLocalBias;
    if (i >= static_cast<std::uint32_t>(X.FStack.Count())) return Fail(erOutOfStackRange), nullptr;
    return static_cast<TSeValueRec*>(X.FStack.Items()[i]);
  }

  // A Pointer stands for its target, then a Variant for its inner value.
  TSeValueRec* Follow(TSeValueRec* V) {
    if (V->Type && V->Type->BaseType == btPointer) {
      V = V->Target;
      if (!V) return Fail(erNullPointerException), nullptr;
    }
    if (V->Type && V->Type->BaseType == btVariant) {
      V = V->Inner;
      if (!V) return Fail(erNullPointerException), nullptr;
      if (!V->Type) return Fail(erNullVariantError), nullptr;
    }
    return V;
  }

  // Item Index of a Record, Array or StaticArray.
  TSeValueRec* Item(TSeValueRec* Base, std::uint32_t Index) {
    std::uint8_t c = CodeOf(Base);
    if (c != btRecord && c != btArray && c != btStaticArray) return Fail(erInvalidType), nullptr;
    if (!Base->Block.Items || Index >= Base->Block.Count) return Fail(erOutofRecordRange), nullptr;
    return Base->Block.Items[Index];
  }

  // A new temporary holding the constant that follows in the code.
  TSeValueRec* Constant() {
    std::uint32_t typeNo;
    if (!ReadU32(typeNo)) return nullptr;
    TSeTypeRec* t = X.GetTypeNo(typeNo);
    if (!t) return Fail(erInvalidType), nullptr;
    std::uint32_t size;
    switch (t->BaseType) {
      case btU8: case btS8: case btChar: size = 1; break;
      case btU16: case btS16: case btWideChar: size = 2; break;
      case btU32: case btS32: case btProcPtr: case btSingle: size = 4; break;
      case btDouble: case btS64: size = 8; break;
      case btExtended: size = 10; break;
      case btString: case btPChar: case btWideString: size = 0; break;
      case btSet: size = t->SetBytes; break;
      default: return Fail(erInvalidType), nullptr;
    }
    TSeValueRec* v = SeCreateValue(MM, t);
    if (!v) return Fail(erInvalidType), nullptr;
    bool ok;
    if (t->BaseType == btString || t->BaseType == btPChar || t->BaseType == btWideString) {
      std::uint32_t len;
      ok = ReadU32(len);
      if (ok) {
        const std::string& c = X.CurrentProc->Code;
        std::uint64_t bytes = t->BaseType == btWideString ? std::uint64_t(len) * 2 : len;
        if (bytes > c.size() - X.CodePos) {
          ok = false;
          Fail(ErOutOfRange);
        } else if (t->BaseType == btWideString) {
          v->WStr.resize(len);
          std::memcpy(v->WStr.data(), c.data() + X.CodePos, bytes);
        } else {
          v->Str.assign(c.data() + X.CodePos, len);
        }
        if (ok) X.CodePos += static_cast<std::uint32_t>(bytes);
      }
    } else if (t->BaseType == btSet) {
      ok = ReadBytes(v->SetBytes, size);
    } else {
      ok = ReadBytes(&v->U8, size);
    }
    if (!ok) {
      SeDisposeValue(v);
      return nullptr;
    }
    return v;
  }

  // Reads one operand, plainly or followed. False when an error was raised.
  bool ReadOperand(Operand& O, bool Followed) {
    std::uint8_t kind;
    if (!ReadU8(kind)) return false;
    std::uint32_t n;
    switch (kind) {
      case 0: {
        if (!ReadU32(n)) return false;
        TSeValueRec* v = Var(n);
        if (!v) return false;
        if (Followed && !(v = Follow(v))) return false;
        O.V = v;
        O.Temp = false;
        return true;
      }
      case 1: {
        TSeValueRec* v = Constant();
        if (!v) return false;
        O.V = v;
        O.Temp = true;
        return true;
      }
      case 2:
      case 3: {
        std::uint32_t second;
        if (!ReadU32(n) || !ReadU32(second)) return false;
        TSeValueRec* base = Var(n);
        if (!base || !(base = Follow(base))) return false;
        std::uint32_t index = second;
        if (kind == 3) {
          TSeValueRec* iv = Var(second);
          if (!iv) return false;
          switch (CodeOf(iv)) {
            case btU8: index = iv->U8; break;
            case btS8: index = static_cast<std::uint32_t>(static_cast<std::int32_t>(iv->S8)); break;
            case btU16: index = iv->U16; break;
            case btS16: index = static_cast<std::uint32_t>(static_cast<std::int32_t>(iv->S16)); break;
            case btU32: case btS32: case btProcPtr: index = iv->U32; break;
            default: return Fail(ErTypeMismatch), false;
          }
        }
        TSeValueRec* v = Item(base, index);
        if (!v) return false;
        if (Followed && !(v = Follow(v))) return false;
        O.V = v;
        O.Temp = false;
        return true;
      }
      default:
        // The compiler never writes another kind; decoding cannot go on.
        return Fail(erInvalidOpcodeParameter), false;
    }
  }

  // Truth of a U8..S32 or ProcPtr value; -1 after raising erInvalidType.
  int Truth(const TSeValueRec* V) {
    switch (CodeOf(V)) {
      case btU8: case btS8: return V->U8 != 0;
      case btU16: case btS16: return V->U16 != 0;
      case btU32: case btS32: case btProcPtr: return V->U32 != 0;
      default: return Fail(erInvalidType), -1;
    }
  }

  void Push(TSeValueRec* V) { X.FStack.Add(V); }

  // --- calls --------------------------------------------------------------
  void Call(TSeProcRec* Proc, bool ThroughPointer) {
    if (Proc->External) {
      X.CallExternal(Proc, ThroughPointer);
      return;
    }
    TSeValueRec* m = SeCreateValue(MM, Marker);
    m->Ret.Proc = X.CurrentProc;
    m->Ret.CodePos = X.CodePos;
    m->Ret.StackBase = X.StackBase;
    X.StackBase = static_cast<std::uint32_t>(X.FStack.Add(m));
    X.CurrentProc = Proc;
    X.CodePos = 0;
  }

  void Return(std::uint32_t Pos) {
    // Frames of the returning call (and of deeper calls left behind): run
    // each pending finally part before returning; frames without one go.
    while (X.FTryFrames.size() > X.FTryFrameBoundary) {
      TSeTryFrame& f = X.FTryFrames.back();
      if (!(f.Base == X.StackBase || (static_cast<std::int32_t>(f.Base) > static_cast<std::int32_t>(X.StackBase))))
        break;
      if (f.InExcept) {
        // Leaving an except part: its error is handled.
        X.FError = TSeErrorState();
        f.InExcept = false;
      }
      f.HasError = false;  // the return replaces an error the frame carried
      X.ReleaseStackTo(f.StackCount);
      X.StackBase = f.Base;
      X.CurrentProc = f.Proc;
      std::int32_t part = -1;
      if (f.Finally != -1) {
        part = f.Finally;
        f.Finally = -1;
      } else if (f.Finally2 != -1) {
        part = f.Finally2;
        f.Finally2 = -1;
        f.Except = -1;
      }
      if (part != -1) {
        f.PendingReturn = static_cast<std::int32_t>(Pos);
        X.CodePos = static_cast<std::uint32_t>(part);
        return;
      }
      X.FTryFrames.pop_back();
    }
    TSeValueRec* m = X.StackBase < static_cast<std::uint32_t>(X.FStack.Count())
                         ? static_cast<TSeValueRec*>(X.FStack.Items()[X.StackBase])
                         : nullptr;
    if (!m || m->Type != Marker) {
      X.Status = EntryStatus;
      return;
    }
    X.ReleaseStackTo(X.StackBase + 1);
    X.FStack.Pop();
    X.CurrentProc = m->Ret.Proc;
    X.CodePos = m->Ret.CodePos;
    X.StackBase = m->Ret.StackBase;
    SeDisposeValue(m);
    if (!X.CurrentProc) X.Status = EntryStatus;
  }

  // Leaves the innermost frame: re-raises the error it carries, else goes on
  // at its pending return or after the statement.
  void LeaveFrame() {
    TSeTryFrame& f = X.FTryFrames.back();
    std::int32_t next = f.PendingReturn != -1 ? f.PendingReturn : f.End;
    if (f.HasError) {
      TSeErrorState e = std::move(f.Error);
      X.FTryFrames.pop_back();
      X.HandleError(e.ProcNo, e.Pos, std::move(e.ExceptionObject), e.Param, e.Code);
      return;
    }
    X.FTryFrames.pop_back();
    X.CodePos = static_cast<std::uint32_t>(next);
  }

  void EndTryPart(std::uint8_t Part) {
    if (X.FTryFrames.size() <= X.FTryFrameBoundary) return Fail(ErOutOfRange);
    TSeTryFrame& f = X.FTryFrames.back();
    switch (Part) {
      case 0:  // end of the protected block
        if (f.Finally != -1) {
          X.CodePos = static_cast<std::uint32_t>(f.Finally);
          f.Finally = -1;
        } else if (f.Finally2 != -1) {
          X.CodePos = static_cast<std::uint32_t>(f.Finally2);
          f.Finally2 = -1;
          f.Except = -1;
        } else {
          LeaveFrame();
        }
        return;
      case 1:  // end of the finally part
        if (f.HasError && f.Except != -1) {
          X.CodePos = static_cast<std::uint32_t>(f.Except);
          f.Except = -1;
          f.HasError = false;
          f.InExcept = true;
        } else if (f.Finally2 != -1) {
          X.CodePos = static_cast<std::uint32_t>(f.Finally2);
          f.Finally2 = -1;
        } else {
          LeaveFrame();
        }
        return;
      case 2:  // end of the except part: the error is handled
        X.HandleError(-1, -1, nullptr, std::string(), ErNoError);
        f.InExcept = false;
        f.HasError = false;
        if (f.Finally2 != -1) {
          X.CodePos = static_cast<std::uint32_t>(f.Finally2);
          f.Finally2 = -1;
        } else {
          LeaveFrame();
        }
        return;
      case 3:  // end of the second finally part
        LeaveFrame();
        return;
      default:
        return;
    }
  }

  // --- one instruction ----------------------------------------------------
  void Step() {
    const std::uint32_t pos = X.CodePos;
    std::uint8_t op;
    if (!ReadU8(op)) return;
    switch (op) {
      case opAssign: {
        Operand d, s;
        if (!ReadOperand(d, false)) return;
        if (!ReadOperand(s, false)) return d.Release();
        if (d.Temp) {
          d.Release();
          s.Release();
          return Fail(erInvalidOpcodeParameter);
        }
        TSeValueRec* dv = d.V;
        TSeValueRec* sv = s.V;
        if (CodeOf(dv) == btPointer && !(dv = dv->Target)) return s.Release(), Fail(erNullPointerException);
        if (CodeOf(sv) == btPointer && !(sv = sv->Target)) return s.Release(), Fail(erNullPointerException);
        if (!FastScalarCopy(dv, sv)) SeAssignValue(&X, dv, sv);
        s.Release();
        return;
      }
      case opCalculate: {
        std::uint8_t oper;
        Operand d, s;
        if (!ReadU8(oper) || !ReadOperand(d, true)) return;
        if (!ReadOperand(s, true)) return d.Release();
        if (d.Temp) {
          d.Release();
          s.Release();
          return Fail(erInvalidOpcodeParameter);
        }
        if (!FastCalculate(d.V, s.V, oper)) SeCalculate(&X, d.V, s.V, oper);
        s.Release();
        return;
      }
      case opPush: {
        Operand o;
        if (!ReadOperand(o, true)) return;
        if (o.Temp) return Push(o.V);
        TSeValueRec* v = SeCreateValue(MM, o.V->Type);
        if (!v) return Fail(ErTypeMismatch);
        Push(v);
        if (!FastScalarCopy(v, o.V) && !SeAssignValue(&X, v, o.V)) return;
        return;
      }
      case opPushRef: {
        Operand o;
        if (!ReadOperand(o, false)) return;
        if (o.Temp) return o.Release(), Fail(erInvalidOpcodeParameter);
        TSeValueRec* v = o.V;
        if (CodeOf(v) == btPointer && !(v = v->Target)) return Fail(erNullPointerException);
        ++v->RefCount;
        return Push(v);
      }
      case opPop: {
        int n = X.FStack.Count();
        if (n == 0) return Fail(erOutOfStackRange);
        TSeValueRec* v = static_cast<TSeValueRec*>(X.FStack.Items()[n - 1]);
        X.FStack.Pop();
        SeDisposeValue(v);
        return;
      }
      case opCall: {
        std::uint32_t n;
        if (!ReadU32(n)) return;
        TSeProcRec* p = X.GetProcNo(n);
        if (!p) return Fail(erOutOfProcRange);
        return Call(p, false);
      }
      case opJump: {
        std::uint32_t off;
        if (!ReadU32(off)) return;
        X.CodePos += off;
        return;
      }
      case opJumpTrue:
      case opJumpFalse: {
        std::uint32_t off;
        Operand o;
        if (!ReadU32(off) || !ReadOperand(o, true)) return;
        if (o.Temp) return o.Release(), Fail(erInvalidOpcodeParameter);
        int t = Truth(o.V);
        if (t < 0) return;
        if ((t != 0) == (op == opJumpTrue)) X.CodePos += off;
        return;
      }
      case opRet:
        return Return(pos);
      case opSetStackType: {
        std::uint32_t typeNo, off;
        if (!ReadU32(typeNo) || !ReadU32(off)) return;
        TSeTypeRec* t = X.GetTypeNo(typeNo);
        if (!t) return Fail(erInvalidType);
        std::uint32_t i = X.StackBase + off;
        if (i >= static_cast<std::uint32_t>(X.FStack.Count())) return Fail(erOutOfStackRange);
        TSeValueRec* old = static_cast<TSeValueRec*>(X.FStack.Items()[i]);
        if (old && old->Type == Marker) return Fail(erInvalidType);
        TSeValueRec* v = SeCreateValue(MM, t);
        if (!v) return Fail(erInvalidType);
        X.FStack.Items()[i] = v;
        SeDisposeValue(old);
        return;
      }
      case opPushNew: {
        std::uint32_t typeNo;
        if (!ReadU32(typeNo)) return;
        TSeValueRec* v = SeCreateValue(MM, X.GetTypeNo(typeNo));
        if (!v) return Fail(erInvalidType);
        return Push(v);
      }
      case opCompare: {
        std::uint8_t oper;
        Operand r, l, rt;
        if (!ReadU8(oper) || !ReadOperand(r, false)) return;
        if (!ReadOperand(l, false)) return r.Release();
        if (!ReadOperand(rt, false)) return r.Release(), l.Release();
        return Compare(oper, r, l, rt);
      }
      case opCallPtr: {
        Operand o;
        if (!ReadOperand(o, true)) return;
        std::uint8_t c = CodeOf(o.V);
        std::uint32_t n = o.V->U32;
        o.Release();
        if (c != btU32 && c != btS32 && c != btProcPtr) return Fail(ErTypeMismatch);
        TSeProcRec* p = X.GetProcNo(n);
        if (!p || n == X.MainProc) return Fail(erOutOfProcRange);
        return Call(p, true);
      }
      case opSetPtr: {
        Operand d, s;
        if (!ReadOperand(d, false)) return;
        if (!ReadOperand(s, false)) return d.Release();
        if (d.Temp || s.Temp || CodeOf(d.V) != btPointer) {
          d.Release();
          s.Release();
          return Fail(erInvalidOpcodeParameter);
        }
        TSeValueRec* target = s.V;
        // Check the source before touching the destination.
        if (CodeOf(target) == btPointer && !(target = target->Target)) return Fail(erNullPointerException);
        SeSetPointer(d.V, target);
        return;
      }
      case opNot:
      case opNeg:
      case opBitNot: {
        Operand o;
        if (!ReadOperand(o, true)) return;
        if (o.Temp) return o.Release(), Fail(erInvalidOpcodeParameter);
        if (op == opNot) SeNotValue(&X, o.V);
        else if (op == opNeg) SeNegateValue(&X, o.V);
        else SeBitNotValue(&X, o.V);
        return;
      }
      case opSetFlag: {
        Operand o;
        std::uint8_t invert;
        if (!ReadOperand(o, true)) return;
        if (!ReadU8(invert)) return o.Release();
        if (o.Temp) return o.Release(), Fail(erInvalidOpcodeParameter);
        int t = Truth(o.V);
        if (t < 0) return;
        X.Flag = (t != 0) != (invert != 0);
        return;
      }
      case opJumpFlag: {
        std::uint32_t off;
        if (!ReadU32(off)) return;
        if (X.Flag) X.CodePos += off;
        return;
      }
      case opEnterTry: {
        TSeTryFrame f;
        f.Proc = X.CurrentProc;
        f.Base = X.StackBase;
        f.StackCount = static_cast<std::uint32_t>(X.FStack.Count());
        std::uint32_t offs[4];
        if (!ReadBytes(offs, sizeof offs)) return;
        std::int32_t* parts[4] = {&f.Finally, &f.Except, &f.Finally2, &f.End};
        const std::uint32_t len = static_cast<std::uint32_t>(X.CurrentProc->Code.size());
        for (int i = 0; i < 4; ++i) {
          if (offs[i] == kNone) continue;
          std::uint32_t p = X.CodePos + offs[i];
          if (p >= len) return Fail(ErOutOfRange);
          *parts[i] = static_cast<std::int32_t>(p);
        }
        X.FTryFrames.push_back(std::move(f));
        return;
      }
      case opEndTry: {
        std::uint8_t part;
        if (!ReadU8(part)) return;
        return EndTryPart(part);
      }
      default:
        return Fail(erInvalidOpcode);
    }
  }

  void Compare(std::uint8_t Oper, Operand& R, Operand& L, Operand& Rt) {
    if (R.Temp) {
      R.Release();
      L.Release();
      Rt.Release();
      return Fail(erInvalidOpcodeParameter);
    }
    TSeValueRec* res = R.V;
    TSeValueRec* lv = L.V;
    TSeValueRec* rv = Rt.V;
    bool ok = true;
    if (CodeOf(res) == btPointer && !(res = res->Target)) ok = false;
    if (ok && CodeOf(lv) == btPointer && !(lv = lv->Target)) ok = false;
    if (ok && CodeOf(rv) == btPointer && !(rv = rv->Target)) ok = false;
    if (!ok) {
      L.Release();
      Rt.Release();
      return Fail(erNullPointerException);
    }
    if (CodeOf(lv) == btVariant) lv = lv->Inner;
    if (CodeOf(rv) == btVariant) rv = rv->Inner;
    if (!FastCompare(Oper, res, lv, rv)) SeCompareValues(&X, lv, rv, Oper, res);
    L.Release();
    Rt.Release();
  }

  // --- scalar fast paths (same results as the generic routines) -----------
  static bool FastCalculate(TSeValueRec* D, TSeValueRec* S, std::uint8_t Oper) noexcept {
    if (D->Type != S->Type) return false;
    std::uint8_t c = D->Type->BaseType;
    if (c != btS32 && c != btU32) return false;
    std::uint32_t a = D->U32, b = S->U32;
    switch (Oper) {
      case coAdd: D->U32 = a + b; return true;
      case coSub: D->U32 = a - b; return true;
      case coMul: D->U32 = a * b; return true;
      case coAnd: D->U32 = a & b; return true;
      case coOr: D->U32 = a | b; return true;
      case coXor: D->U32 = a ^ b; return true;
      default: return false;
    }
  }

  static bool FastCompare(std::uint8_t Oper, TSeValueRec* Res, TSeValueRec* L, TSeValueRec* R) noexcept {
    if (!L || !R || L->Type != R->Type || !L->Type || !Res->Type) return false;
    std::uint8_t rc = Res->Type->BaseType;
    if (rc != btU8) return false;
    bool r;
    switch (L->Type->BaseType) {
      case btS32: {
        std::int32_t a = L->S32, b = R->S32;
        switch (Oper) {
          case cmGreaterEqual: r = a >= b; break;
          case cmLessEqual: r = a <= b; break;
          case cmGreater: r = a > b; break;
          case cmLess: r = a < b; break;
          case cmNotEqual: r = a != b; break;
          case cmEqual: r = a == b; break;
          default: return false;
        }
        break;
      }
      case btU32: {
        std::uint32_t a = L->U32, b = R->U32;
        switch (Oper) {
          case cmGreaterEqual: r = a >= b; break;
          case cmLessEqual: r = a <= b; break;
          case cmGreater: r = a > b; break;
          case cmLess: r = a < b; break;
          case cmNotEqual: r = a != b; break;
          case cmEqual: r = a == b; break;
          default: return false;
        }
        break;
      }
      default:
        return false;
    }
    Res->U8 = r ? 1 : 0;
    return true;
  }
};

// ---------------------------------------------------------------------------

void TSeExec::ReleaseStackTo(std::uint32_t Count) {
  while (static_cast<std::uint32_t>(FStack.Count()) > Count) {
    TSeValueRec* v = static_cast<TSeValueRec*>(FStack.Items()[FStack.Count() - 1]);
    FStack.Pop();
    SeDisposeValue(v);
  }
}

void TSeExec::ClearStack() { ReleaseStackTo(0); }

bool TSeExec::CallExternal(TSeProcRec* Proc, bool ThroughPointer) {
  const std::uint32_t raisedBefore = FRaiseCount;
  const bool hadError = FError.Code != ErNoError;
  TSeErrorState before;
  if (hadError) before = FError;
  bool ok;
  try {
    ok = Proc->ProcPtr && Proc->ProcPtr(this, Proc, FGlobals, FStack);
  } catch (const std::exception& e) {
    RaiseErrorEx(erException, ExceptionMessage(e), std::current_exception());
    return false;
  } catch (...) {
    RaiseErrorEx(erException, std::string(), std::current_exception());
    return false;
  }
  const bool raised = FRaiseCount != raisedBefore;
  if (!raised) {
    // An error left behind by a script call made inside the handler
    // (CallProcByNumber) belongs to that call, not to this run.
    if (hadError) FError = std::move(before);
    else if (FError.Code != ErNoError) FError = TSeErrorState();
  }
  if (!ok && (ThroughPointer || !raised)) RaiseError(erCouldNotCallProc);
  return ok;
}

void TSeExec::RunLoop(TSeExecStatus EntryStatus) {
  TSeRunLoop loop(*this, EntryStatus);
  if (FHookAlways || OnInstruction) InstructionHook();
  while (Status == isRunning) {
    try {
      while (Status == isRunning) {
        loop.Step();
        if (FHookAlways || OnInstruction) InstructionHook();
      }
    } catch (const std::exception& e) {
      RaiseErrorEx(erException, ExceptionMessage(e), std::current_exception());
    } catch (...) {
      RaiseErrorEx(erException, std::string(), std::current_exception());
    }
  }
}

}  // namespace ny
