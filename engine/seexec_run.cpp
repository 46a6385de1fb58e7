// The run loop of TSeExec: decoding, every instruction, calls and returns,
// try frames and their parts.
//
// When a procedure first runs its code is decoded once into TSeInstr
// records (operands, constants made once and shared, offsets), with a table
// from code position to record; the passes of seexec_prepare.inc then choose
// each record's fast form. The loop executes these records; a
// position that is not the start of a decoded instruction (a jump into the
// middle of one, or code after an instruction that could not be decoded) is
// decoded on the spot with temporary constants, so every position behaves
// exactly as the byte code says, errors included.
//
// Performance notes:
// - Scalar code makes no heap allocation per instruction: values come from the executor's slab allocator.
// - A popped cell is reused by the next push; constants are made when the code is decoded.
// - Each record has a typed fast form, one per combination of direct (global or constant) and local operands.
// - A fast form checks its operands' types against the type records seen before, else runs the generic way.
// - The sum, difference, product, quotient, comparison and assignment forms also take Doubles.
// - Doubles are calculated as the generic way does: in extended precision, rounded to Double.
// - A result that is not finite is left to the generic way, which raises where it must.
// - Common sequences run as one form:
//   - a condition on a new Boolean;
//   - a call's result and argument;
//   - two pops;
//   - a comparison and its jump;
//   - a loop's step and its jump;
//   - a condition on a field of an array item;
//   - the arguments, call and pops of the built-in that reads a string's character;
//   - a statement on the number fields of one item of a global row;
//   - a product of items of items added into a variable (s := s + a[i][k] * b[k][j]);
//   - a function's result, an argument like n - 1 and the reference to the result;
//   - a return and the caller's two pops right after its call;
//   - a new Double that takes a value and a calculation and goes into a calculation of a variable (v := v + x * y).
// - A call of a script procedure and one of a host procedure have forms of their own.
// - A procedure's kind (script or host) is fixed when the image is loaded.
// - An item of a global record or array is reached with one bound check.
// - The row's type and a global index's type are settled when the code is prepared.
// - A global keeps its cell and type record while the image is loaded.
// - The instruction hook (a virtual call) is made only when a derived executor asks for it.
// - It is also made when an OnInstruction callback is set.
// - While the hook is made, every instruction runs the generic way.
//
// Every error is raised through RaiseErrorEx, which may unwind the stack and
// move CodePos to a handler: an instruction body returns at once after
// raising and touches nothing on the stack afterwards.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "engine/sebuiltins.h"
#include "engine/seexec.h"
#include "engine/seimage.h"
#include "engine/setypes.h"
#include "platform/core/Exceptions.h"

namespace ny {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Fast forms of decoded instructions. Each checks at run time that its
// operands are what it handles (plain numbers of one type record, a Boolean
// result, a stack deep enough) and otherwise runs the instruction the
// generic way, so results and errors are exactly those of the byte code.
enum TSeFastKind : std::uint8_t {
  fkGeneric = 0,
  fkAdd, fkSub, fkMul, fkAnd, fkOr, fkXor,  // calculate on two Integer or Cardinal values
  fkDiv, fkMod, fkShl, fkShr,
  fkCompareInt,    // compare two Integer or Cardinal values into a Boolean
  fkCompareJump,   // fkCompareInt followed by a jump on its result
  fkJumpIf,        // jump if true / false on a Boolean
  fkJump,          // jump to a decoded instruction
  fkAssign,        // assignment between two plain numbers of one type record
  fkPushNew,       // push a new plain number or pointer
  fkPush,          // push a copy of a plain number
  fkPop,           // pop a value
  fkSetFlag,       // set the flag from a Boolean
  fkJumpIfFlag,    // jump if the flag is set
  fkCall,          // call of a host procedure (or of a script one, after fkPushRefCall)
  fkPushRef,       // push a reference to a variable
  fkSetPointer,    // make a Pointer refer to a variable
  fkCompareFlag,   // fkCompareInt, set flag from its result, pop, jump if flag
  fkAddJump,       // fkAdd followed by a jump (the step of a for loop)
  fkAddConst, fkSubConst, fkAndConst,  // fkAdd, fkSub, fkAnd with a constant number
  fkAddConstJump,  // fkAddJump with a constant number
  fkReturn,        // return to a caller with no try frame of the call left (and its fkPop2 after the call)
  fkPushNewPush,   // fkPushNew followed by fkPush (a call's result and first argument)
  fkPushRefCall,   // fkPushRef followed by a call
  fkPop2,          // two fkPop
  fkCondition,     // push new Boolean, fkCompareFlag on it: no cell made
  // Sequences on a new temporary that run without making it (see
  // ChooseTemporaryForms).
  fkPointerItem,   // push new pointer, set it to an item, use an item of it, pop
  fkLoopBound,     // push new integer, compute it, compare with it, pop, jump
  fkPushNewAssign, // push new number or string, assign a value of its type to it
  fkPushItemOfItem,  // push new integer, then fkPointerItem assigning an item to it
  fkItemCalc,      // fkPushItemOfItem, fkPointerItem calculating on the integer, a calculation with it, pop
  fkCalcStore,     // calculation (or string append) on a temporary, pop, store it, pop
  fkPushCalc,      // fkPush of a number, then add or subtract a constant number on the copy
  fkPushPointer,   // push new pointer, set it to a variable or an item
  fkItemCondition, // push new Boolean, then a pointer to an item, a comparison of items of
                   // it into the Boolean, the flag set from it and the jump if flag
  fkStrGet,        // the arguments of the built-in StrGet, its call and the pops after it
  fkNot,           // not on a Boolean
  fkItemStatement, // a statement on fields of one item of a global row (see TSeItemStatement)
  fkCallScript,    // call of a script procedure (a procedure's kind is fixed when the image is loaded)
  fkPushArgs,      // push new number, fkPushCalc, push a reference to the new number
  fkDoubleTemp,    // push new Double, assign it, calculate on it, calculate a variable with it, pop
  fkEnd,           // the sentinel after the last decoded instruction
  fkSlow,          // no decoded instruction at CodePos (the loop's own record)
  fkCount
};

inline std::uint8_t CodeOf(const TSeValueRec* V) noexcept { return V->Type ? V->Type->BaseType : 0xFF; }

// Exact in-place copy between two numbers of base code Code.
inline bool CopyNumberOfCode(TSeValueRec* D, const TSeValueRec* S, std::uint8_t Code) noexcept {
  switch (Code) {
    case btU8: case btS8: case btChar: D->U8 = S->U8; return true;
    case btU16: case btS16: case btWideChar: D->U16 = S->U16; return true;
    case btU32: case btS32: case btProcPtr: D->U32 = S->U32; return true;
    case btS64: D->S64 = S->S64; return true;
    case btDouble: D->Double = S->Double; return true;
    default: return false;
  }
}

// Exact in-place copy between two values of the same scalar type record.
inline bool FastScalarCopy(TSeValueRec* D, const TSeValueRec* S) noexcept {
  if (D->Type != S->Type || !D->Type) return false;
  return CopyNumberOfCode(D, S, D->Type->BaseType);
}

// The same between two type records of one code (Boolean and an element
// type of code U8 hold their numbers alike).
inline bool SameCodeCopy(TSeValueRec* D, const TSeValueRec* S) noexcept {
  if (!D->Type || !S->Type || D->Type->BaseType != S->Type->BaseType) return false;
  return CopyNumberOfCode(D, S, D->Type->BaseType);
}

// Codes whose content is the number in place: a fresh cell from the
// allocator (zero data) only needs its type.
inline bool IsPlainCode(std::uint8_t C) noexcept {
  return (C >= btU8 && C <= btExtended) || C == btS64 || C == btChar || C == btWideChar || C == btProcPtr;
}

// Two type records of one number code: their values hold the number alike.
inline bool SamePlainCode(const TSeTypeRec* A, const TSeTypeRec* B) noexcept {
  return A && B && A->BaseType == B->BaseType && IsPlainCode(A->BaseType);
}

}  // namespace

// One decoded operand.
struct TSeOpnd {
  std::uint8_t Kind = 0;           // okVariable .. okItemByVar
  std::uint8_t Mode = 0;           // for the fast forms: omDirect .. omItem
  std::uint8_t Shape = 0;          // an item for the fast forms: what is known of it (isRowKnown ...)
  std::uint32_t N = 0;             // variable number
  std::uint32_t M = 0;             // item index or index variable number
  // okConstant: the value (owned by the decoded code). A global variable,
  // or the global base of an item, in decoded code: its cell (nullptr for a
  // number past the globals).
  TSeValueRec* Const = nullptr;
};

// How the fast forms reach an operand: directly (a constant, or a global:
// the cells of the globals stay the same while the image is loaded, and
// ResetGlobals, which makes new ones, drops the decoded code), a stack entry
// (N - kSeLocalBias is its offset from the stack base), an item.
enum : std::uint8_t { omDirect = 0, omLocal = 1, omItem = 3 };
// For the forms made for given operand modes: the mode is read when run.
constexpr std::uint8_t omAny = 0xFF;
// What is known of an item operand when the code is prepared, so that the
// fast forms reach the item without asking again each time. A global keeps
// its cell, and the cell its type record, as long as the image is loaded
// (ResetGlobals, which makes new cells, drops the decoded code).
enum : std::uint8_t {
  isRowKnown = 1,    // the variable is a global record or array (not a pointer to one)
  isIndexKnown = 2,  // the index is a constant, or a global Integer or Cardinal
};
// The forms of one kind: one per combination of direct (0) or local (1)
// operands, bit 0 for A, 1 for B, 2 for C, and the last for any modes.
constexpr std::uint16_t kCombos = 9;

// Stands for "no type seen yet" in the type caches of TSeInstr; no value
// ever has it.
inline const TSeTypeRec kNoTypeSeen{};

// One decoded instruction.
struct TSeInstr {
  std::uint8_t Op = 0;
  std::uint8_t Sub = 0;            // operator, invert flag or part code
  // The label of the fast form for these operand modes: Fast * kCombos +
  // the combination (see ChooseDispatch).
  std::uint16_t Dispatch = 0;
  std::uint32_t Pos = 0;           // code position of the opcode
  std::uint32_t Next = 0;          // code position after the instruction
  // Offset, procedure or type number. The calculation of an fkPushCalc:
  // the number its constant adds to the copy (taken away: its negation).
  std::uint32_t U = 0;
  // Set stack type: the stack offset. A calculation or a push starting a
  // fused form (fkCalcStore, fkPushCalc, fkPushArgs): the dispatch index of
  // its own form.
  std::uint32_t U2 = 0;
  // Enter try: the four raw offsets. Integer fast forms (never an enter
  // try): the first integer type record (one of the executor's own) the
  // operands were seen with, and for comparisons the Boolean type record of
  // the result (a push of a copy: the number type record it copied); later
  // runs check the values' types against these by address instead of
  // reading the records. kNoTypeSeen until then. Sharing the room
  // keeps a record at 128 bytes.
  union TExtra {
    std::uint32_t Try[4];
    struct {
      const TSeTypeRec* Int;
      const TSeTypeRec* Bool;
    } Seen;
    // The push that starts an fkItemStatement: the statement's steps.
    const struct TSeItemStatement* Item;
    TExtra() : Seen{&kNoTypeSeen, &kNoTypeSeen} {}
  };
  mutable TExtra Extra;
  TSeOpnd A, B, C;
  // Filled when the procedure is prepared: push new / set stack type: the
  // type record (nullptr: unknown number); call: the procedure (nullptr:
  // unknown number); jumps: the record at the target (JumpIndex -1: none).
  union {
    TSeTypeRec* Type = nullptr;
    TSeProcRec* Callee;
    const TSeInstr* Target;
  };
  std::int32_t JumpIndex = -1;
  // The typed fast form chosen when the procedure is prepared (fkGeneric:
  // none); see TSeRunLoop::FastLoop.
  std::uint8_t Fast = 0;
  // Comparisons: bit k says whether the operator holds when the left value
  // is less than (k = 0), equal to (1) or greater than (2) the right one;
  // bits 3 to 5 the same for the flag a set flag right after it sets. An
  // fkCondition: bits 3 to 5 of its comparison's, as bits 0 to 2.
  std::uint8_t Holds = 0;
  // The number of values above the frame's marker whenever the record is
  // reached by falling through or jumping (kNoHeight: not known for the
  // procedure; kUnreached: known for the procedure, but the record is not
  // reached from its start); see ComputeHeights.
  std::uint16_t Height = 0xFFFF;
};
constexpr std::uint16_t kNoHeight = 0xFFFF;
constexpr std::uint16_t kUnreached = 0xFFFE;
static_assert(sizeof(TSeInstr) <= 128, "two records per 256 bytes");

// A statement on fields of one item of a global row, as the compiler writes
// a[i].X := (a[i].X + a[i].V) and 1023 or a[i].VX := a[i].VX - dx * m:
// "push new pointer; set it to the item; assignments and calculations
// between fields of that pointer, new numbers, constant numbers, globals
// and (only read) local variables and parameters, with pointers set to the
// same item and new numbers pushed and popped on the way; pop the
// pointer". Nothing in it calls, jumps, writes the row, its index
// variable or a local, or changes a value's type, and the pushes are
// popped again, so the fast loop runs the steps straight on the item's
// fields, taken once, without the pointers and with the new numbers kept
// aside, when every operand is a number of the one type record (an
// Integer, a Cardinal or a Double) the statement was prepared for; the
// type records of the fields and locals are checked when run. A local may
// be the very cell of a field or a global (a var parameter), so no local
// is read after a step wrote a field or a global, and with the index on
// the stack no pointer is set again after that. Doubles are calculated on
// copies, written back only when every step gave a finite result (see
// CalcDouble). Anything else runs the records one by one.
struct TSeItemStep {
  std::uint8_t Op = 0;   // ocAssign or ocCalculate
  std::uint8_t Sub = 0;  // the calculation's operator
  std::uint8_t D = 0, S = 0;  // the places of the operands (see TSeItemStatement)
};
struct TSeItemStatement {
  static constexpr std::uint32_t kMaxSteps = 8, kMaxPlaces = 8;
  TSeOpnd Row;                      // the item the pointers are set to
  const TSeTypeRec* Type = nullptr;  // the Integer, Cardinal or Double type record of every operand
  std::uint32_t Records = 0;        // the records of the statement, the last pop included
  std::uint32_t StepCount = 0;
  // The places the steps name: the item's fields (their indexes), then the
  // new numbers, then the constants and globals (their cells), then the
  // local variables and parameters (their offsets from the stack base).
  std::uint32_t FieldCount = 0, TempCount = 0, CellCount = 0, LocalCount = 0;
  std::uint32_t Fields[kMaxPlaces] = {};
  TSeValueRec* Cells[kMaxPlaces] = {};
  std::uint32_t Locals[kMaxPlaces] = {};
  TSeItemStep Steps[kMaxSteps];
  // The places of fields and cells some step writes, each once (a Double
  // statement writes these back).
  std::uint32_t WriteCount = 0;
  std::uint8_t Writes[2 * kMaxPlaces] = {};
};

// The decoded code of one procedure. Owns the constants of its instructions.
struct TSePreparedCode {
  std::vector<TSeInstr> Instrs;
  std::vector<std::int32_t> IndexOfPos;  // code position -> instruction, -1: none
  // The deepest parameter an operand names (p0 is 1 deep): the frame's
  // marker must lie at least this far up the stack for the records with a
  // known height to read parameters unchecked.
  std::uint32_t ParamDepth = 0;
  // A call may go straight into the first record when the new frame's
  // marker lies at least this deep: ParamDepth when the first record starts
  // at position 0, else never (kNone).
  std::uint32_t EntryDepth = 0xFFFFFFFFu;
  // The statements of the fkItemStatement records.
  std::vector<TSeItemStatement> ItemStatements;
  ~TSePreparedCode() {
    for (TSeInstr& in : Instrs)
      for (TSeOpnd* o : {&in.A, &in.B, &in.C})
        if (o->Kind == okConstant) SeDisposeValue(o->Const);
  }
};

namespace {

// Decodes one instruction of Code at Pos. Errors are raised on Exec when
// Raise is set (CodePos then shows how far the decoding got), else the
// result is just false. Constants are made new; on a failure those made so
// far are released.
class TSeDecoder {
 public:
  TSeDecoder(TSeExec& Exec, const std::string& Code, bool Raise) : X(Exec), C(Code), FRaise(Raise) {}

  bool Decode(std::uint32_t Pos, TSeInstr& In) {
    P = Pos;
    In = TSeInstr();
    In.Pos = Pos;
    bool ok = DecodeBody(In);
    if (!ok) {
      for (TSeOpnd* o : {&In.A, &In.B, &In.C})
        if (o->Kind == okConstant) SeDisposeValue(o->Const);
      In.A.Kind = In.B.Kind = In.C.Kind = okVariable;
      return false;
    }
    In.Next = P;
    return true;
  }

 private:
  bool Fail(TSeException Code) {
    if (FRaise) {
      X.CodePos = P;
      X.RaiseError(Code);
    }
    return false;
  }
  bool U8(std::uint8_t& Out) {
    if (P >= C.size()) return Fail(ErOutOfRange);
    Out = static_cast<std::uint8_t>(C[P++]);
    return true;
  }
  bool Bytes(void* Out, std::uint32_t N) {
    if (C.size() < N || P > C.size() - N) return Fail(ErOutOfRange);
    std::memcpy(Out, C.data() + P, N);
    P += N;
    return true;
  }
  bool U32(std::uint32_t& Out) { return Bytes(&Out, 4); }

  bool Constant(TSeOpnd& O) {
    std::uint32_t typeNo;
    if (!U32(typeNo)) return false;
    TSeTypeRec* t = X.GetTypeNo(typeNo);
    if (!t) return Fail(erInvalidType);
    std::uint32_t size;
    switch (t->BaseType) {
      case btU8: case btS8: case btChar: size = 1; break;
      case btU16: case btS16: case btWideChar: size = 2; break;
      case btU32: case btS32: case btProcPtr: case btSingle: size = 4; break;
      case btDouble: case btS64: size = 8; break;
      case btExtended: size = 10; break;
      case btString: case btPChar: case btWideString: size = 0; break;
      case btSet: size = t->SetBytes; break;
      default: return Fail(erInvalidType);
    }
    TSeValueRec* v = SeCreateValue(X.MemoryManager(), t);
    if (!v) return Fail(erInvalidType);
    bool ok;
    if (t->BaseType == btString || t->BaseType == btPChar || t->BaseType == btWideString) {
      std::uint32_t len;
      ok = U32(len);
      if (ok) {
        const std::uint64_t bytes = t->BaseType == btWideString ? std::uint64_t(len) * 2 : len;
        if (bytes > C.size() - P) {
          ok = Fail(ErOutOfRange);
        } else {
          if (t->BaseType == btWideString) {
            v->WStr.resize(len);
            std::memcpy(v->WStr.data(), C.data() + P, bytes);
          } else {
            v->Str.assign(C.data() + P, len);
          }
          P += static_cast<std::uint32_t>(bytes);
        }
      }
    } else if (t->BaseType == btSet) {
      ok = Bytes(v->SetBytes, size);
    } else {
      ok = Bytes(&v->U8, size);
    }
    if (!ok) {
      SeDisposeValue(v);
      return false;
    }
    O.Kind = okConstant;
    O.Const = v;
    return true;
  }

  bool Operand(TSeOpnd& O) {
    std::uint8_t kind;
    if (!U8(kind)) return false;
    switch (kind) {
      case okVariable:
        O.Kind = kind;
        return U32(O.N);
      case okConstant:
        return Constant(O);
      case okItem:
      case okItemByVar:
        O.Kind = kind;
        return U32(O.N) && U32(O.M);
      default:
        // The compiler never writes another kind; decoding cannot go on.
        return Fail(erInvalidOpcodeParameter);
    }
  }

  bool DecodeBody(TSeInstr& In) {
    if (!U8(In.Op)) return false;
    switch (In.Op) {
      case ocAssign: case ocSetPointer:
        return Operand(In.A) && Operand(In.B);
      case ocCalculate:
        return U8(In.Sub) && Operand(In.A) && Operand(In.B);
      case ocPush: case ocPushRef: case ocCallPtr: case ocNot: case ocNegate: case ocBitNot:
        return Operand(In.A);
      case ocPop: case ocReturn:
        return true;
      case ocCall: case ocJump: case ocJumpIfFlag: case ocPushNew:
        return U32(In.U);
      case ocJumpIfTrue: case ocJumpIfFalse:
        return U32(In.U) && Operand(In.A);
      case ocSetStackType:
        return U32(In.U) && U32(In.U2);
      case ocCompare:
        return U8(In.Sub) && Operand(In.A) && Operand(In.B) && Operand(In.C);
      case ocSetFlag:
        return Operand(In.A) && U8(In.Sub);
      case ocEnterTry:
        return Bytes(In.Extra.Try, sizeof In.Extra.Try);
      case ocEndTry:
        return U8(In.Sub);
      default:
        return true;  // raises erInvalidOpcode when executed
    }
  }

  TSeExec& X;
  const std::string& C;
  bool FRaise;
  std::uint32_t P = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// The executor's hot state during one Run.
struct TSeRunLoop {
  TSeExecStatus EntryStatus;
  TSeVariantMemoryManager* MM;
  TSeTypeRec* Marker = MarkerType();

  // The executor: the loop's state is its room FLoopRoom (see RunLoop).
  __attribute__((always_inline)) TSeExec& Ex() const noexcept;

  // Looked up once: a run entered for every host call pays no call for it.
  static TSeTypeRec* MarkerType() noexcept {
    static TSeTypeRec* const marker = SeReturnAddressType();
    return marker;
  }

  TSeRunLoop(TSeExec& Exec, TSeExecStatus Entry) : EntryStatus(Entry), MM(&Exec.MemoryManager()) {}
  // Gives the kept cells back to the allocator (when the loop ends).
  void ReleaseCells() noexcept {
    while (FCellCount) TSeVariantMemoryManager::Free(FCells[--FCellCount]);
  }

  // --- cells ---------------------------------------------------------------
  // Cells of numbers and return markers popped by the fast forms are kept
  // here for the next push instead of going back to the allocator (which
  // still counts them as live); they go back when the loop ends. Only cells
  // nothing else refers to (RefCount 0) come here, so they need no reset.
  static constexpr std::size_t kCellCache = 32;
  TSeValueRec* FCells[kCellCache];
  std::size_t FCellCount = 0;  // not 32 bits wide: see TSeList

  // A value that owns nothing besides its cell: a number or a marker (as
  // SeDisposeValue sees them), or a class reference (releasing one only
  // clears its handle, and a reused cell is cleared anyway).
  static bool OwnsNothing(const TSeTypeRec* T) noexcept {
    return T && (SeIsPlainType(T) || SeIsClassType(T));
  }
  // A new cell of type T whose data is not cleared, for a caller that
  // writes at once all that a value of type T reads (a copied number's
  // sixteen bytes or string, a return marker's fields); the rest is not read
  // (a change of type clears it).
  __attribute__((always_inline)) TSeValueRec* CopyCell(TSeTypeRec* T) {
    TSeValueRec* v;
    if (FCellCount) {
      v = FCells[--FCellCount];
      assert(v->RefCount == 0);
    } else {
      v = MM->Alloc();
    }
    v->Type = T;
    return v;
  }
  // Cells as CopyCell(T[0]), CopyCell(T[1]) ... make them, the cache
  // looked at once.
  template <std::size_t N>
  __attribute__((always_inline)) void CopyCells(TSeTypeRec* const (&T)[N], TSeValueRec* (&V)[N]) {
    if (FCellCount < N) {
      for (std::size_t k = 0; k < N; ++k) V[k] = CopyCell(T[k]);
      return;
    }
    for (std::size_t k = 0; k < N; ++k) V[k] = FCells[FCellCount - 1 - k];
    FCellCount -= N;
    for (std::size_t k = 0; k < N; ++k) V[k]->Type = T[k];
  }
  // fkPushCalc's copy of S with the constant of calculation C added or
  // taken (C->U, see ChoosePushCalcs), made in cell V of S's type, an
  // Integer or a Cardinal.
  __attribute__((always_inline)) static TSeValueRec* SteppedCopy(TSeValueRec* V, const TSeValueRec* S,
                                                                 const TSeInstr* C) {
    std::memcpy(&V->Ext, &S->Ext, sizeof(long double));
    V->U32 += C->U;
    return V;
  }

  // A new cell of type T with zero data.
  __attribute__((always_inline)) TSeValueRec* NewCell(TSeTypeRec* T) {
    TSeValueRec* v = CopyCell(T);
    std::memset(v->SetBytes, 0, sizeof v->SetBytes);
    return v;
  }
  // A new number, or a pointer without a target: only the first sixteen
  // bytes are read.
  __attribute__((always_inline)) TSeValueRec* NewNumberCell(TSeTypeRec* T) {
    TSeValueRec* v = CopyCell(T);
    std::memset(&v->Ext, 0, sizeof(long double));
    return v;
  }
  // A new value of a type whose new values the fast forms push: a number, a
  // pointer (without a target) or a string (empty), as SeCreateValue makes
  // them.
  __attribute__((always_inline)) TSeValueRec* NewValueCell(TSeTypeRec* T) {
    if (T->BaseType != btString) return NewNumberCell(T);
    TSeValueRec* v = CopyCell(T);
    new (&v->Str) std::string();
    return v;
  }
  // The last type record found to own nothing (records live as long as the
  // run: the executor's own and the marker's).
  const TSeTypeRec* FPlainType = Marker;
  // Releases a value taken off the stack, as SeDisposeValue does.
  __attribute__((always_inline)) void DropCell(TSeValueRec* V) {
    // A value still referred to elsewhere (a reference pushed for a call)
    // only loses one reference.
    if (V->RefCount > 0) {
      --V->RefCount;
      return;
    }
    // Return markers are checked on their own, so that they do not take the
    // place of the number type last seen (a call drops both by turns).
    if (FCellCount < kCellCache &&
        (V->Type == FPlainType || V->Type == Marker || KeepsNothing(V->Type))) {
      FCells[FCellCount++] = V;
      return;
    }
    // A pointer temporary (an item selected by index): its target is
    // released once, as SeDisposeValue does, and the cell is kept.
    if (V->RefCount == 0 && FCellCount < kCellCache && V->Type && V->Type->BaseType == btPointer) {
      TSeValueRec* t = V->Target;
      V->Target = nullptr;
      FCells[FCellCount++] = V;
      // (a target still held by its owner, an element or a variable, only
      // loses the reference)
      if (t && t->RefCount > 0) --t->RefCount;
      else SeDisposeValue(t);
      return;
    }
    // A string temporary: its text goes, the cell is kept.
    if (V->RefCount == 0 && FCellCount < kCellCache && V->Type && V->Type->BaseType == btString) {
      V->Str.~basic_string();
      FCells[FCellCount++] = V;
      return;
    }
    SeDisposeValue(V);
  }
  // DropCell(A) and then DropCell(B) where both are numbers of the type
  // last kept that nothing else holds and the cache has room for both: one
  // change of the cache. False, having done nothing, otherwise.
  __attribute__((always_inline)) bool KeepTwo(TSeValueRec* A, TSeValueRec* B) {
    if (A->RefCount != 0 || B->RefCount != 0 || A->Type != FPlainType || B->Type != FPlainType ||
        FCellCount + 2 > kCellCache)
      return false;
    FCells[FCellCount] = A;
    FCells[FCellCount + 1] = B;
    FCellCount += 2;
    return true;
  }
  bool KeepsNothing(const TSeTypeRec* T) {
    if (!OwnsNothing(T)) return false;
    FPlainType = T;
    return true;
  }
  // Pops and releases the top value when it lies above the marker (or any
  // value without one: kNone + 1 is 0); false where the generic way is
  // needed.
  __attribute__((always_inline)) bool PopAboveBase() {
    if (static_cast<std::uint32_t>(Ex().FStack.Count()) <= Ex().StackBase + 1u) return false;
    PopKnown();
    return true;
  }
  // PopAboveBase where the record's known height says the top value lies
  // above the marker.
  __attribute__((always_inline)) void PopKnown() {
    const auto n = static_cast<std::uint32_t>(Ex().FStack.Count());
    assert(n > Ex().StackBase + 1u);
    TSeValueRec* v = static_cast<TSeValueRec*>(Ex().FStack.Items()[n - 1]);
    Ex().FStack.PopTo(n - 1);
    DropCell(v);
  }
  // fkPop2 where the record's known height says both values lie above the
  // marker; the stack holds N values, its items at Items.
  __attribute__((always_inline)) void PopTwoKnown(void** Items, std::uint32_t N) {
    assert(N == static_cast<std::uint32_t>(Ex().FStack.Count()) && N > Ex().StackBase + 2u);
    TSeValueRec* const top = static_cast<TSeValueRec*>(Items[N - 1]);
    TSeValueRec* const below = static_cast<TSeValueRec*>(Items[N - 2]);
    // One at a time, as the two pops: while the top value goes, the one
    // below is still on the stack.
    Ex().FStack.PopTo(N - 1);
    DropCell(top);
    Ex().FStack.PopTo(N - 2);
    DropCell(below);
  }
  // Pops and releases the stack down to Count values.
  void DropStackTo(std::uint32_t Count) {
    while (static_cast<std::uint32_t>(Ex().FStack.Count()) > Count) {
      TSeValueRec* v = static_cast<TSeValueRec*>(Ex().FStack.Items()[Ex().FStack.Count() - 1]);
      Ex().FStack.Pop();
      DropCell(v);
    }
  }

  void Fail(TSeException Code) { Ex().RaiseError(Code); }

  // --- variables and operands --------------------------------------------
  __attribute__((always_inline)) TSeValueRec* Var(std::uint32_t N) {
    if (N < kSeFirstStackVar) {
      if (N >= static_cast<std::uint32_t>(Ex().FGlobals.Count())) return Fail(erOutOfGlobalVarsRange), nullptr;
      return static_cast<TSeValueRec*>(Ex().FGlobals.Items()[N]);
    }
    const std::uint32_t i = Ex().StackBase + N - kSeLocalBias;
    if (i >= static_cast<std::uint32_t>(Ex().FStack.Count())) return Fail(erOutOfStackRange), nullptr;
    return static_cast<TSeValueRec*>(Ex().FStack.Items()[i]);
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
    const std::uint8_t c = CodeOf(Base);
    if (c != btRecord && c != btArray && c != btStaticArray) return Fail(erInvalidType), nullptr;
    if (!Base->Block.Items || Index >= Base->Block.Count) return Fail(erOutofRecordRange), nullptr;
    return Base->Block.Items[Index];
  }

  // The value an operand denotes, plainly or followed; nullptr after raising.
  __attribute__((always_inline)) TSeValueRec* Resolve(const TSeOpnd& O, bool Followed) {
    switch (O.Kind) {
      case okVariable: {
        TSeValueRec* v = Var(O.N);
        if (!v || !Followed) return v;
        const std::uint8_t c = CodeOf(v);
        return (c == btPointer || c == btVariant) ? Follow(v) : v;
      }
      case okConstant:
        return O.Const;
      default: {
        TSeValueRec* base = Var(O.N);
        if (!base || !(base = Follow(base))) return nullptr;
        std::uint32_t index = O.M;
        if (O.Kind == okItemByVar) {
          TSeValueRec* iv = Var(O.M);
          if (!iv) return nullptr;
          switch (CodeOf(iv)) {
            case btU8: index = iv->U8; break;
            case btS8: index = static_cast<std::uint32_t>(static_cast<std::int32_t>(iv->S8)); break;
            case btU16: index = iv->U16; break;
            case btS16: index = static_cast<std::uint32_t>(static_cast<std::int32_t>(iv->S16)); break;
            case btU32: case btS32: case btProcPtr: index = iv->U32; break;
            default: return Fail(ErTypeMismatch), nullptr;
          }
        }
        TSeValueRec* v = Item(base, index);
        if (!v || !Followed) return v;
        return Follow(v);
      }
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

  void Push(TSeValueRec* V) { Ex().FStack.Push(V); }

  // Pushes a new value of V's type holding a copy of V.
  void PushCopy(TSeValueRec* V) {
    if (V->Type && IsPlainCode(V->Type->BaseType)) {
      TSeValueRec* v = NewCell(V->Type);
      std::memcpy(&v->Ext, &V->Ext, sizeof(long double));  // the number in place, whatever its width
      return Push(v);
    }
    TSeValueRec* v = SeCreateValue(*MM, V->Type);
    if (!v) return Fail(ErTypeMismatch);
    Push(v);
    if (!FastScalarCopy(v, V)) SeAssignValue(&Ex(), v, V);
  }

  // --- calls --------------------------------------------------------------
  void Call(TSeProcRec* Proc, bool ThroughPointer) {
    if (Proc->External) {
      Ex().CallExternal(Proc, ThroughPointer);
      return;
    }
    // A runaway recursion stops here with a clean error instead of taking
    // the machine's memory.
    if (Ex().FCallDepth >= Ex().MaxCallDepth) return Fail(erOutOfStackRange);
    EnterProc(Proc, nullptr, Ex().CodePos);
  }

  // Enters internal procedure Proc: a marker that remembers the caller's
  // position Pos (and Resume, the caller's record to go on at, when known)
  // becomes the new stack base.
  // Returns the new stack base. InRoom: the caller has found the stack's
  // room for the marker (TSeList::HasRoom).
  template <bool InRoom = false>
  __attribute__((always_inline)) std::uint32_t EnterProc(TSeProcRec* Proc, const void* Resume, std::uint32_t Pos) {
    TSeExec& x = Ex();
    const TCaller caller = Caller();
    TSeValueRec* m = CopyCell(Marker);
    std::uint32_t newBase;
    if constexpr (InRoom) {
      newBase = static_cast<std::uint32_t>(x.FStack.Count());
      x.FStack.PushInRoom(m);
    } else {
      newBase = static_cast<std::uint32_t>(x.FStack.Push(m));
    }
    Enter(m, caller, newBase, Proc, Resume, Pos);
    return newBase;
  }
  // The caller's frame, as a return marker keeps it. Read before the marker
  // is written (stores into the marker would otherwise make the executor's
  // fields be read again).
  struct TCaller {
    TSeProcRec* Proc;
    std::uint32_t Base, Depth, Epoch;
  };
  __attribute__((always_inline)) TCaller Caller() const {
    return {Ex().CurrentProc, Ex().StackBase, Ex().FCallDepth, Ex().FCodeEpoch};
  }
  // The rest of EnterProc: marker M (a cell of the marker's type, pushed
  // at NewBase) gets every field, and its frame becomes the current one.
  __attribute__((always_inline)) void Enter(TSeValueRec* M, const TCaller& C, std::uint32_t NewBase,
                                            TSeProcRec* Proc, const void* Resume, std::uint32_t Pos) {
    TSeExec& x = Ex();
    M->Ret.Proc = C.Proc;
    M->Ret.CodePos = Pos;
    M->Ret.StackBase = C.Base;
    M->Ret.Resume = Resume;
    M->Ret.Depth = C.Depth;
    // A marker without a record to go on at never matches the executor's
    // count (see QuickReturn).
    M->Ret.Epoch = Resume ? C.Epoch : ~C.Epoch;
    x.FCallDepth = C.Depth + 1;
    x.StackBase = NewBase;
    x.CurrentProc = Proc;
    x.CodePos = 0;
  }

  // The record after the call that a return marker remembers, when the
  // call was made by the fast form in Code (the caller's code as it is now).
  __attribute__((always_inline)) bool IsResume(const TSeInstr* Resume, const TSePreparedCode* Code) const {
    if (!Code) return false;
    const auto begin = reinterpret_cast<std::uintptr_t>(Code->Instrs.data());
    const auto end = reinterpret_cast<std::uintptr_t>(Code->Instrs.data() + Code->Instrs.size());
    // (nullptr lies before the records: the difference wraps round)
    return reinterpret_cast<std::uintptr_t>(Resume) - begin < end - begin && Resume->Pos == Ex().CodePos;
  }
  // Leaves the frame whose marker M is at the stack base: the frame's values
  // go and the caller's position comes back.
  __attribute__((always_inline)) void LeaveProc(TSeValueRec* M) {
    const std::uint32_t base = Ex().StackBase;
    if (static_cast<std::uint32_t>(Ex().FStack.Count()) > base + 1) DropStackTo(base + 1);
    // The marker is read before the executor is written (those stores
    // would otherwise make its fields be read again).
    TSeExec& x = Ex();
    TSeProcRec* const proc = M->Ret.Proc;
    const std::uint32_t pos = M->Ret.CodePos;
    const std::uint32_t callerBase = M->Ret.StackBase;
    const auto depth = M->Ret.Depth;
    x.FStack.Pop();
    x.CurrentProc = proc;
    x.CodePos = pos;
    x.StackBase = callerBase;
    x.FCallDepth = depth;
    DropCell(M);
  }

  // A return marker made by the fast call (its Ret.Resume is a record of
  // the caller's code as it is now: no decoded code was dropped since the
  // call) that nothing else holds.
  __attribute__((always_inline)) bool IsQuickMarker(const TSeValueRec* M) const {
    return M->Ret.Epoch == Ex().FCodeEpoch && M->RefCount == 0;
  }
  // The return of the fast loop from a frame with only its marker M left
  // (at Base, IsQuickMarker) to the caller's record that the fast call
  // remembered, and the caller's Pops pops right after the call (0, or 2
  // for an fkPop2 at the remembered record): false, having done nothing,
  // when the marker's cell does not go to the cache. The two values the
  // pops take go at once when neither needs more than the cache (the
  // usual: the reference to the result a call's arguments hold, then the
  // argument, a number); else one at a time, as the two pops.
  template <std::uint32_t Pops>
  __attribute__((always_inline)) bool QuickReturn(TSeValueRec* M, std::uint32_t Base) {
    TSeExec& x = Ex();
    assert(static_cast<std::uint32_t>(x.FStack.Count()) == Base + 1 && IsQuickMarker(M));
    TSeValueRec* below = nullptr;
    if constexpr (Pops == 2) {
      void** const items = x.FStack.Items();
      TSeValueRec* const top = static_cast<TSeValueRec*>(items[Base - 1]);
      below = static_cast<TSeValueRec*>(items[Base - 2]);
      if (below->RefCount != 0 || below->Type != FPlainType || top->RefCount == 0 || FCellCount + 2 > kCellCache) {
        if (!QuickReturn<0>(M, Base)) return false;
        PopTwoKnown(x.FStack.Items(), Base);
        return true;
      }
      --top->RefCount;
    } else if (FCellCount >= kCellCache) {
      return false;
    }
    FCells[FCellCount] = M;  // a marker owns nothing
    // The marker is read before the executor is written.
    TSeProcRec* const proc = M->Ret.Proc;
    const std::uint32_t pos = M->Ret.CodePos;
    const std::uint32_t callerBase = M->Ret.StackBase;
    const auto depth = M->Ret.Depth;
    x.FStack.PopTo(Base - Pops);
    x.CurrentProc = proc;
    x.CodePos = pos;
    x.StackBase = callerBase;
    x.FCallDepth = depth;
    if constexpr (Pops == 2) FCells[FCellCount + 1] = below;
    FCellCount += Pops == 2 ? 2 : 1;
    return true;
  }

  void Return(std::uint32_t Pos) {
    // Frames of the returning call (and of deeper calls left behind): run
    // each pending finally part before returning; frames without one go.
    while (Ex().FTryFrames.size() > Ex().FTryFrameBoundary) {
      TSeTryFrame& f = Ex().FTryFrames.back();
      if (f.Base != Ex().StackBase && static_cast<std::int32_t>(f.Base) < static_cast<std::int32_t>(Ex().StackBase)) break;
      if (f.InExcept) {
        // Leaving an except part: its error is handled.
        f.InExcept = false;
        Ex().HandleError(-1, -1, nullptr, std::string(), ErNoError);
      }
      f.HasError = false;  // the return replaces an error the frame carried
      Ex().ReleaseStackTo(f.StackCount);
      Ex().StackBase = f.Base;
      Ex().CurrentProc = f.Proc;
      Ex().FCallDepth = f.CallDepth;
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
        Ex().CodePos = static_cast<std::uint32_t>(part);
        return;
      }
      Ex().FTryFrames.pop_back();
    }
    TSeValueRec* m = Ex().StackBase < static_cast<std::uint32_t>(Ex().FStack.Count())
                         ? static_cast<TSeValueRec*>(Ex().FStack.Items()[Ex().StackBase])
                         : nullptr;
    if (!m || m->Type != Marker) {
      Ex().Status = EntryStatus;
      return;
    }
    LeaveProc(m);
    if (!Ex().CurrentProc) Ex().Status = EntryStatus;
  }

  // Leaves the innermost frame: re-raises the error it carries, else goes on
  // at its pending return or after the statement.
  void LeaveFrame() {
    TSeTryFrame& f = Ex().FTryFrames.back();
    const std::int32_t next = f.PendingReturn != -1 ? f.PendingReturn : f.End;
    if (f.HasError) {
      TSeErrorState e = std::move(f.Error);
      Ex().FTryFrames.pop_back();
      Ex().HandleError(e.ProcNo, e.Pos, std::move(e.ExceptionObject), e.Param, e.Code);
      return;
    }
    Ex().FTryFrames.pop_back();
    Ex().CodePos = static_cast<std::uint32_t>(next);
  }

  void EnterTry(const TSeInstr& In) {
    TSeTryFrame f;
    f.Proc = Ex().CurrentProc;
    f.Base = Ex().StackBase;
    f.StackCount = static_cast<std::uint32_t>(Ex().FStack.Count());
    f.CallDepth = Ex().FCallDepth;
    std::int32_t* parts[4] = {&f.Finally, &f.Except, &f.Finally2, &f.End};
    const std::uint32_t len = static_cast<std::uint32_t>(Ex().CurrentProc->Code.size());
    for (int i = 0; i < 4; ++i) {
      if (In.Extra.Try[i] == kNone) continue;
      const std::uint32_t p = Ex().CodePos + In.Extra.Try[i];
      if (p >= len) return Fail(ErOutOfRange);
      *parts[i] = static_cast<std::int32_t>(p);
    }
    Ex().FTryFrames.push_back(std::move(f));
  }

  void EndTryPart(std::uint8_t Part) {
    if (Ex().FTryFrames.size() <= Ex().FTryFrameBoundary) return Fail(ErOutOfRange);
    TSeTryFrame& f = Ex().FTryFrames.back();
    switch (Part) {
      case 0:  // end of the protected block
        if (f.Finally != -1) {
          Ex().CodePos = static_cast<std::uint32_t>(f.Finally);
          f.Finally = -1;
        } else if (f.Finally2 != -1) {
          // The second finally part is entered once, also when it fails.
          Ex().CodePos = static_cast<std::uint32_t>(f.Finally2);
          f.Finally2 = -1;
          f.Except = -1;
        } else {
          LeaveFrame();
        }
        return;
      case 1:  // end of the finally part
        if (f.HasError && f.Except != -1) {
          Ex().CodePos = static_cast<std::uint32_t>(f.Except);
          f.Except = -1;
          f.HasError = false;
          f.InExcept = true;
        } else if (f.Finally2 != -1) {
          Ex().CodePos = static_cast<std::uint32_t>(f.Finally2);
          f.Finally2 = -1;
        } else {
          LeaveFrame();
        }
        return;
      case 2:  // end of the except part: the error is handled
        Ex().HandleError(-1, -1, nullptr, std::string(), ErNoError);
        f.InExcept = false;
        f.HasError = false;
        if (f.Finally2 != -1) {
          Ex().CodePos = static_cast<std::uint32_t>(f.Finally2);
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

  // --- one decoded instruction (CodePos is already past it) ---------------
  __attribute__((always_inline)) void Execute(const TSeInstr& In) {
    switch (In.Op) {
      case ocAssign: {
        TSeValueRec* d = Resolve(In.A, false);
        if (!d) return;
        TSeValueRec* s = Resolve(In.B, false);
        if (!s) return;
        if (In.A.Kind == okConstant) return Fail(erInvalidOpcodeParameter);
        if (CodeOf(d) == btPointer && !(d = d->Target)) return Fail(erNullPointerException);
        if (CodeOf(s) == btPointer && !(s = s->Target)) return Fail(erNullPointerException);
        if (!FastScalarCopy(d, s)) SeAssignValue(&Ex(), d, s);
        return;
      }
      case ocCalculate: {
        TSeValueRec* d = Resolve(In.A, true);
        if (!d) return;
        TSeValueRec* s = Resolve(In.B, true);
        if (!s) return;
        if (In.A.Kind == okConstant) return Fail(erInvalidOpcodeParameter);
        if (!FastCalculate(d, s, In.Sub)) SeCalculate(&Ex(), d, s, In.Sub);
        return;
      }
      case ocPush: {
        TSeValueRec* v = Resolve(In.A, true);
        if (!v) return;
        return PushCopy(v);
      }
      case ocPushRef: {
        if (In.A.Kind == okConstant) return Fail(erInvalidOpcodeParameter);
        TSeValueRec* v = Resolve(In.A, false);
        if (!v) return;
        if (CodeOf(v) == btPointer && !(v = v->Target)) return Fail(erNullPointerException);
        ++v->RefCount;
        return Push(v);
      }
      case ocPop: {
        const int n = Ex().FStack.Count();
        // A called procedure never removes its return marker or its
        // caller's values (native code may still hold them).
        if (n == 0 || (Ex().StackBase != kNone && static_cast<std::uint32_t>(n - 1) <= Ex().StackBase))
          return Fail(erOutOfStackRange);
        TSeValueRec* v = static_cast<TSeValueRec*>(Ex().FStack.Items()[n - 1]);
        Ex().FStack.Pop();
        SeDisposeValue(v);
        return;
      }
      case ocCall: {
        TSeProcRec* p = Ex().GetProcNo(In.U);
        if (!p) return Fail(erOutOfProcRange);
        return Call(p, false);
      }
      case ocJump:
        Ex().CodePos += In.U;
        return;
      case ocJumpIfTrue:
      case ocJumpIfFalse: {
        if (In.A.Kind == okConstant) return Fail(erInvalidOpcodeParameter);
        TSeValueRec* v = Resolve(In.A, true);
        if (!v) return;
        const int t = Truth(v);
        if (t < 0) return;
        if ((t != 0) == (In.Op == ocJumpIfTrue)) Ex().CodePos += In.U;
        return;
      }
      case ocReturn:
        return Return(In.Pos);
      case ocSetStackType: {
        TSeTypeRec* t = In.Type ? In.Type : Ex().GetTypeNo(In.U);
        if (!t) return Fail(erInvalidType);
        const std::uint32_t i = Ex().StackBase + In.U2;
        if (i >= static_cast<std::uint32_t>(Ex().FStack.Count()) || (Ex().StackBase != kNone && i < Ex().StackBase))
          return Fail(erOutOfStackRange);
        TSeValueRec* old = static_cast<TSeValueRec*>(Ex().FStack.Items()[i]);
        if (old && old->Type == Marker) return Fail(erInvalidType);
        TSeValueRec* v = SeCreateValue(*MM, t);
        if (!v) return Fail(erInvalidType);
        Ex().FStack.Items()[i] = v;
        SeDisposeValue(old);
        return;
      }
      case ocPushNew: {
        TSeTypeRec* t = In.Type ? In.Type : Ex().GetTypeNo(In.U);
        TSeValueRec* v;
        if (t && IsPlainCode(t->BaseType)) {
          v = MM->Alloc();
          v->Type = t;
        } else {
          v = SeCreateValue(*MM, t);
          if (!v) return Fail(erInvalidType);
        }
        return Push(v);
      }
      case ocCompare:
        return Compare(In);
      case ocCallPtr: {
        TSeValueRec* v = Resolve(In.A, true);
        if (!v) return;
        const std::uint8_t c = CodeOf(v);
        if (c != btU32 && c != btS32 && c != btProcPtr) return Fail(ErTypeMismatch);
        TSeProcRec* p = Ex().GetProcNo(v->U32);
        if (!p || v->U32 == Ex().MainProc) return Fail(erOutOfProcRange);
        return Call(p, true);
      }
      case ocSetPointer: {
        TSeValueRec* d = Resolve(In.A, false);
        if (!d) return;
        TSeValueRec* s = Resolve(In.B, false);
        if (!s) return;
        if (In.A.Kind == okConstant || In.B.Kind == okConstant || CodeOf(d) != btPointer)
          return Fail(erInvalidOpcodeParameter);
        // Check the source before touching the destination.
        if (CodeOf(s) == btPointer && !(s = s->Target)) return Fail(erNullPointerException);
        SeSetPointer(d, s);
        return;
      }
      case ocNot:
      case ocNegate:
      case ocBitNot: {
        TSeValueRec* v = Resolve(In.A, true);
        if (!v) return;
        if (In.A.Kind == okConstant) return Fail(erInvalidOpcodeParameter);
        if (In.Op == ocNot) SeNotValue(&Ex(), v);
        else if (In.Op == ocNegate) SeNegateValue(&Ex(), v);
        else SeBitNotValue(&Ex(), v);
        return;
      }
      case ocSetFlag: {
        TSeValueRec* v = Resolve(In.A, true);
        if (!v) return;
        if (In.A.Kind == okConstant) return Fail(erInvalidOpcodeParameter);
        const int t = Truth(v);
        if (t < 0) return;
        Ex().Flag = (t != 0) != (In.Sub != 0);
        return;
      }
      case ocJumpIfFlag:
        if (Ex().Flag) Ex().CodePos += In.U;
        return;
      case ocEnterTry:
        return EnterTry(In);
      case ocEndTry:
        return EndTryPart(In.Sub);
      default:
        return Fail(erInvalidOpcode);
    }
  }

  void Compare(const TSeInstr& In) {
    TSeValueRec* res = Resolve(In.A, false);
    if (!res) return;
    TSeValueRec* l = Resolve(In.B, false);
    if (!l) return;
    TSeValueRec* r = Resolve(In.C, false);
    if (!r) return;
    if (In.A.Kind == okConstant) return Fail(erInvalidOpcodeParameter);
    if ((CodeOf(res) == btPointer && !(res = res->Target)) || (CodeOf(l) == btPointer && !(l = l->Target)) ||
        (CodeOf(r) == btPointer && !(r = r->Target)))
      return Fail(erNullPointerException);
    if (CodeOf(l) == btVariant) l = l->Inner;
    if (CodeOf(r) == btVariant) r = r->Inner;
    if (!FastCompare(In.Sub, res, l, r)) SeCompareValues(&Ex(), l, r, In.Sub, res);
  }

  // A position that is not the start of a decoded instruction: decode it now
  // (raising decoding errors), run it and release its constants.
  void SlowStep() {
    TSeDecoder dec(Ex(), Ex().CurrentProc->Code, true);
    TSeInstr in;
    if (!dec.Decode(Ex().CodePos, in)) return;
    Ex().CodePos = in.Next;
    Execute(in);
    for (TSeOpnd* o : {&in.A, &in.B, &in.C})
      if (o->Kind == okConstant) SeDisposeValue(o->Const);
  }

  // --- scalar fast paths (same results as the generic routines) -----------
  static bool FastCalculate(TSeValueRec* D, TSeValueRec* S, std::uint8_t Oper) noexcept {
    if (D->Type != S->Type) return false;
    const std::uint8_t c = D->Type->BaseType;
    if (c != btS32 && c != btU32) return false;
    const std::uint32_t a = D->U32, b = S->U32;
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

  template <class T>
  static bool Ordered(std::uint8_t Oper, T A, T B, bool& R) noexcept {
    switch (Oper) {
      case cmGreaterEqual: R = A >= B; return true;
      case cmLessEqual: R = A <= B; return true;
      case cmGreater: R = A > B; return true;
      case cmLess: R = A < B; return true;
      case cmNotEqual: R = A != B; return true;
      case cmEqual: R = A == B; return true;
      default: return false;
    }
  }

  // Oper (one of the orderings, equal or not equal) between two texts, byte
  // by byte as the generic comparison does.
  static bool CompareTexts(const std::string& A, const std::string& B, std::uint8_t Oper) noexcept {
    const int t = A.compare(B);
    switch (Oper) {
      case cmGreaterEqual: return t >= 0;
      case cmLessEqual: return t <= 0;
      case cmGreater: return t > 0;
      case cmLess: return t < 0;
      case cmNotEqual: return t != 0;
      default: return t == 0;
    }
  }

  // Two values of one type record: Integer and Cardinal numbers, and bytes
  // and characters, which compare by their codes (as one-character texts
  // compare byte by byte).
  static bool FastCompare(std::uint8_t Oper, TSeValueRec* Res, TSeValueRec* L, TSeValueRec* R) noexcept {
    if (!L || !R || L->Type != R->Type || !L->Type || !Res->Type || Res->Type->BaseType != btU8) return false;
    bool r;
    switch (L->Type->BaseType) {
      case btS32:
        if (!Ordered(Oper, L->S32, R->S32, r)) return false;
        break;
      case btU32:
        if (!Ordered(Oper, L->U32, R->U32, r)) return false;
        break;
      case btU8:
      case btChar:
        if (!Ordered(Oper, L->U8, R->U8, r)) return false;
        break;
      case btU16:
      case btWideChar:
        if (!Ordered(Oper, L->U16, R->U16, r)) return false;
        break;
      default:
        return false;
    }
    Res->U8 = r ? 1 : 0;
    return true;
  }

  // --- the fast loop ----------------------------------------------------------
  // A variable without raising: nullptr when out of range.
  __attribute__((always_inline)) TSeValueRec* QuickVar(std::uint32_t N) const {
    if (N < kSeFirstStackVar) return QuickGlobal(N);
    return QuickLocal(N - kSeLocalBias);
  }
  __attribute__((always_inline)) TSeValueRec* QuickGlobal(std::uint32_t N) const {
    return N < GCount ? static_cast<TSeValueRec*>(GItems[N]) : nullptr;
  }
  // The global list as the fast forms see it: taken when the fast loop
  // starts and after every instruction run the generic way (only those can
  // change the list). Kept in types that stores of script numbers cannot
  // alias, so it stays in registers.
  void** GItems = nullptr;
  std::size_t GCount = 0;
  void SyncGlobals() {
    GItems = Ex().FGlobals.Items();
    GCount = static_cast<std::size_t>(Ex().FGlobals.Count());
  }
  // QuickLocal for a place the record's known height holds: the forms
  // chosen for local operands run only where FrameFits held on the way in
  // (every way into the forms that does not come from a form checks it).
  __attribute__((always_inline)) TSeValueRec* KnownLocal(std::uint32_t Offset) const {
    const auto i = static_cast<std::uint32_t>(Ex().StackBase + Offset);  // 32-bit arithmetic, as Var
    assert(i < static_cast<std::uint32_t>(Ex().FStack.Count()));
    return static_cast<TSeValueRec*>(Ex().FStack.Items()[i]);
  }
  // True when the stack is as record R's known height says (or R has none)
  // and the frame lies deep enough for the parameters Code reads.
  // A record the procedure's start does not reach always runs the generic
  // way (its forms could lead into records whose heights it does not keep).
  __attribute__((always_inline)) bool FrameFits(const TSeInstr* R, const TSePreparedCode* Code) const {
    if (R->Height >= kUnreached) return R->Height == kNoHeight;
    if (static_cast<std::uint32_t>(Ex().FStack.Count()) != static_cast<std::uint32_t>(Ex().StackBase + 1u + R->Height))
      return false;
    return Code->ParamDepth == 0 || (Ex().StackBase != kNone && Ex().StackBase >= Code->ParamDepth);
  }
  __attribute__((always_inline)) TSeValueRec* QuickLocal(std::uint32_t Offset) const {
    const auto i = static_cast<std::uint32_t>(Ex().StackBase + Offset);  // 32-bit arithmetic, as Var
    return i < static_cast<std::uint32_t>(Ex().FStack.Count()) ? static_cast<TSeValueRec*>(Ex().FStack.Items()[i]) : nullptr;
  }

  // An operand without raising; nullptr where the generic way is needed
  // (an error, a Variant, a missing item). A Pointer base of an item is
  // followed as Resolve does; the value itself is returned as it is (the
  // fast forms accept only plain numbers, which nothing follows).
  __attribute__((always_inline)) TSeValueRec* QuickOpnd(const TSeOpnd& O) const {
    if (O.Mode == omLocal) return QuickLocal(O.N - kSeLocalBias);
    if (O.Mode == omDirect) return O.Const;
    return QuickItem(O);
  }

  // QuickOpnd for an operand whose mode is known when the code is
  // prepared (omAny: read when run).
  template <std::uint8_t M>
  __attribute__((always_inline)) TSeValueRec* Opnd(const TSeOpnd& O) const {
    if constexpr (M == omLocal) return KnownLocal(O.N - kSeLocalBias);
    else if constexpr (M == omDirect) return O.Const;
    else return QuickOpnd(O);
  }

  __attribute__((always_inline)) TSeValueRec* QuickItem(const TSeOpnd& O) const {
    // A global record or array: only the index is left to check.
    if (O.Shape & isRowKnown) {
      std::uint32_t index;
      return QuickIndex(O, index) ? ItemAt(O.Const, index) : nullptr;
    }
    return QuickItemOfVar(O);
  }
  // QuickItem of a local variable, or of a global whose type is not known
  // when prepared. Kept out of line: inlined into every form, it would take
  // registers from the forms for plain operands.
  __attribute__((noinline)) TSeValueRec* QuickItemOfVar(const TSeOpnd& O) const {
    // A global base is the cell taken when the code was decoded.
    TSeValueRec* base = O.N < kSeFirstStackVar ? O.Const : QuickLocal(O.N - kSeLocalBias);
    if (!base || !base->Type) return nullptr;
    std::uint8_t c = base->Type->BaseType;
    if (c == btPointer) {
      base = base->Target;
      if (!base || !base->Type) return nullptr;
      c = base->Type->BaseType;
    }
    return QuickItemOf(base, c, O);
  }
  // Item O.M (or the one the variable O.M selects) of Base, whose base type
  // is C; nullptr where the generic way is needed.
  __attribute__((always_inline)) TSeValueRec* QuickItemOf(TSeValueRec* base, std::uint8_t c, const TSeOpnd& O) const {
    if (c != btArray && c != btStaticArray && c != btRecord) return nullptr;
    std::uint32_t index;
    return QuickIndex(O, index) ? ItemAt(base, index) : nullptr;
  }
  // The index of item operand O: its constant, or the Integer or Cardinal
  // its index variable holds; false where the generic way is needed.
  __attribute__((always_inline)) bool QuickIndex(const TSeOpnd& O, std::uint32_t& Index) const {
    if (O.Kind != okItemByVar) {
      Index = O.M;
      return true;
    }
    if (O.Shape & isIndexKnown) {  // a global Integer or Cardinal
      const TSeValueRec* iv = QuickGlobal(O.M);
      if (!iv) return false;
      Index = iv->U32;
      return true;
    }
    const TSeValueRec* iv = QuickVar(O.M);
    if (!iv || !iv->Type || (iv->Type->BaseType != btS32 && iv->Type->BaseType != btU32)) return false;
    Index = iv->U32;
    return true;
  }
  // Item Index of a record or array (the one bound check), nullptr past
  // its end.
  __attribute__((always_inline)) static TSeValueRec* ItemAt(TSeValueRec* Row, std::uint32_t Index) {
    return Row->Block.Items && Index < Row->Block.Count ? Row->Block.Items[Index] : nullptr;
  }

  // Operand O of the instruction after "set pointer lP to Row": an item of
  // lP (P the pointer's variable number) is taken from Row itself.
  __attribute__((always_inline)) TSeValueRec* ThroughRow(TSeValueRec* Row, const TSeOpnd& O, std::uint32_t P) const {
    return O.Mode == omItem && O.N == P ? QuickItemOf(Row, Row->Type->BaseType, O) : QuickOpnd(O);
  }

  // A Pointer stands for its target (nullptr without one, and for nullptr);
  // anything else for itself.
  __attribute__((always_inline)) static TSeValueRec* Deref(TSeValueRec* V) noexcept {
    return V && V->Type && V->Type->BaseType == btPointer ? V->Target : V;
  }

  // fkItemStatement: the steps of S on the item its row operand selects now;
  // false, having written nothing, where the records must run one by one
  // (no such item, an item that is no record or array, a field past its
  // end, a field or local of another type, a Double result that is not
  // finite). Out of line, so that the loop's other forms keep their
  // registers.
  __attribute__((noinline)) bool RunItemStatement(const TSeItemStatement& S) const {
    TSeValueRec* const row = Deref(QuickOpnd(S.Row));
    if (!row || !row->Type) return false;
    const std::uint8_t c = row->Type->BaseType;
    if (c != btArray && c != btStaticArray && c != btRecord) return false;
    if (S.Type->BaseType == btDouble) return RunDoubleItemStatement(S, row);
    std::uint32_t temps[TSeItemStatement::kMaxPlaces] = {};
    std::uint32_t* places[4 * TSeItemStatement::kMaxPlaces];
    std::uint32_t n = 0;
    for (std::uint32_t k = 0; k < S.FieldCount; ++k) {
      TSeValueRec* v = ItemAt(row, S.Fields[k]);
      if (!v || v->Type != S.Type) return false;
      places[n++] = &v->U32;
    }
    for (std::uint32_t k = 0; k < S.TempCount; ++k) places[n++] = &temps[k];
    for (std::uint32_t k = 0; k < S.CellCount; ++k) places[n++] = &S.Cells[k]->U32;
    // (Locals are only read: no step writes them.)
    for (std::uint32_t k = 0; k < S.LocalCount; ++k) {
      TSeValueRec* v = QuickLocal(S.Locals[k]);
      if (!v || v->Type != S.Type) return false;
      places[n++] = &v->U32;
    }
    for (std::uint32_t k = 0; k < S.StepCount; ++k) {
      const TSeItemStep& step = S.Steps[k];
      if (step.Op == ocAssign) *places[step.D] = *places[step.S];
      else CalcInts(*places[step.D], *places[step.S], step.Sub);
    }
    return true;
  }
  // RunItemStatement on Doubles: the steps run on copies of the places,
  // and the places the steps wrote are written back only when every
  // calculation gave a finite result (one that does not is left to the
  // generic way, which raises where it must).
  bool RunDoubleItemStatement(const TSeItemStatement& S, TSeValueRec* Row) const {
    constexpr std::uint32_t kPlaces = 4 * TSeItemStatement::kMaxPlaces;
    TSeValueRec* cells[kPlaces];  // the value of each place other than a new Double
    double values[kPlaces];
    std::uint32_t n = 0;
    auto take = [&](TSeValueRec* V) {
      if (!V || V->Type != S.Type) return false;
      cells[n] = V;
      values[n++] = V->Double;
      return true;
    };
    for (std::uint32_t k = 0; k < S.FieldCount; ++k)
      if (!take(ItemAt(Row, S.Fields[k]))) return false;
    for (std::uint32_t k = 0; k < S.TempCount; ++k) values[n++] = 0.0;
    for (std::uint32_t k = 0; k < S.CellCount; ++k)
      if (!take(S.Cells[k])) return false;
    for (std::uint32_t k = 0; k < S.LocalCount; ++k)
      if (!take(QuickLocal(S.Locals[k]))) return false;
    for (std::uint32_t k = 0; k < S.StepCount; ++k) {
      const TSeItemStep& step = S.Steps[k];
      if (step.Op == ocAssign) values[step.D] = values[step.S];
      else if (!DoubleOp(values[step.D], values[step.S], step.Sub, values[step.D])) return false;
    }
    for (std::uint32_t k = 0; k < S.WriteCount; ++k) cells[S.Writes[k]]->Double = values[S.Writes[k]];
    return true;
  }

  // fkItemCalc at In: the variable the sequence calculates on, from the
  // items the two pointers would select now; false, having written
  // nothing, where the records must run one by one. The places are checked
  // when prepared; every value must be an integer of the new integer's type
  // record. Out of line, so that the loop's other forms keep their
  // registers.
  __attribute__((noinline)) bool RunItemCalc(const TSeInstr* In) const {
    TSeValueRec* row = Deref(QuickOpnd(In[2].B));
    if (!row || !row->Type) return false;
    const TSeValueRec* const first = ThroughRow(row, In[3].B, In[2].A.N);
    if (!first || first->Type != In->Type) return false;
    row = Deref(QuickOpnd(In[6].B));
    if (!row || !row->Type) return false;
    const TSeValueRec* const second = ThroughRow(row, In[7].B, In[6].A.N);
    TSeValueRec* const v = QuickOpnd(In[9].A);
    if (!second || second->Type != In->Type || !v || v->Type != In->Type) return false;
    std::uint32_t product = first->U32;
    CalcInts(product, second->U32, In[7].Sub);
    CalcInts(v->U32, product, In[9].Sub);
    return true;
  }

  static bool IsText(const TSeValueRec* V) noexcept { return V->Type && V->Type->BaseType == btString; }

  static bool IsIntType(const TSeTypeRec* T) noexcept {
    return T && (T->BaseType == btS32 || T->BaseType == btU32);
  }
  // The types the comparison forms take: Integer and Cardinal numbers, and
  // bytes and characters, which compare by their codes (as FastCompare).
  static bool IsOrdinalType(const TSeTypeRec* T) noexcept {
    return T && (T->BaseType == btS32 || T->BaseType == btU32 || T->BaseType == btU8 || T->BaseType == btChar);
  }

  // The operands the cold checks hand back (D nullptr: the generic way is
  // needed). Returned by value, so that the hot forms keep their operands in
  // registers instead of passing their addresses.
  struct TQuickPair {
    TSeValueRec* D;
    TSeValueRec* S;
  };
  struct TQuickTriple {
    TSeValueRec* Res;
    TSeValueRec* L;
    TSeValueRec* R;
  };

  // The two operands of a calculation when both are Integer or Cardinal
  // values of one type record; false otherwise. (Written as two returns:
  // as one "||" GCC laid out the loop's forms otherwise, and a run of
  // record statements took about 1 % more instructions.)
  template <std::uint8_t MA = omAny, std::uint8_t MB = omAny>
  __attribute__((always_inline)) bool QuickIntPair(const TSeInstr& In, TSeValueRec*& D, TSeValueRec*& S) const {
    if (SeenIntPair<MA, MB>(In, D, S)) return true;
    return CheckInts(In, D, S);
  }
  // QuickIntPair when B is a constant number (checked when prepared): the
  // remembered type record was taken from a pair of equal types, and a
  // constant keeps its type, so only D's type needs checking.
  template <std::uint8_t MA = omAny>
  __attribute__((always_inline)) bool QuickIntConst(const TSeInstr& In, TSeValueRec*& D, TSeValueRec*& S) const {
    D = Opnd<MA>(In.A);
    S = In.B.Const;
    if (D && D->Type == In.Extra.Seen.Int) return true;
    return CheckInts(In, D, S);
  }
  // The first half of QuickIntPair: the operands, and true when both are of
  // the type record seen before. Otherwise the form tries Doubles
  // (CalcDouble) and then the cold check (CheckInts).
  template <std::uint8_t MA = omAny, std::uint8_t MB = omAny>
  __attribute__((always_inline)) bool SeenIntPair(const TSeInstr& In, TSeValueRec*& D, TSeValueRec*& S) const {
    D = Opnd<MA>(In.A);
    S = Opnd<MB>(In.B);
    return D && S && D->Type == In.Extra.Seen.Int && S->Type == In.Extra.Seen.Int;
  }
  __attribute__((always_inline)) bool CheckInts(const TSeInstr& In, TSeValueRec*& D, TSeValueRec*& S) const {
    const TQuickPair p = CheckIntPair(In, D, S);
    D = p.D;
    S = p.S;
    return D != nullptr;
  }
  // QuickIntPair when the types are not the ones seen before: checks them
  // and remembers the first integer type record seen.
  __attribute__((noinline, cold)) TQuickPair CheckIntPair(const TSeInstr& In, TSeValueRec* D, TSeValueRec* S) const {
    if (D && S && D->Type == S->Type && IsIntType(D->Type)) {
      Remember(In.Extra.Seen.Int, D->Type);
      return {D, S};
    }
    return DerefIntPair(D, S);
  }
  // Caches only the executor's own type records, which live as long as the
  // prepared code; a record of another owner could be freed and its address
  // reused for another type.
  void Remember(const TSeTypeRec*& Cache, const TSeTypeRec* T) const {
    if (Cache != &kNoTypeSeen) return;
    for (const TSeTypeRec* own : Ex().FTypes)
      if (own == T) {
        Cache = T;
        return;
      }
  }
  // Through Pointers (var parameters), which calculations follow; kept out
  // of the hot forms.
  __attribute__((noinline, cold)) static TQuickPair DerefIntPair(TSeValueRec* D, TSeValueRec* S) {
    D = Deref(D);
    S = Deref(S);
    if (D && S && D->Type == S->Type && IsIntType(D->Type)) return {D, S};
    return {nullptr, nullptr};
  }
  __attribute__((noinline, cold)) static bool DerefCopy(TSeValueRec* D, TSeValueRec* S) {
    D = Deref(D);
    S = Deref(S);
    return D && S && SameCodeCopy(D, S);
  }
  __attribute__((noinline, cold)) static TQuickTriple DerefCompareOperands(TSeValueRec* Res, TSeValueRec* L,
                                                                           TSeValueRec* R) {
    Res = Deref(Res);
    L = Deref(L);
    R = Deref(R);
    if (Res && L && R && Res->Type && Res->Type->BaseType == btU8 && L->Type == R->Type && IsOrdinalType(L->Type))
      return {Res, L, R};
    return {nullptr, nullptr, nullptr};
  }

  __attribute__((noinline, cold)) TQuickTriple CheckCompareOperands(const TSeInstr& In, TSeValueRec* Res,
                                                                    TSeValueRec* L, TSeValueRec* R) const {
    if (Res && L && R && Res->Type && Res->Type->BaseType == btU8 && L->Type == R->Type && IsOrdinalType(L->Type)) {
      Remember(In.Extra.Seen.Bool, Res->Type);
      Remember(In.Extra.Seen.Int, L->Type);
      return {Res, L, R};
    }
    return DerefCompareOperands(Res, L, R);
  }

  // fkCompareInt: the result (0 or 1), -1 when the generic way is needed.
  template <std::uint8_t MA = omAny, std::uint8_t MB = omAny, std::uint8_t MC = omAny>
  __attribute__((always_inline)) int QuickCompare(const TSeInstr& In) const {
    TSeValueRec* res = Opnd<MA>(In.A);
    TSeValueRec* l = Opnd<MB>(In.B);
    TSeValueRec* r = Opnd<MC>(In.C);
    if (!res || !l || !r || res->Type != In.Extra.Seen.Bool || l->Type != In.Extra.Seen.Int || r->Type != In.Extra.Seen.Int) {
      const TQuickTriple t = CheckCompareOperands(In, res, l, r);
      if (!t.Res) return -1;
      res = t.Res;
      l = t.L;
      r = t.R;
    }
    const bool t = CompareInts(l, r, In.Holds);
    res->U8 = t ? 1 : 0;
    return t ? 1 : 0;
  }
  // D op= S for the calculations that cannot fail on Integer or Cardinal
  // values (as the fast forms of each do them); false for the others.
  __attribute__((always_inline)) static bool CalcInts(std::uint32_t& D, std::uint32_t S, std::uint8_t Sub) {
    switch (Sub) {
      case coAdd: D += S; return true;
      case coSub: D -= S; return true;
      case coMul: D *= S; return true;
      case coAnd: D &= S; return true;
      case coOr: D |= S; return true;
      case coXor: D ^= S; return true;
      default: return false;
    }
  }
  // D op= S (a sum, difference, product or quotient) on a Double D as the
  // generic way calculates it: in extended precision, rounded to Double. A
  // result beyond the largest Double (which takes in every one that would
  // not be finite: a division by zero, an overflow, an infinity or a NaN on
  // the way) is left to the generic way, which works it out again and
  // raises where it must. False, having written nothing, for that and for
  // anything else.
  static bool CalcDouble(TSeValueRec* D, const TSeValueRec* S, std::uint8_t Sub) noexcept {
    long double b;
    double r;
    if (!D || !D->Type || D->Type->BaseType != btDouble || !RealValue(S, b) || !DoubleOp(D->Double, b, Sub, r))
      return false;
    D->Double = r;
    return true;
  }
  // The number of a source a Double calculation or a comparison of reals
  // takes here: a Double, an Extended or an Integer (which an Extended holds
  // exactly, as the generic way reads it); false for anything else.
  static bool RealValue(const TSeValueRec* S, long double& R) noexcept {
    if (!S || !S->Type) return false;
    switch (S->Type->BaseType) {
      case btDouble: R = S->Double; return true;
      case btExtended: R = S->Ext; return true;
      case btS32: R = S->S32; return true;
      default: return false;
    }
  }
  // A op B as CalcDouble makes it; false for a result beyond the largest
  // Double and for another operator.
  static constexpr long double kLargestDouble = std::numeric_limits<double>::max();
  static bool DoubleOp(long double A, long double B, std::uint8_t Sub, double& R) noexcept {
    long double r;
    switch (Sub) {
      case coAdd: r = A + B; break;
      case coSub: r = A - B; break;
      case coMul: r = A * B; break;
      case coDiv: r = A / B; break;
      default: return false;
    }
    if (!(std::fabs(r) <= kLargestDouble)) return false;
    R = static_cast<double>(r);
    return true;
  }
  // D := S for a Double or Extended D and a source CalcDouble takes, the
  // number converted as the generic way converts it (a Double result too
  // large for a Double becomes an infinity there as here); false for
  // anything else.
  static bool AssignReal(TSeValueRec* D, const TSeValueRec* S) noexcept {
    long double x;
    if (!D || !D->Type || !RealValue(S, x)) return false;
    switch (D->Type->BaseType) {
      case btDouble: D->Double = static_cast<double>(x); return true;
      case btExtended: D->Ext = x; return true;
      default: return false;
    }
  }
  // CalcDouble through Pointers (var parameters) to the operands of In,
  // which calculations follow; kept out of the hot forms.
  __attribute__((noinline, cold)) bool CalcDoubleThrough(const TSeInstr& In, std::uint8_t Sub) const {
    return CalcDouble(Deref(QuickOpnd(In.A)), Deref(QuickOpnd(In.B)), Sub);
  }
  // L (Oper) R for a Double or Extended L and a source CalcDouble takes as
  // R, as the generic way compares them (in extended precision; nothing
  // holds of a NaN but "not equal"): 1 or 0, -1 for anything else.
  static int CompareReals(std::uint8_t Oper, const TSeValueRec* L, const TSeValueRec* R) noexcept {
    long double a, b;
    bool t;
    if (!L || !L->Type || (L->Type->BaseType != btDouble && L->Type->BaseType != btExtended) || !RealValue(L, a) ||
        !RealValue(R, b) || !Ordered(Oper, a, b, t))
      return -1;
    return t ? 1 : 0;
  }
  // The comparison In between reals into a Boolean, where the integer
  // forms' own check failed (kept out of their way): 1 or 0, -1 when the
  // generic way is needed.
  __attribute__((noinline)) int CompareRealsOf(const TSeInstr& In) const {
    TSeValueRec* const res = Deref(QuickOpnd(In.A));
    if (!res || !res->Type || res->Type->BaseType != btU8) return -1;
    const int t = CompareReals(In.Sub, Deref(QuickOpnd(In.B)), Deref(QuickOpnd(In.C)));
    if (t >= 0) res->U8 = static_cast<std::uint8_t>(t);
    return t;
  }
  // Two values of one type the comparison forms take (IsOrdinalType)
  // compared as the mask Holds of a comparison record says (see
  // TSeInstr::Holds).
  __attribute__((always_inline)) static bool CompareInts(const TSeValueRec* l, const TSeValueRec* r,
                                                        std::uint8_t Holds) {
    const std::uint8_t c = l->Type->BaseType;
    if (__builtin_expect(c == btS32, 1)) return CompareAs(l->S32, r->S32, Holds);
    return c == btU32 ? CompareAs(l->U32, r->U32, Holds) : CompareAs(l->U8, r->U8, Holds);
  }
  // Without branching on the operator.
  template <typename T>
  __attribute__((always_inline)) static bool CompareAs(T a, T b, std::uint8_t Holds) {
    const unsigned order = static_cast<unsigned>(a > b) * 2 + static_cast<unsigned>(a == b);
    return (Holds >> order) & 1;
  }

  __attribute__((always_inline)) const TSePreparedCode* DecodedCode(TSeProcRec* P) const {
    return P->Prepared ? P->Prepared.get() : Ex().PreparedCode(P);
  }

  // The decoded instruction at CodePos of the current procedure, nullptr
  // when the position does not start one.
  const TSeInstr* Lookup() const {
    const TSePreparedCode* const Code = Ex().CurrentProc ? DecodedCode(Ex().CurrentProc) : nullptr;
    const std::uint32_t pos = Ex().CodePos;
    const std::int32_t i = (Code && pos < Code->IndexOfPos.size()) ? Code->IndexOfPos[pos] : -1;
    if (i < 0) return nullptr;
    const TSeInstr* r = &Code->Instrs[static_cast<std::uint32_t>(i)];
    // A stack that is not as the record expects: the instruction runs the
    // generic way (and the next is looked up again).
    return FrameFits(r, Code) ? r : nullptr;
  }

  // The loop without an instruction hook: the fast forms run without
  // touching CodePos (nothing can observe it while they run); before any
  // other instruction CodePos is brought up to date and it runs as in Loop.
  // Dispatch is threaded: every form jumps to the next one itself.
  void FastLoop() {
    // One row per fast kind, one label per combination of operand modes
    // (see kCombos); TSeInstr::Dispatch is the index into the rows.
#define NY_ROW1(L) {&&L, &&L, &&L, &&L, &&L, &&L, &&L, &&L, &&L}
#define NY_ROW_A(L) {&&L##_D, &&L##_L, &&L##_D, &&L##_L, &&L##_D, &&L##_L, &&L##_D, &&L##_L, &&L##_g}
#define NY_ROW_AB(L) {&&L##_DD, &&L##_LD, &&L##_DL, &&L##_LL, &&L##_DD, &&L##_LD, &&L##_DL, &&L##_LL, &&L##_g}
#define NY_ROW_ABC(L) \
  {&&L##_DDD, &&L##_LDD, &&L##_DLD, &&L##_LLD, &&L##_DDL, &&L##_LDL, &&L##_DLL, &&L##_LLL, &&L##_g}
#define NY_ROW_BC(L) {&&L##_DD, &&L##_DD, &&L##_LD, &&L##_LD, &&L##_DL, &&L##_DL, &&L##_LL, &&L##_LL, &&L##_g}
    static void* const kForms[fkCount][kCombos] = {
        NY_ROW1(generic), NY_ROW_AB(add), NY_ROW_AB(sub), NY_ROW_AB(mul), NY_ROW_AB(and_), NY_ROW_AB(or_),
        NY_ROW_AB(xor_), NY_ROW1(div), NY_ROW1(mod), NY_ROW1(shl), NY_ROW1(shr), NY_ROW_ABC(compare),
        NY_ROW_ABC(compareJump), NY_ROW_A(jumpIf), NY_ROW1(jump), NY_ROW_AB(assign), NY_ROW_A(pushNew),
        NY_ROW_A(push), NY_ROW_A(pop), NY_ROW_A(setFlag), NY_ROW1(jumpIfFlag), NY_ROW1(call), NY_ROW_A(pushRef),
        NY_ROW1(setPointer), NY_ROW_ABC(compareFlag), NY_ROW_AB(addJump), NY_ROW_A(addConst), NY_ROW_A(subConst),
        NY_ROW_A(andConst), NY_ROW_A(addConstJump), NY_ROW1(ret), NY_ROW_A(pushNewPush), NY_ROW_A(pushRefCall),
        NY_ROW_A(pop2), NY_ROW_BC(condition), NY_ROW1(pointerItem), NY_ROW1(loopBound),
        NY_ROW1(pushNewAssign), NY_ROW1(pushItemOfItem), NY_ROW1(itemCalc), NY_ROW_AB(calcStore), NY_ROW_A(pushCalc), NY_ROW1(pushPointer),
        NY_ROW1(itemCondition), NY_ROW1(strGet), NY_ROW_A(not_), NY_ROW1(itemStatement), NY_ROW1(callScript), NY_ROW_A(pushArgs), NY_ROW1(doubleTemp),
        NY_ROW1(end), NY_ROW1(slow)};
    static_assert(fkCount == 52, "one row per fast form");
#undef NY_ROW1
#undef NY_ROW_A
#undef NY_ROW_AB
#undef NY_ROW_ABC
#undef NY_ROW_BC
    void* const* const forms = &kForms[0][0];
    // Stands for "no decoded instruction here".
    static const TSeInstr slowRecord = [] {
      TSeInstr r;
      r.Fast = fkSlow;
      r.Dispatch = static_cast<std::uint16_t>(fkSlow * kCombos);
      return r;
    }();
    SyncGlobals();
    const TSeInstr* in = Lookup();
    if (!in) in = &slowRecord;
    TSeValueRec *d, *s;
    // A script procedure being called, and its frame's stack base.
    TSeProcRec* callee;
    std::uint32_t calleeBase;

#define NY_NEXT() goto* forms[in->Dispatch]
#define NY_STEP() \
  do {            \
    ++in;         \
    NY_NEXT();    \
  } while (0)
#define NY_JUMP(Target)                           \
  do {                                            \
    in = (Target);                                \
    if (Ex().Status != isRunning) return;            \
    NY_NEXT();                                    \
  } while (0)
#define NY_TARGET(J) ((J)->Target)

    if (Ex().Status != isRunning) return;
    NY_NEXT();

    // The forms for each combination of operand modes: the same code, the
    // operands fetched without looking at their modes.
#define NY_AB(F) F(DD, omDirect, omDirect) F(LD, omLocal, omDirect) F(DL, omDirect, omLocal) F(LL, omLocal, omLocal) F(g, omAny, omAny)
#define NY_A(F) F(D, omDirect) F(L, omLocal) F(g, omAny)
#define NY_ABC(F)                                                                                              \
  F(DDD, omDirect, omDirect, omDirect) F(LDD, omLocal, omDirect, omDirect) F(DLD, omDirect, omLocal, omDirect) \
  F(LLD, omLocal, omLocal, omDirect) F(DDL, omDirect, omDirect, omLocal) F(LDL, omLocal, omDirect, omLocal)    \
  F(DLL, omDirect, omLocal, omLocal) F(LLL, omLocal, omLocal, omLocal) F(g, omAny, omAny, omAny)
#define NY_CALC(L, OP, SUF, MA, MB)                                     \
  L##_##SUF:                                                            \
    if (!QuickIntPair<MA, MB>(*in, d, s)) goto generic;               \
    d->U32 OP s->U32;                                                   \
    NY_STEP();
    // The sum, difference and product forms take Doubles too: on integers
    // of another type record than the one seen before they try Doubles
    // (at L##Real, shared by the combinations of modes) before the cold
    // check of the integers.
#define NY_CALC_REAL(L, OP, SUF, MA, MB)                                \
  L##_##SUF:                                                            \
    if (!SeenIntPair<MA, MB>(*in, d, s)) goto L##Real;                \
    d->U32 OP s->U32;                                                   \
    NY_STEP();
#define NY_ADD(SUF, MA, MB) NY_CALC_REAL(add, +=, SUF, MA, MB)
#define NY_SUB(SUF, MA, MB) NY_CALC_REAL(sub, -=, SUF, MA, MB)
#define NY_MUL(SUF, MA, MB) NY_CALC_REAL(mul, *=, SUF, MA, MB)
#define NY_AND(SUF, MA, MB) NY_CALC(and_, &=, SUF, MA, MB)
#define NY_OR(SUF, MA, MB) NY_CALC(or_, |=, SUF, MA, MB)
#define NY_XOR(SUF, MA, MB) NY_CALC(xor_, ^=, SUF, MA, MB)
    NY_AB(NY_ADD)
    NY_AB(NY_SUB)
    NY_AB(NY_MUL)
    NY_AB(NY_AND)
    NY_AB(NY_OR)
    NY_AB(NY_XOR)
#define NY_REAL(L, OP, SUB, OTHER)                                      \
  L##Real:                                                              \
    if (CalcDouble(d, s, SUB)) NY_STEP();                               \
    if (CheckInts(*in, d, s)) {                                         \
      d->U32 OP s->U32;                                                 \
      NY_STEP();                                                        \
    }                                                                   \
    if (CalcDoubleThrough(*in, SUB)) NY_STEP();                         \
    goto OTHER;
    NY_REAL(add, +=, coAdd, addText)
    NY_REAL(sub, -=, coSub, generic)
    NY_REAL(mul, *=, coMul, generic)
  addText:
    // Between strings: the source is appended in place (the generic way
    // appends a copy of it). A failure to grow the text is raised by the
    // run loop at this instruction, as the generic way raises it.
    d = QuickOpnd(in->A);
    s = QuickOpnd(in->B);
    if (!d || !s || !d->Type || !s->Type || d->Type->BaseType != btString || s->Type->BaseType != btString)
      goto generic;
    Ex().CodePos = in->Next;
    d->Str += s->Str;
    NY_STEP();
#define NY_ADD_JUMP(SUF, MA, MB)                                        \
  addJump_##SUF:                                                        \
    if (!SeenIntPair<MA, MB>(*in, d, s)) goto addJumpReal;            \
    d->U32 += s->U32;                                                   \
    ++in;                                                               \
    NY_JUMP(NY_TARGET(in));
    NY_AB(NY_ADD_JUMP)
  addJumpReal:
    if (!CalcDouble(d, s, coAdd)) {
      if (CheckInts(*in, d, s)) d->U32 += s->U32;
      else if (!CalcDoubleThrough(*in, coAdd)) goto generic;
    }
    ++in;
    NY_JUMP(NY_TARGET(in));
#define NY_CALC_CONST(L, OP, SUF, MA)                                   \
  L##_##SUF:                                                            \
    if (!QuickIntConst<MA>(*in, d, s)) goto generic;                  \
    d->U32 OP s->U32;                                                   \
    NY_STEP();
    // (The sum and the difference with a constant try Doubles as the forms
    // above do: a constant real such as 0.5 is an Extended.)
#define NY_CALC_CONST_REAL(L, OP, SUF, MA)                              \
  L##_##SUF:                                                            \
    d = Opnd<MA>(in->A);                                              \
    s = in->B.Const;                                                    \
    if (!d || d->Type != in->Extra.Seen.Int) goto L##Real;              \
    d->U32 OP s->U32;                                                   \
    NY_STEP();
#define NY_ADD_CONST(SUF, MA) NY_CALC_CONST_REAL(addConst, +=, SUF, MA)
#define NY_SUB_CONST(SUF, MA) NY_CALC_CONST_REAL(subConst, -=, SUF, MA)
#define NY_AND_CONST(SUF, MA) NY_CALC_CONST(andConst, &=, SUF, MA)
    NY_A(NY_ADD_CONST)
    NY_A(NY_SUB_CONST)
    NY_A(NY_AND_CONST)
    NY_REAL(addConst, +=, coAdd, generic)
    NY_REAL(subConst, -=, coSub, generic)
#define NY_ADD_CONST_JUMP(SUF, MA)                                      \
  addConstJump_##SUF:                                                   \
    d = Opnd<MA>(in->A);                                              \
    s = in->B.Const;                                                    \
    if (!d || d->Type != in->Extra.Seen.Int) goto addJumpReal;          \
    d->U32 += s->U32;                                                   \
    ++in;                                                               \
    NY_JUMP(NY_TARGET(in));
    NY_A(NY_ADD_CONST_JUMP)
  div:
    // (A quotient of Doubles as the forms above.)
    if (!SeenIntPair(*in, d, s)) {
      if (CalcDouble(d, s, coDiv)) NY_STEP();
      if (!CheckInts(*in, d, s)) {
        if (CalcDoubleThrough(*in, coDiv)) NY_STEP();
        goto generic;
      }
    }
    goto divInts;
  mod:
    if (!QuickIntPair(*in, d, s)) goto generic;
  divInts:
    // Division by zero and the overflow of the lowest value by -1 raise:
    // the generic way.
    if (s->U32 == 0) goto generic;
    if (d->Type->BaseType == btS32) {
      if (d->S32 == INT32_MIN && s->S32 == -1) goto generic;
      d->S32 = in->Fast == fkDiv ? d->S32 / s->S32 : d->S32 % s->S32;
    } else {
      d->U32 = in->Fast == fkDiv ? d->U32 / s->U32 : d->U32 % s->U32;
    }
    NY_STEP();
  shl:
    if (!QuickIntPair(*in, d, s)) goto generic;
    d->U32 <<= s->U32 & 31;
    NY_STEP();
  shr:
    if (!QuickIntPair(*in, d, s)) goto generic;
    d->U32 >>= s->U32 & 31;
    NY_STEP();
#define NY_COMPARE(SUF, MA, MB, MC)                                     \
  compare_##SUF:                                                        \
    if (QuickCompare<MA, MB, MC>(*in) < 0) goto compareReals;         \
    NY_STEP();
    NY_ABC(NY_COMPARE)
    // The comparison forms take reals too, where their integer checks fail
    // (at compareReals and the like, shared by the combinations of modes).
  compareReals:
    if (CompareRealsOf(*in) < 0) goto generic;
    NY_STEP();
#define NY_COMPARE_JUMP(SUF, MA, MB, MC)                                \
  compareJump_##SUF: {                                                  \
    const int t = QuickCompare<MA, MB, MC>(*in);                      \
    if (t < 0) goto compareJumpReals;                                   \
    const TSeInstr* j = in + 1;                                         \
    if ((t != 0) == (j->Op == ocJumpIfTrue)) NY_JUMP(NY_TARGET(j));    \
    in = j + 1;                                                         \
    NY_NEXT();                                                          \
  }
    NY_ABC(NY_COMPARE_JUMP)
  compareJumpReals: {
    const int t = CompareRealsOf(*in);
    if (t < 0) goto generic;
    const TSeInstr* j = in + 1;
    if ((t != 0) == (j->Op == ocJumpIfTrue)) NY_JUMP(NY_TARGET(j));
    in = j + 1;
    NY_NEXT();
  }
#define NY_COMPARE_FLAG(SUF, MA, MB, MC)                                \
  compareFlag_##SUF: {                                                  \
    const int t = QuickCompare<MA, MB, MC>(*in);                      \
    if (t < 0) goto compareFlagReals;                                   \
    Ex().Flag = (t != 0) != (in[1].Sub != 0);                              \
    goto compareFlagPop;                                                \
  }
    NY_ABC(NY_COMPARE_FLAG)
  compareFlagReals: {
    const int t = CompareRealsOf(*in);
    if (t < 0) goto generic;
    Ex().Flag = (t != 0) != (in[1].Sub != 0);
    goto compareFlagPop;
  }
  compareFlagPop:
    in += 2;  // the pop of the comparison's temporary
    if (!PopAboveBase()) NY_NEXT();  // the pop's own form raises
    ++in;     // the jump if flag
    if (Ex().Flag) NY_JUMP(NY_TARGET(in));
    NY_STEP();
  // A new Boolean that the comparison writes, the flag reads and the pop
  // takes away again: when the comparison's operands are integers of the
  // types it saw before, the flag is set without making the Boolean. The
  // new value's place must be the comparison's result, its type a Boolean
  // (whose type record the flag does not depend on), and the other
  // operands are not that place (all checked when prepared).
#define NY_CONDITION(SUF, MB, MC)                                                                   \
  condition_##SUF: {                                                                                \
    const TSeInstr* c = in + 1;                                                                     \
    d = Opnd<MB>(c->B);                                                                           \
    s = Opnd<MC>(c->C);                                                                           \
    if (!d || !s || d->Type != c->Extra.Seen.Int || s->Type != c->Extra.Seen.Int) goto conditionText; \
    Ex().Flag = CompareInts(d, s, in->Holds);                                                         \
    in += 4; /* the jump if flag */                                                                 \
    if (Ex().Flag) NY_JUMP(NY_TARGET(in));                                                             \
    NY_STEP();                                                                                      \
  }
    NY_CONDITION(DD, omDirect, omDirect)
    NY_CONDITION(LD, omLocal, omDirect)
    NY_CONDITION(DL, omDirect, omLocal)
    NY_CONDITION(LL, omLocal, omLocal)
    NY_CONDITION(g, omAny, omAny)
  // The same between reals (see CompareReals) and between two strings (the
  // new value's type is a Boolean, checked when prepared).
  conditionText: {
    const TSeInstr* c = in + 1;
    const int real = CompareReals(c->Sub, Deref(d), Deref(s));
    if (real >= 0) {
      Ex().Flag = (real != 0) != (c[1].Sub != 0);
      in += 4;  // the jump if flag
      if (Ex().Flag) NY_JUMP(NY_TARGET(in));
      NY_STEP();
    }
    if (!d || !s || !d->Type || !s->Type || d->Type->BaseType != btString || s->Type->BaseType != btString)
      goto pushNew;
    Ex().Flag = CompareTexts(d->Str, s->Str, c->Sub) != (c[1].Sub != 0);
    in += 4;  // the jump if flag
    if (Ex().Flag) NY_JUMP(NY_TARGET(in));
    NY_STEP();
  }
#define NY_JUMP_IF(SUF, MA)                                             \
  jumpIf_##SUF: {                                                       \
    const TSeValueRec* v = Opnd<MA>(in->A);                            \
    if (!v || !v->Type || v->Type->BaseType != btU8) goto generic;      \
    if ((v->U8 != 0) == (in->Op == ocJumpIfTrue)) NY_JUMP(NY_TARGET(in)); \
    NY_STEP();                                                          \
  }
    NY_A(NY_JUMP_IF)
  jump:
    NY_JUMP(NY_TARGET(in));
    // Between integers of the type record seen before: copied at once.
#define NY_ASSIGN(SUF, MA, MB)                                          \
  assign_##SUF:                                                         \
    d = Opnd<MA>(in->A);                                              \
    s = Opnd<MB>(in->B);                                              \
    if (d && s && d->Type == in->Extra.Seen.Int && s->Type == d->Type) { \
      d->U32 = s->U32;                                                  \
      NY_STEP();                                                        \
    }                                                                   \
    goto assignOther;
    NY_AB(NY_ASSIGN)
  assignOther:
    // Between strings: the text is copied.
    if (d && s && d->Type && s->Type && d->Type->BaseType == btString && s->Type->BaseType == btString) {
      d->Str = s->Str;
      NY_STEP();
    }
    // Between an Integer and a Cardinal (an index into its temporary): the
    // bits, as the generic way copies them.
    if (d && s && d->Type != s->Type && IsIntType(d->Type) && IsIntType(s->Type)) {
      d->U32 = s->U32;
      NY_STEP();
    }
    if (!d || !s || !FastScalarCopy(d, s)) {
      if (!DerefCopy(d, s) && !AssignReal(d, s)) goto generic;
    } else if (IsIntType(d->Type)) {
      Remember(in->Extra.Seen.Int, d->Type);
    }
    NY_STEP();
  // A new number or pointer (its type chosen when prepared), or a new
  // value of any type the form takes.
  pushNew_D:
    Push(NewNumberCell(in->Type));
    NY_STEP();
  pushNew_L:
  pushNew_g:
  pushNew: {
    Push(NewValueCell(in->Type));
    NY_STEP();
  }
  // "push new pointer; set it to an item; an assignment or a calculation
  // between integers of one type (or one CalcDouble makes, or an
  // assignment between Doubles of one type), with items of that pointer
  // among its operands; pop": the items are taken straight from the item
  // the pointer would refer to. The pointer would hold a reference to it
  // only while the instruction runs, which frees nothing. The new place must be the
  // stack top, and the middle record names it only as the base of items
  // (both checked when prepared). Anything else: the records one by one.
  pointerItem: {
    const TSeInstr* sp = in + 1;
    const TSeInstr* m = in + 2;
    TSeValueRec* row = Deref(QuickOpnd(sp->B));
    if (!row || !row->Type) goto pushNew;
    d = ThroughRow(row, m->A, sp->A.N);
    s = ThroughRow(row, m->B, sp->A.N);
    if (!d || !s) goto pushNew;
    if (d->Type == s->Type && IsIntType(d->Type)) {
      if (m->Op == ocAssign) d->U32 = s->U32;
      else if (!CalcInts(d->U32, s->U32, m->Sub)) goto pushNew;
    } else if (m->Op == ocAssign) {
      if (d->Type != s->Type || !d->Type || d->Type->BaseType != btDouble) goto pushNew;
      d->Double = s->Double;
    } else if (!CalcDouble(d, s, m->Sub)) {
      goto pushNew;
    }
    in += 4;
    NY_NEXT();
  }
  // "push new pointer; set it to a variable or an item" (a[i] whose
  // fields the statement uses): the pointer is made referring to it. The
  // pointer set must be the new place (checked when prepared).
  pushPointer: {
    TSeValueRec* target = Deref(QuickOpnd(in[1].B));
    if (!target) goto pushNew;
    TSeValueRec* v = NewNumberCell(in->Type);
    ++target->RefCount;
    v->Target = target;
    Push(v);
    in += 2;
    NY_NEXT();
  }
  // "push new Boolean; push new pointer; set it to an item; compare into
  // the Boolean, with items of that pointer among the operands; pop; set
  // flag from the Boolean; pop; jump if flag" (if a[i].X < 64 then): when
  // the compared values are integers of the type the comparison saw before,
  // the flag is set without making the Boolean or the pointer. The places
  // and the operands are checked when prepared, as for fkCondition and
  // fkPointerItem; anything else runs the records one by one.
  itemCondition: {
    const TSeInstr* sp = in + 2;
    const TSeInstr* c = in + 3;
    TSeValueRec* row = Deref(QuickOpnd(sp->B));
    if (!row || !row->Type) goto pushNew;
    d = ThroughRow(row, c->B, sp->A.N);
    s = ThroughRow(row, c->C, sp->A.N);
    if (!d || !s || d->Type != c->Extra.Seen.Int || s->Type != d->Type) goto pushNew;
    Ex().Flag = CompareInts(d, s, c->Holds) != (in[5].Sub != 0);
    in += 7;  // the jump if flag
    if (Ex().Flag) NY_JUMP(NY_TARGET(in));
    NY_STEP();
  }
  // "push a copy of the index; push new pointer; set it to the text; push
  // a reference to the result; call StrGet; pop three times" (s[i]): the
  // character is read here. An Integer index inside the text, a String
  // and a Char result only: anything else, an index out of range included,
  // runs the push's own form and the records after it, which raise the
  // built-in's error.
  strGet: {
    s = Deref(QuickOpnd(in->A));
    const TSeValueRec* text = Deref(QuickOpnd(in[2].B));
    TSeValueRec* res = Deref(QuickOpnd(in[3].A));
    if (!s || !text || !res || !s->Type || s->Type->BaseType != btS32 || !IsText(text) || !res->Type ||
        res->Type->BaseType != btChar || s->S32 < 1 || static_cast<std::uint32_t>(s->S32) > text->Str.size())
      goto* forms[in->U2];
    res->U8 = static_cast<std::uint8_t>(text->Str[static_cast<std::uint32_t>(s->S32) - 1]);
    in += 8;
    NY_NEXT();
  }
  // "push new pointer; set it to an item of a global row; ...; pop" (see
  // TSeItemStatement): the steps run on the item's fields; anything else
  // runs the push's own form and the records after it.
  itemStatement: {
    const TSeItemStatement& st = *in->Extra.Item;
    if (!RunItemStatement(st)) goto* forms[in->U2];
    in += st.Records;
    NY_NEXT();
  }
  // "push new integer" right before an fkPointerItem whose assignment
  // writes that integer: the item is copied into the new value as it is
  // made (x := a[i][k] * ...). The two new places must be the stack top
  // (checked when prepared), the item an integer of the new value's type
  // record.
  pushItemOfItem: {
    const TSeInstr* sp = in + 2;
    const TSeInstr* m = in + 3;
    TSeValueRec* row = Deref(QuickOpnd(sp->B));
    if (!row || !row->Type) goto pushNew;
    s = ThroughRow(row, m->B, sp->A.N);
    if (!s || s->Type != in->Type) goto pushNew;
    TSeValueRec* v = CopyCell(in->Type);
    std::memcpy(&v->Ext, &s->Ext, sizeof(long double));
    Push(v);
    in += 5;
    NY_NEXT();
  }
  // fkPushItemOfItem whose new integer then takes a calculation with an
  // item of a second new pointer, and goes at once into a calculation on a
  // variable, after which it is popped (s := s + a[i][k] * b[k][j]): the
  // variable is calculated without making the integer or the pointers (see
  // RunItemCalc); anything else runs fkPushItemOfItem and the records after
  // it.
  itemCalc:
    if (!RunItemCalc(in)) goto pushItemOfItem;
    in += 11;
    NY_NEXT();
  // "calculate on temporary T with an integer (or append a string to it);
  // pop; assign T to a variable; pop" (the end of a statement like
  // s := s + f(x)): the value is stored and both temporaries go without
  // going round the loop. T must be the place below the stack top, and a
  // local variable stored into must lie below T (both checked when
  // prepared, from the record's height); the value above T must be a number
  // of T's type, and the variable names neither T nor that top place
  // (checked when prepared). Anything else runs the calculation's own
  // form. The integer and the string ways are written out apart: one
  // path with a test of the kind between costs the integer way about two
  // per cent more instructions. The forms for the modes of the variable
  // (A) and of the calculation's value (B) fetch them (see
  // ChooseCalcStores) into d and s.
#define NY_CALC_STORE(SUF, MA, MB)                                      \
  calcStore_##SUF:                                                      \
    d = Opnd<MA>((in + 2)->A);                                         \
    s = Opnd<MB>(in->B);                                               \
    goto calcStore;
    NY_AB(NY_CALC_STORE)
  calcStore: {
    const auto n = static_cast<std::uint32_t>(Ex().FStack.Count());
    void** const items = Ex().FStack.Items();
    TSeValueRec* const temp = static_cast<TSeValueRec*>(items[n - 2]);  // T
    TSeValueRec* const top = static_cast<TSeValueRec*>(items[n - 1]);
    const TSeTypeRec* const t = in->Extra.Seen.Int;
    if (!s || temp->Type != t || s->Type != t || top->Type != t) goto calcStoreText;
    if (!d) goto* forms[in->U2];
    if (d->Type != t) {
      d = Deref(d);
      if (!d || d->Type != t || d == top) goto* forms[in->U2];
    }
    // (A sum, the most common, without the table of the operators.)
    if (in->Sub == coAdd) temp->U32 += s->U32;
    else CalcInts(temp->U32, s->U32, in->Sub);
    d->U32 = temp->U32;
    Ex().FStack.PopTo(n - 2);
    if (!KeepTwo(top, temp)) {
      DropCell(top);
      DropCell(temp);
    }
    in += 4;
    NY_NEXT();
  calcStoreText:
    // The same between strings (s := s + f(x)): T's text is appended to in
    // place and then moved into the variable, as T goes right after.
    if (in->Sub != coAdd || !s || !IsText(temp) || !IsText(s) || !IsText(top)) goto* forms[in->U2];
    if (!d) goto* forms[in->U2];
    if (!IsText(d)) {
      d = Deref(d);
      if (!d || !IsText(d) || d == top) goto* forms[in->U2];
    }
    // T's cell may be the variable's own (a reference pushed as T): a copy
    // onto itself, which the move would not be.
    if (d == temp) goto* forms[in->U2];
    // A failure to grow the text is raised at the calculation, as there.
    Ex().CodePos = in->Next;
    temp->Str += s->Str;
    d->Str = std::move(temp->Str);
    Ex().FStack.PopTo(n - 2);
    DropCell(top);
    DropCell(temp);
    in += 4;
    NY_NEXT();
  }
  // "push new value; assign it": the copy is made as the new value. The
  // new place must be the stack top (checked when prepared), the source a
  // number or a string of the new value's type record, or a number of its
  // base type (an element of an array of Boolean into a new Boolean).
  pushNewAssign: {
    const TSeInstr* as = in + 1;
    s = QuickOpnd(as->B);
    if (!s || (s->Type != in->Type && !SamePlainCode(s->Type, in->Type))) goto pushNew;
    TSeValueRec* v = CopyCell(in->Type);
    if (in->Type->BaseType == btString) new (&v->Str) std::string(s->Str);
    else std::memcpy(&v->Ext, &s->Ext, sizeof(long double));
    Push(v);
    in += 2;
    NY_NEXT();
  }
  // "push new Double; assign a Double to it; calculate on it; calculate a
  // variable with it; pop" (v := v + x * y): the variable is calculated
  // without making the new Double, when both calculations are ones
  // CalcDouble makes on Doubles (the variable a Double); nothing is
  // written before both are known. The new place must be the stack top and
  // named by no other operand (both checked when prepared). Anything else,
  // a Pointer (a var parameter) among the operands too, runs the push's own
  // form and the records after it.
  doubleTemp: {
    const TSeInstr* const as = in + 1;
    const TSeInstr* const first = in + 2;
    const TSeInstr* const second = in + 3;
    s = QuickOpnd(as->B);
    d = QuickOpnd(second->A);
    long double y;
    double t, v;
    if (!s || !d || !s->Type || !d->Type || s->Type->BaseType != btDouble || d->Type->BaseType != btDouble ||
        !RealValue(QuickOpnd(first->B), y) || !DoubleOp(s->Double, y, first->Sub, t) ||
        !DoubleOp(d->Double, t, second->Sub, v))
      goto* forms[in->U2];
    d->Double = v;
    in += 5;
    NY_NEXT();
  }
  // "push new integer; assign it; maybe a calculation on it; compare a
  // value with it into a Boolean; pop; jump on the Boolean" (the bound of a
  // for loop, evaluated before every pass): the same without making the
  // integer. The new place must be the stack top and appear nowhere else
  // (both checked when prepared; an operand below the stack top cannot
  // reach it).
  loopBound: {
    const TSeInstr* as = in + 1;
    s = QuickOpnd(as->B);
    if (!s || s->Type != in->Type) goto pushNew;
    std::uint32_t bound = s->U32;
    const TSeInstr* c = in + 2;
    if (c->Op == ocCalculate) {
      const TSeValueRec* k = QuickOpnd(c->B);
      if (!k || k->Type != in->Type || !CalcInts(bound, k->U32, c->Sub)) goto pushNew;
      ++c;
    }
    TSeValueRec* res = QuickOpnd(c->A);
    const bool boundLeft = c->B.Kind == okVariable && c->B.N == as->A.N;
    d = QuickOpnd(boundLeft ? c->C : c->B);
    if (!res || !res->Type || res->Type->BaseType != btU8 || !d || d->Type != in->Type) goto pushNew;
    const bool t = in->Type->BaseType == btS32
                       ? (boundLeft ? CompareAs(static_cast<std::int32_t>(bound), d->S32, c->Holds)
                                    : CompareAs(d->S32, static_cast<std::int32_t>(bound), c->Holds))
                       : (boundLeft ? CompareAs(bound, d->U32, c->Holds) : CompareAs(d->U32, bound, c->Holds));
    res->U8 = t ? 1 : 0;
    const TSeInstr* j = c + 2;  // after the pop
    if (t == (j->Op == ocJumpIfTrue)) NY_JUMP(NY_TARGET(j));
    in = j + 1;
    NY_NEXT();
  }
#define NY_PUSH(SUF, MA)                                                \
  push_##SUF:                                                           \
    s = Opnd<MA>(in->A);                                              \
    goto pushValue;
    NY_A(NY_PUSH)
  pushValue: {
    // A number of the type record this push copied before, or of another
    // number type (remembered for the next time).
    if (s && s->Type == in->Extra.Seen.Int) goto pushNumber;
    if (!s || !s->Type) goto generic;
    if (IsPlainCode(s->Type->BaseType)) {
      Remember(in->Extra.Seen.Int, s->Type);
      goto pushNumber;
    }
    if (s->Type->BaseType == btString) {
      TSeValueRec* v = CopyCell(s->Type);
      new (&v->Str) std::string(s->Str);
      Push(v);
      NY_STEP();
    }
    // A class reference: the copy refers to the same object.
    if (!SeIsClassType(s->Type)) goto generic;
    TSeValueRec* v = NewCell(s->Type);
    v->Res[0] = s->Res[0];
    Push(v);
    NY_STEP();
  }
  pushNumber: {
    TSeValueRec* v = CopyCell(s->Type);
    std::memcpy(&v->Ext, &s->Ext, sizeof(long double));
    Push(v);
    NY_STEP();
  }
  pushNewPush_D:
    Push(NewNumberCell(in->Type));
    ++in;
    NY_NEXT();
  pushNewPush_L:
  pushNewPush_g:
    Push(NewValueCell(in->Type));
    ++in;
    NY_NEXT();
  // Pops at a record whose height is known: the value lies above the
  // marker.
  pop2_D:
    PopTwoKnown(Ex().FStack.Items(), static_cast<std::uint32_t>(Ex().FStack.Count()));
    in += 2;
    NY_NEXT();
  pop_D:
    PopKnown();
    NY_STEP();
  pop2_L:
  pop2_g:
    if (!PopAboveBase()) goto generic;
    ++in;
    goto pop_g;
  pop_L:
  pop_g:
    if (!PopAboveBase()) goto generic;
    NY_STEP();
#define NY_SET_FLAG(SUF, MA)                                            \
  setFlag_##SUF: {                                                      \
    const TSeValueRec* v = Opnd<MA>(in->A);                            \
    if (!v || !v->Type || v->Type->BaseType != btU8) goto generic;      \
    Ex().Flag = (v->U8 != 0) != (in->Sub != 0);                            \
    NY_STEP();                                                          \
  }
    NY_A(NY_SET_FLAG)
  jumpIfFlag:
    if (Ex().Flag) NY_JUMP(NY_TARGET(in));
    NY_STEP();
  // not on a Boolean (or any byte: 0 becomes 1, the rest 0, as the generic
  // way makes it).
#define NY_NOT(SUF, MA)                                                 \
  not__##SUF: {                                                         \
    TSeValueRec* v = Opnd<MA>(in->A);                                  \
    if (!v || !v->Type || v->Type->BaseType != btU8) goto generic;      \
    v->U8 = v->U8 == 0 ? 1 : 0;                                         \
    NY_STEP();                                                          \
  }
    NY_A(NY_NOT)
  call: {
    TSeProcRec* p = in->Callee;
    if (!p) goto generic;
    // (After fkPushRefCall the callee may be a script procedure too.)
    if (p->External) {
      Ex().CodePos = in->Next;
      const TSeProcRec* proc = Ex().CurrentProc;
      // The frame and the stack count before the call: a handler that
      // leaves them so leaves the next record's height right.
      const std::uint32_t base = Ex().StackBase;
      const auto n = static_cast<std::uint32_t>(Ex().FStack.Count());
      if (Ex().FError.Code == ErNoError && p->ProcPtr) {
        // CallExternal without an error state to keep aside, inline. An
        // exception of the handler leaves the loop, and RunLoop turns it
        // into erException just as CallExternal does; the loop then goes on
        // from CodePos.
        const std::uint32_t raisedBefore = Ex().FRaiseCount;
        const bool ok = p->ProcPtr(&Ex(), p, Ex().FGlobals, Ex().FStack);
        // Done without raising and without an error state left behind (by
        // a script call made inside: EndCleanCall would reset it), the
        // frame and the stack's height as they were, the run going on
        // without a hook: the next record follows.
        if (ok && Ex().FRaiseCount == raisedBefore && Ex().FError.Code == ErNoError && Ex().Status == isRunning &&
            !Ex().FHookAlways &&
            !Ex().OnInstruction && Ex().StackBase == base && Ex().CurrentProc == proc &&
            Ex().CodePos == in->Next && static_cast<std::uint32_t>(Ex().FStack.Count()) == n)
          NY_STEP();
        Ex().EndCleanCall(raisedBefore, ok, false);
      } else {
        Ex().CallExternal(p, false);
      }
      // As after a generic instruction: the handler may have run script
      // code, raised (moving to a handler) or stopped the run.
      SyncGlobals();
      if (Ex().FHookAlways || Ex().OnInstruction) return Ex().InstructionHook();
      if (Ex().Status != isRunning) return;
      if (Ex().CurrentProc == proc && Ex().CodePos == in->Next && Ex().StackBase == base &&
          static_cast<std::uint32_t>(Ex().FStack.Count()) == n)
        NY_STEP();
      in = Lookup();
      if (!in) in = &slowRecord;
      NY_NEXT();
    }
    goto callScript;
  }
  callScript:
    // A stack that must grow for the marker: the generic way grows it.
    if (!Ex().FStack.HasRoom(1)) goto generic;
    // Too deep: the generic way raises the error.
    if (Ex().FCallDepth >= Ex().MaxCallDepth) goto generic;
    // As Call, and the marker remembers the record to go on at.
    callee = in->Callee;
    calleeBase = EnterProc<true>(callee, in + 1, in->Next);
  entered: {
    // The callee's first instruction, when its code starts with one (the
    // records always end with the sentinel).
    const TSePreparedCode* const code = DecodedCode(callee);
    // (The stack holds just the new marker above the caller's values, as
    // the first record's height of 0 says; only the frame's depth is left
    // to check.)
    if (code && calleeBase >= code->EntryDepth) {
      in = code->Instrs.data();
      NY_NEXT();
    }
    in = Lookup();
    if (!in) in = &slowRecord;
    NY_NEXT();
  }
#define NY_PUSH_REF(SUF, MA)                                            \
  pushRef_##SUF: {                                                      \
    TSeValueRec* v = Deref(Opnd<MA>(in->A));                           \
    if (!v) goto generic;                                               \
    ++v->RefCount;                                                      \
    Push(v);                                                            \
    NY_STEP();                                                          \
  }
    NY_A(NY_PUSH_REF)
#define NY_PUSH_REF_CALL(SUF, MA)                                       \
  pushRefCall_##SUF: {                                                  \
    TSeValueRec* v = Deref(Opnd<MA>(in->A));                           \
    if (!v) goto generic;                                               \
    ++v->RefCount;                                                      \
    Push(v);                                                            \
    ++in;                                                               \
    goto call;                                                          \
  }
    NY_A(NY_PUSH_REF_CALL)
  // "push a copy of a number; add or subtract a constant number on the
  // copy" (an argument like n - 1): the copy is made with its new value. The
  // calculation's place is the copy's (checked when prepared); the number
  // must be of the type the calculation saw before (its constant has it),
  // else the push's own form runs.
#define NY_PUSH_CALC(SUF, MA)                                           \
  pushCalc_##SUF: {                                                     \
    s = Opnd<MA>(in->A);                                              \
    const TSeInstr* c = in + 1;                                         \
    if (!s || s->Type != c->Extra.Seen.Int) goto* forms[in->U2];        \
    Push(SteppedCopy(CopyCell(s->Type), s, c));                         \
    in += 2;                                                            \
    NY_NEXT();                                                          \
  }
    NY_A(NY_PUSH_CALC)
  // "push new number; fkPushCalc; push a reference to the new number" (a
  // function's result, an argument like n - 1 and the reference to the
  // result that the call takes): the stack's room for the three, and for
  // the marker of a script call right after them, is checked once. Without
  // that room, or with a number that fkPushCalc would not take, the push's
  // own form runs (and the records after it theirs). The number is read
  // before anything is pushed: a push of the new number's own place finds
  // no value there and so runs the records one by one. A script call right
  // after them that the call's own form would make (not too deep) is made
  // here: its marker's cell is taken with the other two and pushed with
  // them. The forms for the modes of the copied number's operand fetch it
  // (see ChoosePushArgs).
#define NY_PUSH_ARGS(SUF, MA)                                           \
  pushArgs_##SUF:                                                       \
    s = Opnd<MA>((in + 1)->A);                                         \
    goto pushArgs;
    NY_A(NY_PUSH_ARGS)
  pushArgs: {
    TSeList& stack = Ex().FStack;
    const TSeInstr* const c = in + 2;
    if (!stack.HasRoom(4) || !s || s->Type != c->Extra.Seen.Int) goto* forms[in->U2];
    const TSeInstr* const call = in + 4;
    if (call->Fast == fkCallScript && Ex().FCallDepth < Ex().MaxCallDepth) {
      TSeValueRec* v[3];  // the result, the argument, the marker
      CopyCells({in->Type, s->Type, Marker}, v);
      std::memset(&v[0]->Ext, 0, sizeof(long double));  // a new number
      ++v[0]->RefCount;
      SteppedCopy(v[1], s, c);
      // (The executor's fields are read after the copies, which could
      // otherwise make them be read again.)
      const TCaller caller = Caller();
      calleeBase = static_cast<std::uint32_t>(stack.Count()) + 3;
      stack.PushInRoom(v[0], v[1], v[0], v[2]);
      callee = call->Callee;
      Enter(v[2], caller, calleeBase, callee, call + 1, call->Next);
      goto entered;
    }
    TSeValueRec* v[2];  // the result, the argument
    CopyCells({in->Type, s->Type}, v);
    std::memset(&v[0]->Ext, 0, sizeof(long double));
    ++v[0]->RefCount;
    stack.PushInRoom(v[0], SteppedCopy(v[1], s, c), v[0]);
    in += 4;
    NY_NEXT();
  }
  setPointer: {
    d = QuickOpnd(in->A);
    s = Deref(QuickOpnd(in->B));
    if (!d || !s || !d->Type || d->Type->BaseType != btPointer) goto generic;
    SeSetPointer(d, s);
    NY_STEP();
  }
  ret: {
    // Without try frames of this call to finish and with a caller to go
    // back to: the generic way's return, without its detour.
    if (!Ex().FTryFrames.empty() && Ex().FTryFrames.size() > Ex().FTryFrameBoundary) goto generic;
    const std::uint32_t base = Ex().StackBase;
    const auto n = static_cast<std::uint32_t>(Ex().FStack.Count());
    if (base >= n) goto generic;
    void** const items = Ex().FStack.Items();
    TSeValueRec* m = static_cast<TSeValueRec*>(items[base]);
    if (m->Type != Marker) goto generic;
    if (!m->Ret.Proc) {
      // Back to the host that called in (CallProcByNumber): the run ends.
      LeaveProc(m);
      Ex().Status = EntryStatus;
      if (Ex().FHookAlways || Ex().OnInstruction) Ex().InstructionHook();
      return;
    }
    const auto* resume = static_cast<const TSeInstr*>(m->Ret.Resume);
    if (n == base + 1 && IsQuickMarker(m)) {
      // The pops of the call's argument and of the reference to its result
      // (fkPop2 at a known height) go at once, on the stack as it is left.
      if (resume->Dispatch == fkPop2 * kCombos) {
        if (QuickReturn<2>(m, base)) {
          in = resume + 2;
          NY_NEXT();
        }
      } else if (QuickReturn<0>(m, base)) {
        in = resume;
        NY_NEXT();
      }
    }
    if (n == base + 1) {
      // Only the marker is left: it owns nothing, so releasing it runs no
      // code and only the frame changes.
      LeaveProc(m);
    } else {
      LeaveProc(m);
      // Releasing values may have run script code: as after any generic
      // instruction.
      SyncGlobals();
      if (Ex().FHookAlways || Ex().OnInstruction) return Ex().InstructionHook();
      if (Ex().Status != isRunning) return;
    }
    if (IsResume(resume, DecodedCode(Ex().CurrentProc))) {
      in = resume;
      NY_NEXT();
    }
    in = Lookup();
    if (!in) in = &slowRecord;
    NY_NEXT();
  }
  end:
    // Past the last decoded instruction: decode there when run.
    Ex().CodePos = (in - 1)->Next;
    in = &slowRecord;
    goto slow;
  slow:
    SlowStep();
    SyncGlobals();
    if (Ex().FHookAlways || Ex().OnInstruction) return Ex().InstructionHook();
    if (Ex().Status != isRunning) return;
    in = Lookup();
    if (!in) in = &slowRecord;
    NY_NEXT();
  generic: {
    const TSeProcRec* proc = Ex().CurrentProc;
    Ex().CodePos = in->Next;
    Execute(*in);
    SyncGlobals();
    if (Ex().FHookAlways || Ex().OnInstruction) return Ex().InstructionHook();
    if (Ex().Status != isRunning) return;
    if (Ex().CurrentProc == proc && Ex().CodePos == in->Next) {
      ++in;
    } else if (Ex().CurrentProc == proc && in->JumpIndex >= 0 && Ex().CodePos == NY_TARGET(in)->Pos) {
      in = NY_TARGET(in);
    } else {
      in = Lookup();
      if (!in) in = &slowRecord;
      NY_NEXT();
    }
    if (!FrameFits(in, proc->Prepared.get())) in = &slowRecord;
    NY_NEXT();
  }
#undef NY_AB
#undef NY_A
#undef NY_ABC
#undef NY_CALC
#undef NY_ADD
#undef NY_SUB
#undef NY_MUL
#undef NY_AND
#undef NY_OR
#undef NY_XOR
#undef NY_ADD_JUMP
#undef NY_CALC_CONST
#undef NY_ADD_CONST
#undef NY_SUB_CONST
#undef NY_AND_CONST
#undef NY_ADD_CONST_JUMP
#undef NY_CALC_REAL
#undef NY_REAL
#undef NY_CALC_CONST_REAL
#undef NY_COMPARE
#undef NY_COMPARE_JUMP
#undef NY_COMPARE_FLAG
#undef NY_CONDITION
#undef NY_JUMP_IF
#undef NY_ASSIGN
#undef NY_PUSH
#undef NY_SET_FLAG
#undef NY_NOT
#undef NY_PUSH_REF
#undef NY_PUSH_REF_CALL
#undef NY_PUSH_CALC
#undef NY_PUSH_ARGS
#undef NY_CALC_STORE
#undef NY_NEXT
#undef NY_STEP
#undef NY_JUMP
#undef NY_TARGET
  }

  // --- the loop -------------------------------------------------------------
  void Loop() {
    if (!Ex().FHookAlways && !Ex().OnInstruction) return FastLoop();
    const TSeProcRec* proc = nullptr;
    const TSePreparedCode* code = nullptr;
    const TSeInstr* next = nullptr;  // the instruction at CodePos when known
    while (Ex().Status == isRunning) {
      const TSeInstr* in = next;
      if (!in || Ex().CurrentProc != proc || Ex().CodePos != in->Pos) {
        // After a call, a return, a jump or an error: look the position up.
        if (Ex().CurrentProc != proc) {
          proc = Ex().CurrentProc;
          code = Ex().PreparedCode(Ex().CurrentProc);
        }
        const std::uint32_t pos = Ex().CodePos;
        const std::int32_t i = (code && pos < code->IndexOfPos.size()) ? code->IndexOfPos[pos] : -1;
        in = i >= 0 ? &code->Instrs[static_cast<std::uint32_t>(i)] : nullptr;
      }
      if (in) {
        Ex().CodePos = in->Next;
        Execute(*in);
        // Straight-line code: the next record follows (the last record is a
        // sentinel no position matches); a jump taken: its target's record.
        // The next round checks the guess against CodePos.
        next = (Ex().CodePos != in->Next && in->JumpIndex >= 0) ? in->Target : in + 1;
      } else {
        SlowStep();
        next = nullptr;
      }
      if (Ex().FHookAlways || Ex().OnInstruction) Ex().InstructionHook();
    }
  }
};

// The loop's state lies in the executor's room: the executor starts a fixed
// distance before it, which the compiler folds into every access.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
inline TSeExec& TSeRunLoop::Ex() const noexcept {
  constexpr std::size_t room = offsetof(TSeExec, FLoopRoom);
  return *reinterpret_cast<TSeExec*>(reinterpret_cast<char*>(const_cast<TSeRunLoop*>(this)) - room);
}
#pragma GCC diagnostic pop
static_assert(std::is_trivially_copyable_v<TSeRunLoop>, "a nested run keeps the outer loop's state as a copy");

// ---------------------------------------------------------------------------

// The passes that prepare the decoded code (ChooseFastForms ... ChooseHolds)
// are kept in a file of their own and compiled here, in the run loop's unit:
// GCC sizes the inlining it allows a unit by the unit's size, and in a unit
// of their own the loop compiled to different code and ran some scripts
// measurably slower.
}  // namespace ny

#include "engine/seexec_prepare.inc"

namespace ny {

const TSePreparedCode* TSeExec::PreparedCode(TSeProcRec* P) {
  if (P->Prepared || P->External) return P->Prepared.get();
  try {
    auto prepared = std::make_shared<TSePreparedCode>();
    prepared->IndexOfPos.assign(P->Code.size(), -1);
    TSeDecoder dec(*this, P->Code, false);
    std::uint32_t pos = 0;
    TSeInstr in;
    // Instructions follow one another from the start; after one that cannot
    // be decoded the next start is unknown, so the rest is decoded when run.
    while (pos < P->Code.size() && dec.Decode(pos, in)) {
      prepared->IndexOfPos[pos] = static_cast<std::int32_t>(prepared->Instrs.size());
      prepared->Instrs.push_back(in);
      pos = in.Next;
      if (in.Op > kSeLastOpcode) break;
    }
    for (TSeInstr& r : prepared->Instrs) {
      if (r.Op == ocPushNew || r.Op == ocSetStackType) r.Type = GetTypeNo(r.U);
      if (r.Op == ocCall) r.Callee = GetProcNo(r.U);
      if (r.Op == ocJump || r.Op == ocJumpIfTrue || r.Op == ocJumpIfFalse || r.Op == ocJumpIfFlag) {
        const std::uint32_t target = r.Next + r.U;
        if (target < prepared->IndexOfPos.size()) r.JumpIndex = prepared->IndexOfPos[target];
      }
    }
    // A sentinel that no code position matches ends the records.
    TSeInstr sentinel;
    sentinel.Pos = sentinel.Next = kNone;
    sentinel.Op = 0xFF;
    sentinel.Fast = fkEnd;
    prepared->Instrs.push_back(sentinel);
    ChooseFastForms(*prepared, FGlobals);
    ComputeHeights(*prepared);
    ChooseConditions(*prepared);
    ChooseTemporaryForms(*prepared);
    ChooseItemPushes(*prepared);
    ChooseItemConditions(*prepared);
    ChooseDispatch(*prepared);
    ChooseCalcStores(*prepared);
    ChoosePushCalcs(*prepared);
    ChoosePushArgs(*prepared);
    ChooseStrGets(*prepared);
    ChooseDoubleTemps(*prepared);
    ChooseItemStatements(*prepared);
    // The records stay where they are from here on.
    for (TSeInstr& r : prepared->Instrs)
      if (r.JumpIndex >= 0) r.Target = &prepared->Instrs[static_cast<std::uint32_t>(r.JumpIndex)];
    ChooseHolds(*prepared);
    if (prepared->Instrs[0].Pos == 0) prepared->EntryDepth = prepared->ParamDepth;
    P->Prepared = std::move(prepared);
  } catch (const std::bad_alloc&) {
    // Without the decoded form every instruction is decoded where it runs.
  }
  return P->Prepared.get();
}

void TSeExec::ReleaseStackTo(std::uint32_t Count) {
  while (static_cast<std::uint32_t>(FStack.Count()) > Count) {
    TSeValueRec* v = static_cast<TSeValueRec*>(FStack.Items()[FStack.Count() - 1]);
    FStack.Pop();
    SeDisposeValue(v);
  }
}

void TSeExec::ClearStack() {
  ReleaseStackTo(0);
  FCallDepth = 0;
}

bool TSeExec::CallExternal(TSeProcRec* Proc, bool ThroughPointer) {
  const std::uint32_t raisedBefore = FRaiseCount;
  // The handler; an exception becomes erException and the call fails at
  // once (kThrew).
  enum : int { kFailed, kDone, kThrew };
  auto call = [this, Proc]() -> int {
    try {
      return Proc->ProcPtr && Proc->ProcPtr(this, Proc, FGlobals, FStack) ? kDone : kFailed;
    } catch (const std::exception& e) {
      RaiseErrorEx(erException, ExceptionMessage(e), std::current_exception());
    } catch (...) {
      RaiseErrorEx(erException, std::string(), std::current_exception());
    }
    return kThrew;
  };
  if (FError.Code == ErNoError) [[likely]] {
    // The usual call: no error state to keep aside.
    const int r = call();
    if (r == kThrew) return false;
    return EndCleanCall(raisedBefore, r == kDone, ThroughPointer);
  }
  // An error state from before the call is kept aside and comes back
  // unless the handler raised.
  auto before = std::make_unique<TSeErrorState>(FError);
  const int r = call();
  if (r == kThrew) return false;
  if (FRaiseCount == raisedBefore) FError = std::move(*before);
  const bool ok = r == kDone;
  if (!ok) EndFailedCall(ThroughPointer || FRaiseCount == raisedBefore);
  return ok;
}

void TSeExec::RunLoop(TSeExecStatus EntryStatus) {
  // The loop's state goes into the room; a run started inside a run (a
  // native routine calling back into the script) keeps the outer loop's
  // state aside and puts it back when it ends.
  struct TRoomGuard {
    TSeExec& X;
    TSeRunLoop* Loop;
    TSeRunLoop* Kept = nullptr;  // the outer loop's state, in KeptRoom
    alignas(TSeRunLoop) unsigned char KeptRoom[sizeof(TSeRunLoop)];
    TRoomGuard(TSeExec& Exec, TSeExecStatus Entry) : X(Exec) {
      if (Exec.FLoopActive) Kept = new (KeptRoom) TSeRunLoop(*std::launder(reinterpret_cast<TSeRunLoop*>(Exec.FLoopRoom)));
      Loop = new (Exec.FLoopRoom) TSeRunLoop(Exec, Entry);
      X.FLoopActive = true;
    }
    ~TRoomGuard() {
      Loop->ReleaseCells();
      if (Kept) *Loop = *Kept;
      X.FLoopActive = Kept != nullptr;
    }
  } room(*this, EntryStatus);
  static_assert(sizeof(TSeRunLoop) <= kLoopRoom && alignof(TSeRunLoop) <= 16, "the loop's state fits the room");
  TSeRunLoop& loop = *room.Loop;
  if (FHookAlways || OnInstruction) InstructionHook();
  while (Status == isRunning) {
    try {
      if (!FHookAlways && !OnInstruction) loop.FastLoop();
      else loop.Loop();
    } catch (const std::exception& e) {
      RaiseErrorEx(erException, ExceptionMessage(e), std::current_exception());
    } catch (...) {
      RaiseErrorEx(erException, std::string(), std::current_exception());
    }
  }
}

}  // namespace ny
