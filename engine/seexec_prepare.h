// The decoded code of a procedure: its records (TSeInstr), their operands
// and fast forms, as the run loop (seexec_run.cpp) executes them and the
// passes of seexec_prepare.cpp choose them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/seexec.h"
#include "engine/seimage.h"
#include "engine/setypes.h"
#include "engine/seutils.h"

namespace ny {

// No position, offset or depth.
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

// Codes whose content is the number in place: a fresh cell from the
// allocator (zero data) only needs its type.
inline bool IsPlainCode(std::uint8_t C) noexcept {
  return (C >= btU8 && C <= btExtended) || C == btS64 || C == btChar || C == btWideChar || C == btProcPtr;
}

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

// Chooses the fast form of every record of Code (decoded, its types,
// callees and jumps looked up, the sentinel last) and everything the forms
// rely on: the records' heights, the sequences that run as one form, the
// dispatch indexes and the jump targets. Globals are the executor's global
// cells.
void SeChooseForms(TSePreparedCode& Code, const TSeList& Globals);

}  // namespace ny
