// The built-in routines of every script.
#include "engine/sebuiltins.h"

#include <charconv>
#include <cmath>
#include <string>

#include "engine/setypes.h"
#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"

namespace ny {

namespace {

// Pairs an import name with the index that SeRegisterBuiltins passes to AddNativeHandler and that
// SeBuiltinRoutine later switches on in Proc->Ext1. Two names may share one index, as REPLICATE
// and STRINGOFCHAR share 28.
struct TBuiltinName {
  std::uint32_t Index;
  const char* Name;
};

// Index 9 is not used.
constexpr TBuiltinName kBuiltins[] = {
    {0, "INTTOSTR"},          {1, "STRTOINT"},          {2, "STRTOINTDEF"},       {3, "POS"},
    {4, "COPY"},              {5, "DELETE"},            {6, "INSERT"},            {7, "STRGET"},
    {8, "STRSET"},            {10, "UPPERCASE"},        {11, "LOWERCASE"},        {12, "TRIM"},
    {13, "LENGTH"},           {14, "SETLENGTH"},        {15, "SIN"},              {16, "COS"},
    {17, "SQRT"},             {18, "ROUND"},            {19, "TRUNC"},            {20, "INT"},
    {21, "PI"},               {22, "ABS"},              {23, "STRTOFLOAT"},       {24, "FLOATTOSTR"},
    {25, "PADL"},             {26, "PADR"},             {27, "PADZ"},             {28, "REPLICATE"},
    {28, "STRINGOFCHAR"},     {29, "!ASSIGNED"},        {30, "RAISELASTEXCEPTION"}, {31, "RAISEEXCEPTION"},
    {32, "EXCEPTIONTYPE"},    {33, "EXCEPTIONPARAM"},   {34, "EXCEPTIONPROC"},    {35, "EXCEPTIONPOS"},
    {36, "EXCEPTIONTOSTRING"}, {37, "ANSIUPPERCASE"},   {38, "ANSILOWERCASE"},
};

// Error texts shared by StrGet, StrSet and the numeric routines, so every raise of the same fault
// uses the same wording.
constexpr const char* kOutOfStringRange = "Out Of String Range";
constexpr const char* kFloatingPointException = "Floating Point Exception";

// Reads the stack entry at Index and follows a Pointer entry, which is how a var parameter
// arrives, to the value it refers to. An empty slot gives nullptr, which each caller checks before
// use.
TSeValueRec* At(const TSeList& List, int Index) {
  auto* v = static_cast<TSeValueRec*>(List.GetItem(Index));
  return v ? SeDerefPointer(v) : nullptr;
}

// Only btString passes. A WideString, a PChar or an untyped value is rejected, so Delete, Insert,
// StrGet, StrSet and SetLength refuse them.
bool IsString(TSeValueRec* V) { return V && V->Type && V->Type->BaseType == btString; }

// The text before the first character 0.
std::string_view UpToNul(std::string_view T) {
  // Example: "12\0ab" reads as "12", so text after a stored zero byte never reaches the parsers.
  std::size_t z = T.find('\0');
  return z == std::string_view::npos ? T : T.substr(0, z);
}

// A float result that the floating-point unit would have trapped on.
bool Faulted(long double X) { return std::isnan(X) || std::isinf(X); }

// Rounds or truncates into the low 32 bits of a 64-bit integer; false when
// the value has no 64-bit form (the unit's invalid operation).
bool ToInt64Low(long double X, std::int32_t& Out) {
  // The accepted range is [-2^63, 2^63). NaN and both infinities fall outside it and give false,
  // which the caller turns into the floating-point error.
  if (std::isnan(X) || X >= 9223372036854775808.0L || X < -9223372036854775808.0L) return false;
  auto i = static_cast<std::int64_t>(X);
  // Keeps the low 32 bits of the 64-bit value: 4294967301.0 (2^32 + 5) gives 5, and -1.0 gives the
  // pattern FFFFFFFF, read back as -1.
  Out = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(i)));
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

void SeRegisterBuiltins(TSeExec* Exec) {
  // Each table index becomes the procedure's Ext1, the value that SeBuiltinRoutine and SeIsStrGet
  // test.
  for (const auto& b : kBuiltins) Exec->AddNativeHandler(b.Name, SeBuiltinRoutine, b.Index, 0);
  // VARGETTYPE and NULL share one handler and are told apart by Ext1 0 and 1.
  Exec->AddNativeHandler("VARGETTYPE", SeBuiltinVarType, 0, 0);
  Exec->AddNativeHandler("NULL", SeBuiltinVarType, 1, 0);
  Exec->AddNativeHandler("GETARRAYLENGTH", SeBuiltinGetArrayLength, 0, 0);
  Exec->AddNativeHandler("SETARRAYLENGTH", SeBuiltinSetArrayLength, 0, 0);
}

bool SeIsStrGet(const TSeProcRec* Proc) noexcept {
  // Matches the handler and the index together, so a different native routine that also carries
  // Ext1 7 is not taken for StrGet.
  return Proc->External && Proc->ProcPtr == SeBuiltinRoutine && Proc->Ext1 == 7;
}

std::int32_t SeGetParamOrdinal(const TSeList& List, int Index) {
  TSeValueRec* v = At(List, Index);
  // A missing entry or an untyped value reads as 0 rather than failing.
  if (!v || !v->Type) return 0;
  switch (v->Type->BaseType) {
    case btU8:
    case btChar: return v->U8;
    case btU16:
    case btWideChar: return v->U16;
    case btS8: return v->S8;
    case btS16: return v->S16;
    case btU32:
    case btS32: return v->S32;
    case btS64: return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v->S64)));
    // The byte is read unsigned, so a one-character string holding byte E9 (hex) gives 233, not
    // -23. Both "" and "ab" give 0.
    case btString: return v->Str.size() == 1 ? static_cast<unsigned char>(v->Str[0]) : 0;
    case btWideString: return v->WStr.size() == 1 ? v->WStr[0] : 0;
    default: return 0;
  }
}

bool SeStrToInt(std::string_view Text, std::int32_t& Value) {
  std::string_view t = UpToNul(Text);
  // Only the space character is skipped. A tab or any other blank reaches the digit loop and makes
  // the text invalid.
  std::size_t p = 0;
  while (p < t.size() && t[p] == ' ') ++p;
  bool negative = false;
  // The sign comes before any hex prefix, so "-$10" and "-0x10" are accepted but "$-10" is not.
  if (p < t.size() && (t[p] == '-' || t[p] == '+')) negative = t[p++] == '-';
  bool hex = false;
  if (p < t.size() && t[p] == '$') {
    hex = true;
    ++p;
  } else if (p < t.size() && (t[p] == 'x' || t[p] == 'X')) {
    hex = true;
    ++p;
  } else if (p + 1 < t.size() && t[p] == '0' && (t[p + 1] == 'x' || t[p + 1] == 'X')) {
    hex = true;
    p += 2;
  }
  if (p >= t.size()) return false;  // nothing, a sign alone or a prefix alone
  std::uint64_t v = 0;
  for (; p < t.size(); ++p) {
    const char c = t[p];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // Checking after every digit keeps v far from overflowing 64 bits: the largest value before a
    // step is FFFFFFFF, and FFFFFFFF*16+15 still fits.
    v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    // Hex values above FFFFFFFF stop here, and so do very long decimals. For example, "$100000000"
    // fails on its last digit.
    if (v > 0xFFFFFFFFull) return false;
  }
  if (hex) {
    std::uint32_t pattern = static_cast<std::uint32_t>(v);
    // A negative hex number is negated as a 32-bit pattern: "-$10" gives 0u-16 = FFFFFFF0, stored
    // as -16. "$FFFFFFFF" without a sign gives -1.
    if (negative) pattern = 0u - pattern;
    Value = static_cast<std::int32_t>(pattern);
    return true;
  }
  // The decimal limits are asymmetric. "-2147483648" passes because v may reach 2147483648 when
  // negative, while "2147483648" fails.
  if (negative ? v > 2147483648ull : v > 2147483647ull) return false;
  Value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v));
  return true;
}

bool SeStrToFloat(std::string_view Text, long double& Value) {
  std::string_view t = UpToNul(Text);
  std::size_t p = 0;
  while (p < t.size() && t[p] == ' ') ++p;
  bool negative = false;
  bool sign = false;
  if (p < t.size() && (t[p] == '-' || t[p] == '+')) {
    sign = true;
    negative = t[p++] == '-';
  }
  // "+" or "-" alone fails here. Empty text or blanks alone go on to the digits == 0 case below
  // and give 0.
  if (sign && p >= t.size()) return false;  // a sign alone
  // Validate the form ourselves: digits, "." digits, exponent, nothing after.
  const std::size_t start = p;
  // Digits on both sides of the point are counted together, so "5.", ".5" and "5.5" all have
  // digits.
  std::size_t digits = 0;
  while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p, ++digits;
  if (p < t.size() && t[p] == '.') {
    ++p;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p, ++digits;
  }
  // Marks where the mantissa ends, so the digits == 0 case can tell "." (nothing after it) from
  // ".e5" or "e5" (an exponent follows).
  std::size_t mantissaEnd = p;
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < t.size() && (t[p] == '-' || t[p] == '+')) ++p;
    std::size_t e = p;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
    if (p == e) return false;  // an exponent needs a digit
  }
  // Any character left over, trailing blanks included, rejects the text.
  if (p != t.size()) return false;
  if (digits == 0) {
    // Empty text and "." alone are 0; an exponent without digits before it
    // is not a number.
    if (mantissaEnd != p) return false;
    Value = 0;
    return true;
  }
  // The slice starts after the sign, which is applied at the end. std::from_chars does not accept
  // a leading '+', so passing the sign would fail "+1.5".
  std::string number(t.substr(start, p - start));
  for (char& c : number)
    if (c == 'E') c = 'e';
  long double x = 0;
  // general admits both fixed and scientific forms, which are the forms the hand check above
  // already allowed.
  auto r = std::from_chars(number.data(), number.data() + number.size(), x, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != number.data() + number.size()) {
    // Out of range: a tiny value (a negative exponent) is 0, a huge one
    // does not fit.
    if (r.ec == std::errc::result_out_of_range && number.find("e-") != std::string::npos) {
      x = 0;
    } else {
      return false;
    }
  }
  Value = negative ? -x : x;
  return true;
}

// ---------------------------------------------------------------------------

bool SeBuiltinRoutine(TSeExec* Exec, TSeProcRec* Proc, TSeList&, TSeList& S) {
  const int n = S.Count();
  // Functions: result n-1, parameter k at n-1-k. Procedures: parameter k at n-k.
  auto fn = [n](int k) { return n - 1 - k; };
  auto pr = [n](int k) { return n - k; };
  // res has meaning only for functions; the procedure cases never write it.
  const int res = n - 1;
  switch (Proc->Ext1) {
    case 0:  // IntToStr
      SeSetParamString(S, res, SeIntToText(SeGetParamInteger(S, fn(1))));
      return true;
    case 1:  // StrToInt
    case 2: {  // StrToIntDef
      std::string scratch;
      std::int32_t v;
      // Text that does not parse gives -1 for StrToInt and the second argument for StrToIntDef;
      // neither raises an error.
      if (!SeStrToInt(SeGetParamText(S, fn(1), scratch), v)) v = Proc->Ext1 == 1 ? -1 : SeGetParamInteger(S, fn(2));
      SeSetParamIntegerSigned(S, res, v);
      return true;
    }
    case 3: {  // Pos(substr, s)
      std::string scratch1, scratch2;
      const std::string_view sub = SeGetParamText(S, fn(1), scratch1);
      const std::string_view s = SeGetParamText(S, fn(2), scratch2);
      // find gives a 0-based offset, which becomes the scripts' 1-based position: "lo" in "hello"
      // is found at 3 and reported as 4. An empty substring or no match reports 0.
      std::size_t p = sub.empty() ? std::string::npos : s.find(sub);
      SeSetParamIntegerSigned(S, res, p == std::string::npos ? 0 : static_cast<std::int32_t>(p + 1));
      return true;
    }
    case 4: {  // Copy(s, from, count)
      std::string scratch;
      const std::string_view s = SeGetParamText(S, fn(1), scratch);
      std::int64_t from = SeGetParamInteger(S, fn(2));
      std::int64_t count = SeGetParamInteger(S, fn(3));
      // Example: Copy("hello", 0, 2) clamps from to 1 and gives "he". Copy("hello", 4, 10) gives
      // "lo" because substr stops at the end. A from past the end, or a count of 0 or less, gives
      // "".
      if (from < 1) from = 1;
      std::string r;  // made before the result is written: it may be the same value as s
      if (count > 0 && from <= static_cast<std::int64_t>(s.size()))
        r = s.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(count));
      SeSetParamString(S, res, r);
      return true;
    }
    case 5: {  // Delete(var s, from, count)
      TSeValueRec* s = At(S, pr(1));
      if (!IsString(s)) return false;
      std::int64_t from = SeGetParamInteger(S, pr(2));
      std::int64_t count = SeGetParamInteger(S, pr(3));
      const auto len = static_cast<std::int64_t>(s->Str.size());
      // An out-of-range from or a non-positive count leaves the string as it was. A count reaching
      // past the end is cut: Delete on "hello" with from 2 and count 10 erases min(10, 4) = 4
      // characters and leaves "h".
      if (from >= 1 && from <= len && count > 0)
        s->Str.erase(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(std::min(count, len - from + 1)));
      return true;
    }
    case 6: {  // Insert(s, var s2, pos)
      // The inserted text is held in its own std::string, so it is read in full before s2 changes,
      // even if both name the same value.
      std::string s = SeGetParamString(S, pr(1));
      TSeValueRec* s2 = At(S, pr(2));
      if (!IsString(s2)) return false;
      std::int64_t pos = SeGetParamInteger(S, pr(3));
      // A pos below 1 prepends and a pos beyond the length appends. Inserting "x" into "ab" at 0
      // gives "xab"; at 9 it gives "abx".
      if (pos < 1) pos = 1;
      if (pos > static_cast<std::int64_t>(s2->Str.size())) pos = static_cast<std::int64_t>(s2->Str.size()) + 1;
      s2->Str.insert(static_cast<std::size_t>(pos - 1), s);
      return true;
    }
    case 7: {  // StrGet(var S, I): Char
      TSeValueRec* s = At(S, fn(1));
      if (!IsString(s)) return false;
      std::int64_t i = SeGetParamInteger(S, fn(2));
      // StrGet is 1-based. Index 0 or length+1 raises "Out Of String Range" and the call fails.
      if (i < 1 || i > static_cast<std::int64_t>(s->Str.size())) {
        Exec->RaiseErrorText(erCustomError, kOutOfStringRange);
        return false;
      }
      // The unsigned char cast keeps codes above 127 positive.
      SeSetParamInteger(S, res, static_cast<unsigned char>(s->Str[static_cast<std::size_t>(i - 1)]));
      return true;
    }
    case 8: {  // StrSet(c, I, var s)
      TSeValueRec* s = At(S, pr(3));
      if (!IsString(s)) {
        Exec->RaiseErrorText(erCustomError, "Invalid Type");
        return false;
      }
      std::int64_t i = SeGetParamInteger(S, pr(2));
      if (i < 1 || i > static_cast<std::int64_t>(s->Str.size())) {
        Exec->RaiseErrorText(erCustomError, kOutOfStringRange);
        return true;
      }
      // Only the low byte of the character's ordinal is stored: an ordinal of 141 hex stores 41
      // hex.
      s->Str[static_cast<std::size_t>(i - 1)] = static_cast<char>(SeGetParamOrdinal(S, pr(1)) & 0xFF);
      return true;
    }
    // The texts are read in place (SeGetParamText); each new text is made
    // whole before the result, which may be the same value, is written.
    case 10: {
      std::string scratch;
      SeSetParamString(S, res, SeUpperCase(SeGetParamText(S, fn(1), scratch)));
      return true;
    }
    case 11: {
      std::string scratch;
      SeSetParamString(S, res, SeLowerCase(SeGetParamText(S, fn(1), scratch)));
      return true;
    }
    case 12: {
      std::string scratch;
      SeSetParamString(S, res, SeTrimBlanks(SeGetParamText(S, fn(1), scratch)));
      return true;
    }
    case 13: {
      std::string scratch;
      SeSetParamIntegerSigned(S, res, static_cast<std::int32_t>(SeGetParamText(S, fn(1), scratch).size()));
      return true;
    }
    case 14: {  // SetLength(var S, L)
      TSeValueRec* s = At(S, pr(1));
      if (!IsString(s)) return false;
      // The added characters are zero bytes.
      return SeSetStringLength(s, SeGetParamInteger(S, pr(2)));
    }
    case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22: {
      // Numeric routines: a fault of the floating-point unit (an invalid
      // operation, an overflow) raises "Floating Point Exception".
      const long double e = Proc->Ext1 == 21 ? 0.0L : SeGetParamReal(S, fn(1));
      long double r = 0;
      std::int32_t i = 0;
      bool ok = true;
      switch (Proc->Ext1) {
        case 15: r = sinl(e); break;
        case 16: r = cosl(e); break;
        // A negative argument fails before sqrtl runs. A NaN argument passes this test and is
        // caught by the fault check on the result.
        case 17: ok = !(e < 0); r = sqrtl(e); break;
        // nearbyintl follows the current rounding mode; under the default mode 2.5 gives 2 and 3.5
        // gives 4.
        case 18: ok = ToInt64Low(nearbyintl(e), i); break;  // ties to even
        // truncl drops the fraction toward zero, so -2.7 gives -2. Int (index 20) does the same
        // but keeps the result as a real.
        case 19: ok = ToInt64Low(truncl(e), i); break;
        case 20: r = truncl(e); break;
        case 21: r = 3.14159265358979323846264338327950288L; break;
        default: r = fabsl(e); break;
      }
      // Round and Trunc leave r at 0 and rely on ToInt64Low alone, which already rejects NaN,
      // infinities and values outside 64 bits. The other routines fail on a NaN or infinite
      // result, such as sinl of an infinite argument.
      if (Proc->Ext1 != 18 && Proc->Ext1 != 19) ok = ok && !Faulted(r);
      if (!ok) {
        Exec->RaiseErrorText(erCustomError, kFloatingPointException);
        return true;
      }
      // Round and Trunc return integers, the low 32 bits from ToInt64Low; the other routines
      // return reals.
      if (Proc->Ext1 == 18 || Proc->Ext1 == 19) SeSetParamIntegerSigned(S, res, i);
      else SeSetParamReal(S, res, r);
      return true;
    }
    case 23: {  // StrToFloat
      // Bad text raises a conversion exception that quotes the text, for example 'abc' is not a
      // valid floating point value.
      std::string text = SeGetParamString(S, fn(1));
      long double v;
      // Text that is not a number is an error, never a made-up value.
      if (!SeStrToFloat(text, v)) throw EConvertError("'" + text + "' is not a valid floating point value");
      SeSetParamReal(S, res, v);
      return true;
    }
    case 24: SeSetParamString(S, res, SeFloatToFixed12(SeGetParamReal(S, fn(1)))); return true;
    // The width is read with SeGetParamOrdinal, so any ordinal type, or a one-character string, is
    // accepted as the width.
    case 25: SeSetParamString(S, res, SePadLeft(SeGetParamString(S, fn(1)), SeGetParamOrdinal(S, fn(2)))); return true;
    case 26: SeSetParamString(S, res, SePadRight(SeGetParamString(S, fn(1)), SeGetParamOrdinal(S, fn(2)))); return true;
    case 27: SeSetParamString(S, res, SePadLeftZero(SeGetParamString(S, fn(1)), SeGetParamOrdinal(S, fn(2)))); return true;
    case 28: {  // Replicate / StringOfChar(c, I)
      // The character may come as a Char, a one-character string or a number; only its low byte is
      // used.
      const char c = static_cast<char>(SeGetParamOrdinal(S, fn(1)) & 0xFF);
      const std::int32_t count = SeGetParamInteger(S, fn(2));
      // A count of 0 or below gives the empty string.
      SeSetParamString(S, res, count > 0 ? std::string(static_cast<std::size_t>(count), c) : std::string());
      return true;
    }
    case 29: {  // Assigned
      TSeValueRec* v = At(S, fn(1));
      // Assigned fails for a missing value and, below, for any type that is not listed.
      if (!v || !v->Type) return false;
      bool assigned;
      // Ordinals count as assigned when nonzero, strings and PChars when non-empty, arrays when
      // they hold a block, pointers when they have a target, and resource pointers when either
      // handle word is nonzero.
      switch (v->Type->BaseType) {
        case btU8: case btS8: assigned = v->U8 != 0; break;
        case btU16: case btS16: assigned = v->U16 != 0; break;
        case btU32: case btS32: assigned = v->U32 != 0; break;
        case btString: case btPChar: assigned = !v->Str.empty(); break;
        case btArray: assigned = v->Block.Items != nullptr; break;
        case btPointer: assigned = v->Target != nullptr; break;
        case btResourcePointer: assigned = v->Res[0] != 0 || v->Res[1] != 0; break;
        default: return false;
      }
      SeSetParamInteger(S, res, assigned ? 1 : 0);
      return true;
    }
    case 30: {  // RaiseLastException
      // st refers into the executor's state. Its fields are copied into locals before HandleError
      // runs, so the values passed stay fixed even if the call changes that state.
      const TSeErrorState& st = Exec->ErrorState();
      // The exception object is moved out first: the error state it is
      // raised into owns it from then on, and nothing else releases it.
      std::exception_ptr obj = Exec->TakeExceptionObject();
      const TSeException code = st.Code;
      const std::string param = st.Param;
      const std::int32_t procNo = st.ProcNo, pos = st.Pos;
      // With no pending error the call still goes through HandleError, passing ErNoError, an empty
      // parameter and no exception object.
      if (code == ErNoError) {
        Exec->HandleError(procNo, pos, nullptr, std::string(), ErNoError);
        return true;
      }
      Exec->HandleError(procNo, pos, std::move(obj), param, code);
      return true;
    }
    case 31: {  // RaiseException(Ex, Param)
      const std::int32_t code = SeGetParamInteger(S, pr(1));
      // Only the low byte of the code is used, so 105 hex raises code 5. pr(1) is the first
      // parameter, at n-1.
      Exec->RaiseErrorText(static_cast<TSeException>(code & 0xFF), SeGetParamString(S, pr(2)));
      return true;
    }
    // These four read the executor's current exception: its code, its parameter text, its
    // procedure number and its position.
    case 32: SeSetParamInteger(S, res, Exec->ExceptionCode()); return true;
    case 33: SeSetParamString(S, res, Exec->ExceptionString()); return true;
    case 34: SeSetParamInteger(S, res, Exec->ExceptionProcNo()); return true;
    case 35: SeSetParamInteger(S, res, Exec->ExceptionPos()); return true;
    case 36:
      // The code is the first argument and its parameter text the second; SeErrorCodeText builds
      // the message from both.
      SeSetParamString(S, res, SeErrorCodeText(SeGetParamInteger(S, fn(1)), SeGetParamString(S, fn(2))));
      return true;
    case 37: SeSetParamString(S, res, AnsiUpperCase(SeGetParamString(S, fn(1)))); return true;
    case 38: SeSetParamString(S, res, AnsiLowerCase(SeGetParamString(S, fn(1)))); return true;
    default: return false;  // 9 and anything above 38
  }
}

bool SeBuiltinVarType(TSeExec*, TSeProcRec* Proc, TSeList&, TSeList& S) {
  const int n = S.Count();
  if (Proc->Ext1 == 0) {  // VarGetType(x)
    // VarGetType is a function, with its argument at n-2 and the Integer result at n-1. Anything
    // other than a Variant fails.
    TSeValueRec* x = At(S, n - 2);
    if (!x || !x->Type || x->Type->BaseType != btVariant) return false;
    TSeValueRec* in = x->Inner;
    std::int32_t kind = 0;
    // An empty Variant (no inner value or no inner type) gives kind 0, and so does any inner type
    // outside the list.
    if (in && in->Type) {
      switch (in->Type->BaseType) {
        case btString: case btPChar: kind = 1; break;
        case btS64: kind = 2; break;
        case btS32: kind = 3; break;
        case btU32: kind = 4; break;
        case btS16: kind = 5; break;
        case btU16: kind = 6; break;
        case btS8: kind = 7; break;
        case btU8: kind = 8; break;
        case btSingle: kind = 9; break;
        case btDouble: kind = 10; break;
        case btExtended: kind = 11; break;
        case btResourcePointer: kind = 12; break;
        case btArray: kind = 13; break;
        case btRecord: kind = 14; break;
        case btChar: kind = 15; break;
        case btWideString: kind = 16; break;
        case btWideChar: kind = 17; break;
        default: kind = 0; break;
      }
    }
    SeSetParamInteger(S, n - 1, kind);
    return true;
  }
  if (Proc->Ext1 == 1) {  // Null
    // Null is a procedure whose only var parameter sits at n-1. The Variant's inner value is
    // changed to no type, which empties it.
    TSeValueRec* r = At(S, n - 1);
    if (!r || !r->Type || r->Type->BaseType != btVariant) return false;
    SeChangeValueType(r->Inner, nullptr);
    return true;
  }
  return false;
}

bool SeBuiltinGetArrayLength(TSeExec*, TSeProcRec*, TSeList&, TSeList& S) {
  const int n = S.Count();
  // A function: the array is at n-2 and its length is written as a signed Integer at n-1.
  TSeValueRec* a = At(S, n - 2);
  if (!a) return false;
  SeSetParamIntegerSigned(S, n - 1, static_cast<std::int32_t>(SeGetArrayLength(a)));
  return true;
}

bool SeBuiltinSetArrayLength(TSeExec* Exec, TSeProcRec*, TSeList&, TSeList& S) {
  const int n = S.Count();
  // A procedure: the array (first parameter) is at n-1 and the new length at n-2.
  // SeSetArrayLength's result becomes the call's result.
  TSeValueRec* a = At(S, n - 1);
  if (!a) return false;
  return SeSetArrayLength(Exec, a, SeGetParamInteger(S, n - 2));
}

}  // namespace ny
