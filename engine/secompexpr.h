// The expression side of the script compiler: the compile-time value tree,
// the code emitter that turns it into instructions of the virtual machine,
// the expression reader and the reader of designators and calls.
//
// A value node is one TSeValue whose Kind says what it is. Nodes own their
// children. A temporary (TempVar with OwnerProc set) lives on the run-time
// stack: destroying the node pops it (instruction 4) and removes the last
// entry of its procedure's ProcVars, so temporaries are destroyed in the
// reverse order of their allocation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/secompconst.h"
#include "engine/secompiler.h"
#include "engine/seimage.h"

namespace ny {

enum class TSeValueKind : std::uint8_t {
  GlobalVar,  // a global variable: VarNo is its index in Vars
  LocalVar,   // a local variable: VarNo is its index in ProcVars
  ParamVar,   // a parameter: 0 the result of a function, then the parameters
  TempVar,    // a temporary (an unnamed ProcVars entry)
  Data,       // a constant
  Replace,    // a value standing in for another (prepared operands, with values)
  UnOp,       // not, negate, conversion
  BinOp,      // a binary operator
  Nil,        // the literal nil
  ProcPtr,    // @Proc
  ProcNo,     // a call of a procedure number
  ProcVal,    // a call through a procedural value
  Array,      // a bracket list
};

class TSeValue;
struct TSeCallPart;

// Value nodes made on this thread so far (see SeValueNodesMade).
extern thread_local constinit SE_TLS_FAST std::uint64_t tSeValueNodesMade;

// A field or element selector of a variable: by constant index (IndexValue
// empty) or by a value computed at run time.
struct TSeSubItem {
  TSeType* Type = nullptr;  // type of the selected field or element
  std::uint32_t Index = 0;
  std::unique_ptr<TSeValue> IndexValue;
};

// One argument of a call.
struct TSeParameter {
  std::unique_ptr<TSeValue> Value;
  std::unique_ptr<TSeValue> TempVar;  // made while the call is emitted
  std::uint8_t ParamMode = 0;         // 0 by value, 2 by reference
  TSeType* ExpectedType = nullptr;    // nullptr: untyped
};

class TSeValue {
 public:
  explicit TSeValue(TSeValueKind AKind) : Kind(AKind) {}
  ~TSeValue();
  TSeValue(const TSeValue&) = delete;
  TSeValue& operator=(const TSeValue&) = delete;
  // Nodes come and go by the thousand while a body compiles: freed nodes are
  // kept on a per-thread list for the next ones.
  static void* operator new(std::size_t Size) {
    ++tSeValueNodesMade;
    return SePoolAlloc(Size);
  }
  static void operator delete(void* P, std::size_t Size) noexcept { SePoolFree(P, Size); }

  void SetParserPos(const TSePascalParser& Parser) {
    Pos = Parser.Position;
    Row = Parser.Row;
    Col = Parser.GetCol();
  }
  bool IsVar() const { return Kind <= TSeValueKind::TempVar; }
  bool IsCall() const { return Kind == TSeValueKind::ProcNo || Kind == TSeValueKind::ProcVal; }

  TSeValueKind Kind;
  std::uint32_t Pos = 0;
  std::int32_t Row = 0;
  std::int32_t Col = 0;

  // Variables.
  std::uint32_t VarNo = 0;
  std::vector<TSeSubItem> SubItems;
  TSeInternalProcedure* OwnerProc = nullptr;  // set: a temporary this node pops
  TSeType* TypeOverride = nullptr;            // the type when the variable is an alias
  // Constants.
  std::unique_ptr<TSeConstValue> Const;
  // Replacements.
  bool Prepared = false;
  bool OwnsReplaced = false;
  TSeValue* Replaced = nullptr;
  std::unique_ptr<TSeValue> Replacement;
  int UseCount = 1;
  // Operators (an unary operator's operand is Left).
  std::uint8_t Operator = 0;
  std::unique_ptr<TSeValue> Left;
  std::unique_ptr<TSeValue> Right;
  TSeType* ResultType = nullptr;  // also the result of a call; nullptr: none
  int ProcNo = -1;
  // The arguments of a call, the procedural value called through and the
  // items of a bracket list live apart from the node (most nodes have
  // none), made at the first use of the non-const accessors.
  inline std::vector<TSeParameter>& Params();
  inline const std::vector<TSeParameter>& Params() const;
  inline std::unique_ptr<TSeValue>& ProcValue();
  inline const std::unique_ptr<TSeValue>& ProcValue() const;
  inline std::vector<std::unique_ptr<TSeValue>>& Items();
  inline const std::vector<std::unique_ptr<TSeValue>>& Items() const;

 private:
  inline TSeCallPart& Part();
  std::unique_ptr<TSeCallPart> CallPart;
};

struct TSeCallPart {
  std::vector<TSeParameter> Params;  // calls
  std::unique_ptr<TSeValue> ProcValue;  // calls through a procedural value
  std::vector<std::unique_ptr<TSeValue>> Items;  // bracket lists
};
// The parts of a node that has none.
const TSeCallPart& SeNoCallPart() noexcept;

inline TSeCallPart& TSeValue::Part() {
  if (!CallPart) CallPart = std::make_unique<TSeCallPart>();
  return *CallPart;
}
inline std::vector<TSeParameter>& TSeValue::Params() { return Part().Params; }
inline const std::vector<TSeParameter>& TSeValue::Params() const {
  return (CallPart ? *CallPart : SeNoCallPart()).Params;
}
inline std::unique_ptr<TSeValue>& TSeValue::ProcValue() { return Part().ProcValue; }
inline const std::unique_ptr<TSeValue>& TSeValue::ProcValue() const {
  return (CallPart ? *CallPart : SeNoCallPart()).ProcValue;
}
inline std::vector<std::unique_ptr<TSeValue>>& TSeValue::Items() { return Part().Items; }
inline const std::vector<std::unique_ptr<TSeValue>>& TSeValue::Items() const {
  return (CallPart ? *CallPart : SeNoCallPart()).Items;
}

using TSeValuePtr = std::unique_ptr<TSeValue>;

// Unary operators.
enum : std::uint8_t { uoNot = 0, uoNegate = 1, uoConvert = 2 };

// ---------------------------------------------------------------------------
// Code emission (into the procedure of C.CurBlock)

inline void WriteCodeByte(TSePascalCompiler& C, std::uint8_t B) {
  C.CurBlock->Proc->Data.push_back(static_cast<char>(B));
}
// Little-endian, appended in one step.
inline void WriteCodeLong(TSePascalCompiler& C, std::uint32_t V) { C.CurBlock->Proc->Data.AppendLong(V); }
inline void WriteCodeByteLong(TSePascalCompiler& C, std::uint8_t B, std::uint32_t V) {
  C.CurBlock->Proc->Data.AppendByteLong(static_cast<char>(B), V);
}
std::uint32_t SeCodePos(TSePascalCompiler& C);
// Patches the 32-bit value at At with Target - From.
void SePatchJump(TSePascalCompiler& C, std::uint32_t At, std::uint32_t From, std::uint32_t Target);

// Type of parameter slot N of the procedure being compiled.
inline TSeType* SeParamType(TSePascalCompiler& C, std::uint32_t N) {
  const TSeDecl& d = C.CurBlock->Proc->Decl;
  if (d.HasResult()) {
    if (N == 0) {
      TSeType* t = SeResolveLink(d.Result);
      if (t) C.GetTypeNo(t);
      return t;
    }
    --N;
  }
  if (N >= d.Params.size()) return nullptr;
  TSeType* t = SeResolveLink(d.Params[N].Type);
  if (t) C.GetTypeNo(t);
  return t;
}
// Type of a value node (a used type), nullptr when it has none.
TSeType* SeValueTypeOf(TSePascalCompiler& C, const TSeValue* V);
// The same, with the frequent cases (operators, calls, plain variables and
// constants of numbered types) answered inline.
inline TSeType* SeValueType(TSePascalCompiler& C, const TSeValue* V) {
  if (V) {
    switch (V->Kind) {
      case TSeValueKind::UnOp:
      case TSeValueKind::BinOp:
      case TSeValueKind::ProcNo:
      case TSeValueKind::ProcVal: return V->ResultType;
      case TSeValueKind::LocalVar:
      case TSeValueKind::TempVar:
        if (V->SubItems.empty() && !V->TypeOverride) {
          const auto& pv = C.CurBlock->Proc->ProcVars;
          if (V->VarNo < pv.size()) {
            TSeType* t = SeResolveLink(pv[V->VarNo]->VarType);
            if (t && t->Used) return t;
          }
        }
        break;
      case TSeValueKind::ParamVar:
        if (V->SubItems.empty() && !V->TypeOverride) return SeParamType(C, V->VarNo);
        break;
      case TSeValueKind::Data: {
        TSeType* t = SeResolveLink(V->Const->Type);
        if (t && t->Used) return t;
        break;
      }
      default: break;
    }
  }
  return SeValueTypeOf(C, V);
}
// The operand number of a variable in the code (through replacements): a
// global's index, locals from 0x60000001 up, parameters from 0x5FFFFFFF
// down; -1 for anything else.
inline std::int64_t OperandVarNo(const TSeValue* V) {
  while (V && V->Kind == TSeValueKind::Replace) V = V->Replacement.get();
  if (!V) return -1;
  switch (V->Kind) {
    case TSeValueKind::GlobalVar: return V->VarNo;
    case TSeValueKind::LocalVar:
    case TSeValueKind::TempVar: return static_cast<std::uint32_t>(0x60000001u + V->VarNo);
    case TSeValueKind::ParamVar: return static_cast<std::uint32_t>(0x5FFFFFFFu - V->VarNo);
    default: return -1;
  }
}
// A temporary: records only (Create), or also its push (Alloc).
TSeValuePtr CreateTempVar(TSePascalCompiler& C, TSeType* Type);
TSeValuePtr AllocTempVar(TSePascalCompiler& C, TSeType* Type);
// A node naming the same variable (without selectors) that pops nothing.
TSeValuePtr SeVarRef(const TSeValue* V);
TSeValuePtr SeNewData(TSePascalCompiler& C, std::unique_ptr<TSeConstValue> Value);

bool EmitOperandOf(TSePascalCompiler& C, const TSeValue* V, bool AllowConstant);
// The same, with a plain variable (the most frequent operand) written inline.
inline bool EmitOperand(TSePascalCompiler& C, const TSeValue* V, bool AllowConstant) {
  if (V && V->IsVar() && V->SubItems.empty()) {
    WriteCodeByteLong(C, okVariable, static_cast<std::uint32_t>(OperandVarNo(V)));
    return true;
  }
  return EmitOperandOf(C, V, AllowConstant);
}
bool PrepareOperandOf(TSePascalCompiler& C, TSeValuePtr& V, TSeType* TargetType);
void ReleaseOperandOf(TSeValuePtr& V);
// Plain variables need no preparing, and only prepared replacements a
// release; both are answered inline.
inline bool PrepareOperand(TSePascalCompiler& C, TSeValuePtr& V, TSeType* TargetType) {
  if (V && V->IsVar() && V->SubItems.empty()) return true;
  return PrepareOperandOf(C, V, TargetType);
}
inline void ReleaseOperand(TSeValuePtr& V) {
  if (V && V->Kind == TSeValueKind::Replace && V->Prepared) ReleaseOperandOf(V);
}
bool EmitAssign(TSePascalCompiler& C, TSeValuePtr& Source, TSeValuePtr& Dest);
bool EmitCall(TSePascalCompiler& C, TSeValue& Call, TSeValuePtr* Output);
bool EmitBinaryOp(TSePascalCompiler& C, TSeValue& Op, TSeValuePtr& Output);
bool EmitUnaryOp(TSePascalCompiler& C, TSeValue& Op, TSeValuePtr& Output);
bool EmitNilInto(TSePascalCompiler& C, TSeValuePtr& Temp, std::uint32_t Pos, std::int32_t Row,
                   std::int32_t Col);
// Writes the statement position record for the current token.
void WriteDebugPosition(TSePascalCompiler& C);

// Same variable, same selectors: only selectors by constant index or by a
// plain variable can match; a computed index never does.
bool IsSameVariableOf(const TSeValue* A, const TSeValue* B);
inline bool IsSameVariable(const TSeValue* A, const TSeValue* B) {
  if (!A || !B || A->Kind != B->Kind || !A->IsVar() || A->VarNo != B->VarNo) return false;
  return IsSameVariableOf(A, B);
}

// ---------------------------------------------------------------------------
// Types

bool TypesCompatible(TSePascalCompiler& C, TSeType* Dest, TSeType* Source, bool Cast);
bool ValuesCompatibleOf(TSePascalCompiler& C, const TSeValue* Dest, const TSeValue* Source);
// The same, with two integers (the most frequent case) answered inline.
inline bool ValuesCompatible(TSePascalCompiler& C, const TSeValue* Dest, const TSeValue* Source) {
  TSeType* dt = SeValueType(C, Dest);
  TSeType* st = SeValueType(C, Source);
  if (dt && st && SeIsIntegerCode(SeResolveLink(dt)->BaseType) && SeIsIntegerCode(SeResolveLink(st)->BaseType))
    return true;
  return ValuesCompatibleOf(C, Dest, Source);
}
// Result type of a binary operator on two operands; nullptr when refused.
TSeType* BinaryResultTypeOf(TSePascalCompiler& C, const TSeValue* Left, const TSeValue* Right,
                            std::uint8_t Op);
// The same, with two integer operands (the most frequent case) answered
// inline: calculations give the left type, comparisons a boolean.
inline TSeType* BinaryResultType(TSePascalCompiler& C, const TSeValue* Left, const TSeValue* Right,
                                 std::uint8_t Op) {
  TSeType* L = SeValueType(C, Left);
  TSeType* R = SeValueType(C, Right);
  if (L && R && Op <= opNotEqual && SeIsIntegerCode(SeResolveLink(L)->BaseType) &&
      SeIsIntegerCode(SeResolveLink(R)->BaseType)) {
    TSeType* boolType = SeResolveLink(C.BooleanType);
    if (boolType) C.GetTypeNo(boolType);
    return Op <= opXor ? L : boolType;
  }
  return BinaryResultTypeOf(C, Left, Right, Op);
}
// The declaration of a procedure number (script procedure or import).
const TSeDecl* SeProcDecl(TSePascalCompiler& C, int ProcNo);

// ---------------------------------------------------------------------------
// Readers

// Deepest value tree the code emitter takes (its walks are recursive).
constexpr std::size_t kSeMaxTreeDepth = 400;
// True when a path from Root down is longer than Limit nodes.
bool SeTreeTooDeep(const TSeValue* Root, std::size_t Limit);
// Value nodes made on this thread so far. A tree made of fewer than Limit
// new nodes cannot be deeper than Limit, so the walk above is needed only
// for larger ones.
inline std::uint64_t SeValueNodesMade() noexcept { return tSeValueNodesMade; }

TSeValuePtr ParseExpression(TSePascalCompiler& C, TSePasToken EndOn);
bool FoldConstants(TSePascalCompiler& C, TSeValuePtr& Node);
// Modes: 0 expression factor, 1 var argument, 2 start of a statement.
// IgnoreWith skips the with values (the variable of a for statement).
TSeValuePtr ReadIdentifier(TSePascalCompiler& C, int Mode, bool IgnoreWith = false);

}  // namespace ny
