/*
 * Folds constant expressions at compile time and writes constant values into code. ReadConstant
 * drives a ConstReader that first parses tokens into a tree of TConstData, TUnConstOperation and
 * TBinConstOperation nodes ordered by operator level, then evaluates that tree bottom-up. Each
 * binary node goes through PreCalc, which lifts an integer operand to real when needed and lets
 * Fold compute the result in place in the left value. The ConstAs readers convert an operand to
 * the form an operation needs and clear Ok rather than throw, while sets are bit strings handled
 * by the Set helpers. WriteConstValue serializes a value as a type number followed by its payload.
 */
#include "engine/secompconst.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/secompiler.h"
#include "platform/text/Cp1250.h"

namespace ny {

// ---------------------------------------------------------------------------
// Operand readers

std::uint32_t ConstAsUInt(const TSeConstValue& V, bool& Ok) {
  // Ok is only ever cleared, never set, so a caller starts with true, may chain several reads and
  // check once. Signed 8- and 16-bit values are sign-extended, so S8 -1 gives 0xFFFFFFFF; an S64
  // keeps its low 32 bits, and reals, strings and sets fail.
  switch (V.BaseType) {
    case SeCode::U8:
    case SeCode::Char: return V.U8;
    case SeCode::S8: return static_cast<std::uint32_t>(static_cast<std::int32_t>(V.S8));
    case SeCode::U16:
    case SeCode::WideChar: return V.U16;
    case SeCode::S16: return static_cast<std::uint32_t>(static_cast<std::int32_t>(V.S16));
    case SeCode::U32:
    case SeCode::S32:
    case SeCode::Enum: return V.U32;
    case SeCode::S64: return static_cast<std::uint32_t>(V.S64);
    default: Ok = false; return 0;
  }
}

std::int32_t ConstAsInt(const TSeConstValue& V, bool& Ok) {
  return static_cast<std::int32_t>(ConstAsUInt(V, Ok));
}

std::int64_t ConstAsInt64(const TSeConstValue& V, bool& Ok) {
  // Unsigned codes zero-extend and signed ones sign-extend, so U32 0xFFFFFFFF reads as 4294967295
  // while S32 -1 reads as -1.
  switch (V.BaseType) {
    case SeCode::U8:
    case SeCode::Char: return V.U8;
    case SeCode::U16:
    case SeCode::WideChar: return V.U16;
    case SeCode::U32:
    case SeCode::Enum: return V.U32;
    case SeCode::S8: return V.S8;
    case SeCode::S16: return V.S16;
    case SeCode::S32: return V.S32;
    case SeCode::S64: return V.S64;
    default: Ok = false; return 0;
  }
}

long double ConstAsReal(const TSeConstValue& V, bool& Ok) {
  // Char, WideChar and Enum are not read as numbers here and fail.
  switch (V.BaseType) {
    case SeCode::U8: return V.U8;
    case SeCode::S8: return V.S8;
    case SeCode::U16: return V.U16;
    case SeCode::S16: return V.S16;
    case SeCode::U32: return V.U32;
    case SeCode::S32: return V.S32;
    case SeCode::S64: return static_cast<long double>(V.S64);
    case SeCode::Single: return V.Single;
    case SeCode::Double: return V.Double;
    case SeCode::Extended: return V.Extended;
    default: Ok = false; return 0;
  }
}

std::string ConstAsString(const TSeConstValue& V, bool& Ok) {
  // Wide text is narrowed through code page 1250.
  switch (V.BaseType) {
    case SeCode::String: return V.Str;
    case SeCode::Char: return std::string(1, static_cast<char>(V.U8));
    case SeCode::WideString: return Utf16ToCp1250(V.WStr);
    case SeCode::WideChar: return Utf16ToCp1250(std::u16string(1, static_cast<char16_t>(V.U16)));
    default: Ok = false; return {};
  }
}

std::u16string ConstAsWideString(const TSeConstValue& V, bool& Ok) {
  switch (V.BaseType) {
    case SeCode::String: return Cp1250ToUtf16(V.Str);
    case SeCode::Char: return Cp1250ToUtf16(std::string(1, static_cast<char>(V.U8)));
    case SeCode::WideString: return V.WStr;
    case SeCode::WideChar: return std::u16string(1, static_cast<char16_t>(V.U16));
    default: Ok = false; return {};
  }
}

// ---------------------------------------------------------------------------
// Sets

void SetUnion(std::string& A, const std::string& B) {
  // Element n of a set is bit n%8 of byte n/8. Union and difference touch only the bytes both sets
  // have, and bytes of A beyond B stay unchanged.
  for (std::size_t i = 0; i < A.size() && i < B.size(); ++i) A[i] = static_cast<char>(A[i] | B[i]);
}
void SetDifference(std::string& A, const std::string& B) {
  for (std::size_t i = 0; i < A.size() && i < B.size(); ++i) A[i] = static_cast<char>(A[i] & ~B[i]);
}
void SetIntersection(std::string& A, const std::string& B) {
  // Bytes of A past the end of B become 0, as if B had no elements there.
  for (std::size_t i = 0; i < A.size(); ++i) A[i] = static_cast<char>(i < B.size() ? (A[i] & B[i]) : 0);
}
bool SetIsSubset(const std::string& A, const std::string& B) {
  // A missing byte of B counts as empty, so A is a subset only if its extra bytes are zero.
  for (std::size_t i = 0; i < A.size(); ++i) {
    char b = i < B.size() ? B[i] : 0;
    if ((A[i] & b) != A[i]) return false;
  }
  return true;
}
// The comparison is byte for byte, so sets of different lengths are never equal.
bool SetEquals(const std::string& A, const std::string& B) { return A == B; }
bool SetBitTest(const std::string& S, std::uint32_t Bit) {
  // Element 10 is byte 1, bit 2; an element past the string's end tests false.
  std::size_t byte = Bit / 8;
  return byte < S.size() && (static_cast<unsigned char>(S[byte]) >> (Bit % 8)) & 1;
}
void SetBitSet(std::string& S, std::uint32_t Bit) {
  std::size_t byte = Bit / 8;
  // An element beyond the string is ignored rather than growing the set.
  if (byte < S.size()) S[byte] = static_cast<char>(S[byte] | (1 << (Bit % 8)));
}

// ---------------------------------------------------------------------------
// PreCalc

namespace {

// Stores the low bits of an integer result in the left value's width.
void StoreInt(TSeConstValue& L, std::uint64_t Bits) {
  // Codes not listed, such as U32, S32 and Enum, are stored in U32; 300 stored into a U8 keeps 44.
  switch (L.BaseType) {
    case SeCode::U8:
    case SeCode::S8:
    case SeCode::Char: L.U8 = static_cast<std::uint8_t>(Bits); break;
    case SeCode::U16:
    case SeCode::S16:
    case SeCode::WideChar: L.U16 = static_cast<std::uint16_t>(Bits); break;
    case SeCode::S64: L.S64 = static_cast<std::int64_t>(Bits); break;
    default: L.U32 = static_cast<std::uint32_t>(Bits); break;
  }
}

enum class FoldFault { None, DivByZero, Math, Overflow };

// Stores a real result in the left value's precision.
FoldFault StoreReal(TSeConstValue& L, long double X) {
  // Extended keeps any finite value, but Single and Double can still overflow on narrowing: 1e300
  // as a Single becomes infinite and reports Math.
  if (!std::isfinite(X)) return FoldFault::Math;
  switch (L.BaseType) {
    case SeCode::Single: {
      L.Raw[0] = L.Raw[1] = 0;
      L.Single = static_cast<float>(X);
      return std::isfinite(L.Single) ? FoldFault::None : FoldFault::Math;
    }
    case SeCode::Double: {
      L.Raw[0] = L.Raw[1] = 0;
      L.Double = static_cast<double>(X);
      return std::isfinite(L.Double) ? FoldFault::None : FoldFault::Math;
    }
    default:
      L.Raw[0] = L.Raw[1] = 0;
      L.Extended = X;
      return FoldFault::None;
  }
}

void SetBoolean(TSePascalCompiler& C, bool UsedList, TSeConstValue& L, bool B) {
  // The value becomes a Boolean whatever it held, so string contents are dropped; with UsedList
  // the Boolean type also gets a type number.
  L.Str.clear();
  L.WStr.clear();
  L.Raw[0] = L.Raw[1] = 0;
  TSeType* t = C.BooleanType;
  if (UsedList) C.GetTypeNo(t);
  L.Type = t;
  // Without a Boolean type, the base code falls back to Enum.
  L.BaseType = t ? t->BaseType : SeCode::Enum;
  L.U32 = B ? 1 : 0;
}

template <class T>
bool Compare(std::uint8_t Op, T A, T B, bool& Result) {
  // Only the six comparison operators are handled; any other yields false, which Fold treats as a
  // combination that does not fold.
  switch (Op) {
    case opGreaterEqual: Result = A >= B; return true;
    case opLessEqual: Result = A <= B; return true;
    case opGreater: Result = A > B; return true;
    case opLess: Result = A < B; return true;
    case opEqual: Result = A == B; return true;
    case opNotEqual: Result = A != B; return true;
    default: return false;
  }
}

// The arithmetic of PreCalc; false for a combination that does not fold.
bool Fold(TSePascalCompiler& C, bool UsedList, std::uint8_t Op, const TSeConstValue& R,
          TSeConstValue& L, FoldFault& Fault) {
  const std::uint8_t lc = L.BaseType;
  const bool int32 = lc >= 1 && lc <= 6;
  bool ok = true;

  if (Op >= opGreaterEqual && Op <= opNotEqual) {
    bool res = false;
    if (int32) {
      std::uint32_t r = ConstAsUInt(R, ok), l = ConstAsUInt(L, ok);
      if (!ok) return false;
      // Signedness follows the left operand: S32 -1 < 1 is true, while for unsigned codes the bits
      // 0xFFFFFFFF compare above 1.
      if (SeIsUnsignedCode(lc)) {
        if (!Compare(Op, l, r, res)) return false;
      } else if (!Compare(Op, static_cast<std::int32_t>(l), static_cast<std::int32_t>(r), res)) {
        return false;
      }
    } else if (lc == SeCode::S64) {
      std::int64_t r = ConstAsInt64(R, ok);
      if (!ok || !Compare(Op, L.S64, r, res)) return false;
    } else if (SeIsRealCode(lc)) {
      long double r = ConstAsReal(R, ok), l = ConstAsReal(L, ok);
      if (!ok || !Compare(Op, l, r, res)) return false;
    } else if (lc == SeCode::Set) {
      // Set operands must share the identical Type object; >= asks whether R is contained in L,
      // and <= asks the reverse.
      if (R.BaseType != SeCode::Set || R.Type != L.Type) return false;
      switch (Op) {
        case opGreaterEqual: res = SetIsSubset(R.Str, L.Str); break;
        case opLessEqual: res = SetIsSubset(L.Str, R.Str); break;
        case opEqual: res = SetEquals(L.Str, R.Str); break;
        case opNotEqual: res = !SetEquals(L.Str, R.Str); break;
        default: return false;
      }
    } else if (lc == SeCode::Enum && (Op == opEqual || Op == opNotEqual)) {
      std::uint32_t r = ConstAsUInt(R, ok);
      if (!ok) return false;
      // Enum operands fold only for = and <>.
      res = (L.U32 == r) == (Op == opEqual);
    } else {
      return false;
    }
    SetBoolean(C, UsedList, L, res);
    return true;
  }

  if (Op == opIn) {
    // For in, the left value is the element and the right value is the set. The element's type
    // must be the set's element type after links are resolved, and an element beyond the set's
    // bytes is not in it.
    std::uint32_t bit = ConstAsUInt(L, ok);
    if (!ok || R.BaseType != SeCode::Set) return false;
    auto* st = dynamic_cast<TSeSetType*>(SeResolveLink(R.Type));
    if (!st || st->SetElementType != SeResolveLink(L.Type)) return false;
    SetBoolean(C, UsedList, L, SetBitTest(R.Str, bit));
    return true;
  }

  switch (Op) {
    case opAdd:
    case opSub:
    case opMul: {
      if (int32) {
        std::uint32_t r = ConstAsUInt(R, ok), l = ConstAsUInt(L, ok);
        if (!ok) return false;
        // The result wraps modulo 2^32 before StoreInt narrows it: U8 200 + 100 gives 300, stored
        // as 44.
        std::uint32_t v = Op == opAdd ? l + r : Op == opSub ? l - r : l * r;
        StoreInt(L, v);
        return true;
      }
      if (lc == SeCode::S64) {
        // Int64 arithmetic runs on unsigned copies so that wrap-around is defined, then is stored
        // back as S64.
        std::uint64_t r = static_cast<std::uint64_t>(ConstAsInt64(R, ok));
        if (!ok) return false;
        std::uint64_t l = static_cast<std::uint64_t>(L.S64);
        StoreInt(L, Op == opAdd ? l + r : Op == opSub ? l - r : l * r);
        return true;
      }
      if (SeIsRealCode(lc)) {
        long double r = ConstAsReal(R, ok), l = ConstAsReal(L, ok);
        if (!ok) return false;
        // The fold itself succeeds; a non-finite result is reported through Fault, not as a
        // mismatch.
        Fault = StoreReal(L, Op == opAdd ? l + r : Op == opSub ? l - r : l * r);
        return true;
      }
      if (lc == SeCode::Set) {
        if (R.BaseType != SeCode::Set || R.Type != L.Type) return false;
        // On same-typed sets, + is union, - is difference and * is intersection.
        if (Op == opAdd) SetUnion(L.Str, R.Str);
        else if (Op == opSub) SetDifference(L.Str, R.Str);
        else SetIntersection(L.Str, R.Str);
        return true;
      }
      // Strings and characters fold only under +.
      if (Op != opAdd) return false;
      switch (lc) {
        case SeCode::String: {
          // A String accepts Char, WideString and WideChar on the right; wide text is narrowed
          // through code page 1250.
          std::string r = ConstAsString(R, ok);
          if (!ok) return false;
          L.Str += r;
          return true;
        }
        case SeCode::WideString: {
          std::u16string r = ConstAsWideString(R, ok);
          if (!ok) return false;
          L.WStr += r;
          return true;
        }
        case SeCode::Char: {
          // Char + Char or Char + String yields a String holding both.
          std::string s = ConstAsString(L, ok);
          s += ConstAsString(R, ok);
          if (!ok) return false;
          // The result is a String; in declarations its type is the declared
          // plain String type, in code the numbered one (the same object).
          TSeType* t = UsedList ? C.GetBaseType(SeCode::String) : C.GetDeclaredBaseType(SeCode::String);
          InitConstValue(L, t, SeCode::String);
          L.Str = std::move(s);
          return true;
        }
        case SeCode::WideChar: {
          if (R.BaseType == SeCode::Char || R.BaseType == SeCode::WideChar) {
            std::uint16_t r = R.BaseType == SeCode::Char ? R.U8 : R.U16;
            L.U16 = static_cast<std::uint16_t>(L.U16 + r);
            return true;
          }
          // A WideChar joined with a string or wide string becomes a WideString.
          std::u16string s = ConstAsWideString(L, ok);
          s += ConstAsWideString(R, ok);
          if (!ok) return false;
          TSeType* t = UsedList ? C.GetBaseType(SeCode::WideString) : C.GetDeclaredBaseType(SeCode::WideString);
          InitConstValue(L, t, SeCode::WideString);
          L.WStr = std::move(s);
          return true;
        }
        default: return false;
      }
    }
    case opDiv:
    case opMod: {
      if (int32) {
        std::uint32_t r = ConstAsUInt(R, ok), l = ConstAsUInt(L, ok);
        if (!ok) return false;
        // A zero divisor is a fault, not a mismatch: the fold returns true so that PreCalc reports
        // division by zero.
        if (r == 0) {
          Fault = FoldFault::DivByZero;
          return true;
        }
        if (SeIsUnsignedCode(lc)) {
          StoreInt(L, Op == opDiv ? l / r : l % r);
        } else {
          auto sl = static_cast<std::int32_t>(l), sr = static_cast<std::int32_t>(r);
          // -2147483648 div -1 does not fit in 32 bits and is reported as overflow. Otherwise
          // division truncates toward zero, so -7 div 2 is -3 and -7 mod 2 is -1.
          if (sl == std::numeric_limits<std::int32_t>::min() && sr == -1) {
            Fault = FoldFault::Overflow;
            return true;
          }
          StoreInt(L, static_cast<std::uint32_t>(Op == opDiv ? sl / sr : sl % sr));
        }
        return true;
      }
      if (lc == SeCode::S64) {
        std::int64_t r = ConstAsInt64(R, ok);
        if (!ok) return false;
        if (r == 0) {
          Fault = FoldFault::DivByZero;
          return true;
        }
        // The same overflow rule applies to Int64 at its minimum value.
        if (L.S64 == std::numeric_limits<std::int64_t>::min() && r == -1) {
          Fault = FoldFault::Overflow;
          return true;
        }
        L.S64 = Op == opDiv ? L.S64 / r : L.S64 % r;
        return true;
      }
      // Reals take only division; mod on a real does not fold.
      if (SeIsRealCode(lc) && Op == opDiv) {
        long double r = ConstAsReal(R, ok), l = ConstAsReal(L, ok);
        if (!ok) return false;
        if (r == 0) {
          Fault = FoldFault::DivByZero;
          return true;
        }
        Fault = StoreReal(L, l / r);
        return true;
      }
      return false;
    }
    case opShl:
    case opShr: {
      if (int32) {
        // The shift count is taken modulo 32, so 1 shl 33 gives 2. For S8 -1 shr 1, 0xFFFFFFFF
        // becomes 0x7FFFFFFF and the low byte 0xFF remains, which is still -1.
        std::uint32_t r = ConstAsUInt(R, ok), l = ConstAsUInt(L, ok);
        if (!ok) return false;
        // 8- and 16-bit values are shifted as their 32-bit (sign- or zero-
        // extended) form and cut back to their width.
        StoreInt(L, Op == opShl ? l << (r % 32) : l >> (r % 32));
        return true;
      }
      if (lc == SeCode::S64) {
        std::uint64_t r = static_cast<std::uint64_t>(ConstAsInt64(R, ok));
        if (!ok) return false;
        std::uint64_t l = static_cast<std::uint64_t>(L.S64);
        // For Int64 the count is taken modulo 64.
        StoreInt(L, Op == opShl ? l << (r % 64) : l >> (r % 64));
        return true;
      }
      return false;
    }
    case opAnd:
    case opOr:
    case opXor: {
      // Enum values combine bitwise on their 32-bit form and are stored back into U32.
      if (int32 || lc == SeCode::Enum) {
        std::uint32_t r = ConstAsUInt(R, ok), l = ConstAsUInt(L, ok);
        if (!ok) return false;
        StoreInt(L, Op == opAnd ? (l & r) : Op == opOr ? (l | r) : (l ^ r));
        return true;
      }
      if (lc == SeCode::S64) {
        std::uint64_t r = static_cast<std::uint64_t>(ConstAsInt64(R, ok));
        if (!ok) return false;
        std::uint64_t l = static_cast<std::uint64_t>(L.S64);
        StoreInt(L, Op == opAnd ? (l & r) : Op == opOr ? (l | r) : (l ^ r));
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

bool PreCalc(TSePascalCompiler& C, bool UsedList, std::uint32_t Pos, std::int32_t Row,
             std::int32_t Col, std::uint8_t Op, const TSeConstValue& Right, TSeConstValue& Left) {
  try {
    // An integer left operand meets a real right one: the left value becomes
    // a real of the right value's type. An Int64 contributes all its bits.
    if (SeIsRealCode(Right.BaseType) && SeIsIntegerCode(Left.BaseType)) {
      bool ok = true;
      long double x;
      // An Int64 converts directly; 32-bit and narrower values go through their signed or unsigned
      // reading, so U32 4294967295 becomes 4294967295.0 and S32 -1 becomes -1.0.
      if (Left.BaseType == SeCode::S64)
        x = static_cast<long double>(Left.S64);
      else if (SeIsUnsignedCode(Left.BaseType))
        x = ConstAsUInt(Left, ok);
      else
        x = ConstAsInt(Left, ok);
      // Left takes the right operand's type and base code: in 1 + 2.5 the 1 becomes Extended 1.0
      // before Fold adds.
      Left.Type = Right.Type;
      Left.BaseType = Right.BaseType;
      StoreReal(Left, x);
    }
    FoldFault fault = FoldFault::None;
    // A mismatch is reported at the operation's recorded position; faults are reported by their
    // kind; both cases return false.
    if (!Fold(C, UsedList, Op, Right, Left, fault)) {
      C.AddErrorAt(ecTypeMismatch, "", Pos, Row, Col);
      return false;
    }
    switch (fault) {
      case FoldFault::None: return true;
      case FoldFault::DivByZero: C.AddError("", ecDivideByZero, ""); return false;
      case FoldFault::Math: C.AddError("", ecMathError, ""); return false;
      case FoldFault::Overflow: C.AddError("", ecInternalError, "Integer overflow"); return false;
    }
  } catch (const std::exception& e) {
    // Any standard exception raised while folding becomes an internal error carrying its message,
    // and the result is false.
    C.AddError("", ecInternalError, e.what());
  }
  return false;
}

// ---------------------------------------------------------------------------
// Constant operands

namespace {

// Into a std::string or a procedure's code buffer.
template <class TCode>
void PutConstValue(TSePascalCompiler& C, TCode& Code, const TSeConstValue& V) {
  auto put = [&](const void* P, std::size_t N) { Code.append(static_cast<const char*>(P), N); };
  auto put32 = [&](std::uint32_t X) {
    char b[4];
    SeStoreLong(b, X);
    Code.append(b, 4);
  };
  // Each value starts with its type's number as four bytes; GetTypeNo also gives the type a number
  // if it has none yet.
  put32(static_cast<std::uint32_t>(C.GetTypeNo(V.Type)));
  switch (V.BaseType) {
    case SeCode::U8:
    case SeCode::S8:
    // Numeric payloads are copied from the value's field at their width; Extended takes 10 bytes.
    case SeCode::Char: put(&V.U8, 1); break;
    case SeCode::U16:
    case SeCode::S16:
    case SeCode::WideChar: put(&V.U16, 2); break;
    case SeCode::U32:
    case SeCode::S32:
    case SeCode::Single: put(&V.U32, 4); break;
    case SeCode::Double:
    case SeCode::S64: put(&V.S64, 8); break;
    case SeCode::Extended: put(&V.Extended, 10); break;
    case SeCode::String:
      // A String is written as its byte length in four bytes followed by its bytes; a WideString
      // as its unit count followed by each unit, low byte first.
      put32(static_cast<std::uint32_t>(V.Str.size()));
      Code.append(V.Str.data(), V.Str.size());
      break;
    case SeCode::WideString:
      put32(static_cast<std::uint32_t>(V.WStr.size()));
      for (char16_t c : V.WStr) {
        Code.push_back(static_cast<char>(c & 0xFF));
        Code.push_back(static_cast<char>(c >> 8));
      }
      break;
    // A set is written as its raw bytes with no length before them.
    case SeCode::Set: Code.append(V.Str.data(), V.Str.size()); break;
    case SeCode::Enum: {
      auto* e = dynamic_cast<TSeEnumType*>(SeResolveLink(V.Type));
      std::int32_t high = e ? e->HighValue : -1;
      // The enum's width follows its highest value: 1 byte up to 255, 2 bytes up to 65535,
      // otherwise 4; an unresolved type or a negative HighValue also gives 4.
      put(&V.U32, high >= 0 && high < 256 ? 1 : high >= 0 && high < 65536 ? 2 : 4);
      break;
    }
    default: break;
  }
}

}  // namespace

void WriteConstValue(TSePascalCompiler& C, std::string& Code, const TSeConstValue& V) { PutConstValue(C, Code, V); }
void WriteConstValue(TSePascalCompiler& C, TSeCodeBuffer& Code, const TSeConstValue& V) { PutConstValue(C, Code, V); }

// ---------------------------------------------------------------------------
// Constant expressions

void TConstOperation::SetParserPos(const TSePascalParser& Lexer) {
  // Records where the lexer stands; PreCalc reports a failed binary fold at the Pos, Row and Col
  // of its node.
  Pos = Lexer.Position;
  Row = Lexer.Row;
  Col = Lexer.GetCol();
}

namespace {

struct OperatorInfo {
  std::uint8_t Code;
  int Level;
};

// Level orders precedence. ReadConstExpr ends a right operand at an operator whose level is at
// least its own, so level 2 binds tighter than 3, and comparisons at 4 bind loosest. / and div map
// to the same code.
bool ConstOperator(TSePasToken Tk, OperatorInfo& Info) {
  switch (Tk) {
    case tkMultiply: Info = {opMul, 2}; return true;
    case tkDivide:
    case tkDiv: Info = {opDiv, 2}; return true;
    case tkMod: Info = {opMod, 2}; return true;
    case tkShl: Info = {opShl, 2}; return true;
    case tkShr: Info = {opShr, 2}; return true;
    case tkAnd: Info = {opAnd, 2}; return true;
    case tkPlus: Info = {opAdd, 3}; return true;
    case tkMinus: Info = {opSub, 3}; return true;
    case tkOr: Info = {opOr, 3}; return true;
    case tkXor: Info = {opXor, 3}; return true;
    case tkGreaterEqual: Info = {opGreaterEqual, 4}; return true;
    case tkLessEqual: Info = {opLessEqual, 4}; return true;
    case tkGreater: Info = {opGreater, 4}; return true;
    case tkLess: Info = {opLess, 4}; return true;
    case tkEqual: Info = {opEqual, 4}; return true;
    case tkNotEqual: Info = {opNotEqual, 4}; return true;
    default: return false;
  }
}

// A number as the lexer delivered it ("#" forms without the "#"): decimal or
// "$" and hexadecimal digits; -1 when it is not a 32-bit number.
std::int64_t CharCodeValue(std::string_view T) {
  std::uint32_t v = 0;
  // "$41" gives 65. More than 8 hex digits or trailing text gives -1, and decimal text that does
  // not convert gives SeTextToIntDef's default of -1.
  if (!T.empty() && T[0] == '$') {
    T.remove_prefix(1);
    if (T.empty() || T.size() > 8) return -1;
    auto [p, ec] = std::from_chars(T.data(), T.data() + T.size(), v, 16);
    if (ec != std::errc() || p != T.data() + T.size()) return -1;
    return v;
  }
  std::int32_t d = SeTextToIntDef(T, -1);
  return d;
}

class ConstReader {
 public:
  ConstReader(TSePascalCompiler& C, TSePascalParser& L) : C(C), L(L) {}

  std::unique_ptr<TConstOperation> ReadConstExpr(TSePasToken End, int Level);
  std::unique_ptr<TSeConstValue> EvalConstTree(TConstOperation& Node);

 private:
  std::unique_ptr<TConstOperation> Factor(TSePasToken End);
  std::unique_ptr<TSeConstValue> ReadConstString();
  std::unique_ptr<TSeConstValue> ReadConstInteger();
  std::unique_ptr<TSeConstValue> ReadConstReal();
  std::unique_ptr<TSeConstValue> ReadConstIdentifier();
  std::unique_ptr<TConstOperation> Data(std::unique_ptr<TSeConstValue> V) {
    if (!V) return nullptr;
    auto d = std::make_unique<TConstData>();
    d->SetParserPos(L);
    d->Value = std::move(V);
    return d;
  }

  TSePascalCompiler& C;
  TSePascalParser& L;
  int FNodes = 0;
};

std::unique_ptr<TConstOperation> ConstReader::Factor(TSePasToken End) {
  switch (L.TokenKind) {
    case tkReal: {
      // A literal node records the literal's position before the lexer moves past it.
      auto d = Data(ReadConstReal());
      L.Next();
      return d;
    }
    case tkInteger:
    case tkHexInteger: {
      auto d = Data(ReadConstInteger());
      L.Next();
      return d;
    }
    case tkString:
    // ReadConstString consumes all adjacent string and character tokens itself, so no Next is
    // needed here.
    case tkChar: {
      auto d = std::make_unique<TConstData>();
      d->SetParserPos(L);
      d->Value = ReadConstString();
      return d;
    }
    case tkIdentifier: {
      auto d = std::make_unique<TConstData>();
      d->SetParserPos(L);
      // ReadConstIdentifier advances past the identifier when it succeeds.
      d->Value = ReadConstIdentifier();
      if (!d->Value) return nullptr;
      return d;
    }
    case tkOpenRound: {
      L.Next();
      auto e = ReadConstExpr(tkCloseRound, 0);
      if (!e) return nullptr;
      if (L.TokenKind != tkCloseRound) {
        C.AddError("", ecCloseRoundExpected, "");
        return nullptr;
      }
      L.Next();
      return e;
    }
    case tkMinus:
    case tkNot: {
      bool negate = L.TokenKind == tkMinus;
      L.Next();
      // Unary minus reads its operand at level 3, so -2*3 folds as -(2*3) while -2+3 stops before
      // the +. not reads at level 1, which stops at every binary operator, so it applies to one
      // factor.
      auto operand = ReadConstExpr(End, negate ? 3 : 1);
      if (!operand) return nullptr;
      auto u = std::make_unique<TUnConstOperation>();
      u->Operator = negate ? 1 : 0;
      u->Operand = std::move(operand);
      u->SetParserPos(L);
      return u;
    }
    default:
      C.AddError("", ecSyntaxError, "");
      return nullptr;
  }
}

std::unique_ptr<TConstOperation> ConstReader::ReadConstExpr(TSePasToken End, int Level) {
  // The guard bounds recursion depth during both parsing and evaluation; past the limit the read
  // gives up with nullptr.
  TSeNestingGuard guard(C);
  if (guard.TooDeep()) return nullptr;
  std::unique_ptr<TConstOperation> left = Factor(End);
  if (!left) return nullptr;
  for (;;) {
    TSePasToken tk = L.TokenKind;
    // These tokens end the expression at any level without being consumed; the caller checks which
    // one it met.
    if (tk == End || tk == tkSemicolon || tk == tkComma || tk == tkCloseRound ||
        tk == tkCloseBlock || tk == tkElse || tk == tkEnd || tk == tkTo)
      return left;
    OperatorInfo op{};
    if (!ConstOperator(tk, op)) {
      C.AddError("", tk == tkEof ? ecUnexpectedEndOfFile : ecSyntaxError, "");
      return nullptr;
    }
    // Level 0 takes every operator; otherwise an operator at or above Level ends this operand. In
    // 1 - 2 - 3 the right side of the first - stops at the second, giving (1-2)-3; in 1 + 2 * 3
    // the right side at level 3 takes * 3, giving 1+(2*3).
    if (Level != 0 && op.Level >= Level) return left;
    L.Next();
    std::unique_ptr<TConstOperation> right = ReadConstExpr(End, op.Level);
    if (!right) return nullptr;
    // A long operator chain is a deep tree; its size is bounded like the
    // nesting so that evaluating and freeing it cannot exhaust the stack.
    if (++FNodes > TSePascalCompiler::kMaxNesting) {
      C.AddError("", ecInternalError, "too deeply nested");
      return nullptr;
    }
    auto b = std::make_unique<TBinConstOperation>();
    b->Operator = op.Code;
    b->Left = std::move(left);
    b->Right = std::move(right);
    b->SetParserPos(L);
    left = std::move(b);
  }
}

std::unique_ptr<TSeConstValue> ConstReader::EvalConstTree(TConstOperation& Node) {
  TSeNestingGuard guard(C);
  if (guard.TooDeep()) return nullptr;
  // Literals are cloned so that folding, which overwrites the left value, never changes the tree
  // or a stored constant.
  if (auto* d = dynamic_cast<TConstData*>(&Node)) return CloneConstValue(*d->Value);
  if (auto* u = dynamic_cast<TUnConstOperation*>(&Node)) {
    std::unique_ptr<TSeConstValue> v = EvalConstTree(*u->Operand);
    if (!v) return nullptr;
    bool negate = u->Operator == 1;
    switch (v->BaseType) {
      case SeCode::U8:
      // Minus is two's complement and not is bitwise complement, both within the value's width:
      // not applied to U8 0 gives 255. Only integer base codes fold here; any other is reported as
      // a type mismatch.
      case SeCode::S8: v->U8 = static_cast<std::uint8_t>(negate ? 0u - v->U8 : ~v->U8); break;
      case SeCode::U16:
      case SeCode::S16: v->U16 = static_cast<std::uint16_t>(negate ? 0u - v->U16 : ~v->U16); break;
      case SeCode::U32:
      case SeCode::S32: v->U32 = negate ? 0u - v->U32 : ~v->U32; break;
      case SeCode::S64: {
        auto x = static_cast<std::uint64_t>(v->S64);
        v->S64 = static_cast<std::int64_t>(negate ? 0 - x : ~x);
        break;
      }
      default:
        C.AddError("", ecTypeMismatch, "");
        return nullptr;
    }
    return v;
  }
  auto& b = static_cast<TBinConstOperation&>(Node);
  // Left is evaluated before right. PreCalc stores the result in the left value, which is
  // returned; UsedList is false, so types stay as declared rather than numbered.
  std::unique_ptr<TSeConstValue> l = EvalConstTree(*b.Left);
  if (!l) return nullptr;
  std::unique_ptr<TSeConstValue> r = EvalConstTree(*b.Right);
  if (!r) return nullptr;
  if (!PreCalc(C, false, b.Pos, b.Row, b.Col, b.Operator, *r, *l)) {
    C.AddError("", ecTypeMismatch, "");
    return nullptr;
  }
  return l;
}

std::unique_ptr<TSeConstValue> ConstReader::ReadConstString() {
  // Each unit is a character code; string text stays as its 8-bit bytes.
  struct Unit {
    std::uint16_t Code;
    bool Byte;  // a byte of string text (not a "#" code)
  };
  std::vector<Unit> text;
  bool wide = false;
  while (L.TokenKind == tkString || L.TokenKind == tkChar) {
    if (L.TokenKind == tkChar) {
      // RawToken starts with "#". The code is cut to 16 bits, and any code above 255 makes the
      // whole literal wide.
      std::int64_t n = CharCodeValue(L.RawToken().substr(1));
      auto code = static_cast<std::uint16_t>(n & 0xFFFF);
      if (code > 255) wide = true;
      text.push_back({code, false});
      L.Next();
      continue;
    }
    std::string_view raw = L.RawToken();
    // The surrounding quotes are stripped, and the bytes between them are kept unconverted.
    std::string_view inner = raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::string_view();
    for (unsigned char c : inner) text.push_back({c, true});
    L.Next();
    // 'it''s' arrives as two adjacent string tokens: the doubled quote.
    if (L.TokenKind == tkString) text.push_back({'\'', true});
  }
  if (!wide) {
    // 8-bit text keeps its bytes; a code up to 255 is that byte.
    std::string s;
    for (const Unit& u : text) s.push_back(static_cast<char>(u.Code));
    // One unit gives a Char, while zero or several give a String, so '' is an empty String and
    // 'ab'#13 is a three-byte String.
    if (s.size() == 1) {
      auto v = NewConstValue(C.GetDeclaredBaseType(SeCode::Char), SeCode::Char);
      v->U8 = static_cast<std::uint8_t>(s[0]);
      return v;
    }
    auto v = NewConstValue(C.GetDeclaredBaseType(SeCode::String), SeCode::String);
    v->Str = std::move(s);
    return v;
  }
  std::u16string w;
  // In a wide literal the text bytes are converted from code page 1250, while # codes are taken as
  // UTF-16 units unchanged: 'a'#$263A gives a two-unit WideString.
  for (const Unit& u : text) {
    if (u.Byte)
      w += Cp1250ToUtf16(std::string(1, static_cast<char>(u.Code)));
    else
      w.push_back(static_cast<char16_t>(u.Code));
  }
  if (w.size() == 1) {
    auto v = NewConstValue(C.GetDeclaredBaseType(SeCode::WideChar), SeCode::WideChar);
    v->U16 = static_cast<std::uint16_t>(w[0]);
    return v;
  }
  auto v = NewConstValue(C.GetDeclaredBaseType(SeCode::WideString), SeCode::WideString);
  v->WStr = std::move(w);
  return v;
}

std::unique_ptr<TSeConstValue> ConstReader::ReadConstInteger() {
  std::string_view t = L.RawToken();
  std::int64_t n = 0;
  // A "$" number of up to 16 hex digits is read as unsigned and its bits reinterpreted: $FFFFFFFF
  // is 4294967295 and becomes an Int64, while $FFFFFFFFFFFFFFFF becomes -1 and fits an S32. Text
  // that does not parse completely yields 0.
  if (!t.empty() && t[0] == '$') {
    t.remove_prefix(1);
    std::uint64_t u = 0;
    if (!t.empty() && t.size() <= 16) {
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), u, 16);
      if (ec != std::errc() || p != t.data() + t.size()) u = 0;
    }
    n = static_cast<std::int64_t>(u);
  } else {
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n, 10);
    if (ec != std::errc() || p != t.data() + t.size()) n = 0;
  }
  // Values within the signed 32-bit range become S32, and the rest S64.
  if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) {
    auto v = NewConstValue(C.GetDeclaredBaseType(SeCode::S32), SeCode::S32);
    v->S32 = static_cast<std::int32_t>(n);
    return v;
  }
  auto v = NewConstValue(C.GetDeclaredBaseType(SeCode::S64), SeCode::S64);
  v->S64 = n;
  return v;
}

std::unique_ptr<TSeConstValue> ConstReader::ReadConstReal() {
  std::string_view t = L.RawToken();
  long double x = 0;
  // Text that does not convert leaves 0, and every real literal is an Extended.
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), x, std::chars_format::fixed);
  if (ec != std::errc()) x = 0;
  (void)p;
  auto v = NewConstValue(C.GetDeclaredBaseType(SeCode::Extended), SeCode::Extended);
  v->Extended = x;
  return v;
}

std::unique_ptr<TSeConstValue> ConstReader::ReadConstIdentifier() {
  // Lookup uses the lexer's Token, while the error shows the token as written; the stored constant
  // is cloned so that folding cannot alter it.
  TSeConstant* c = C.FindConstant(L.Token);
  if (!c) {
    C.AddError("", ecUnknownIdentifier, L.RawToken());
    return nullptr;
  }
  L.Next();
  return CloneConstValue(*c->Value);
}

}  // namespace

std::unique_ptr<TSeConstValue> ReadConstant(TSePascalCompiler& Compiler, TSePascalParser& Lexer,
                                            TSePasToken EndToken) {
  ConstReader r(Compiler, Lexer);
  // The whole expression is parsed before anything is evaluated, and the tree is freed on return.
  // Any failure has already been recorded on the compiler and yields nullptr, and the end token is
  // left for the caller.
  std::unique_ptr<TConstOperation> tree = r.ReadConstExpr(EndToken, 0);
  if (!tree) return nullptr;
  return r.EvalConstTree(*tree);
}

}  // namespace ny
