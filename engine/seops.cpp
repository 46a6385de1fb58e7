// The calculate and compare rules of the virtual machine, the unary
// operations and the debugger's text form of values.
#include <cfenv>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/setypes.h"
#include "platform/core/Classes.h"
#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"

namespace ny {

namespace {

// Carries out the virtual machine's arithmetic, comparison and unary operators on value cells, and
// turns values into the text the debugger shows. SeCalculate checks the operator code and hands
// off to Calculate. Calculate dispatches on the destination's type, reads the source with the
// readers of setypes.cpp (SeGetUInt, SeGetInt64, SeGetReal, SeGetString, SeGetWideString) and
// changes the destination in place. SeCompareValues works the same way through Compare and stores
// 1 or 0 into an integer result cell. Failures are raised on the executor when one is given, and
// the operator functions then return false; SeCalculate and SeCompareValues also catch C++
// exceptions and raise them as erException.
inline TSeValueRec* FollowPointer(TSeValueRec* V) noexcept {
  return (V && V->Type && V->Type->BaseType == btPointer) ? V->Target : V;
}

inline bool IsSigned32(TSeTypeCode C) { return C == btS8 || C == btS16 || C == btS32; }

// The value of an 8-, 16- or 32-bit integer cell widened to 32 bits (sign-
// extended for the signed codes).
inline std::uint32_t Widen(const TSeValueRec* V) noexcept {
  // Every other code reads the whole 32-bit field, which is how U32, S32 and ProcPtr cells are
  // read. Example: an S8 holding -2 gives 0xFFFFFFFE, and a U8 holding 254 gives 0x000000FE.
  switch (V->Type->BaseType) {
    case btU8: return V->U8;
    case btS8: return static_cast<std::uint32_t>(static_cast<std::int32_t>(V->S8));
    case btU16: return V->U16;
    case btS16: return static_cast<std::uint32_t>(static_cast<std::int32_t>(V->S16));
    default: return V->U32;
  }
}

// Stores the low bits of X at the cell's width.
inline void Narrow(TSeValueRec* V, std::uint32_t X) noexcept {
  // Signed and unsigned codes of one width share storage, so cutting the bits is enough: 0x1FF
  // stored into an S8 cell keeps 0xFF, which reads back as -1.
  switch (V->Type->BaseType) {
    case btU8: case btS8: V->U8 = static_cast<std::uint8_t>(X); break;
    case btU16: case btS16: V->U16 = static_cast<std::uint16_t>(X); break;
    default: V->U32 = X; break;
  }
}

bool Mismatch(TSeExec* Exec) {
  if (Exec) Exec->RaiseError(ErTypeMismatch);
  return false;
}

template <class E>
bool RaiseWith(TSeExec* Exec, TSeException Code, const char* Message) {
  // The error carries both a machine error code and a C++ exception object of type E built from
  // the same message.
  if (Exec) Exec->RaiseErrorEx(Code, Message, std::make_exception_ptr(E(Message)));
  return false;
}

bool DivideByZero(TSeExec* Exec) { return RaiseWith<EDivByZero>(Exec, ErDivideByZero, "Division by zero"); }
// Overflow has no error code of its own here: it is raised as erException carrying an
// EIntOverflow.
bool IntOverflow(TSeExec* Exec) { return RaiseWith<EIntOverflow>(Exec, erException, "Integer overflow"); }

// All arithmetic runs on uint32, so add, sub and mul wrap without undefined behaviour and are then
// cut to the cell's width: a U8 holding 250 plus 10 gives 260, stored as 4. Only division and
// modulo can fail.
bool CalcInt32(TSeExec* Exec, TSeValueRec* Dest, std::uint32_t S, std::uint8_t Op) {
  // Widening already gives signed and unsigned cells the same bit patterns for add, sub and mul;
  // the sign only picks signed or unsigned division.
  const bool sign = IsSigned32(Dest->Type->BaseType);
  const std::uint32_t d = Widen(Dest);
  std::uint32_t r;
  switch (Op) {
    case coAdd: r = d + S; break;
    case coSub: r = d - S; break;
    case coMul: r = d * S; break;
    case coDiv:
    case coMod:
      if (S == 0) return DivideByZero(Exec);
      if (sign) {
        auto a = static_cast<std::int32_t>(d), b = static_cast<std::int32_t>(S);
        // INT32_MIN / -1 does not fit in int32 and is undefined in C++, so it is raised as
        // overflow. A narrower dividend never gets here: an S8 holding -128 div -1 gives 128 in 32
        // bits and is narrowed back to -128.
        if (a == INT32_MIN && b == -1) return IntOverflow(Exec);
        // C++ division truncates toward zero: -7 div 2 is -3 and -7 mod 2 is -1.
        r = static_cast<std::uint32_t>(Op == coDiv ? a / b : a % b);
      } else {
        r = Op == coDiv ? d / S : d % S;
      }
      break;
    // Shifts work on the 32-bit (widened) value and take the count modulo
    // 32, as the processor does; shr is logical.
    case coShl: r = d << (S & 31); break;
    // On a signed cell the widened sign bits are shifted in. An S8 holding -16 is 0xFFFFFFF0, and
    // shr 4 gives 0x0FFFFFFF, narrowed to 0xFF, so the cell reads -1. A count of 33 shifts by 1.
    case coShr: r = d >> (S & 31); break;
    case coAnd: r = d & S; break;
    case coOr: r = d | S; break;
    default: r = d ^ S; break;
  }
  Narrow(Dest, r);
  return true;
}

// The source arrives through SeGetInt64, so a U32 source is zero-extended and an S32 one
// sign-extended. Add, sub and mul run on uint64 so that they wrap; division and modulo run signed.
bool CalcInt64(TSeExec* Exec, TSeValueRec* Dest, std::int64_t Source, std::uint8_t Op) {
  const auto d = static_cast<std::uint64_t>(Dest->S64);
  const auto s = static_cast<std::uint64_t>(Source);
  std::uint64_t r;
  switch (Op) {
    case coAdd: r = d + s; break;
    case coSub: r = d - s; break;
    case coMul: r = d * s; break;
    case coDiv:
    case coMod:
      if (Source == 0) return DivideByZero(Exec);
      // Same reason as the 32-bit case: INT64_MIN / -1 is undefined in C++.
      if (Dest->S64 == INT64_MIN && Source == -1) return IntOverflow(Exec);
      r = static_cast<std::uint64_t>(Op == coDiv ? Dest->S64 / Source : Dest->S64 % Source);
      break;
    // The count is the low 32 bits of the source; 64 and more shift
    // everything out.
    case coShl: {
      auto n = static_cast<std::uint32_t>(s);
      // Shifting a 64-bit value by 64 or more is undefined in C++, hence the explicit test. A
      // source of 2^32 + 1 has low bits 1 and shifts by 1; a source of -1 gives a count of
      // 0xFFFFFFFF and a result of 0.
      r = n >= 64 ? 0 : d << n;
      break;
    }
    case coShr: {
      auto n = static_cast<std::uint32_t>(s);
      r = n >= 64 ? 0 : d >> n;
      break;
    }
    case coAnd: r = d & s; break;
    case coOr: r = d | s; break;
    default: r = d ^ s; break;
  }
  Dest->S64 = static_cast<std::int64_t>(r);
  return true;
}

long double FloatOp(std::uint8_t Op, long double A, long double B) {
  switch (Op) {
    case coAdd: return A + B;
    case coSub: return A - B;
    case coMul: return A * B;
    // Any code other than add, sub and mul divides; CalcFloat rejects codes above coDiv before
    // calling this.
    default: return A / B;
  }
}

// Float arithmetic in extended precision, rounded to the destination's. The
// FPU never traps; faults are read from the status flags. A finite result
// cannot carry a fault that matters (division by zero, an invalid operation
// and overflow all end in an infinity or a NaN), so only a result that is not
// finite is worked out again with the flags cleared and then tested. The
// destination keeps its value when a fault is reported.
bool CalcFloat(TSeExec* Exec, TSeValueRec* Dest, long double S, std::uint8_t Op) {
  if (Op > coDiv) return Mismatch(Exec);
  const TSeTypeCode code = Dest->Type->BaseType;
  // Each of the three widths converts to long double exactly, so the operation sees the
  // destination's value unchanged.
  const long double d = code == btSingle ? Dest->Single : code == btDouble ? Dest->Double : Dest->Ext;
  long double r = FloatOp(Op, d, S);
  switch (code) {
    case btSingle: {
      float f = static_cast<float>(r);
      // A value that is finite in extended precision can still overflow here. A Single holding
      // 3e38 times 10 gives 3e39, which becomes infinity as a float and goes to the slow path.
      // That path repeats the conversion, so FE_OVERFLOW is set and reported, and the cell keeps
      // 3e38.
      if (std::isfinite(f)) return Dest->Single = f, true;
      break;
    }
    case btDouble: {
      double g = static_cast<double>(r);
      if (std::isfinite(g)) return Dest->Double = g, true;
      break;
    }
    default:
      if (std::isfinite(r)) return Dest->Ext = r, true;
      break;
  }
  // Slow path: the operands are volatile so that the compiler repeats the
  // operation (and the rounding) after the flags are cleared.
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile long double a = d, b = S;
  volatile long double vr = FloatOp(Op, a, b);
  volatile float vf = 0;
  volatile double vg = 0;
  if (code == btSingle) vf = static_cast<float>(vr);
  else if (code == btDouble) vg = static_cast<double>(vr);
  // Only these three flags are tested; FE_UNDERFLOW and FE_INEXACT, which a result rounding toward
  // zero may set, are not faults here. 0/0 sets FE_INVALID and 1/0 sets FE_DIVBYZERO.
  const int flags = std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
  std::feclearexcept(FE_ALL_EXCEPT);
  if (flags & FE_INVALID)
    return RaiseWith<EInvalidOp>(Exec, ErMathError, "Invalid floating point operation");
  if (flags & FE_DIVBYZERO)
    return RaiseWith<EZeroDivide>(Exec, ErDivideByZero, "Floating point division by zero");
  if (flags & FE_OVERFLOW) return RaiseWith<EOverflow>(Exec, ErMathError, "Floating point overflow");
  // No fault: an infinity or a NaN came in and goes on.
  switch (code) {
    case btSingle: Dest->Single = vf; break;
    case btDouble: Dest->Double = vg; break;
    default: Dest->Ext = vr; break;
  }
  return true;
}

// The destination's type never changes: the source is read into the destination's family, and a
// failed read is a type mismatch. An S32 destination with a Double source therefore fails, since
// SeGetUInt has no real case.
bool Calculate(TSeExec* Exec, TSeValueRec* Dest, TSeValueRec* Source, std::uint8_t Op) {
  bool ok = true;
  switch (Dest->Type->BaseType) {
    case btU8: case btU16: case btU32: case btS8: case btS16: case btS32: {
      std::uint32_t s = SeGetUInt(Source, ok);
      if (!ok) return Mismatch(Exec);
      return CalcInt32(Exec, Dest, s, Op);
    }
    case btS64: {
      std::int64_t s = SeGetInt64(Source, ok);
      if (!ok) return Mismatch(Exec);
      return CalcInt64(Exec, Dest, s, Op);
    }
    case btSingle: case btDouble: case btExtended: {
      long double s = SeGetReal(Source, ok);
      if (!ok) return Mismatch(Exec);
      return CalcFloat(Exec, Dest, s, Op);
    }
    // PChar cells keep their text in Str as strings do. Only + is defined, as concatenation; a
    // WideString source is first turned into 8-bit text by SeGetString.
    case btString: case btPChar: {
      if (Op != coAdd) return Mismatch(Exec);
      std::string s = SeGetString(Source, ok);
      if (!ok) return Mismatch(Exec);
      Dest->Str += s;
      return true;
    }
    case btWideString: {
      if (Op != coAdd) return Mismatch(Exec);
      std::u16string s = SeGetWideString(Source, ok);
      if (!ok) return Mismatch(Exec);
      Dest->WStr += s;
      return true;
    }
    case btChar: case btWideChar: {
      // Only + and - on the character code, wrapping at the cell's width: a Char holding 255 plus
      // 1 gives 0, and 'a' minus 32 gives 'A'. The source may be a number or a one-character
      // string.
      if (Op != coAdd && Op != coSub) return Mismatch(Exec);
      std::uint32_t s = SeGetUInt(Source, ok);
      if (!ok) return Mismatch(Exec);
      std::uint32_t d = Dest->Type->BaseType == btChar ? Dest->U8 : Dest->U16;
      std::uint32_t r = Op == coAdd ? d + s : d - s;
      if (Dest->Type->BaseType == btChar) Dest->U8 = static_cast<std::uint8_t>(r);
      else Dest->U16 = static_cast<std::uint16_t>(r);
      return true;
    }
    case btSet: {
      TSeValueRec* s = FollowPointer(Source);
      // The source must have the very same type record, not just the same size. + is union, -
      // removes the source's elements and * keeps the common ones, so {1, 3} - {3} gives {1}.
      if (!s || s->Type != Dest->Type || Op > coMul) return Mismatch(Exec);
      for (std::uint32_t i = 0; i < Dest->Type->SetBytes; ++i) {
        if (Op == coAdd) Dest->SetBytes[i] |= s->SetBytes[i];
        else if (Op == coSub) Dest->SetBytes[i] &= static_cast<std::uint8_t>(~s->SetBytes[i]);
        else Dest->SetBytes[i] &= s->SetBytes[i];
      }
      return true;
    }
    default:
      return Mismatch(Exec);
  }
}

}  // namespace

bool SeCalculate(TSeExec* Exec, TSeValueRec* Dest, TSeValueRec* Source, std::uint8_t Operator) {
  // The operator is checked first, so a bad code is reported as erInvalidOpcodeParameter even when
  // Dest is null.
  if (Operator > coXor) {
    if (Exec) Exec->RaiseError(erInvalidOpcodeParameter);
    return false;
  }
  if (!Dest || !Dest->Type) return Mismatch(Exec);
  // Reading strings may throw, for example std::bad_alloc; the exception is raised on the executor
  // as erException, with its message and the exception itself kept.
  try {
    return Calculate(Exec, Dest, Source, Operator);
  } catch (const std::exception& e) {
    if (Exec) Exec->RaiseErrorEx(erException, ExceptionMessage(e), std::current_exception());
    return false;
  }
}

// ---------------------------------------------------------------------------
// Comparison

namespace {

template <class T>
bool Order(std::uint8_t Op, const T& A, const T& B) {
  switch (Op) {
    case cmGreaterEqual: return A >= B;
    case cmLessEqual: return A <= B;
    case cmGreater: return A > B;
    case cmLess: return A < B;
    case cmNotEqual: return A != B;
    // Any code not listed compares for equality; cmIn is handled by Compare before Order is
    // called.
    default: return A == B;
  }
}

bool StoreTruth(TSeValueRec* Result, bool Value) {
  switch (Result->Type->BaseType) {
    case btU8: case btS8: Result->U8 = Value; return true;
    case btU16: case btS16: Result->U16 = Value; return true;
    case btU32: case btS32: Result->U32 = Value; return true;
    default: return false;
  }
}

// Decides Left (Op) Right; false with Error set when the combination is not
// defined.
bool Compare(TSeValueRec* Left, TSeValueRec* Right, std::uint8_t Op, bool& Res, TSeException& Error) {
  Error = ErTypeMismatch;
  const bool lNone = !Left || !Left->Type;
  // Right is followed through one pointer, so a pointer whose target is null counts as no value;
  // Left is taken as it is.
  TSeValueRec* r = FollowPointer(Right);
  const bool rNone = !r || !r->Type;
  if (lNone || rNone) {
    // Two missing values are equal and one missing value differs from any value, so nil = nil is
    // true. The ordering operators are not defined here and give a mismatch.
    if (Op == cmEqual) Res = lNone && rNone;
    else if (Op == cmNotEqual) Res = !(lNone && rNone);
    else return false;
    return true;
  }
  bool ok = true;
  if (Op == cmIn) {
    if (r->Type->BaseType != btSet) return false;
    std::uint32_t bit = SeGetUInt(Left, ok);
    if (!ok) return false;
    // Left is the element's ordinal. A -1 reads as 0xFFFFFFFF through SeGetUInt and so falls out
    // of range too. Bit 10 is found in byte 1 at bit 2.
    if (bit >= r->Type->SetBits) {
      Error = erOutofRecordRange;
      return false;
    }
    Res = (r->SetBytes[bit / 8] >> (bit % 8)) & 1;
    return true;
  }
  switch (Left->Type->BaseType) {
    case btU8:
      // A U8 on the left of a string compares as a one-character string: 65 = 'A' is true and 65 <
      // 'AB' is true. Otherwise it falls through to the unsigned comparison.
      if (r->Type->BaseType == btString || r->Type->BaseType == btPChar) {
        Res = Order(Op, std::string(1, static_cast<char>(Left->U8)), r->Str);
        return true;
      }
      [[fallthrough]];
    case btU16: case btU32: case btProcPtr: {
      std::uint32_t b = SeGetUInt(r, ok);
      if (!ok) return false;
      // The right side is read as unsigned, so U8 5 < S32 -1 is true: the -1 reads as 0xFFFFFFFF.
      Res = Order(Op, Widen(Left), b);
      return true;
    }
    case btS8: case btS16: case btS32: {
      std::int32_t b = SeGetInt(r, ok);
      if (!ok) return false;
      // The right side is cut to 32 signed bits: a U32 holding 0xFFFFFFFF reads as -1.
      Res = Order(Op, static_cast<std::int32_t>(Widen(Left)), b);
      return true;
    }
    case btS64: {
      std::int64_t b = SeGetInt64(r, ok);
      if (!ok) return false;
      Res = Order(Op, Left->S64, b);
      return true;
    }
    case btSingle: case btDouble: case btExtended: {
      long double b = SeGetReal(r, ok);
      if (!ok) return false;
      long double a = Left->Type->BaseType == btSingle   ? Left->Single
                      : Left->Type->BaseType == btDouble ? Left->Double
                                                         : Left->Ext;
      // With a NaN on either side, every ordering and = is false and <> is true.
      Res = Order(Op, a, b);
      return true;
    }
    case btString: case btPChar: case btChar: {
      // std::string compares bytes as unsigned char, so code page letters above 127 sort after
      // ASCII. A WideString on the right is turned into 8-bit text first.
      std::string b = SeGetString(r, ok);
      if (!ok) return false;
      if (Left->Type->BaseType == btChar) Res = Order(Op, std::string(1, static_cast<char>(Left->U8)), b);
      else Res = Order(Op, Left->Str, b);
      return true;
    }
    case btWideString: case btWideChar: {
      std::u16string b = SeGetWideString(r, ok);
      if (!ok) return false;
      if (Left->Type->BaseType == btWideChar) Res = Order(Op, std::u16string(1, static_cast<char16_t>(Left->U16)), b);
      else Res = Order(Op, Left->WStr, b);
      return true;
    }
    case btSet: {
      // Both sides need the very same type record. >= asks whether Left holds every element of
      // Right, and <= asks the reverse; < and > are not defined for sets and give a mismatch. With
      // Left {1, 2} and Right {1}, >= is true and <= is false.
      if (r->Type != Left->Type) return false;
      const std::uint32_t n = Left->Type->SetBytes;
      bool lContainsR = true, rContainsL = true;
      for (std::uint32_t i = 0; i < n; ++i) {
        if ((Left->SetBytes[i] & r->SetBytes[i]) != r->SetBytes[i]) lContainsR = false;
        if ((Left->SetBytes[i] & r->SetBytes[i]) != Left->SetBytes[i]) rContainsL = false;
      }
      bool equal = std::memcmp(Left->SetBytes, r->SetBytes, n) == 0;
      switch (Op) {
        case cmGreaterEqual: Res = lContainsR; return true;
        case cmLessEqual: Res = rContainsL; return true;
        case cmEqual: Res = equal; return true;
        case cmNotEqual: Res = !equal; return true;
        default: return false;
      }
    }
    default:
      return false;
  }
}

}  // namespace

bool SeCompareValues(TSeExec* Exec, TSeValueRec* Left, TSeValueRec* Right, std::uint8_t Operator,
                     TSeValueRec* Result) {
  if (Operator > cmIn) {
    if (Exec) Exec->RaiseError(erInvalidOpcodeParameter);
    return false;
  }
  if (!Result || !Result->Type) return Mismatch(Exec);
  // The result cell is checked before comparing, so StoreTruth cannot fail afterwards.
  switch (Result->Type->BaseType) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: break;
    default: return Mismatch(Exec);
  }
  bool res = false;
  TSeException error = ErTypeMismatch;
  try {
    if (!Compare(Left, Right, Operator, res, error)) {
      // Error tells which code to raise: a type mismatch, or erOutofRecordRange for an element
      // outside the set.
      if (Exec) Exec->RaiseError(error);
      return false;
    }
  } catch (const std::exception& e) {
    if (Exec) Exec->RaiseErrorEx(erException, ExceptionMessage(e), std::current_exception());
    return false;
  }
  return StoreTruth(Result, res);
}

// ---------------------------------------------------------------------------
// Unary operations

bool SeNotValue(TSeExec* Exec, TSeValueRec* Value) {
  if (!Value || !Value->Type) return Mismatch(Exec);
  switch (Value->Type->BaseType) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32:
      // Logical, not bitwise: 5 becomes 0 and 0 becomes 1.
      Narrow(Value, Widen(Value) == 0 ? 1 : 0);
      return true;
    default:
      return Mismatch(Exec);
  }
}

bool SeNegateValue(TSeExec* Exec, TSeValueRec* Value) {
  if (!Value || !Value->Type) return Mismatch(Exec);
  switch (Value->Type->BaseType) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32:
      // Two's complement at the cell's width: a U8 holding 1 becomes 255, and an S8 holding -128
      // stays -128. S64 cells are not among the accepted types.
      Narrow(Value, 0u - Widen(Value));
      return true;
    case btSingle: Value->Single = -Value->Single; return true;
    case btDouble: Value->Double = -Value->Double; return true;
    case btExtended: Value->Ext = -Value->Ext; return true;
    default:
      return Mismatch(Exec);
  }
}

bool SeBitNotValue(TSeExec* Exec, TSeValueRec* Value) {
  if (!Value || !Value->Type) return Mismatch(Exec);
  switch (Value->Type->BaseType) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32:
      // A U8 holding 0x0F becomes 0xF0. An S64 is inverted on its own below, and real types give a
      // mismatch.
      Narrow(Value, ~Widen(Value));
      return true;
    case btS64:
      Value->S64 = static_cast<std::int64_t>(~static_cast<std::uint64_t>(Value->S64));
      return true;
    default:
      return Mismatch(Exec);
  }
}

// ---------------------------------------------------------------------------
// Debugger texts

std::string SeQuoteText(std::string_view Text) {
  // An empty text shows as two quotes so that it is still visible.
  if (Text.empty()) return "''";
  std::string out;
  bool quoted = false;
  // Printable bytes go in quoted runs with inner quotes doubled, and bytes below 32 go outside as
  // #n. Trace: a, tab, b, quote gives 'a'#9'b'''. Bytes from 128 up stay inside quotes.
  for (char ch : Text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 32) {
      if (quoted) {
        out += '\'';
        quoted = false;
      }
      out += '#';
      out += std::to_string(c);
    } else {
      if (!quoted) {
        out += '\'';
        quoted = true;
      }
      if (ch == '\'') out += "''";
      else out += ch;
    }
  }
  if (quoted) out += '\'';
  return out;
}

std::string SeFloatToText(long double X) {
  std::string out;
  // X != X holds only for NaN. These texts are padded to the same 23 characters as the numbers
  // below.
  if (X != X) return std::string(20, ' ') + "NAN";
  if (X == std::numeric_limits<long double>::infinity()) return std::string(20, ' ') + "INF";
  if (X == -std::numeric_limits<long double>::infinity()) return std::string(19, ' ') + "-INF";
  char buf[64];
  // Scientific form with 14 digits after the point, 15 significant in all.
  auto r = std::to_chars(buf, buf + sizeof buf, X, std::chars_format::scientific, 14);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));  // "-1.50000000000000e+00"
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  auto e = s.find('e');
  std::string_view mantissa = s.substr(0, e);
  std::string_view exponent = s.substr(e + 1);  // "+00", "-4931"
  char expSign = exponent[0];
  std::string_view digits = exponent.substr(1);
  out += negative ? '-' : ' ';
  out += mantissa;
  out += 'E';
  out += expSign;
  // to_chars writes at least two exponent digits, and they are padded to four. So -1.5 becomes
  // -1.50000000000000E+0000, and 1.5 gets a leading blank in place of the sign.
  for (std::size_t i = digits.size(); i < 4; ++i) out += '0';
  out += digits;
  return out;
}

std::string SeFloatToFixed12(long double X) {
  char buf[128];
  auto r = std::to_chars(buf, buf + sizeof buf, X, std::chars_format::fixed, 12);
  // Too long for the buffer, as with 1e200 and its 201 integer digits: the scientific text is used
  // instead.
  if (r.ec != std::errc()) return SeFloatToText(X);
  return std::string(buf, r.ptr);
}

std::string SeTrimBlanks(std::string_view Text) {
  // Only the space character counts as blank; tabs stay. An all-blank text becomes empty.
  auto b = Text.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  auto e = Text.find_last_not_of(' ');
  return std::string(Text.substr(b, e - b + 1));
}

std::string SePadLeft(std::string_view Text, int Length) {
  // Text already at least Length long, or any text when Length is negative, comes back unchanged;
  // padding "7" to 3 gives two blanks then 7.
  if (static_cast<int>(Text.size()) >= Length) return std::string(Text);
  return std::string(static_cast<std::size_t>(Length) - Text.size(), ' ') + std::string(Text);
}

std::string SePadLeftZero(std::string_view Text, int Length) {
  if (static_cast<int>(Text.size()) >= Length) return std::string(Text);
  // Padding "7" to 3 gives "007".
  return std::string(static_cast<std::size_t>(Length) - Text.size(), '0') + std::string(Text);
}

std::string SePadRight(std::string_view Text, int Length) {
  if (static_cast<int>(Text.size()) >= Length) return std::string(Text);
  return std::string(Text) + std::string(static_cast<std::size_t>(Length) - Text.size(), ' ');
}

std::string SeObjectPropertyText(TObject* Object, std::string_view PropertyPath) {
  if (!Object) return "nil";
  if (PropertyPath.empty()) return Object->ClassName();
  TObject* current = Object;
  std::string_view rest = PropertyPath;
  while (true) {
    auto dot = rest.find('.');
    // Each part is trimmed of blanks, so "Font . Size" walks the same as "Font.Size".
    std::string part = SeTrimBlanks(rest.substr(0, dot));
    bool last = dot == std::string_view::npos;
    rest = last ? std::string_view() : rest.substr(dot + 1);
    const PropInfo* p = current->ClassType().FindProperty(part);
    // A secret property is never shown: it reads as an unknown one.
    if (!p || !p->Shown()) return "Unknown Identifier";
    PropValue v;
    try {
      v = p->Get(*current);
    } catch (const std::exception&) {
      // A getter that throws shows as [Unknown]; the exception goes no further.
      return "[Unknown]";
    }
    const std::int64_t* i = std::get_if<std::int64_t>(&v);
    switch (p->Kind) {
      case TypeKind::tkInteger:
        return i ? std::to_string(*i) : "[Unknown]";
      case TypeKind::tkChar:
        // A character shows as # and its code, such as #65.
        return i ? std::string("#").append(std::to_string(*i)) : "[Unknown]";
      case TypeKind::tkEnumeration:
        // An enumeration shows its name when the property carries a name table, and its number
        // otherwise.
        if (i && p->Enum) return p->Enum->NameOf(*i);
        return i ? std::to_string(*i) : "[Unknown]";
      case TypeKind::tkFloat:
        if (auto* f = std::get_if<long double>(&v)) return SeFloatToFixed12(*f);
        return "[Unknown]";
      case TypeKind::tkString:
        if (auto* s = std::get_if<std::string>(&v)) return "'" + *s + "'";
        return "[Unknown]";
      case TypeKind::tkSet: return "[Set]";
      case TypeKind::tkMethod: return "[Method]";
      case TypeKind::tkVariant: return "[Variant]";
      case TypeKind::tkClass: {
        auto* o = std::get_if<TObject*>(&v);
        TObject* next = o ? *o : nullptr;
        if (!next) return "nil";
        // Only class properties lead on. A part of any other kind ends the walk with its own text,
        // even when more parts follow; a nil object ends it with "nil".
        if (last) return next->ClassName();
        current = next;
        continue;
      }
      default:
        return "[Unknown]";
    }
  }
}

std::string SeClassValueText(TSeValueRec* Value, std::string_view PropertyPath) {
  // Non-resource values give "Invalid Type"; resources with another handler give "Interface"
  // without being read.
  if (!Value || !Value->Type || Value->Type->BaseType != btResourcePointer) return "Invalid Type";
  if (Value->Type->Handler != SeClassResourceHandler) return "Interface";
  // Res[0] holds the object handle that SeClassResourceHandler copies.
  TObject* obj = TObject::FromHandle(Value->Res[0]);
  if (!obj) return "nil";
  return SeObjectPropertyText(obj, PropertyPath);
}

namespace {

// Records that refer to themselves through pointers would recurse without
// end; deeper nesting than this is shown as "[...]".
constexpr int kMaxTextDepth = 64;

std::string ValueToText(TSeValueRec* Value, std::string_view Path, int Depth) {
  if (Depth > kMaxTextDepth) return "[...]";
  TSeValueRec* v = Value;
  // Pointer chains are bounded separately, at kMaxTextDepth + 1 hops, so a pointer loop also ends
  // in "[...]"; a nil target shows as "Nil".
  for (int hops = 0; v && v->Type && v->Type->BaseType == btPointer; ++hops) {
    if (!v->Target) return "Nil";
    if (hops > kMaxTextDepth) return "[...]";
    v = v->Target;
  }
  if (v && v->Type && v->Type->BaseType == btVariant) v = v->Inner;
  if (!v) return "Nil";
  if (!v->Type) return "Null";
  switch (v->Type->BaseType) {
    case btU8: return std::to_string(v->U8);
    case btS8: return std::to_string(v->S8);
    case btU16: return std::to_string(v->U16);
    case btS16: return std::to_string(v->S16);
    case btU32: return std::to_string(v->U32);
    case btS32: return std::to_string(v->S32);
    case btS64: return std::to_string(v->S64);
    case btProcPtr: return std::string("Proc: ").append(std::to_string(v->U32));
    case btSingle: return SeFloatToText(v->Single);
    case btDouble: return SeFloatToText(v->Double);
    case btExtended: return SeFloatToText(v->Ext);
    case btString: case btPChar: return SeQuoteText(v->Str);
    case btChar: {
      char c = static_cast<char>(v->U8);
      return SeQuoteText(std::string_view(&c, 1));
    }
    // Wide text is turned into the 8-bit code page before quoting.
    case btWideString: return SeQuoteText(Utf16ToCp1250(v->WStr));
    case btWideChar: {
      char16_t c = static_cast<char16_t>(v->U16);
      return SeQuoteText(Utf16ToCp1250(std::u16string_view(&c, 1)));
    }
    case btRecord: case btArray: case btStaticArray: {
      std::string out = "[";
      std::uint32_t n = v->Block.Items ? v->Block.Count : 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        // Items get an empty path, so PropertyPath applies only to an object at the top. A record
        // holding 1 and 'a' shows as [1, 'a'].
        out += ValueToText(v->Block.Items[i], {}, Depth + 1);
      }
      out += ']';
      return out;
    }
    case btResourcePointer: return SeClassValueText(v, Path);
    default: return "[Invalid]";
  }
}

}  // namespace

std::string SeValueToText(TSeValueRec* Value, std::string_view PropertyPath) {
  return ValueToText(Value, PropertyPath, 0);
}

}  // namespace ny
