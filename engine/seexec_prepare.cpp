// The preparation of a procedure's decoded code, done once when it first
// runs: the passes that choose each record's fast form (see TSeFastKind),
// the records' heights, the sequences that run as one form and the dispatch
// indexes. The records are decoded and run in seexec_run.cpp.
#include "engine/seexec_prepare.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/sebuiltins.h"
#include "engine/seimage.h"
#include "engine/setypes.h"
#include "engine/seutils.h"

namespace ny {

namespace {

bool IsNumberConstant(const TSeOpnd& O) {
  return O.Kind == okConstant && O.Const && O.Const->Type && IsPlainCode(O.Const->Type->BaseType);
}

// A string constant: the comparisons and assignments take it as a value
// (the forms check the types when run).
bool IsTextConstant(const TSeOpnd& O) {
  return O.Kind == okConstant && O.Const && O.Const->Type && O.Const->Type->BaseType == btString;
}

// The place above the frame's return marker of a local variable operand
// (0: the first); -1 for any other operand (a parameter, a global, an item,
// a constant).
std::int64_t LocalSlot(const TSeOpnd& O) {
  return O.Kind == okVariable && O.N > kSeLocalBias ? static_cast<std::int64_t>(O.N - kSeLocalBias - 1u) : -1;
}

// What is known of item operand O (see isRowKnown): its variable and its
// index variable when they are globals of the right types; a constant index.
std::uint8_t ItemShape(const TSeOpnd& O, const TSeList& Globals) {
  std::uint8_t shape = 0;
  const TSeTypeRec* row = O.Const ? O.Const->Type : nullptr;
  if (row && (row->BaseType == btArray || row->BaseType == btStaticArray || row->BaseType == btRecord))
    shape |= isRowKnown;
  if (O.Kind == okItem) {
    shape |= isIndexKnown;
  } else if (O.M < kSeFirstStackVar) {
    const auto* iv = static_cast<const TSeValueRec*>(Globals.GetItem(static_cast<int>(O.M)));
    if (iv && iv->Type && (iv->Type->BaseType == btS32 || iv->Type->BaseType == btU32)) shape |= isIndexKnown;
  }
  return shape;
}

bool PushIsFast(const TSeInstr& R) { return R.A.Kind != okConstant || IsNumberConstant(R.A); }

// The fast form of each decoded instruction (the sentinel keeps fkEnd). A
// form that continues with the next record's form (fkPushNewPush, fkPop2,
// fkPushRefCall) is chosen only when that record has that form; each record
// keeps a form of its own, so a jump to it runs just as well.
// Only the operand kinds are known here; the types are checked when run.
void ChooseFastForms(TSePreparedCode& Code, const TSeList& Globals) {
  const std::size_t count = Code.Instrs.size() - 1;
  for (std::size_t k = 0; k < count; ++k) {
    TSeInstr& r = Code.Instrs[k];
    for (TSeOpnd* o : {&r.A, &r.B, &r.C}) {
      if (o->Kind == okConstant) {
        o->Mode = omDirect;
      } else if (o->Kind != okVariable) {
        o->Mode = omItem;
        if (o->N < kSeFirstStackVar) o->Const = static_cast<TSeValueRec*>(Globals.GetItem(static_cast<int>(o->N)));
        o->Shape = ItemShape(*o, Globals);
      } else if (o->N < kSeFirstStackVar) {
        o->Mode = omDirect;
        o->Const = static_cast<TSeValueRec*>(Globals.GetItem(static_cast<int>(o->N)));
      } else {
        o->Mode = omLocal;
      }
    }
    const bool aVar = r.A.Kind != okConstant;
    const bool bValue = r.B.Kind != okConstant || IsNumberConstant(r.B);
    const bool bConst = IsNumberConstant(r.B);
    const bool cValue = r.C.Kind != okConstant || IsNumberConstant(r.C);
    switch (r.Op) {
      case ocCalculate:
        switch (aVar && (bValue || (r.Sub == coAdd && IsTextConstant(r.B))) ? r.Sub : 0xFF) {
          case coAdd:
            if (Code.Instrs[k + 1].Op == ocJump && Code.Instrs[k + 1].JumpIndex >= 0)
              r.Fast = bConst ? fkAddConstJump : fkAddJump;
            else
              r.Fast = bConst ? fkAddConst : fkAdd;
            break;
          case coSub: r.Fast = bConst ? fkSubConst : fkSub; break;
          case coMul: r.Fast = fkMul; break;
          case coAnd: r.Fast = bConst ? fkAndConst : fkAnd; break;
          case coOr: r.Fast = fkOr; break;
          case coXor: r.Fast = fkXor; break;
          case coDiv: r.Fast = fkDiv; break;
          case coMod: r.Fast = fkMod; break;
          case coShl: r.Fast = fkShl; break;
          case coShr: r.Fast = fkShr; break;
          default: break;
        }
        break;
      case ocCompare:
        if (aVar && (bValue || IsTextConstant(r.B)) && (cValue || IsTextConstant(r.C)) && r.Sub <= cmEqual) {
          r.Fast = fkCompareInt;
          const TSeInstr& j = Code.Instrs[k + 1];
          if (r.A.Kind == okVariable && (j.Op == ocJumpIfTrue || j.Op == ocJumpIfFalse) && j.A.Kind == okVariable &&
              j.A.N == r.A.N && j.JumpIndex >= 0)
            r.Fast = fkCompareJump;
          // The code of a condition: compare, set flag, pop, jump if flag.
          if (r.A.Kind == okVariable && k + 3 < count) {
            const TSeInstr& f = Code.Instrs[k + 1];
            const TSeInstr& p = Code.Instrs[k + 2];
            const TSeInstr& jf = Code.Instrs[k + 3];
            if (f.Op == ocSetFlag && f.A.Kind == okVariable && f.A.N == r.A.N && p.Op == ocPop &&
                jf.Op == ocJumpIfFlag && jf.JumpIndex >= 0)
              r.Fast = fkCompareFlag;
          }
        }
        break;
      case ocJumpIfTrue:
      case ocJumpIfFalse:
        if (r.A.Kind == okVariable && r.JumpIndex >= 0) r.Fast = fkJumpIf;
        break;
      case ocJump:
        if (r.JumpIndex >= 0) r.Fast = fkJump;
        break;
      case ocAssign:
        if (aVar && (bValue || IsTextConstant(r.B))) r.Fast = fkAssign;
        break;
      case ocPushNew:
        // A new number, pointer (no target yet) or string (empty).
        if (r.Type && (IsPlainCode(r.Type->BaseType) || r.Type->BaseType == btPointer || r.Type->BaseType == btString))
          r.Fast = Code.Instrs[k + 1].Op == ocPush && PushIsFast(Code.Instrs[k + 1]) ? fkPushNewPush : fkPushNew;
        break;
      case ocPush:
        if (PushIsFast(r)) r.Fast = fkPush;
        break;
      case ocPop:
        r.Fast = Code.Instrs[k + 1].Op == ocPop ? fkPop2 : fkPop;
        break;
      case ocReturn:
        r.Fast = fkReturn;
        break;
      case ocSetFlag:
        if (aVar) r.Fast = fkSetFlag;
        break;
      case ocNot:
        if (aVar) r.Fast = fkNot;
        break;
      case ocJumpIfFlag:
        if (r.JumpIndex >= 0) r.Fast = fkJumpIfFlag;
        break;
      case ocCall:
        r.Fast = r.Callee && !r.Callee->External ? fkCallScript : fkCall;
        break;
      case ocPushRef:
        if (aVar) r.Fast = Code.Instrs[k + 1].Op == ocCall ? fkPushRefCall : fkPushRef;
        break;
      case ocSetPointer:
        if (aVar && r.B.Kind != okConstant) r.Fast = fkSetPointer;
        break;
      default:
        break;
    }
  }
}

// True when record K has a known height H and O is the local variable H +
// Above places up: the place the value pushed there (Above 0) or the next
// one (Above 1) takes. The forms that make or skip those values rely on it
// instead of comparing places when run.
bool IsPushedPlace(const TSePreparedCode& Code, std::size_t K, const TSeOpnd& O, std::uint32_t Above) {
  const std::uint16_t h = Code.Instrs[K].Height;
  return h < kUnreached && LocalSlot(O) == h + Above;
}

// A local operand the forms may read without a bounds check at a record of
// height H: a parameter (FrameFits checks the frame's depth), or a local
// variable below the height.
bool KnownPlace(const TSeOpnd& O, std::uint16_t H) {
  if (H >= kUnreached) return false;
  if (O.N <= kSeLocalBias) return true;
  return LocalSlot(O) < H;
}

// fkCondition where a new Boolean is pushed right before the code of a
// condition (fkCompareFlag) whose comparison writes the new value's place
// and reads neither that place nor items.
void ChooseConditions(TSePreparedCode& Code) {
  const std::size_t count = Code.Instrs.size() - 1;
  for (std::size_t k = 0; k + 1 < count; ++k) {
    TSeInstr& r = Code.Instrs[k];
    const TSeInstr& c = Code.Instrs[k + 1];
    if (r.Op != ocPushNew || !r.Type || r.Type->BaseType != btU8 || c.Fast != fkCompareFlag) continue;
    if (!IsPushedPlace(Code, k, c.A, 0)) continue;
    auto other = [&](const TSeOpnd& O) {
      return O.Kind == okConstant || (O.Kind == okVariable && O.N != c.A.N);
    };
    if (other(c.B) && other(c.C)) r.Fast = fkCondition;
  }
}

// A calculation CalcInts makes.
bool IsIntCalc(const TSeInstr& R) {
  return R.Op == ocCalculate && (R.Sub == coAdd || R.Sub == coSub || R.Sub == coMul || R.Sub == coAnd ||
                                 R.Sub == coOr || R.Sub == coXor);
}

// An operand that names local T only as the base of an item (or not at all).
bool NamesOnlyAsBase(const TSeOpnd& O, std::uint32_t T) {
  if (O.Kind == okVariable) return O.N != T;
  if (O.Kind == okItemByVar) return O.M != T;
  return true;
}

// fkPointerItem, fkLoopBound and fkPushNewAssign on a push of a new value
// at the start of their sequences (see FastLoop); each record of a sequence
// keeps its own form for a jump into it, and the forms fall back to them
// when run.
void ChooseTemporaryForms(TSePreparedCode& Code) {
  const std::size_t count = Code.Instrs.size() - 1;
  for (std::size_t k = 0; k + 3 < count; ++k) {
    TSeInstr& r = Code.Instrs[k];
    if (r.Op != ocPushNew || !r.Type || (r.Fast != fkPushNew && r.Fast != fkPushNewPush)) continue;
    const TSeInstr& a = Code.Instrs[k + 1];
    if (!IsPushedPlace(Code, k, a.A, 0)) continue;
    const std::uint32_t t = a.A.N;
    if (r.Type->BaseType == btPointer && a.Op == ocSetPointer && a.B.Kind != okConstant) {
      const TSeInstr& m = Code.Instrs[k + 2];
      if ((m.Op == ocAssign || IsIntCalc(m)) && m.A.Kind != okConstant && NamesOnlyAsBase(m.A, t) &&
          NamesOnlyAsBase(m.B, t) && Code.Instrs[k + 3].Op == ocPop)
        r.Fast = fkPointerItem;
      else
        r.Fast = fkPushPointer;
      continue;
    }
    if (a.Op != ocAssign || !(IsPlainCode(r.Type->BaseType) || r.Type->BaseType == btString)) continue;
    // Any other new value with its assignment: fkPushNewAssign.
    r.Fast = fkPushNewAssign;
    if ((r.Type->BaseType != btS32 && r.Type->BaseType != btU32)) continue;
    if (a.B.Kind == okConstant && !IsNumberConstant(a.B)) continue;
    std::size_t c = k + 2;
    if (IsIntCalc(Code.Instrs[c]) && Code.Instrs[c].A.Kind == okVariable && Code.Instrs[c].A.N == t &&
        (Code.Instrs[c].B.Kind != okConstant || IsNumberConstant(Code.Instrs[c].B)))
      ++c;
    if (c + 2 >= count) continue;
    const TSeInstr& cmp = Code.Instrs[c];
    const TSeInstr& j = Code.Instrs[c + 2];
    const auto isT = [t](const TSeOpnd& O) { return O.Kind == okVariable && O.N == t; };
    if (cmp.Op != ocCompare || cmp.Sub > cmEqual || cmp.A.Kind != okVariable || cmp.A.N == t ||
        isT(cmp.B) == isT(cmp.C) || Code.Instrs[c + 1].Op != ocPop)
      continue;
    const TSeOpnd& other = isT(cmp.B) ? cmp.C : cmp.B;
    if (other.Kind == okConstant && !IsNumberConstant(other)) continue;
    if ((j.Op == ocJumpIfTrue || j.Op == ocJumpIfFalse) && j.A.Kind == okVariable && j.A.N == cmp.A.N &&
        j.JumpIndex >= 0)
      r.Fast = fkLoopBound;
  }
}

// An operand that does not name local T in any way.
bool NamesNot(const TSeOpnd& O, std::uint32_t T) {
  if (O.Kind == okConstant) return true;
  return O.N != T && (O.Kind != okItemByVar || O.M != T);
}

// fkItemCondition on a push of a new Boolean that a comparison right after
// a new pointer (set to an item) writes, with the flag set from it: "push
// new Boolean; push new pointer; set pointer; compare; pop; set flag; pop;
// jump if flag". The comparison reads the pointer only as the base of items
// and never the Boolean's place.
void ChooseItemConditions(TSePreparedCode& Code) {
  const std::size_t count = Code.Instrs.size() - 1;
  for (std::size_t k = 0; k + 7 < count; ++k) {
    TSeInstr& r = Code.Instrs[k];
    const TSeInstr& sp = Code.Instrs[k + 2];
    const TSeInstr& c = Code.Instrs[k + 3];
    const TSeInstr& f = Code.Instrs[k + 5];
    const TSeInstr& j = Code.Instrs[k + 7];
    if (r.Fast != fkPushNew || r.Type->BaseType != btU8 || Code.Instrs[k + 1].Fast != fkPushPointer ||
        !IsPushedPlace(Code, k, sp.A, 1) || c.Fast != fkCompareInt || !IsPushedPlace(Code, k, c.A, 0))
      continue;
    if (Code.Instrs[k + 4].Op != ocPop || f.Op != ocSetFlag || f.A.Kind != okVariable || f.A.N != c.A.N ||
        Code.Instrs[k + 6].Op != ocPop || j.Op != ocJumpIfFlag || j.JumpIndex < 0)
      continue;
    auto value = [&](const TSeOpnd& O) {
      return (O.Kind != okConstant || IsNumberConstant(O)) && NamesOnlyAsBase(O, sp.A.N) && NamesNot(O, c.A.N);
    };
    if (value(c.B) && value(c.C)) r.Fast = fkItemCondition;
  }
}

// True when the fkPushItemOfItem at K is followed by "push new pointer; set
// it; calculate on the new integer with a value (an item of that pointer,
// say); pop; calculate on a variable with the new integer; pop", each an
// integer calculation CalcInts makes, and nothing but those two
// calculations' destination and the last one's source names the new
// integer (the fused form never makes it), nor does the last one's
// destination name the pointers' place.
bool EndsInItemCalc(const TSePreparedCode& Code, std::size_t K) {
  if (K + 11 >= Code.Instrs.size()) return false;
  const std::uint32_t t = Code.Instrs[K + 3].A.N;  // the new integer
  const TSeInstr& sp = Code.Instrs[K + 6];
  const TSeInstr& m = Code.Instrs[K + 7];
  const TSeInstr& c = Code.Instrs[K + 9];
  const auto isT = [t](const TSeOpnd& O) { return O.Kind == okVariable && O.N == t; };
  return Code.Instrs[K + 5].Fast == fkPointerItem && IsPushedPlace(Code, K, sp.A, 1) &&
         NamesNot(Code.Instrs[K + 2].B, t) && NamesNot(Code.Instrs[K + 3].B, t) && NamesNot(sp.B, t) &&
         IsIntCalc(m) && isT(m.A) && NamesNot(m.B, t) && IsIntCalc(c) && isT(c.B) && c.A.Kind != okConstant &&
         NamesNot(c.A, t) && NamesNot(c.A, sp.A.N) && Code.Instrs[K + 10].Op == ocPop;
}

// fkPushItemOfItem on a push of a new integer right before an fkPointerItem
// whose assignment writes it (the place below the pointer's); fkItemCalc
// where the records after it are as EndsInItemCalc says.
void ChooseItemPushes(TSePreparedCode& Code) {
  const std::size_t count = Code.Instrs.size() - 1;
  for (std::size_t k = 0; k + 4 < count; ++k) {
    TSeInstr& r = Code.Instrs[k];
    if (r.Op != ocPushNew || !r.Type || (r.Type->BaseType != btS32 && r.Type->BaseType != btU32) ||
        r.Fast != fkPushNew || Code.Instrs[k + 1].Fast != fkPointerItem)
      continue;
    const TSeInstr& sp = Code.Instrs[k + 2];
    const TSeInstr& m = Code.Instrs[k + 3];
    if (m.Op != ocAssign || !IsPushedPlace(Code, k, m.A, 0) || !IsPushedPlace(Code, k, sp.A, 1)) continue;
    r.Fast = EndsInItemCalc(Code, k) ? fkItemCalc : fkPushItemOfItem;
  }
}

// fkPushCalc on a push of a copy (fkPush) followed by an addition or a
// subtraction of a constant number on the place the push makes. Runs after
// ChooseDispatch: U2 keeps the push's own form, and the fused form reads the
// push's operand in the same modes. The calculation's U gets the number the
// form adds: the constant, or for a subtraction its negation (the same
// modulo 2^32). The form runs only on numbers of the type record the
// calculation has seen its constant with, an Integer or a Cardinal, whose
// 32 bits are the whole constant.
void ChoosePushCalcs(TSePreparedCode& Code) {
  const std::size_t count = Code.Instrs.size() - 1;
  for (std::size_t k = 0; k + 1 < count; ++k) {
    TSeInstr& r = Code.Instrs[k];
    TSeInstr& c = Code.Instrs[k + 1];
    if (r.Fast != fkPush || c.Op != ocCalculate || (c.Sub != coAdd && c.Sub != coSub) ||
        !IsNumberConstant(c.B) || !IsPushedPlace(Code, k, c.A, 0))
      continue;
    c.U = c.Sub == coAdd ? c.B.Const->U32 : 0u - c.B.Const->U32;
    r.U2 = r.Dispatch;
    r.Fast = fkPushCalc;
    r.Dispatch = static_cast<std::uint16_t>(fkPushCalc * kCombos + r.Dispatch % kCombos);
  }
}

// fkPushArgs on a push of a new number (fkPushNewPush) followed by
// fkPushCalc and a push of a reference to the new number's place. Runs
// after ChoosePushCalcs: U2 keeps the push's own form. The form reads the
// copied number before it pushes anything: its operand's mode is judged at
// the form's own height (the new number's place is not there yet).
void ChoosePushArgs(TSePreparedCode& Code) {
  const std::size_t count = Code.Instrs.size() - 1;
  for (std::size_t k = 0; k + 3 < count; ++k) {
    TSeInstr& r = Code.Instrs[k];
    const TSeInstr& ref = Code.Instrs[k + 3];
    if (r.Fast != fkPushNewPush || !IsPlainCode(r.Type->BaseType) || Code.Instrs[k + 1].Fast != fkPushCalc ||
        (ref.Fast != fkPushRef && ref.Fast != fkPushRefCall) || !IsPushedPlace(Code, k, ref.A, 0))
      continue;
    const TSeOpnd& a = Code.Instrs[k + 1].A;
    const std::uint16_t combo = a.Mode == omDirect                             ? 0
                                : a.Mode == omLocal && KnownPlace(a, r.Height) ? 1
                                                                               : kCombos - 1;
    r.U2 = r.Dispatch;
    r.Fast = fkPushArgs;
    r.Dispatch = static_cast<std::uint16_t>(fkPushArgs * kCombos + combo);
  }
}

// fkDoubleTemp on a push of a new Double with its assignment
// (fkPushNewAssign, which made sure of the new place) followed by a
// calculation on the new place, a calculation of another variable with
// it and its pop; no other operand names the new place. Runs after
// ChooseDispatch: U2 keeps the push's own form.
void ChooseDoubleTemps(TSePreparedCode& Code) {
  const std::size_t count = Code.Instrs.size() - 1;
  auto isCalc = [](const TSeInstr& R) {
    return R.Op == ocCalculate && (R.Sub == coAdd || R.Sub == coSub || R.Sub == coMul || R.Sub == coDiv);
  };
  for (std::size_t k = 0; k + 4 < count; ++k) {
    TSeInstr& r = Code.Instrs[k];
    if (r.Fast != fkPushNewAssign || r.Type->BaseType != btDouble) continue;
    const std::uint32_t t = Code.Instrs[k + 1].A.N;
    const TSeInstr& first = Code.Instrs[k + 2];
    const TSeInstr& second = Code.Instrs[k + 3];
    auto isT = [t](const TSeOpnd& O) { return O.Kind == okVariable && O.N == t; };
    if (!NamesNot(Code.Instrs[k + 1].B, t) || !isCalc(first) || !isT(first.A) || !NamesNot(first.B, t) ||
        !isCalc(second) || !isT(second.B) || second.A.Kind == okConstant || !NamesNot(second.A, t) ||
        Code.Instrs[k + 4].Op != ocPop)
      continue;
    r.U2 = r.Dispatch;
    r.Fast = fkDoubleTemp;
    r.Dispatch = static_cast<std::uint16_t>(fkDoubleTemp * kCombos);
  }
}

// fkStrGet on a push of a copy (fkPush, the index) followed by the other
// arguments of the built-in StrGet (a new pointer set to the text, a
// reference to the result), its call and the three pops. Runs after
// ChooseDispatch: U2 keeps the push's own form. The pointer's place is the
// one above the index (checked here); the places of the text and the
// result are checked when run (the places pushed here are not there yet).
void ChooseStrGets(TSePreparedCode& Code) {
  const std::size_t count = Code.Instrs.size() - 1;
  for (std::size_t k = 0; k + 7 < count; ++k) {
    TSeInstr& r = Code.Instrs[k];
    const TSeInstr& sp = Code.Instrs[k + 2];
    const TSeInstr& ref = Code.Instrs[k + 3];
    const TSeInstr& call = Code.Instrs[k + 4];
    if (r.Fast != fkPush || Code.Instrs[k + 1].Op != ocPushNew || sp.Op != ocSetPointer ||
        !IsPushedPlace(Code, k, sp.A, 1) || sp.B.Kind == okConstant || ref.Op != ocPushRef ||
        ref.A.Kind == okConstant || call.Op != ocCall || !call.Callee || !SeIsStrGet(call.Callee))
      continue;
    if (Code.Instrs[k + 5].Op != ocPop || Code.Instrs[k + 6].Op != ocPop || Code.Instrs[k + 7].Op != ocPop) continue;
    r.U2 = r.Dispatch;
    r.Fast = fkStrGet;
    r.Dispatch = static_cast<std::uint16_t>(fkStrGet * kCombos);
  }
}

// fkCalcStore on a calculation CalcInts makes (an addition may also be an
// append of strings) on a local, followed by a pop, an assignment of that
// local to a variable that names neither it nor the local above it, and a
// pop. Runs after ChooseDispatch has given the calculation its own form,
// which U2 keeps.
void ChooseCalcStores(TSePreparedCode& Code) {
  const std::size_t count = Code.Instrs.size() - 1;
  for (std::size_t k = 0; k + 3 < count; ++k) {
    TSeInstr& r = Code.Instrs[k];
    if (!IsIntCalc(r) || r.Fast == fkGeneric) continue;
    if (r.B.Kind == okConstant && !IsNumberConstant(r.B)) continue;
    const TSeInstr& as = Code.Instrs[k + 2];
    if (Code.Instrs[k + 1].Op != ocPop || as.Op != ocAssign || as.B.Kind != okVariable || as.B.N != r.A.N ||
        as.A.Kind == okConstant || !NamesNot(as.A, r.A.N) || !NamesNot(as.A, r.A.N + 1) ||
        Code.Instrs[k + 3].Op != ocPop)
      continue;
    // T is the local below the stack top, and a local variable stored into
    // lies below T (not the place the first pop takes).
    const std::int64_t h = r.Height;
    if (h >= kUnreached || h < 2 || LocalSlot(r.A) != h - 2 || LocalSlot(as.A) >= h - 1) continue;
    // The form for the modes of the variable (bit 0) and of the value (bit
    // 1), both read at this record's height.
    auto mode = [&](const TSeOpnd& O) {
      return O.Mode == omDirect ? 0 : O.Mode == omLocal && KnownPlace(O, r.Height) ? 1 : -1;
    };
    const int a = mode(as.A), b = mode(r.B);
    r.U2 = r.Dispatch;
    r.Fast = fkCalcStore;
    r.Dispatch = static_cast<std::uint16_t>(fkCalcStore * kCombos + (a < 0 || b < 0 ? kCombos - 1 : a | b << 1));
  }
}

// The calculations an item statement makes on numbers of type record T:
// those of the integer forms, and on Doubles those of CalcDouble.
bool ItemStatementCalculates(const TSeTypeRec* T, std::uint8_t Sub) {
  if (T->BaseType == btDouble) return Sub == coAdd || Sub == coSub || Sub == coMul || Sub == coDiv;
  return Sub == coAdd || Sub == coSub || Sub == coMul || Sub == coAnd || Sub == coOr || Sub == coXor;
}

// The steps of the item statement starting at record K, a push of a new
// pointer set to a global row's item by the record after it (see
// TSeItemStatement); false when the records up to the pointer's pop are not
// all of the kinds it takes, or its constants, globals and new numbers are
// not numbers of one type record (an Integer, a Cardinal or a Double) whose
// calculations the statement makes.
bool ItemStatementAt(const TSePreparedCode& Code, std::size_t K, TSeItemStatement& St) {
  constexpr std::uint32_t kMax = TSeItemStatement::kMaxPlaces;
  const std::size_t count = Code.Instrs.size() - 1;
  const TSeOpnd& row = Code.Instrs[K + 1].B;
  const std::uint32_t base = Code.Instrs[K].Height;  // the place of the statement's pointer
  if (base >= kUnreached || LocalSlot(Code.Instrs[K + 1].A) != base) return false;
  // An index variable on the stack lies below the pointer, where no step
  // writes.
  if (row.Kind == okItemByVar && row.M > kSeLocalBias && row.M - kSeLocalBias - 1u >= base) return false;
  // What each stack place from the pointer's up holds while the records
  // run: a pointer to the item (-1) or a new number (its number).
  std::vector<std::int32_t> stack{-1};
  // The type record every operand other than a field or a local has.
  auto sameType = [&](const TSeTypeRec* T) {
    if (!T || (T->BaseType != btS32 && T->BaseType != btU32 && T->BaseType != btDouble) || (St.Type && St.Type != T))
      return false;
    St.Type = T;
    return true;
  };
  // A stack variable may be the very cell of a field or a global (pushed
  // by reference for a var parameter), so the statement is taken only
  // where that makes no difference: once a step has written a field or a
  // global, no step reads a local, and with an index on the stack no
  // pointer is set to the item again (the index may have changed).
  bool wrote = false;
  const bool indexOnStack = row.Kind == okItemByVar && row.M >= kSeFirstStackVar;
  // An operand's place until all are known: its kind (0 field, 1 new
  // number, 2 cell, 3 local) times kMax plus its number among them.
  auto place = [&](const TSeOpnd& O, bool Write, std::uint8_t& Out) {
    const std::int64_t local = LocalSlot(O);
    if (O.Kind == okVariable && local >= base && local - base < static_cast<std::int64_t>(stack.size())) {
      const std::int32_t t = stack[static_cast<std::size_t>(local - base)];
      if (t < 0) return false;
      Out = static_cast<std::uint8_t>(kMax + static_cast<std::uint32_t>(t));
      return true;
    }
    // A parameter or a local variable below the statement's pointer, only
    // read (its type record is checked when run).
    if (O.Kind == okVariable && O.N >= kSeFirstStackVar && local < base) {
      if (Write || wrote) return false;
      const std::uint32_t offset = O.N - kSeLocalBias;
      std::uint32_t l = 0;
      while (l < St.LocalCount && St.Locals[l] != offset) ++l;
      if (l == St.LocalCount) {
        if (l == kMax) return false;
        St.Locals[St.LocalCount++] = offset;
      }
      Out = static_cast<std::uint8_t>(3 * kMax + l);
      return true;
    }
    if (O.Kind == okItem && O.N > kSeLocalBias) {
      const std::int64_t p = static_cast<std::int64_t>(O.N - kSeLocalBias - 1u) - base;
      if (p < 0 || p >= static_cast<std::int64_t>(stack.size()) || stack[static_cast<std::size_t>(p)] >= 0)
        return false;
      std::uint32_t f = 0;
      while (f < St.FieldCount && St.Fields[f] != O.M) ++f;
      if (f == St.FieldCount) {
        if (f == kMax) return false;
        St.Fields[St.FieldCount++] = O.M;
      }
      Out = static_cast<std::uint8_t>(f);
      return true;
    }
    // A constant number, or a global other than the row and its index
    // variable (those only read).
    const bool global = O.Kind == okVariable && O.N < kSeFirstStackVar && O.Const;
    if ((!IsNumberConstant(O) || Write) && !global) return false;
    if (global && Write && (O.N == row.N || (row.Kind == okItemByVar && O.N == row.M))) return false;
    if (!sameType(O.Const->Type)) return false;
    std::uint32_t c = 0;
    while (c < St.CellCount && St.Cells[c] != O.Const) ++c;
    if (c == St.CellCount) {
      if (c == kMax) return false;
      St.Cells[St.CellCount++] = O.Const;
    }
    Out = static_cast<std::uint8_t>(2 * kMax + c);
    return true;
  };
  for (std::size_t k = K + 2; k < count; ++k) {
    const TSeInstr& r = Code.Instrs[k];
    const auto top = static_cast<std::int64_t>(base + stack.size());  // the place a push takes
    switch (r.Op) {
      case ocPushNew:
        if (r.Type && r.Type->BaseType == btPointer) {
          // Another pointer to the same item.
          const TSeInstr& sp = Code.Instrs[k + 1];  // (the sentinel after the last)
          if (sp.Op != ocSetPointer || LocalSlot(sp.A) != top || sp.B.Kind != row.Kind || sp.B.N != row.N ||
              sp.B.M != row.M || (wrote && indexOnStack))
            return false;
          stack.push_back(-1);
          ++k;
        } else {
          if (!sameType(r.Type) || St.TempCount == kMax) return false;
          stack.push_back(static_cast<std::int32_t>(St.TempCount++));
        }
        break;
      case ocAssign:
      case ocCalculate: {
        // (Whether the operator is one for the statement's type is checked
        // at its end.)
        if ((r.Op == ocCalculate && !IsIntCalc(r) && r.Sub != coDiv) || St.StepCount == TSeItemStatement::kMaxSteps)
          return false;
        TSeItemStep& step = St.Steps[St.StepCount++];
        step.Op = r.Op;
        step.Sub = r.Sub;
        if (!place(r.A, true, step.D) || !place(r.B, false, step.S)) return false;
        // A field assigned to itself (through two pointers to the item, as
        // in a[i].X := a[i].X + ...) changes nothing; its field is still
        // checked when run.
        if (r.Op == ocAssign && step.D == step.S) --St.StepCount;
        else if (step.D / kMax != 1) wrote = true;  // a field or a global
        break;
      }
      case ocPop:
        stack.pop_back();
        if (!stack.empty()) break;
        // The pointer's own pop: the places get their final numbers.
        if (St.StepCount == 0 || !St.Type) return false;
        St.Records = static_cast<std::uint32_t>(k + 1 - K);
        for (std::uint32_t i = 0; i < St.StepCount; ++i) {
          if (St.Steps[i].Op == ocCalculate && !ItemStatementCalculates(St.Type, St.Steps[i].Sub)) return false;
          for (std::uint8_t* p : {&St.Steps[i].D, &St.Steps[i].S}) {
            const std::uint32_t kind = *p / kMax, n = *p % kMax;
            const std::uint32_t firsts[] = {0, St.FieldCount, St.FieldCount + St.TempCount,
                                            St.FieldCount + St.TempCount + St.CellCount};
            *p = static_cast<std::uint8_t>(firsts[kind] + n);
          }
          // A field or a cell written (not a new number: those are the
          // places from FieldCount on, before the cells).
          const std::uint8_t d = St.Steps[i].D;
          const bool temp = d >= St.FieldCount && d < St.FieldCount + St.TempCount;
          if (!temp && std::find(St.Writes, St.Writes + St.WriteCount, d) == St.Writes + St.WriteCount)
            St.Writes[St.WriteCount++] = d;
        }
        return true;
      default:
        return false;
    }
  }
  return false;
}

// fkItemStatement on a push of a new pointer whose statement (see
// TSeItemStatement) goes on past one instruction (fkPushPointer): the
// records up to the pop of that pointer become the statement's steps when
// each is one of the kinds it takes. Runs after ChooseDispatch: U2 keeps
// the push's own form.
void ChooseItemStatements(TSePreparedCode& Code) {
  const std::size_t count = Code.Instrs.size() - 1;
  std::vector<std::pair<std::size_t, std::size_t>> chosen;  // record, statement
  for (std::size_t k = 0; k + 2 < count; ++k) {
    const TSeInstr& r = Code.Instrs[k];
    const TSeOpnd& row = Code.Instrs[k + 1].B;
    if (r.Fast != fkPushPointer || row.Kind < okItem || row.N >= kSeFirstStackVar || !(row.Shape & isRowKnown))
      continue;
    TSeItemStatement st;
    if (!ItemStatementAt(Code, k, st)) continue;
    st.Row = row;
    chosen.emplace_back(k, Code.ItemStatements.size());
    Code.ItemStatements.push_back(st);
  }
  for (const auto& [k, i] : chosen) {
    TSeInstr& r = Code.Instrs[k];
    r.Extra.Item = &Code.ItemStatements[i];
    r.U2 = r.Dispatch;
    r.Fast = fkItemStatement;
    r.Dispatch = static_cast<std::uint16_t>(fkItemStatement * kCombos);
  }
}

// The height of every record (see TSeInstr::Height): the values the code
// has pushed above the frame's marker when it gets there from the start by
// falling through, jumping or entering a try's handler. Only pushes and
// pops change it (a call leaves it as it was). Where two ways meet with
// different heights, or a pop would take the marker, no record of the
// procedure gets one. Ways the loop does not take by itself (a jump to no
// record, an exception) lead through Lookup, which checks the height.
void ComputeHeights(TSePreparedCode& Code) {
  const std::size_t count = Code.Instrs.size() - 1;  // without the sentinel
  constexpr std::uint32_t unset = 0xFFFFFFFFu;
  std::vector<std::uint32_t> height(count, unset);
  std::vector<std::size_t> work;
  bool ok = true;
  auto reach = [&](std::int64_t K, std::uint32_t H) {
    if (K < 0 || static_cast<std::size_t>(K) >= count) return;
    std::uint32_t& h = height[static_cast<std::size_t>(K)];
    if (h == unset) {
      h = H;
      work.push_back(static_cast<std::size_t>(K));
    } else if (h != H) {
      ok = false;
    }
  };
  if (count > 0 && Code.Instrs[0].Pos == 0) reach(0, 0);
  while (ok && !work.empty()) {
    const std::size_t k = work.back();
    work.pop_back();
    const TSeInstr& r = Code.Instrs[k];
    std::uint32_t h = height[k];
    if (r.Op == ocPushNew || r.Op == ocPush || r.Op == ocPushRef) {
      if (++h >= kUnreached) ok = false;
    } else if (r.Op == ocPop) {
      if (h == 0) ok = false;
      else --h;
    }
    if (r.Op == ocJump || r.Op == ocJumpIfTrue || r.Op == ocJumpIfFalse || r.Op == ocJumpIfFlag) reach(r.JumpIndex, h);
    if (r.Op == ocEnterTry)
      for (const std::uint32_t off : r.Extra.Try) {
        if (off == kNone) continue;
        const std::uint32_t pos = r.Next + off;
        if (pos < Code.IndexOfPos.size()) reach(Code.IndexOfPos[pos], h);
      }
    if (r.Op != ocJump && r.Op != ocReturn) reach(static_cast<std::int64_t>(k) + 1, h);
  }
  for (std::size_t k = 0; k < count; ++k)
    Code.Instrs[k].Height = !ok ? kNoHeight : height[k] == unset ? kUnreached : static_cast<std::uint16_t>(height[k]);
  // The parameters the operands name.
  for (const TSeInstr& r : Code.Instrs)
    for (const TSeOpnd* o : {&r.A, &r.B, &r.C})
      if (o->Mode == omLocal && o->N <= kSeLocalBias)
        Code.ParamDepth = std::max(Code.ParamDepth, kSeLocalBias - o->N);
}

// TSeInstr::Holds of every comparison: by operator (only cmGreaterEqual ..
// cmEqual have fast forms), and the flag that a set flag right after it
// sets, inverted when the set flag says so.
void ChooseHolds(TSePreparedCode& Code) {
  static constexpr std::uint8_t kHolds[8] = {0b110, 0b011, 0b100, 0b001, 0b101, 0b010, 0, 0};
  static_assert(cmGreaterEqual == 0 && cmLessEqual == 1 && cmGreater == 2 && cmLess == 3 && cmNotEqual == 4 &&
                cmEqual == 5);
  const std::size_t count = Code.Instrs.size() - 1;
  for (std::size_t k = 0; k < count; ++k) {
    TSeInstr& r = Code.Instrs[k];
    if (r.Op != ocCompare) continue;
    const std::uint8_t holds = kHolds[r.Sub & 7];
    const TSeInstr& f = Code.Instrs[k + 1];
    const bool inverted = f.Op == ocSetFlag && f.Sub != 0;
    r.Holds = static_cast<std::uint8_t>(holds | ((inverted ? ~holds & 7 : holds) << 3));
    if (k > 0 && Code.Instrs[k - 1].Fast == fkCondition) Code.Instrs[k - 1].Holds = r.Holds >> 3;
  }
}

// The dispatch index of every record: its fast kind and the modes of the
// operands the kind reads (an item, or a local place the record's height
// does not vouch for, among them: the form for any modes).
void ChooseDispatch(TSePreparedCode& Code) {
  const std::size_t count = Code.Instrs.size();
  for (std::size_t k = 0; k < count; ++k) {
    TSeInstr& r = Code.Instrs[k];
    const TSeOpnd* ops[3] = {&r.A, &r.B, &r.C};
    if (r.Fast == fkCondition) {
      // The comparison's operands that it reads (before anything is
      // pushed: the new Boolean is never made).
      ops[0] = nullptr;
      ops[1] = &Code.Instrs[k + 1].B;
      ops[2] = &Code.Instrs[k + 1].C;
    }
    std::uint16_t combo = 0;
    // Pops: the form without the check against the marker where the height
    // is known. New values: the form for a number or a pointer.
    if ((r.Fast == fkPop || r.Fast == fkPop2) && r.Height >= kUnreached) combo = kCombos - 1;
    if ((r.Fast == fkPushNew || r.Fast == fkPushNewPush) && r.Type && r.Type->BaseType == btString)
      combo = kCombos - 1;
    for (int i = 0; i < 3 && combo != kCombos - 1; ++i) {
      if (!ops[i]) continue;
      if (ops[i]->Mode == omItem || (ops[i]->Mode == omLocal && !KnownPlace(*ops[i], r.Height)))
        combo = kCombos - 1;
      if (combo == kCombos - 1) break;
      if (ops[i]->Mode == omLocal) combo = static_cast<std::uint16_t>(combo | (1u << i));
    }
    r.Dispatch = static_cast<std::uint16_t>(r.Fast * kCombos + combo);
  }
}

}  // namespace

void SeChooseForms(TSePreparedCode& Code, const TSeList& Globals) {
  ChooseFastForms(Code, Globals);
  ComputeHeights(Code);
  ChooseConditions(Code);
  ChooseTemporaryForms(Code);
  ChooseItemPushes(Code);
  ChooseItemConditions(Code);
  ChooseDispatch(Code);
  ChooseCalcStores(Code);
  ChoosePushCalcs(Code);
  ChoosePushArgs(Code);
  ChooseStrGets(Code);
  ChooseDoubleTemps(Code);
  ChooseItemStatements(Code);
  // The records stay where they are from here on.
  for (TSeInstr& r : Code.Instrs)
    if (r.JumpIndex >= 0) r.Target = &Code.Instrs[static_cast<std::uint32_t>(r.JumpIndex)];
  ChooseHolds(Code);
  if (Code.Instrs[0].Pos == 0) Code.EntryDepth = Code.ParamDepth;
}

}  // namespace ny
