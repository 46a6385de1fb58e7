// Expressions: type rules, literals, the operator reader, constant folding,
// and the designators and calls that identifiers start.
#include <charconv>
#include <cstring>

#include "engine/secompclass.h"
#include "engine/secompexpr.h"
#include "platform/text/Cp1250.h"

namespace ny {

namespace {

// Follows T's links to the type they name and, for a non-null result, asks the compiler for its
// type number, so the type counts as used. Callers get the resolved pointer back and can compare
// types by identity.
TSeType* Used(TSePascalCompiler& C, TSeType* T) {
  T = SeResolveLink(T);
  if (T) C.GetTypeNo(T);
  return T;
}

// Returns the base-type code after following links, or 0 for a null type. IsInt and IsReal also
// test for null themselves, so neither ever reports a missing type as numeric.
std::uint8_t CodeOf(const TSeType* T) { return T ? SeResolveLink(const_cast<TSeType*>(T))->BaseType : 0; }
bool IsInt(const TSeType* T) { return T && SeIsIntegerCode(CodeOf(T)); }
bool IsReal(const TSeType* T) { return T && SeIsRealCode(CodeOf(T)); }
bool IsNum(const TSeType* T) { return IsInt(T) || IsReal(T); }
bool IsVariant(const TSeType* T) { return CodeOf(T) == SeCode::Variant; }
bool IsText(const TSeType* T) {
  std::uint8_t c = CodeOf(T);
  return c == SeCode::String || c == SeCode::Char || c == SeCode::WideString || c == SeCode::WideChar;
}
// Recognises the variant-array type by its resolved name, not by a base code. The comparison is
// exact and case-sensitive against the uppercase name.
bool IsVarArray(const TSeType* T) {
  return T && std::string_view(SeResolveLink(const_cast<TSeType*>(T))->Name) == "TVARIANTARRAY";
}
bool IsSet(const TSeType* T) { return CodeOf(T) == SeCode::Set; }
bool IsClass(const TSeType* T) { return CodeOf(T) == SeCode::Class; }

// Reports an error through AddError with an empty first argument. Param is empty unless the
// message needs a name or a text.
void Err(TSePascalCompiler& C, std::uint8_t Code, std::string_view Param = {}) { C.AddError("", Code, Param); }

// True when T resolves to a procedural type whose declaration matches the declaration of procedure
// ProcNo in four ways: the same resolved result type, the same number of parameters, and for each
// parameter the same mode and the same resolved type. Parameter names are not compared. Returns
// false when T is not procedural or ProcNo has no declaration.
bool ProcTypeMatches(TSePascalCompiler& C, TSeType* T, int ProcNo) {
  auto* pt = dynamic_cast<TSeProceduralType*>(SeResolveLink(T));
  const TSeDecl* d = SeProcDecl(C, ProcNo);
  if (!pt || !d) return false;
  const TSeDecl& a = pt->ProcDecl;
  if (SeResolveLink(a.Result) != SeResolveLink(d->Result) || a.Params.size() != d->Params.size()) return false;
  for (std::size_t i = 0; i < a.Params.size(); ++i)
    if (a.Params[i].Mode != d->Params[i].Mode ||
        SeResolveLink(a.Params[i].Type) != SeResolveLink(d->Params[i].Type))
      return false;
  return true;
}

// Compares records by structure. The same record object always matches. Otherwise the records need
// the same field count and pairwise identical resolved field types; names are ignored. For
// example, {a: Integer} and {b: Integer} match when both fields use the same Integer type object.
bool SameRecord(TSeType* A, TSeType* B) {
  auto* a = dynamic_cast<TSeRecordType*>(SeResolveLink(A));
  auto* b = dynamic_cast<TSeRecordType*>(SeResolveLink(B));
  if (!a || !b) return false;
  if (a == b) return true;
  if (a->Fields.size() != b->Fields.size()) return false;
  for (std::size_t i = 0; i < a->Fields.size(); ++i)
    if (SeResolveLink(a->Fields[i].FieldType) != SeResolveLink(b->Fields[i].FieldType)) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Type rules

bool TypesCompatible(TSePascalCompiler& C, TSeType* Dest, TSeType* Source, bool Cast) {
  // Both sides are resolved first, so every rule below compares link targets. Cast widens only the
  // enum/integer rule.
  Dest = SeResolveLink(Dest);
  Source = SeResolveLink(Source);
  if (!Dest || !Source) return false;
  std::uint8_t d = Dest->BaseType, s = Source->BaseType;
  if (SeIsIntegerCode(d) && SeIsIntegerCode(s)) return true;  // the most frequent case, decided below alike
  // A procedure-pointer destination is tested before the variant rule, so it accepts only the very
  // same type object. A variant source is refused here even though the next line would accept it.
  if (d == SeCode::ProcPtr) return Dest == Source;
  if (d == SeCode::Variant || s == SeCode::Variant) return true;
  if (IsInt(Dest) && IsInt(Source)) return true;
  // A real destination takes an integer or real source. An integer destination never takes a real,
  // because the rule above needs integers on both sides.
  if (IsReal(Dest) && IsNum(Source)) return true;
  // A String or PChar destination takes any text source, including WideString and WideChar.
  if ((d == SeCode::String || d == SeCode::PChar) &&
      (s == SeCode::String || s == SeCode::PChar || s == SeCode::Char || s == SeCode::WideString ||
       s == SeCode::WideChar))
    return true;
  // Only array type objects of the array class are compared by element type. That comparison is
  // recursive and without Cast, so an array of Byte is compatible with an array of Integer through
  // the integer rule.
  if (d == SeCode::Array && s == SeCode::Array) {
    auto* da = dynamic_cast<TSeArrayType*>(Dest);
    auto* sa = dynamic_cast<TSeArrayType*>(Source);
    if (!da || !sa) return Dest == Source;
    return TypesCompatible(C, da->ElementType, sa->ElementType, false);
  }
  if ((d == SeCode::Char || d == SeCode::WideChar) && (s == SeCode::Char || s == SeCode::WideChar)) return true;
  if (d == SeCode::WideString &&
      (s == SeCode::Char || s == SeCode::WideChar || s == SeCode::String || s == SeCode::PChar ||
       s == SeCode::WideString))
    return true;
  // Any two sets are compatible, whatever their element types.
  if (d == SeCode::Set && s == SeCode::Set) return true;
  // Records only take records of the same field types.
  if (d == SeCode::Record && s == SeCode::Record) return SameRecord(Dest, Source);
  // Any two enums are compatible, even of different enum types. Between an enum and an integer,
  // only a cast is allowed.
  if (d == SeCode::Enum && s == SeCode::Enum) return true;
  // ReadTypeReference passes Cast as true, so a cast such as Integer(SomeEnum) succeeds there
  // while a plain assignment of that kind fails.
  if (Cast && ((IsInt(Dest) && s == SeCode::Enum) || (d == SeCode::Enum && IsInt(Source)))) return true;
  // Class compatibility is decided by the destination's class interface through AcceptsClass with
  // the source's interface. A class type without an interface on either side is incompatible.
  if (d == SeCode::Class && s == SeCode::Class) {
    auto* dc = dynamic_cast<TSeClassType*>(Dest);
    auto* sc = dynamic_cast<TSeClassType*>(Source);
    return dc && sc && dc->ClassInterface && sc->ClassInterface && dc->ClassInterface->AcceptsClass(sc->ClassInterface.get());
  }
  return false;
}

// Works on values rather than types, because nil and procedure pointers have no type. When both
// sides are typed, a bracket list (an Array value) is accepted by any set destination before the
// general rules, so [1, 2] can go into a set variable.
bool ValuesCompatibleOf(TSePascalCompiler& C, const TSeValue* Dest, const TSeValue* Source) {
  TSeType* dt = SeValueType(C, Dest);
  TSeType* st = SeValueType(C, Source);
  if (dt && st) {
    if (IsSet(dt) && Source->Kind == TSeValueKind::Array) return true;
    return TypesCompatible(C, dt, st, false);
  }
  // Nil matches a class on either side. When both values are untyped, the result is false.
  if (dt && IsClass(dt) && Source->Kind == TSeValueKind::Nil) return true;
  if (st && IsClass(st) && Dest->Kind == TSeValueKind::Nil) return true;
  // An untyped procedure pointer (@Proc) is checked against the other side's procedural type
  // through its procedure number.
  if (dt && Source->Kind == TSeValueKind::ProcPtr) return ProcTypeMatches(C, dt, Source->ProcNo);
  if (st && Dest->Kind == TSeValueKind::ProcPtr) return ProcTypeMatches(C, st, Dest->ProcNo);
  return false;
}

// Gives the type an operator yields for two values, or null when no rule matches. The Boolean type
// is resolved and numbered once, up front, because most comparisons return it.
TSeType* BinaryResultTypeOf(TSePascalCompiler& C, const TSeValue* Left, const TSeValue* Right, std::uint8_t Op) {
  TSeType* L = SeValueType(C, Left);
  TSeType* R = SeValueType(C, Right);
  TSeType* boolType = Used(C, C.BooleanType);
  // When one side has no type, only nil paired with a String, PChar or class yields Boolean. Op is
  // not looked at in this branch.
  if (!L || !R) {
    auto nilOk = [](const TSeValue* v, TSeType* other) {
      std::uint8_t c = CodeOf(other);
      return v->Kind == TSeValueKind::Nil && (c == SeCode::String || c == SeCode::PChar || c == SeCode::Class);
    };
    if (nilOk(Left, R) || nilOk(Right, L)) return boolType;
    return nullptr;
  }
  const std::uint8_t lc = CodeOf(L), rc = CodeOf(R);
  // Types that can be combined with a variant. Wide text counts only when wide is set, and only
  // opAdd with the variant on the left sets it. So Variant + WideString gives Variant, but
  // WideString + Variant has no result.
  auto varLike = [](const TSeType* T, bool wide) {
    std::uint8_t c = CodeOf(T);
    return c == SeCode::Variant || c == SeCode::String || c == SeCode::PChar || c == SeCode::Char || IsNum(T) ||
           (wide && (c == SeCode::WideString || c == SeCode::WideChar));
  };
  switch (Op) {
    case opAdd:
      if (IsVariant(L) && varLike(R, true)) return L;
      if (IsVariant(R) && varLike(L, false)) return R;
      // Two sets combine only when they are the same type object. A set combined with a variant
      // array keeps the set's type.
      if (IsSet(L) && L == R) return L;
      if (IsInt(L) && IsInt(R)) return L;
      // A mixed pair takes the real side's type, and two reals take the left type. For example,
      // Integer + Double gives Double (R), and Double + Single gives Double (L).
      if (IsNum(L) && IsNum(R)) return IsReal(L) ? L : R;
      if (IsSet(L) && IsVarArray(R)) return L;
      if (IsSet(R) && IsVarArray(L)) return R;
      // Narrow String/Char concatenation gives String. Any other text pair gives WideString, so
      // Char + WideChar yields WideString.
      if ((lc == SeCode::String || lc == SeCode::Char) && (rc == SeCode::String || rc == SeCode::Char))
        return C.GetBaseType(SeCode::String);
      if (IsText(L) && IsText(R)) return C.GetBaseType(SeCode::WideString);
      return nullptr;
    case opSub:
    case opMul:
    case opDiv:
      // The set rules cover subtraction and multiplication only, never division. Integer pairs
      // keep the left type, so a Byte operand on the left gives Byte even when the right side is a
      // wider integer.
      if (IsVariant(L) && (IsVariant(R) || IsNum(R))) return L;
      if (Op != opDiv) {
        if (IsSet(L) && L == R) return L;
        if (IsSet(L) && IsVarArray(R)) return L;
        if (IsSet(R) && IsVarArray(L)) return R;
      }
      if (IsVariant(R) && (IsVariant(L) || IsNum(L))) return R;
      if (IsInt(L) && IsInt(R)) return L;
      if (IsNum(L) && IsNum(R)) return IsReal(L) ? L : R;
      return nullptr;
    case opMod:
    case opShl:
    case opShr:
      // mod, shl and shr take only integer or variant operands; real operands have no result.
      if (IsVariant(L) && (IsVariant(R) || IsInt(R))) return L;
      if (IsVariant(R) && (IsVariant(L) || IsInt(L))) return R;
      if (IsInt(L) && IsInt(R)) return L;
      return nullptr;
    case opAnd:
    case opOr:
    case opXor: {
      if (IsVariant(L) && (IsVariant(R) || IsInt(R))) return L;
      if (IsVariant(R) && (IsVariant(L) || IsInt(L))) return R;
      if (IsInt(L) && IsInt(R)) return L;
      // Integer operands give a bitwise result of the left type. Otherwise both operands must be
      // exactly the Boolean type object.
      if (L != boolType || R != boolType) return nullptr;
      // For and/or with a constant Boolean operand, a warning is added. The left constant is
      // checked first. Code 0 with False or True means the constant decides the result. Code 1
      // with the quoted text means the constant has no effect. For example, x and True has only a
      // right constant that is true, which gives code 1 with "and True".
      if (Op != opXor) {
        const bool leftConst = Left->Kind == TSeValueKind::Data;
        const TSeValue* k = leftConst ? Left : Right->Kind == TSeValueKind::Data ? Right : nullptr;
        if (k) {
          // The Boolean constant is read through its U8 member; any nonzero byte counts as true.
          const bool value = k->Const->U8 != 0;
          std::uint8_t code = 0;
          std::string param;
          if (Op == opAnd) {
            if (!value) param = "False";
            else code = 1, param = leftConst ? "\"True and\"" : "\"and True\"";
          } else {
            if (value) param = "True";
            else code = 1, param = leftConst ? "\"False or\"" : "\"or False\"";
          }
          // The warning is placed at the left operand even when the constant was the right one.
          TSePascalCompilerMessage* m = C.AddWarning("", code, param);
          m->Position = Left->Pos;
          m->Row = Left->Row;
          m->Col = Left->Col;
        }
      }
      return boolType;
    }
    case opGreaterEqual:
    case opLessEqual:
    case opGreater:
    case opLess:
      // Sets can be ordered only by >= and <=, and only with the same set type object.
      if (IsVariant(L) && varLike(R, false)) return boolType;
      if ((Op == opGreaterEqual || Op == opLessEqual) && IsSet(L) && L == R) return boolType;
      if (IsVariant(R) && varLike(L, false)) return boolType;
      if (IsNum(L) && IsNum(R)) return boolType;
      if (IsText(L) && IsText(R)) return boolType;
      return nullptr;
    case opEqual:
    case opNotEqual:
      if (IsVariant(L) || IsVariant(R)) return boolType;
      if (IsSet(L) && L == R) return boolType;
      if (IsNum(L) && IsNum(R)) return boolType;
      if (IsText(L) && IsText(R)) return boolType;
      // Enums compare for equality only within the same type object, while any two class values
      // may be compared.
      if (lc == SeCode::Enum && L == R) return boolType;
      if (lc == SeCode::Class && rc == SeCode::Class) return boolType;
      return nullptr;
    // The right side must be a set type object whose resolved element type is the same object as
    // the left type. A Byte value in a set of Byte gives Boolean; an Integer value tested against
    // a set of Byte gives null.
    case opIn: {
      auto* st = dynamic_cast<TSeSetType*>(R);
      if (st && SeResolveLink(st->SetElementType) == L) return boolType;
      return nullptr;
    }
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Folding

namespace {

// Folds a unary node whose operand is already a constant. Negation and not change the operand's
// constant in place and move it to Out. A conversion builds a new constant of the node's result
// type. A false result means the code/operator pair is not handled, and FoldConstants then reports
// a type mismatch.
bool FoldUnary(TSePascalCompiler& C, TSeValue& Op, std::unique_ptr<TSeConstValue>& Out) {
  TSeConstValue& v = *Op.Left->Const;
  const std::uint8_t c = v.BaseType;
  if (Op.Operator == uoNegate) {
    switch (c) {
      // Negation is done on unsigned bits, so it wraps within the member's width. A U8 value of 1
      // becomes 255. The 64-bit case goes through uint64 so that negating the minimum gives the
      // minimum again rather than overflowing a signed type.
      case 1: case 2: v.U8 = static_cast<std::uint8_t>(-v.U8); break;
      case 3: case 4: v.U16 = static_cast<std::uint16_t>(-v.U16); break;
      case 5: case 6: v.U32 = 0u - v.U32; break;
      case 7: v.Single = -v.Single; break;
      case 8: v.Double = -v.Double; break;
      case 9: v.Extended = -v.Extended; break;
      case 17: v.S64 = static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(v.S64)); break;
      default: return false;
    }
    Out = std::move(Op.Left->Const);
    return true;
  }
  if (Op.Operator == uoNot) {
    switch (c) {
      case 5: case 6: v.U32 = ~v.U32; break;
      case 17: v.S64 = ~v.S64; break;
      case 1: case 2: v.U8 = static_cast<std::uint8_t>(~v.U8); break;
      case 3: case 4: v.U16 = static_cast<std::uint16_t>(~v.U16); break;
      case SeCode::Enum:
        if (SeResolveLink(v.Type) != SeResolveLink(C.BooleanType)) return false;
        // Only the Boolean enum can be folded with not. It flips the low bit, so 1 becomes 0 and 0
        // becomes 1; other enums are refused.
        v.U32 = 1u - (v.U32 & 1u);
        break;
      default: return false;
    }
    Out = std::move(Op.Left->Const);
    return true;
  }
  // Conversion.
  TSeType* target = Op.ResultType;
  // The target code comes from the node's ResultType, and the source bits are read from the first
  // raw word. Narrowing targets keep the low bits. Widening targets read the source member, with
  // zero or sign extension chosen by the source code. A source of code 2 holding -1 is read
  // through S8 and gives 0xFFFF for a code 3 or 4 target.
  const std::uint8_t t = CodeOf(target);
  std::uint64_t bits = v.Raw[0];
  auto out = NewConstValue(target, t);
  switch (t) {
    case 1: case 2:
      if (!((c >= 1 && c <= 6) || c == 17 || c == 18 || c == 20)) return false;
      out->U8 = static_cast<std::uint8_t>(bits);
      break;
    case 3: case 4:
      if (c == 1 || c == 18) out->U16 = v.U8;
      else if (c == 2) out->U16 = static_cast<std::uint16_t>(static_cast<std::int16_t>(v.S8));
      else if ((c >= 3 && c <= 6) || c == 17 || c == 20) out->U16 = static_cast<std::uint16_t>(bits);
      else return false;
      break;
    case 5: case 6:
      if (c == 1 || c == 18) out->U32 = v.U8;
      else if (c == 2) out->U32 = static_cast<std::uint32_t>(static_cast<std::int32_t>(v.S8));
      else if (c == 3 || c == 20) out->U32 = v.U16;
      else if (c == 4) out->U32 = static_cast<std::uint32_t>(static_cast<std::int32_t>(v.S16));
      else if (c == 5 || c == 6 || c == 17) out->U32 = static_cast<std::uint32_t>(bits);
      else return false;
      break;
    // The 64-bit target zero-extends sources read through U8, U16 and U32, and sign-extends
    // sources read through S8, S16 and S32.
    case 17:
      if (c == 1 || c == 18) out->S64 = v.U8;
      else if (c == 3 || c == 20) out->S64 = v.U16;
      else if (c == 5) out->S64 = v.U32;
      else if (c == 2) out->S64 = v.S8;
      else if (c == 4) out->S64 = v.S16;
      else if (c == 6) out->S64 = v.S32;
      else if (c == 17) out->S64 = v.S64;
      else return false;
      break;
    case 18:
      if (!((c >= 1 && c <= 6) || c == 17 || c == 18)) return false;
      out->U8 = static_cast<std::uint8_t>(bits);
      break;
    default: return false;
  }
  Out = std::move(out);
  return true;
}

}  // namespace

namespace {

// FoldConstants of an operand: only operators have anything to fold.
bool FoldOperand(TSePascalCompiler& C, TSeValuePtr& Node) {
  // A null operand fails. A leaf that is not an operator has nothing to fold and counts as
  // success.
  if (!Node) return false;
  if (Node->Kind != TSeValueKind::BinOp && Node->Kind != TSeValueKind::UnOp) return true;
  return FoldConstants(C, Node);
}

}  // namespace

namespace {
// A folded operation becomes the constant it gives, at the operation's place.
void ReplaceByConstant(TSeValuePtr& Node, std::unique_ptr<TSeConstValue> Value) {
  // The constant keeps the operation's position, so later errors about it point at the operation.
  auto d = std::make_unique<TSeValue>(TSeValueKind::Data);
  d->Pos = Node->Pos;
  d->Row = Node->Row;
  d->Col = Node->Col;
  d->Const = std::move(Value);
  Node = std::move(d);
}
}  // namespace

// Folds bottom-up: both operands first, then the node itself only when every operand has become a
// Data constant. A tree left partly unfolded still returns true. False means a null node or a
// failed fold, and a failed fold has already reported a mismatch at the node's position.
bool FoldConstants(TSePascalCompiler& C, TSeValuePtr& Node) {
  if (!Node) return false;
  if (Node->Kind == TSeValueKind::BinOp) {
    if (!FoldOperand(C, Node->Left) || !FoldOperand(C, Node->Right)) return false;
    if (Node->Left->Kind != TSeValueKind::Data || Node->Right->Kind != TSeValueKind::Data) return true;
    // PreCalc receives the right constant before the left. Afterwards the node is replaced by the
    // left operand's constant, so the result is taken from that operand.
    if (!PreCalc(C, true, Node->Pos, Node->Row, Node->Col, Node->Operator, *Node->Right->Const,
                 *Node->Left->Const)) {
      C.AddErrorAt(ecTypeMismatch, "", Node->Pos, Node->Row, Node->Col);
      return false;
    }
    ReplaceByConstant(Node, std::move(Node->Left->Const));
    return true;
  }
  // Unary nodes follow the same pattern, with FoldUnary producing the new constant.
  if (Node->Kind == TSeValueKind::UnOp) {
    if (!FoldOperand(C, Node->Left)) return false;
    if (Node->Left->Kind != TSeValueKind::Data) return true;
    std::unique_ptr<TSeConstValue> out;
    if (!FoldUnary(C, *Node, out)) {
      C.AddErrorAt(ecTypeMismatch, "", Node->Pos, Node->Row, Node->Col);
      return false;
    }
    ReplaceByConstant(Node, std::move(out));
  }
  return true;
}

// ---------------------------------------------------------------------------
// The expression reader

namespace {

// ParseLevel and ReadFactor call each other: a factor may hold a parenthesised or unary
// sub-expression.
bool ParseLevel(TSePascalCompiler& C, TSePasToken EndOn, int Level, TSeValuePtr& Result);

// Operator code and level of the current token; false when it is none.
bool BinaryOperator(TSePasToken T, std::uint8_t& Op, int& Level) {
  // A lower level binds tighter. Level 2 covers *, /, div, mod, shl, shr, and, as; level 3 covers
  // +, -, or, xor; level 4 covers the comparisons, is and in. The / and div tokens both become
  // opDiv.
  switch (T) {
    case tkPlus: Op = opAdd, Level = 3; return true;
    case tkMinus: Op = opSub, Level = 3; return true;
    case tkMultiply: Op = opMul, Level = 2; return true;
    case tkDivide:
    case tkDiv: Op = opDiv, Level = 2; return true;
    case tkMod: Op = opMod, Level = 2; return true;
    case tkShl: Op = opShl, Level = 2; return true;
    case tkShr: Op = opShr, Level = 2; return true;
    case tkAnd: Op = opAnd, Level = 2; return true;
    case tkOr: Op = opOr, Level = 3; return true;
    case tkXor: Op = opXor, Level = 3; return true;
    case tkGreaterEqual: Op = opGreaterEqual, Level = 4; return true;
    case tkLessEqual: Op = opLessEqual, Level = 4; return true;
    case tkGreater: Op = opGreater, Level = 4; return true;
    case tkLess: Op = opLess, Level = 4; return true;
    case tkEqual: Op = opEqual, Level = 4; return true;
    case tkNotEqual: Op = opNotEqual, Level = 4; return true;
    case tkIs: Op = opIs, Level = 4; return true;
    case tkAs: Op = opAs, Level = 2; return true;
    case tkIn: Op = opIn, Level = 4; return true;
    default: return false;
  }
}

// These tokens end every expression, whatever EndOn is. A nested reader therefore stops at a
// comma, bracket or keyword that belongs to an outer construct and leaves it unconsumed.
bool EndsExpression(TSePasToken T) {
  return T == tkSemicolon || T == tkComma || T == tkCloseRound || T == tkCloseBlock || T == tkElse ||
         T == tkEnd || T == tkTo;
}

// Value of a character-code literal "#n" or "#$n"; -1 when not a number.
std::int64_t CharCodeValue(std::string_view Text) {
  // The size test makes front() valid once the # is removed. For example, #65 gives 65 and #$41
  // gives 65. An empty number, trailing characters, or a value above 0x7FFFFFFF give -1.
  if (Text.size() < 2) return -1;
  Text.remove_prefix(1);
  int base = 10;
  if (Text.front() == '$') {
    base = 16;
    Text.remove_prefix(1);
  }
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), v, base);
  if (ec != std::errc() || p != Text.data() + Text.size() || v > 0x7FFFFFFF) return -1;
  return static_cast<std::int64_t>(v);
}

// Joins adjacent string and character tokens into one constant, such as 'ab'#13'c'. One narrow
// byte gives a Char; any other narrow text gives a String, including the empty literal. If any
// code is above 255, the literal becomes a WideChar when it has one character and a WideString
// otherwise. The tokens are consumed here.
TSeValuePtr MakeStringConstant(TSePascalCompiler& C) {
  TSeValuePtr node = std::make_unique<TSeValue>(TSeValueKind::Data);
  node->SetParserPos(C.Parser);
  // The text is kept both as the bytes written (characters #0..#255 as
  // their byte) and as 16-bit characters; the bytes are used unless a code
  // above 255 makes the literal wide.
  std::string bytes;
  std::u16string wide;
  bool isWide = false;
  while (C.Parser.TokenKind == tkString || C.Parser.TokenKind == tkChar) {
    if (C.Parser.TokenKind == tkChar) {
      std::int64_t n = CharCodeValue(C.Parser.RawToken());
      if (n > 255) isWide = true;
      auto ch = static_cast<char16_t>(n & 0xFFFF);
      bytes.push_back(static_cast<char>(n & 0xFF));
      // Codes 0..255 go into the wide copy through the Windows-1250 table. Larger codes are kept
      // as their low 16 bits.
      wide.push_back(n >= 0 && n <= 255 ? static_cast<char16_t>(cp1250::toUnicode(static_cast<unsigned char>(n)))
                                        : ch);
      C.Parser.Next();
    } else {
      const std::string raw(C.Parser.RawToken());
      // The surrounding quotes are stripped. The bytes keep the text as written, and the wide copy
      // is converted from Windows-1250.
      std::string text = raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::string();
      bytes += text;
      wide += Cp1250ToUtf16(text);
      C.Parser.Next();
      // Two string tokens in direct succession stand for a doubled quote. So 'it' followed by 's'
      // gives it's in both copies.
      if (C.Parser.TokenKind == tkString) {
        bytes.push_back('\'');
        wide.push_back(u'\'');
      }
    }
  }
  if (!isWide) {
    if (bytes.size() == 1) {
      node->Const = NewConstValue(C.GetBaseType(SeCode::Char), SeCode::Char);
      node->Const->U8 = static_cast<std::uint8_t>(bytes[0]);
    } else {
      node->Const = NewConstValue(C.GetBaseType(SeCode::String), SeCode::String);
      node->Const->Str = std::move(bytes);
    }
  } else if (wide.size() == 1) {
    node->Const = NewConstValue(C.GetBaseType(SeCode::WideChar), SeCode::WideChar);
    node->Const->U16 = wide[0];
  } else {
    node->Const = NewConstValue(C.GetBaseType(SeCode::WideString), SeCode::WideString);
    node->Const->WStr = std::move(wide);
  }
  return node;
}

// A leading $ means hexadecimal. Text that does not parse completely gives 0. Values within the
// 32-bit signed range become S32, and the rest become S64, so 2147483648 and $FFFFFFFF are S64.
// The token is not consumed; ReadFactor advances afterwards.
TSeValuePtr MakeIntegerConstant(TSePascalCompiler& C) {
  std::string_view t = C.Parser.RawToken();
  std::int64_t v = 0;
  if (!t.empty() && t.front() == '$') {
    std::uint64_t u = 0;
    auto [p, ec] = std::from_chars(t.data() + 1, t.data() + t.size(), u, 16);
    v = ec == std::errc() && p == t.data() + t.size() ? static_cast<std::int64_t>(u) : 0;
  } else {
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 10);
    if (ec != std::errc() || p != t.data() + t.size()) v = 0;
  }
  TSeValuePtr node = std::make_unique<TSeValue>(TSeValueKind::Data);
  node->SetParserPos(C.Parser);
  if (v >= INT32_MIN && v <= INT32_MAX) {
    node->Const = NewConstValue(C.GetBaseType(SeCode::S32), SeCode::S32);
    node->Const->S32 = static_cast<std::int32_t>(v);
  } else {
    node->Const = NewConstValue(C.GetBaseType(SeCode::S64), SeCode::S64);
    node->Const->S64 = v;
  }
  return node;
}

// Every real literal becomes an Extended constant, and text that does not parse gives 0. As with
// integers, the caller advances past the token.
TSeValuePtr MakeRealConstant(TSePascalCompiler& C) {
  std::string_view t = C.Parser.RawToken();
  long double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc()) v = 0;
  TSeValuePtr node = std::make_unique<TSeValue>(TSeValueKind::Data);
  node->SetParserPos(C.Parser);
  node->Const = NewConstValue(C.GetBaseType(SeCode::Extended), SeCode::Extended);
  node->Const->Extended = v;
  return node;
}

// Entered on [. Items are parsed at level 0 up to ] or a comma, and [] gives an empty list. The
// closing bracket is consumed on success. The result is an Array value, which ValuesCompatibleOf
// accepts for any set destination.
TSeValuePtr ReadBracketList(TSePascalCompiler& C) {
  C.Parser.Next();
  auto list = std::make_unique<TSeValue>(TSeValueKind::Array);
  list->SetParserPos(C.Parser);
  if (C.Parser.TokenKind != tkCloseBlock) {
    for (;;) {
      TSeValuePtr item;
      if (!ParseLevel(C, tkCloseBlock, 0, item)) return nullptr;
      list->Items().push_back(std::move(item));
      if (C.Parser.TokenKind == tkCloseBlock) break;
      if (C.Parser.TokenKind != tkComma) {
        Err(C, ecCloseBlockExpected);
        return nullptr;
      }
      C.Parser.Next();
    }
  }
  C.Parser.Next();
  return list;
}

// Builds a call to the internal procedure !ASSIGNED with a Boolean result. Its single parameter
// expects the argument's own type.
TSeValuePtr MakeAssignedCall(TSePascalCompiler& C, TSeValuePtr Argument) {
  int procNo = C.FindProc("!ASSIGNED");
  if (procNo < 0) {
    Err(C, ecUnknownIdentifier, "Assigned");
    return nullptr;
  }
  auto call = std::make_unique<TSeValue>(TSeValueKind::ProcNo);
  call->SetParserPos(C.Parser);
  call->ProcNo = procNo;
  call->ResultType = Used(C, C.BooleanType);
  call->Params().resize(1);
  call->Params()[0].ExpectedType = SeValueType(C, Argument.get());
  call->Params()[0].Value = std::move(Argument);
  return call;
}

// Chr and Ord: a conversion of the operand in parentheses.
TSeValuePtr ReadChrOrd(TSePascalCompiler& C, bool IsChr) {
  // Entered on the Chr or Ord token. Chr takes only an integer. Ord takes Char, WideChar, an enum
  // or an integer. The result is a conversion node to Char or U32, whose position is taken while )
  // is still the current token; ) is consumed last.
  C.Parser.Next();
  if (C.Parser.TokenKind != tkOpenRound) {
    Err(C, ecOpenRoundExpected);
    return nullptr;
  }
  C.Parser.Next();
  TSeValuePtr operand;
  if (!ParseLevel(C, tkCloseRound, 0, operand)) return nullptr;
  if (C.Parser.TokenKind != tkCloseRound) {
    Err(C, ecCloseRoundExpected);
    return nullptr;
  }
  TSeType* t = SeValueType(C, operand.get());
  std::uint8_t c = CodeOf(t);
  bool ok = IsChr ? IsInt(t) : (c == SeCode::Char || c == SeCode::WideChar || c == SeCode::Enum || IsInt(t));
  if (!ok) {
    Err(C, ecTypeMismatch);
    return nullptr;
  }
  auto node = std::make_unique<TSeValue>(TSeValueKind::UnOp);
  node->SetParserPos(C.Parser);
  node->Operator = uoConvert;
  node->ResultType = C.GetBaseType(IsChr ? SeCode::Char : SeCode::U32);
  node->Left = std::move(operand);
  C.Parser.Next();
  return node;
}

bool ReadFactor(TSePascalCompiler& C, TSePasToken EndOn, TSeValuePtr& Result) {
  // The nesting guard limits the recursion depth through nested parentheses, unary operators and
  // designators.
  TSeNestingGuard guard(C);
  if (guard.TooDeep()) return false;
  TSePascalParser& P = C.Parser;
  // Reads one operand starting at the current token and leaves the parser on the token after it.
  switch (P.TokenKind) {
    case tkIdentifier:
      // Assigned is handled here by its uppercase token text. Its argument must be an identifier
      // designator of class, PChar or String type, not an arbitrary expression.
      if (std::string_view(P.Token) == "ASSIGNED") {
        P.Next();
        if (P.TokenKind != tkOpenRound) {
          Err(C, ecOpenRoundExpected);
          return false;
        }
        P.Next();
        if (P.TokenKind != tkIdentifier) {
          Err(C, ecTypeMismatch);
          return false;
        }
        TSeValuePtr arg = ReadIdentifier(C, 0);
        if (!arg) return false;
        std::uint8_t c = CodeOf(SeValueType(C, arg.get()));
        if (c != SeCode::Class && c != SeCode::PChar && c != SeCode::String) {
          Err(C, ecTypeMismatch);
          return false;
        }
        if (P.TokenKind != tkCloseRound) {
          Err(C, ecCloseRoundExpected);
          return false;
        }
        Result = MakeAssignedCall(C, std::move(arg));
        if (!Result) return false;
        P.Next();
        return true;
      }
      Result = ReadIdentifier(C, 0);
      return Result != nullptr;
    case tkOpenRound:
      P.Next();
      if (!ParseLevel(C, tkCloseRound, 0, Result)) return false;
      if (P.TokenKind != tkCloseRound) {
        Err(C, ecCloseRoundExpected);
        return false;
      }
      P.Next();
      return true;
    case tkString:
    // MakeStringConstant consumes its tokens itself, while the integer and real makers leave the
    // token for the Next below.
    case tkChar: Result = MakeStringConstant(C); return true;
    case tkInteger:
    case tkHexInteger:
      Result = MakeIntegerConstant(C);
      P.Next();
      return true;
    case tkReal:
      Result = MakeRealConstant(C);
      P.Next();
      return true;
    case tkOpenBlock: Result = ReadBracketList(C); return Result != nullptr;
    case tkMinus:
    case tkNot: {
      const bool negate = P.TokenKind == tkMinus;
      P.Next();
      TSeValuePtr operand;
      // Minus parses its operand at level 3, so -a*b is -(a*b) and -a+b is (-a)+b. Not uses level
      // 1, which every binary operator reaches, so not a and b is (not a) and b.
      if (!ParseLevel(C, EndOn, negate ? 3 : 1, operand)) return false;
      auto node = std::make_unique<TSeValue>(TSeValueKind::UnOp);
      node->SetParserPos(P);
      node->Operator = negate ? uoNegate : uoNot;
      // The result type is the operand's type, so an untyped operand such as nil is refused.
      node->ResultType = SeValueType(C, operand.get());
      if (!node->ResultType) {
        Err(C, ecTypeMismatch);
        return false;
      }
      node->Left = std::move(operand);
      Result = std::move(node);
      return true;
    }
    case tkNil:
      P.Next();
      Result = std::make_unique<TSeValue>(TSeValueKind::Nil);
      Result->SetParserPos(P);
      return true;
    case tkAddressOf: {
      P.Next();
      if (P.TokenKind != tkIdentifier) {
        Err(C, ecIdentifierExpected);
        return false;
      }
      int procNo = C.FindProc(P.Token);
      // @ accepts only internal procedures with a number above 0. It sets ExportMode to 2 and
      // yields an untyped ProcPtr value, which is later matched through ProcTypeMatches.
      auto* ip = procNo >= 0 ? SeAsInternal(C.Procs[static_cast<std::size_t>(procNo)].get())
                             : nullptr;
      if (!ip || procNo == 0) {
        Err(C, ecUnknownIdentifier, P.RawToken());
        return false;
      }
      ip->ExportMode = 2;
      Result = std::make_unique<TSeValue>(TSeValueKind::ProcPtr);
      Result->SetParserPos(P);
      Result->ProcNo = procNo;
      P.Next();
      return true;
    }
    case tkChr:
    case tkOrd:
      Result = ReadChrOrd(C, P.TokenKind == tkChr);
      return Result != nullptr;
    default: Err(C, ecSyntaxError); return false;
  }
}

// Reads a factor, then keeps taking operators into a left-leaning tree. It stops at an end token,
// or at an operator whose level is not tighter than Level; Level 0 takes all operators. For a+b*c,
// the right operand of + is read at level 3, which takes b*c, giving a+(b*c). For a-b-c, the
// second - stops that read, giving (a-b)-c.
bool ParseLevel(TSePascalCompiler& C, TSePasToken EndOn, int Level, TSeValuePtr& Result) {
  TSeNestingGuard guard(C);
  if (guard.TooDeep()) return false;
  if (!ReadFactor(C, EndOn, Result)) return false;
  for (;;) {
    TSePasToken t = C.Parser.TokenKind;
    // The end token is left in place for the caller to check and consume.
    if (t == EndOn || EndsExpression(t)) return true;
    if (t == tkEof) {
      Err(C, ecUnexpectedEndOfFile);
      return false;
    }
    std::uint8_t op = 0;
    int level = 0;
    if (!BinaryOperator(t, op, level)) {
      Err(C, ecSyntaxError);
      return false;
    }
    // An operator of equal or looser level returns to the caller, which builds the node. This
    // makes operators of equal level group from the left.
    if (Level != 0 && level >= Level) return true;
    C.Parser.Next();
    TSeValuePtr right;
    if (!ParseLevel(C, EndOn, level, right)) return false;
    auto node = std::make_unique<TSeValue>(TSeValueKind::BinOp);
    // The node's position is the parser's position after the right operand.
    node->SetParserPos(C.Parser);
    node->Operator = op;
    node->ResultType = BinaryResultType(C, Result.get(), right.get(), op);
    if (!node->ResultType) {
      Err(C, ecTypeMismatch);
      return false;
    }
    node->Left = std::move(Result);
    node->Right = std::move(right);
    Result = std::move(node);
  }
}

}  // namespace

// Returns null after an error has been reported. The tree walk for depth runs only when at least
// kSeMaxTreeDepth nodes were made during this parse, so short expressions skip it. Constants are
// folded last, on the full tree.
TSeValuePtr ParseExpression(TSePascalCompiler& C, TSePasToken EndOn) {
  TSeValuePtr result;
  // Every node of the tree is made while it is read (the with values it
  // refers to are copied), so the count of nodes made bounds its depth.
  const std::uint64_t madeBefore = SeValueNodesMade();
  if (!ParseLevel(C, EndOn, 0, result)) return nullptr;
  if (SeValueNodesMade() - madeBefore >= kSeMaxTreeDepth && SeTreeTooDeep(result.get(), kSeMaxTreeDepth)) {
    C.AddError("", ecInternalError, "expression too complex");
    return nullptr;
  }
  if (!FoldConstants(C, result)) return nullptr;
  return result;
}

// ---------------------------------------------------------------------------
// Designators and calls

namespace {

using Outcome = int;  // -1 failure, 0 unchanged, 1 changed

// ReadArguments and the designator readers need procedural calls before their definition.
TSeValuePtr ReadProcVarArguments(TSePascalCompiler& C, TSeValuePtr ProcValue);

// A new call node of ProcNo with its arguments read from the source.
TSeValuePtr ReadArguments(TSePascalCompiler& C, const TSeDecl& Decl, TSeValuePtr Call, bool ProcVar) {
  // Argument count and kinds follow Decl: exactly Decl.Params.size() arguments, comma-separated
  // inside parentheses. With no declared parameters, an empty () is accepted. The arguments are
  // appended after anything Call already holds, such as a self value.
  TSePascalParser& P = C.Parser;
  if (!Decl.Params.empty()) {
    if (P.TokenKind != tkOpenRound) {
      Err(C, ecOpenRoundExpected);
      return nullptr;
    }
    P.Next();
    for (std::size_t i = 0; i < Decl.Params.size(); ++i) {
      const TSeDeclParam& dp = Decl.Params[i];
      TSeType* declared = Used(C, dp.Type);
      TSeParameter param;
      // Mode '@' reads a full expression up to ). Its expected type is the declared type, or the
      // value's own type when none is declared. Every other mode needs an identifier designator
      // read with Mode 1, so only variables are accepted, and marks the parameter with ParamMode
      // 2.
      if (dp.Mode == '@') {
        param.Value = ParseExpression(C, tkCloseRound);
        if (!param.Value) return nullptr;
        param.ExpectedType = declared ? declared : SeValueType(C, param.Value.get());
      } else {
        if (P.TokenKind != tkIdentifier) {
          Err(C, ecIdentifierExpected);
          return nullptr;
        }
        param.Value = ReadIdentifier(C, 1);
        if (!param.Value) return nullptr;
        TSeType* own = SeValueType(C, param.Value.get());
        auto* da = dynamic_cast<TSeArrayType*>(declared);
        auto* oa = dynamic_cast<TSeArrayType*>(own);
        // For a parameter with no declared type, a direct call expects the argument's own type. A
        // procedural call requires an array argument and leaves the expected type null.
        if (!declared) {
          if (ProcVar && (!oa || CodeOf(own) != SeCode::Array)) {
            Err(C, ecTypeMismatch);
            return nullptr;
          }
          param.ExpectedType = ProcVar ? nullptr : own;
        } else if (!ProcVar && da && da->BaseType == SeCode::Array && !da->ElementType && oa &&
                   oa->BaseType == SeCode::Array) {
          // A declared array without an element type takes any array and expects the argument's
          // own type.
          param.ExpectedType = own;
        } else if (!ProcVar && da && da->BaseType == SeCode::Array && oa && oa->BaseType == SeCode::Array) {
          // An array with a declared element type needs the same resolved element type, so an
          // array of Byte is refused for an array of Integer.
          if (SeResolveLink(da->ElementType) != SeResolveLink(oa->ElementType)) {
            Err(C, ecTypeMismatch);
            return nullptr;
          }
          param.ExpectedType = own;
        } else {
          // Any other parameter needs the identical resolved type. A Byte variable passed where an
          // Integer is declared is a mismatch.
          if (SeResolveLink(own) != declared) {
            Err(C, ecTypeMismatch);
            return nullptr;
          }
          param.ExpectedType = declared;
        }
        param.ParamMode = 2;
      }
      Call->Params().push_back(std::move(param));
      // Only the last argument may be followed by ); it is consumed after the loop.
      if (i + 1 < Decl.Params.size()) {
        if (P.TokenKind != tkComma) {
          Err(C, ecCommaExpected);
          return nullptr;
        }
        P.Next();
      } else if (P.TokenKind != tkCloseRound) {
        Err(C, ecCloseRoundExpected);
        return nullptr;
      }
    }
    P.Next();
  } else if (P.TokenKind == tkOpenRound) {
    P.Next();
    if (P.TokenKind != tkCloseRound) {
      Err(C, ecCloseRoundExpected);
      return nullptr;
    }
    P.Next();
  }
  return Call;
}

// Builds a call of ProcNo whose result type comes from its declaration. A SelfValue, when given,
// becomes the first parameter, typed by its own value, before the declared arguments. A missing
// declaration is reported as an internal error.
TSeValuePtr ReadCallArguments(TSePascalCompiler& C, int ProcNo, TSeValuePtr SelfValue) {
  const TSeDecl* d = SeProcDecl(C, ProcNo);
  if (!d) {
    Err(C, ecInternalError, "call");
    return nullptr;
  }
  auto call = std::make_unique<TSeValue>(TSeValueKind::ProcNo);
  call->SetParserPos(C.Parser);
  call->ProcNo = ProcNo;
  call->ResultType = Used(C, d->Result);
  if (SelfValue) {
    TSeParameter self;
    self.ExpectedType = SeValueType(C, SelfValue.get());
    self.Value = std::move(SelfValue);
    call->Params().push_back(std::move(self));
  }
  return ReadArguments(C, *d, std::move(call), false);
}

TSeValuePtr ReadProcVarArguments(TSePascalCompiler& C, TSeValuePtr ProcValue) {
  // The called value must have a procedural type. The node keeps that value and takes its result
  // type from the procedural declaration; the arguments are read in procedural mode.
  auto* pt = dynamic_cast<TSeProceduralType*>(SeValueType(C, ProcValue.get()));
  if (!pt) {
    Err(C, ecTypeMismatch);
    return nullptr;
  }
  auto call = std::make_unique<TSeValue>(TSeValueKind::ProcVal);
  call->SetParserPos(C.Parser);
  call->ResultType = Used(C, pt->ProcDecl.Result);
  call->ProcValue() = std::move(ProcValue);
  return ReadArguments(C, pt->ProcDecl, std::move(call), true);
}

// Compares the hash first and the exact name second. Returns the first matching index, or -1 when
// there is none.
int RecordFieldIndex(TSeRecordType* R, const std::string& Name) {
  std::uint32_t h = SeNameHash(Name);
  for (std::size_t i = 0; i < R->Fields.size(); ++i)
    if (R->Fields[i].FieldNameHash == h && R->Fields[i].FieldName == Name) return static_cast<int>(i);
  return -1;
}

// A string character: StrGet(S, I), or StrSet(Value, I, S) when ":=" follows.
Outcome ReadStringChar(TSePascalCompiler& C, TSeValuePtr& V) {
  TSePascalParser& P = C.Parser;
  // Entered on [. The index must be an integer and is followed by ]. Both types are taken before V
  // is moved into the call, which then replaces V.
  P.Next();
  TSeValuePtr index = ParseExpression(C, tkCloseBlock);
  if (!index) return -1;
  if (!IsInt(SeValueType(C, index.get()))) {
    Err(C, ecTypeMismatch);
    return -1;
  }
  if (P.TokenKind != tkCloseBlock) {
    Err(C, ecCloseBlockExpected);
    return -1;
  }
  P.Next();
  TSeType* strType = SeValueType(C, V.get());
  TSeType* indexType = SeValueType(C, index.get());
  // Without := the string is read: the call has a Char result, and the string is a var parameter.
  if (P.TokenKind != tkAssignment) {
    int procNo = C.FindProc("STRGET");
    if (procNo < 0) {
      Err(C, ecUnknownIdentifier, "StrGet");
      return -1;
    }
    auto call = std::make_unique<TSeValue>(TSeValueKind::ProcNo);
    call->SetParserPos(P);
    call->ProcNo = procNo;
    call->ResultType = C.GetBaseType(SeCode::Char);
    call->Params().resize(2);
    call->Params()[0].Value = std::move(V);
    call->Params()[0].ParamMode = 2;
    call->Params()[0].ExpectedType = strType;
    call->Params()[1].Value = std::move(index);
    call->Params()[1].ExpectedType = indexType;
    V = std::move(call);
    return 1;
  }
  int procNo = C.FindProc("STRSET");
  if (procNo < 0) {
    Err(C, ecUnknownIdentifier, "StrSet");
    return -1;
  }
  // With := the right side is parsed up to ; and becomes the first argument. The call has no
  // result type.
  P.Next();
  TSeValuePtr value = ParseExpression(C, tkSemicolon);
  if (!value) return -1;
  TSeType* vt = SeValueType(C, value.get());
  // Only a narrow Char value is accepted; WideChar and String values are mismatches.
  if (CodeOf(vt) != SeCode::Char) {
    Err(C, ecTypeMismatch);
    return -1;
  }
  auto call = std::make_unique<TSeValue>(TSeValueKind::ProcNo);
  call->SetParserPos(P);
  call->ProcNo = procNo;
  call->Params().resize(3);
  call->Params()[0].Value = std::move(value);
  call->Params()[0].ExpectedType = vt;
  call->Params()[1].Value = std::move(index);
  call->Params()[1].ExpectedType = indexType;
  call->Params()[2].Value = std::move(V);
  call->Params()[2].ParamMode = 2;
  call->Params()[2].ExpectedType = strType;
  V = std::move(call);
  return 1;
}

Outcome ReadSelectors(TSePascalCompiler& C, TSeValuePtr& V, bool ImplicitPeriod) {
  // Adds record fields and array indexes to V in place, and only for variable values. It stops at
  // a class type so that ReadClassMember can continue from there. The result is 1 when anything
  // was added.
  if (!V || !V->IsVar()) return 0;
  TSePascalParser& P = C.Parser;
  Outcome changed = 0;
  for (;;) {
    TSeType* T = SeValueType(C, V.get());
    if (IsClass(T)) return changed;
    if (P.TokenKind != tkOpenBlock) {
      // With ImplicitPeriod, the current identifier is tried as a field of V without a period, as
      // with-statement lookup needs. Failure then returns quietly instead of reporting an error.
      // Once one field is found, the mode ends and later fields need a period.
      if (P.TokenKind != tkPeriod && !ImplicitPeriod) return changed;
      if (!ImplicitPeriod) P.Next();
      auto* rt = dynamic_cast<TSeRecordType*>(SeResolveLink(T));
      if (!rt) {
        if (ImplicitPeriod) return changed;
        Err(C, ecSemicolonExpected);
        return -1;
      }
      int idx = P.TokenKind == tkIdentifier ? RecordFieldIndex(rt, P.Token) : -1;
      if (idx < 0) {
        if (ImplicitPeriod) return changed;
        Err(C, ecUnknownIdentifier, P.Token);
        return -1;
      }
      ImplicitPeriod = false;
      P.Next();
      V->SubItems.push_back(TSeSubItem{Used(C, rt->Fields[static_cast<std::size_t>(idx)].FieldType),
                                       static_cast<std::uint32_t>(idx), nullptr});
      changed = 1;
      continue;
    }
    if (ImplicitPeriod) return changed;
    // Indexing a string turns V into a StrGet or StrSet call and ends selector reading here.
    // Postfix then continues with the call.
    if (CodeOf(T) == SeCode::String) return ReadStringChar(C, V) < 0 ? -1 : 1;
    auto* at = dynamic_cast<TSeArrayType*>(SeResolveLink(T));
    if (!at) {
      Err(C, ecSemicolonExpected);
      return -1;
    }
    P.Next();
    TSeValuePtr index = ParseExpression(C, tkCloseBlock);
    if (!index) return -1;
    if (!IsInt(SeValueType(C, index.get()))) {
      Err(C, ecTypeMismatch);
      return -1;
    }
    TSeSubItem sub;
    sub.Type = Used(C, at->ElementType);
    auto* sa = dynamic_cast<TSeStaticArrayType*>(at);
    // A constant index becomes a fixed SubItem index, less the static array's start offset: index
    // 7 into array[5..9] gives 2. A non-constant index into an array with a nonzero start gets a
    // subtraction node. Otherwise the index expression is used as it is.
    if (index->Kind == TSeValueKind::Data) {
      bool ok = true;
      std::int64_t n = ConstAsInt64(*index->Const, ok);
      if (sa) n -= sa->StartOffset;
      sub.Index = static_cast<std::uint32_t>(n);
    } else if (sa && sa->StartOffset != 0) {
      auto off = NewConstValue(C.GetBaseType(SeCode::S32), SeCode::S32);
      off->S32 = static_cast<std::int32_t>(sa->StartOffset);
      auto minus = std::make_unique<TSeValue>(TSeValueKind::BinOp);
      minus->SetParserPos(P);
      minus->Operator = opSub;
      minus->ResultType = C.GetBaseType(SeCode::S32);
      minus->Left = std::move(index);
      minus->Right = SeNewData(C, std::move(off));
      sub.IndexValue = std::move(minus);
    } else {
      sub.IndexValue = std::move(index);
    }
    if (P.TokenKind != tkCloseBlock) {
      Err(C, ecCloseBlockExpected);
      return -1;
    }
    P.Next();
    V->SubItems.push_back(std::move(sub));
    changed = 1;
  }
}

// Types[0] is the property's value type, and each further entry is an index type. Each index is
// read inside brackets, comma-separated, and appended to Call after self. Three types mean two
// indexes, as in [i, j].
Outcome ReadPropertyIndexes(TSePascalCompiler& C, TSeValue& Call, const std::vector<TSeType*>& Types) {
  TSePascalParser& P = C.Parser;
  if (P.TokenKind != tkOpenBlock) {
    Err(C, ecOpenBlockExpected);
    return -1;
  }
  P.Next();
  for (std::size_t i = 1; i < Types.size(); ++i) {
    TSeParameter p;
    p.Value = ParseExpression(C, tkCloseBlock);
    if (!p.Value) return -1;
    p.ExpectedType = Used(C, Types[i]);
    if (!p.ExpectedType) p.ExpectedType = SeValueType(C, p.Value.get());
    Call.Params().push_back(std::move(p));
    if (i + 1 < Types.size()) {
      if (P.TokenKind != tkComma) {
        Err(C, ecCommaExpected);
        return -1;
      }
      P.Next();
    } else if (P.TokenKind != tkCloseBlock) {
      Err(C, ecCloseBlockExpected);
      return -1;
    }
  }
  P.Next();
  return 1;
}

// Follows a chain of members on class values, one per pass. A method becomes a call with V as
// self. A property becomes a call of its read procedure, or, when := follows, of its write
// procedure. An assignment completes the designator, so it returns at once. ImplicitPeriod works
// as in ReadSelectors.
Outcome ReadClassMember(TSePascalCompiler& C, TSeValuePtr& V, bool ImplicitPeriod) {
  TSePascalParser& P = C.Parser;
  Outcome changed = 0;
  for (;;) {
    if (!V) return changed;
    TSeType* vt = SeResolveLink(SeValueType(C, V.get()));
    if (!vt || vt->BaseType != SeCode::Class) return changed;  // only class types have that code
    auto* ct = dynamic_cast<TSeClassType*>(vt);
    if (!ct || !ct->ClassInterface) return changed;
    TSeExternalClass& ci = *ct->ClassInterface;
    if (P.TokenKind != tkPeriod && !ImplicitPeriod) return changed;
    if (!ImplicitPeriod) P.Next();
    if (P.TokenKind != tkIdentifier) {
      if (ImplicitPeriod) return changed;
      Err(C, ecIdentifierExpected);
      return -1;
    }
    TClassItem* item = nullptr;
    if (ci.FindMethod(P.Token, item)) {
      P.Next();
      int procNo = -1;
      // A method found without a procedure number is reported under the method's name.
      if (!ci.MethodProcNo(item, procNo)) {
        Err(C, ecUnknownIdentifier, item->Name);
        return -1;
      }
      V = ReadCallArguments(C, procNo, std::move(V));
      if (!V) return -1;
    } else if (ci.FindProperty(P.Token, item)) {
      P.Next();
      const std::vector<TSeType*>* types = nullptr;
      // A property needs a non-empty type list. More than one type means it is indexed.
      if (!ci.PropertyType(item, types) || !types || types->empty()) {
        Err(C, ecTypeMismatch);
        return -1;
      }
      auto call = std::make_unique<TSeValue>(TSeValueKind::ProcNo);
      call->SetParserPos(P);
      TSeParameter self;
      self.ExpectedType = SeValueType(C, V.get());
      self.Value = std::move(V);
      call->Params().push_back(std::move(self));
      if (types->size() > 1 && ReadPropertyIndexes(C, *call, *types) < 0) return -1;
      int procNo = -1;
      // The assigned value is parsed up to ; and expects the property's value type. The write call
      // gets no result type, and a property without a writer is reported as read-only.
      if (P.TokenKind == tkAssignment) {
        P.Next();
        TSeParameter value;
        value.Value = ParseExpression(C, tkSemicolon);
        if (!value.Value) return -1;
        value.ExpectedType = Used(C, types->front());
        call->Params().push_back(std::move(value));
        if (!ci.PropertyWriteProcNo(item, procNo)) {
          Err(C, ecReadOnlyProperty);
          return -1;
        }
        call->ProcNo = procNo;
        V = std::move(call);
        return 1;
      }
      if (!ci.PropertyReadProcNo(item, procNo)) {
        Err(C, ecWriteOnlyProperty);
        return -1;
      }
      call->ProcNo = procNo;
      // A read call takes its result type from the reader's declaration, or null when there is
      // none.
      const TSeDecl* d = SeProcDecl(C, procNo);
      call->ResultType = d ? Used(C, d->Result) : nullptr;
      V = std::move(call);
    } else {
      if (ImplicitPeriod) return changed;
      Err(C, ecUnknownIdentifier, P.Token);
      return -1;
    }
    ImplicitPeriod = false;
    changed = 1;
  }
}

Outcome ReadProcVarDeref(TSePascalCompiler& C, TSeValuePtr& V) {
  // Returns 0 when no caret follows. A caret after a ProcPtr-typed value calls that value with
  // arguments read from the source.
  if (!V || C.Parser.TokenKind != tkDereference) return 0;
  if (CodeOf(SeValueType(C, V.get())) != SeCode::ProcPtr) {
    Err(C, ecTypeMismatch);
    return -1;
  }
  C.Parser.Next();
  V = ReadProcVarArguments(C, std::move(V));
  return V ? 1 : -1;
}

// Handles what can follow a type name: T(expr) is a cast and T.Name a constructor call. T is
// passed through Used first, so it has been numbered before its TypeNo is stored as a constant
// below.
TSeValuePtr ReadTypeReference(TSePascalCompiler& C, TSeType* T) {
  TSePascalParser& P = C.Parser;
  T = Used(C, T);
  if (P.TokenKind == tkOpenRound) {
    P.Next();
    TSeValuePtr e = ParseExpression(C, tkCloseRound);
    if (!e) return nullptr;
    if (P.TokenKind != tkCloseRound) {
      Err(C, ecCloseRoundExpected);
      return nullptr;
    }
    TSeType* et = SeValueType(C, e.get());
    // A cast from one class to another goes through the source class interface's cast procedure.
    // That procedure receives the value and T's type number as a U32 constant. A cast to the same
    // class falls through to the general check.
    if (IsClass(T) && IsClass(et) && SeResolveLink(et) != T) {
      auto* ec = dynamic_cast<TSeClassType*>(SeResolveLink(et));
      int procNo = -1;
      if (!ec || !ec->ClassInterface || !ec->ClassInterface->CastProcNo(T, procNo)) {
        Err(C, ecTypeMismatch);
        return nullptr;
      }
      auto call = std::make_unique<TSeValue>(TSeValueKind::ProcNo);
      call->SetParserPos(P);
      call->ProcNo = procNo;
      call->ResultType = T;
      call->Params().resize(2);
      call->Params()[0].ExpectedType = et;
      call->Params()[0].Value = std::move(e);
      auto n = NewConstValue(C.GetBaseType(SeCode::U32), SeCode::U32);
      n->U32 = static_cast<std::uint32_t>(T->TypeNo);
      call->Params()[1].Value = SeNewData(C, std::move(n));
      call->Params()[1].ExpectedType = C.GetBaseType(SeCode::U32);
      P.Next();
      return call;
    }
    // Other casts must pass TypesCompatible with Cast set and become a conversion node to T.
    if (!TypesCompatible(C, T, et, true)) {
      Err(C, ecTypeMismatch);
      return nullptr;
    }
    P.Next();
    auto node = std::make_unique<TSeValue>(TSeValueKind::UnOp);
    node->SetParserPos(P);
    node->Operator = uoConvert;
    node->ResultType = T;
    node->Left = std::move(e);
    return node;
  }
  // For a constructor, the first argument is T's type number. The call is wrapped in a conversion
  // to T, so the value's type is T whatever the constructor declares.
  if (P.TokenKind == tkPeriod) {
    auto* ct = dynamic_cast<TSeClassType*>(T);
    if (!ct || !ct->ClassInterface) {
      Err(C, ecClassTypeExpected);
      return nullptr;
    }
    P.Next();
    TClassItem* item = nullptr;
    int procNo = -1;
    if (P.TokenKind != tkIdentifier || !ct->ClassInterface->FindConstructor(P.Token, item) ||
        !ct->ClassInterface->ConstructorProcNo(item, procNo)) {
      Err(C, ecUnknownIdentifier, P.RawToken());
      return nullptr;
    }
    P.Next();
    auto n = NewConstValue(C.GetBaseType(SeCode::U32), SeCode::U32);
    n->U32 = static_cast<std::uint32_t>(T->TypeNo);
    TSeValuePtr call = ReadCallArguments(C, procNo, SeNewData(C, std::move(n)));
    if (!call) return nullptr;
    auto node = std::make_unique<TSeValue>(TSeValueKind::UnOp);
    node->SetParserPos(P);
    node->Operator = uoConvert;
    node->ResultType = T;
    node->Left = std::move(call);
    return node;
  }
  // A type name followed by anything other than ( or . is an error.
  Err(C, ecPeriodExpected);
  return nullptr;
}

// The postfix loop: selectors, class members and procedural calls.
TSeValuePtr Postfix(TSePascalCompiler& C, TSeValuePtr V) {
  for (;;) {
    // Without a selector, a period or a caret next, none of the readers
    // below changes anything; asking the value's type once has the same
    // effect as their asking (its type is numbered at its first use).
    const TSePasToken t = C.Parser.TokenKind;
    if (V && t != tkOpenBlock && t != tkPeriod && t != tkDereference) {
      SeValueType(C, V.get());
      return V;
    }
    // Each pass tries selectors, then class members, then a caret call, in that order. It repeats
    // until a pass changes nothing, so chains mixing all three are read fully.
    Outcome a = ReadSelectors(C, V, false);
    if (a < 0) return nullptr;
    Outcome b = ReadClassMember(C, V, false);
    if (b < 0) return nullptr;
    Outcome c = ReadProcVarDeref(C, V);
    if (c < 0) return nullptr;
    // A reader may have moved V into a call that failed, leaving it null.
    if (!V) return nullptr;
    if (a == 0 && b == 0 && c == 0) return V;
  }
}

// Equal names; the first bytes decide most comparisons of short names.
bool SameName(const std::string& A, const std::string& B) {
  // Compares bytes exactly, so the comparison is case-sensitive. Parameter names are matched this
  // way, without a hash.
  const std::size_t n = A.size();
  if (n != B.size()) return false;
  if (n == 0) return true;
  return A[0] == B[0] && (n == 1 || std::memcmp(A.data() + 1, B.data() + 1, n - 1) == 0);
}

// Makes a variable reference of the given kind and slot number at the parser's current position.
TSeValuePtr NewVar(TSePascalCompiler& C, TSeValueKind Kind, std::uint32_t No) {
  auto v = std::make_unique<TSeValue>(Kind);
  v->SetParserPos(C.Parser);
  v->VarNo = No;
  return v;
}

}  // namespace

// Mode 1 accepts only variables; types, procedures and constants are errors. Mode 0 accepts
// everything. Any other mode refuses constants only. Names are looked up in this order: with
// values, Result, parameters, locals, globals, types, procedures, constants.
TSeValuePtr ReadIdentifier(TSePascalCompiler& C, int Mode, bool IgnoreWith) {
  TSeNestingGuard guard(C);
  if (guard.TooDeep()) return nullptr;
  TSePascalParser& P = C.Parser;
  // The name is read from the lexer's token up to the first advance; the
  // readers of with values may advance before the name is looked up, so
  // they see a copy.
  const bool withValues =
      Mode != 1 && !IgnoreWith && (C.CurBlock->WithAbove || !C.CurBlock->WithValues.empty());
  std::string nameCopy;
  if (withValues) nameCopy = P.Token;
  const std::string& name = withValues ? nameCopy : P.Token;
  const std::uint32_t hash = SeNameHash(name);
  TSeInternalProcedure& proc = *C.CurBlock->Proc;

  // 1. Fields and members of the with values, innermost first.
  if (withValues) {
    // With values are tried from the current block outward, and within a block the most recent
    // first. Each try uses a fresh reference to the with replacement. The first that matches a
    // field or a member wins, and its designator is finished by Postfix.
    for (TSeBlockInfo* b = C.CurBlock; b; b = b->Owner) {
      for (auto it = b->WithValues.rbegin(); it != b->WithValues.rend(); ++it) {
        TSeValue* w = *it;
        TSeValuePtr probe = SeVarRef(w->Replacement.get());
        probe->SetParserPos(P);
        Outcome o = ReadSelectors(C, probe, true);
        if (o == 0) o = ReadClassMember(C, probe, true);
        if (o < 0) return nullptr;
        if (o > 0) return Postfix(C, std::move(probe));
      }
    }
  }

  TSeValuePtr v;
  TSeType* varType = nullptr;  // the declared type of the variable found
  const TSeDecl& decl = proc.Decl;
  // Result is slot 0 of the parameter area and exists only in functions. Its use is recorded on
  // the procedure.
  if (std::string_view(name) == "RESULT") {
    if (!decl.HasResult()) {
      Err(C, ecUnknownIdentifier, P.RawToken());
      return nullptr;
    }
    proc.UseResult();
    v = NewVar(C, TSeValueKind::ParamVar, 0);
    varType = decl.Result;
  }
  if (!v) {
    for (std::size_t i = 0; i < decl.Params.size(); ++i)
      if (SameName(decl.Params[i].Name, name)) {
        // Parameters follow Result when there is one. A function with parameters (a, b) puts
        // Result in slot 0, a in slot 1 and b in slot 2.
        v = NewVar(C, TSeValueKind::ParamVar, static_cast<std::uint32_t>(i + (decl.HasResult() ? 1 : 0)));
        varType = decl.Params[i].Type;
        break;
      }
  }
  if (!v) {
    for (std::size_t i = 0; i < proc.ProcVars.size(); ++i) {
      TSeProcVar& pv = *proc.ProcVars[i];
      // Locals with an empty name are skipped. A match is marked as used before its reference is
      // made.
      if (!pv.Name.empty() && pv.NameHash == hash && pv.Name == name) {
        pv.Use();
        v = NewVar(C, TSeValueKind::LocalVar, static_cast<std::uint32_t>(i));
        varType = pv.VarType;
        break;
      }
    }
  }
  if (!v) {
    for (std::size_t i = 0; i < C.Vars.size(); ++i) {
      TSeVar& gv = *C.Vars[i];
      if (gv.NameHash == hash && gv.Name == name) {
        gv.Use();
        v = NewVar(C, TSeValueKind::GlobalVar, static_cast<std::uint32_t>(i));
        varType = gv.VarType;
        break;
      }
    }
  }
  if (v) {
    P.Next();
    // Postfix's answer for a variable without selectors, given here: its
    // type numbered, as asking the value's type would number it.
    const TSePasToken t = P.TokenKind;
    if (t != tkOpenBlock && t != tkPeriod && t != tkDereference) {
      if (TSeType* vt = SeResolveLink(varType)) C.GetTypeNo(vt);
      return v;
    }
    return Postfix(C, std::move(v));
  }
  // A type name is allowed only when variables are not required. What follows it is read by
  // ReadTypeReference.
  if (TSeType* t = C.FindTypeByName(name)) {
    if (Mode == 1) {
      Err(C, ecVariableExpected);
      return nullptr;
    }
    P.Next();
    v = ReadTypeReference(C, t);
    if (!v) return nullptr;
    return Postfix(C, std::move(v));
  }
  int procNo = C.FindProc(name);
  // Procedure number 0 is never taken as a call here, as with @. A found procedure is called with
  // the arguments that follow it.
  if (procNo > 0) {
    if (Mode == 1) {
      Err(C, ecVariableExpected);
      return nullptr;
    }
    P.Next();
    v = ReadCallArguments(C, procNo, nullptr);
    if (!v) return nullptr;
    return Postfix(C, std::move(v));
  }
  if (TSeConstant* k = C.FindConstant(name)) {
    // Constants are allowed only in Mode 0. The stored value is cloned so that the tree owns its
    // copy, and the clone's type is numbered.
    if (Mode != 0) {
      Err(C, ecVariableExpected);
      return nullptr;
    }
    P.Next();
    auto value = CloneConstValue(*k->Value);
    value->Type = Used(C, value->Type);
    return SeNewData(C, std::move(value));
  }
  // Nothing matched, so the name is reported as written.
  Err(C, ecUnknownIdentifier, P.RawToken());
  return nullptr;
}

}  // namespace ny
