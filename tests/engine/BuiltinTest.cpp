// The built-in routines, called as the executor calls them: arguments laid
// on the stack from the last to the first, then the result.
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "engine/sebuiltins.h"
#include "engine/setypes.h"
#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"
#include "tests/engine/NativeTestUtil.h"

namespace ny::test {
namespace {

using Arg = std::variant<std::int32_t, std::string, long double, char>;

// Registers the built-in routines into the kit's executor on construction, so each kit has its own
// executor with every handler findable by name.
struct BuiltinKit : ValueKit {
  BuiltinKit() { SeRegisterBuiltins(&Exec); }

  // Turns a table argument into a value: integers and strings go through the kit's Int and Str
  // helpers, a long double becomes a btExtended value and a char a btChar value.
  TSeValueRec* Make(const Arg& A) {
    if (auto* i = std::get_if<std::int32_t>(&A)) return Int(*i);
    if (auto* s = std::get_if<std::string>(&A)) return Str(*s);
    if (auto* f = std::get_if<long double>(&A)) {
      TSeValueRec* v = New(btExtended);
      v->Ext = *f;
      return v;
    }
    TSeValueRec* v = New(btChar);
    // The cast through uint8_t stores bytes above 0x7F as 128 to 255, not as a negative char.
    v->U8 = static_cast<std::uint8_t>(std::get<char>(A));
    return v;
  }

  // Calls Name; Result is the result value (nullptr for a procedure).
  bool Call(const std::string& Name, const std::vector<TSeValueRec*>& Args, TSeValueRec* Result) {
    // The shared handler learns which routine it runs from Ext1 and Ext2, so both are copied into
    // a fresh proc record. The index-9 check in the first test shows Ext1 picks the routine.
    // LayStack lays the arguments and Result as the executor would, and the handler's answer is
    // returned.
    TSeNativeRec* rec = Exec.FindNativeHandler(Name);
    EXPECT_NE(rec, nullptr) << Name;
    // The EXPECT above already names the missing routine; returning here avoids calling through a
    // null record.
    if (!rec) return false;
    TSeProcRec proc;
    proc.Ext1 = rec->Ext1;
    proc.Ext2 = rec->Ext2;
    TSeList stack;
    LayStack(stack, Args, Result);
    return rec->Handler(&Exec, &proc, Exec.Globals(), stack);
  }
  // Renders the executor's current exception code and string; used in failure messages and as the
  // compared text in FailuresRaiseTheirTexts.
  std::string Error() { return SeErrorCodeText(Exec.ExceptionCode(), Exec.ExceptionString()); }
};

// Gives the text each table row is compared against. btU8 reads as a Boolean, and any other type
// not listed (btExtended here) prints with six significant digits.
std::string TextOf(TSeValueRec* V) {
  switch (V->Type->BaseType) {
    case btS32: return std::to_string(V->S32);
    case btString: return V->Str;
    case btChar: return std::string(1, static_cast<char>(V->U8));
    case btU8: return V->U8 ? "True" : "False";
    default: {
      char buf[64];
      // With six significant digits, 4.0 prints as "4" and -1.25e2 as "-125". PI would print as
      // "3.14159", which is why it is checked below by exact value.
      std::snprintf(buf, sizeof buf, "%.6Lg", V->Ext);
      return buf;
    }
  }
}

// Each row calls one routine and compares the result's text. STRTOINT gives -1 on text it cannot
// read, and STRTOINTDEF gives its default. Leading spaces and a sign are accepted, but trailing
// spaces are not. Hex with "x", "0x" or "$" wraps to 32 bits, so "$FFFFFFFF" is -1, while nine hex
// digits fall back to the default.
TEST(Builtins, FunctionsGiveTheirResults) {
  struct Case {
    const char* Name;
    std::vector<Arg> Args;
    TSeTypeCode Result;
    std::string Expected;
  };
  // More rules the rows pin down. Reading stops at an embedded NUL, so "42\0zz" gives 42. COPY
  // from index 0 acts like index 1. ROUND takes halves to the even neighbour (2.5 to 2, 3.5 to 4,
  // -2.5 to -2) and keeps the low 32 bits. FLOATTOSTR prints twelve decimals. UPPERCASE and
  // LOWERCASE leave bytes above 0x7F alone, while the ANSI forms change them.
  const Case cases[] = {
      {"INTTOSTR", {-5}, btString, "-5"},
      {"STRTOINT", {std::string("12a")}, btS32, "-1"},
      {"STRTOINT", {std::string("")}, btS32, "-1"},
      {"STRTOINTDEF", {std::string("12a"), 7}, btS32, "7"},
      {"STRTOINTDEF", {std::string(" -12"), 0}, btS32, "-12"},
      {"STRTOINTDEF", {std::string("+12"), 0}, btS32, "12"},
      {"STRTOINTDEF", {std::string("12 "), 0}, btS32, "0"},
      {"STRTOINTDEF", {std::string("- 1"), 0}, btS32, "0"},
      {"STRTOINTDEF", {std::string("x1F"), 0}, btS32, "31"},
      {"STRTOINTDEF", {std::string("0xff"), 0}, btS32, "255"},
      {"STRTOINTDEF", {std::string("$FFFFFFFF"), 0}, btS32, "-1"},
      {"STRTOINTDEF", {std::string("$80000000"), 0}, btS32, "-2147483648"},
      {"STRTOINTDEF", {std::string("-$10"), 0}, btS32, "-16"},
      {"STRTOINTDEF", {std::string("$100000000"), 0}, btS32, "0"},
      {"STRTOINTDEF", {std::string("$"), 9}, btS32, "9"},
      {"STRTOINTDEF", {std::string("-"), 9}, btS32, "9"},
      {"STRTOINTDEF", {std::string("2147483648"), 0}, btS32, "0"},
      {"STRTOINTDEF", {std::string("-2147483648"), 0}, btS32, "-2147483648"},
      {"STRTOINTDEF", {std::string("42\0zz", 5), 0}, btS32, "42"},
      {"POS", {std::string(""), std::string("abc")}, btS32, "0"},
      {"POS", {std::string("c"), std::string("abc")}, btS32, "3"},
      {"COPY", {std::string("abcdef"), 0, 2}, btString, "ab"},
      {"COPY", {std::string("abc"), 5, 1}, btString, ""},
      {"COPY", {std::string("abc"), 2, 100}, btString, "bc"},
      {"COPY", {std::string("abc"), 2, -1}, btString, ""},
      {"UPPERCASE", {std::string("a\xE8z")}, btString, "A\xE8Z"},
      {"LOWERCASE", {std::string("A\xC8Z")}, btString, "a\xC8z"},
      {"ANSIUPPERCASE", {std::string("p\xF8\xEDli\x9A")}, btString, "P\xD8\xCDLI\x8A"},
      {"ANSILOWERCASE", {std::string("\xC8\x8A")}, btString, "\xE8\x9A"},
      {"TRIM", {std::string("  a b\t ")}, btString, "a b\t"},
      {"LENGTH", {std::string("abc")}, btS32, "3"},
      {"PADL", {std::string("ab"), 4}, btString, "  ab"},
      {"PADZ", {std::string("7"), 3}, btString, "007"},
      {"PADR", {std::string("abc"), 2}, btString, "abc"},
      {"PADR", {std::string("a"), 3}, btString, "a  "},
      {"REPLICATE", {'x', 0}, btString, ""},
      {"STRINGOFCHAR", {'-', 3}, btString, "---"},
      {"ROUND", {2.5L}, btS32, "2"},
      {"ROUND", {3.5L}, btS32, "4"},
      {"ROUND", {-2.5L}, btS32, "-2"},
      {"ROUND", {4294967296.0L + 5}, btS32, "5"},  // the low 32 bits
      {"TRUNC", {-1.7L}, btS32, "-1"},
      {"INT", {-1.7L}, btExtended, "-1"},
      {"ABS", {-2.25L}, btExtended, "2.25"},
      {"SQRT", {16.0L}, btExtended, "4"},
      {"STRTOFLOAT", {std::string("-1.25e2")}, btExtended, "-125"},
      {"STRTOFLOAT", {std::string(".5")}, btExtended, "0.5"},
      {"STRTOFLOAT", {std::string(" +2E-1")}, btExtended, "0.2"},
      {"STRTOFLOAT", {std::string(".")}, btExtended, "0"},
      {"STRTOFLOAT", {std::string("")}, btExtended, "0"},
      {"STRTOFLOAT", {std::string("1E-99999")}, btExtended, "0"},
      {"FLOATTOSTR", {1.5L}, btString, "1.500000000000"},
      {"FLOATTOSTR", {-0.25L}, btString, "-0.250000000000"},
      {"EXCEPTIONTOSTRING", {static_cast<std::int32_t>(erCannotImport), std::string("FOO")}, btString,
       "Cannot Import FOO"},
  };
  // A fresh kit per row, so an error left by one row cannot fail the next row's ErNoError check.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + c.Expected);
    BuiltinKit k;
    std::vector<TSeValueRec*> args;
    for (const Arg& a : c.Args) args.push_back(k.Make(a));
    // The result value must already have the row's type before the call, because the handler
    // writes into it.
    TSeValueRec* r = k.New(c.Result);
    ASSERT_TRUE(k.Call(c.Name, args, r));
    EXPECT_EQ(k.Exec.ExceptionCode(), ErNoError) << k.Error();
    EXPECT_EQ(TextOf(r), c.Expected);
  }
  BuiltinKit k;
  TSeValueRec* pi = k.New(btExtended);
  ASSERT_TRUE(k.Call("PI", {}, pi));
  // Compared exactly against the long double literal, since TextOf's six digits would hide a less
  // precise constant.
  EXPECT_EQ(pi->Ext, 3.14159265358979323846264338327950288L);
  // Index 9 is not a routine.
  TSeProcRec nine;
  nine.Ext1 = 9;
  TSeList stack;
  // SeBuiltinRoutine answers false for an Ext1 that selects no routine.
  EXPECT_FALSE(SeBuiltinRoutine(&k.Exec, &nine, k.Exec.Globals(), stack));
}

// DELETE, INSERT, SETLENGTH and STRSET change their String argument in place, so the same value
// object is read afterwards. DELETE("abcd", 2, 100) clips to the end and leaves "a". INSERT past
// the end appends, at 0 it prepends, and a negative SETLENGTH empties the string.
TEST(Builtins, VarParametersChangeTheirString) {
  BuiltinKit k;
  TSeValueRec* s = k.Str("abcd");
  ASSERT_TRUE(k.Call("DELETE", {s, k.Int(2), k.Int(100)}, nullptr));
  EXPECT_EQ(s->Str, "a");
  TSeValueRec* s2 = k.Str("ab");
  ASSERT_TRUE(k.Call("INSERT", {k.Str("X"), s2, k.Int(10)}, nullptr));
  EXPECT_EQ(s2->Str, "abX");
  ASSERT_TRUE(k.Call("INSERT", {k.Str("Y"), s2, k.Int(0)}, nullptr));
  EXPECT_EQ(s2->Str, "YabX");
  ASSERT_TRUE(k.Call("SETLENGTH", {s2, k.Int(2)}, nullptr));
  EXPECT_EQ(s2->Str, "Ya");
  ASSERT_TRUE(k.Call("SETLENGTH", {s2, k.Int(-1)}, nullptr));
  EXPECT_EQ(s2->Str, "");
  TSeValueRec* c = k.New(btChar);
  TSeValueRec* t = k.Str("abc");
  ASSERT_TRUE(k.Call("STRGET", {t, k.Int(2)}, c));
  EXPECT_EQ(c->U8, 'b');
  TSeValueRec* x = k.New(btChar);
  x->U8 = 'Z';
  // STRSET takes the char, then the 1-based index, then the string, so 'Z' at 3 turns "abc" into
  // "abZ".
  ASSERT_TRUE(k.Call("STRSET", {x, k.Int(3), t}, nullptr));
  EXPECT_EQ(t->Str, "abZ");
  // A var argument that is not a String fails the call.
  EXPECT_FALSE(k.Call("DELETE", {k.Int(1), k.Int(1), k.Int(1)}, nullptr));
  EXPECT_FALSE(k.Call("SETLENGTH", {k.Int(1), k.Int(1)}, nullptr));
  // The refused var arguments are reported only through the false return; no exception code is
  // recorded.
  EXPECT_EQ(k.Exec.ExceptionCode(), ErNoError);
}

// The handler's answer and the recorded error are separate results. StrGet at index 0 and StrSet
// on a number return false with an error. StrSet past the end, the floating point faults and
// RaiseException return true yet still record their error.
TEST(Builtins, FailuresRaiseTheirTexts) {
  struct Case {
    const char* Name;
    std::function<bool(BuiltinKit&)> Run;
    bool Answer;
    const char* Error;
  };
  const Case cases[] = {
      {"StrGet(s, 0)", [](BuiltinKit& k) { return k.Call("STRGET", {k.Str("abc"), k.Int(0)}, k.New(btChar)); }, false,
       "Out Of String Range"},
      {"StrSet on a number",
       [](BuiltinKit& k) { return k.Call("STRSET", {k.Make('a'), k.Int(1), k.Int(5)}, nullptr); }, false,
       "Invalid Type"},
      {"StrSet beyond the end",
       [](BuiltinKit& k) { return k.Call("STRSET", {k.Make('a'), k.Int(4), k.Str("abc")}, nullptr); }, true,
       "Out Of String Range"},
      {"Sqrt(-1)", [](BuiltinKit& k) { return k.Call("SQRT", {k.Make(-1.0L)}, k.New(btExtended)); }, true,
       "Floating Point Exception"},
      {"Round of NaN", [](BuiltinKit& k) { return k.Call("ROUND", {k.Make(NAN * 1.0L)}, k.New(btS32)); }, true,
       "Floating Point Exception"},
      {"Trunc(1e30)", [](BuiltinKit& k) { return k.Call("TRUNC", {k.Make(1e30L)}, k.New(btS32)); }, true,
       "Floating Point Exception"},
      {"Sin(inf)", [](BuiltinKit& k) { return k.Call("SIN", {k.Make(INFINITY * 1.0L)}, k.New(btExtended)); }, true,
       "Floating Point Exception"},
      {"RaiseException", [](BuiltinKit& k) {
         // With erCustomError the recorded error text is exactly the given string.
         return k.Call("RAISEEXCEPTION", {k.Int(erCustomError), k.Str("my text")}, nullptr);
       }, true, "my text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BuiltinKit k;
    EXPECT_EQ(c.Run(k), c.Answer);
    EXPECT_EQ(k.Error(), c.Error);
  }
}

// Text that is no number makes STRTOFLOAT throw EConvertError out of Call instead of recording an
// error code. The message quotes the text. Overflow such as "1e99999" throws here, while underflow
// reads as 0 in the table above.
TEST(Builtins, StrToFloatRefusesTextThatIsNoNumber) {
  for (const char* text : {"1,5", "1.5x", "-", "e5", "1e", "1.5 ", "--1", "1e99999", "1e+99999"}) {
    SCOPED_TRACE(text);
    BuiltinKit k;
    try {
      k.Call("STRTOFLOAT", {k.Str(text)}, k.New(btExtended));
      // Reached only when no exception left the call.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "'" + std::string(text) + "' is not a valid floating point value");
    }
  }
}

// !ASSIGNED writes 0 or 1 into a result preset to 7, so an untouched result would show. The helper
// maps a call that returned false to -1.
TEST(Builtins, AssignedAndVariantTypes) {
  BuiltinKit k;
  auto assigned = [&](TSeValueRec* V) {
    TSeValueRec* r = k.New(btU8);
    r->U8 = 7;
    bool ok = k.Call("!ASSIGNED", {V}, r);
    return ok ? static_cast<int>(r->U8) : -1;
  };
  EXPECT_EQ(assigned(k.Str("")), 0);
  EXPECT_EQ(assigned(k.Str("x")), 1);
  EXPECT_EQ(assigned(k.Int(0)), 0);
  EXPECT_EQ(assigned(k.New(k.ClassType())), 0);  // a nil object
  // btDouble is a type !ASSIGNED refuses, so the call returns false.
  EXPECT_EQ(assigned(k.New(btDouble)), -1);      // a failed call
  // A dynamic array of S32 counts as unassigned at length 0 and as assigned once it has one
  // element.
  TSeValueRec* arr = k.New(k.Type(SeNewArrayType(k.Type(btS32))));
  EXPECT_EQ(assigned(arr), 0);
  SeSetArrayLength(&k.Exec, arr, 1);
  EXPECT_EQ(assigned(arr), 1);

  TSeTypeRec* variant = k.Type(btVariant);
  auto vartype = [&](TSeValueRec* V) {
    TSeValueRec* r = k.New(btU8);
    return k.Call("VARGETTYPE", {V}, r) ? static_cast<int>(r->U8) : -1;
  };
  TSeValueRec* v = k.New(variant);
  EXPECT_EQ(vartype(v), 0);
  // Changing the type of the variant's inner value changes what VARGETTYPE reports; NULL then
  // empties the variant back to 0.
  SeChangeValueType(v->Inner, k.Type(btS64));
  EXPECT_EQ(vartype(v), 2);
  SeChangeValueType(v->Inner, k.Type(btWideChar));
  EXPECT_EQ(vartype(v), 17);
  ASSERT_TRUE(k.Call("NULL", {}, v));
  EXPECT_EQ(vartype(v), 0);
  // VARGETTYPE and NULL both refuse a value that is not a Variant.
  EXPECT_EQ(vartype(k.Int(1)), -1);  // not a Variant
  EXPECT_FALSE(k.Call("NULL", {}, k.Int(1)));

  // Array length through the two array handlers.
  TSeValueRec* n = k.New(btS32);
  // arr has length 1 from above; the handlers set it to 3 and read 3 back.
  ASSERT_TRUE(k.Call("SETARRAYLENGTH", {arr, k.Int(3)}, nullptr));
  ASSERT_TRUE(k.Call("GETARRAYLENGTH", {arr}, n));
  EXPECT_EQ(n->S32, 3);
}

// EXCEPTIONTYPE and EXCEPTIONPARAM read the error recorded by RaiseErrorEx. RAISELASTEXCEPTION
// records it again with the same code, string and exception object.
TEST(Builtins, ErrorStateRoutines) {
  BuiltinKit k;
  k.Exec.RaiseErrorEx(ErDivideByZero, "p", std::make_exception_ptr(EConvertError("x")));
  TSeValueRec* code = k.New(btU8);
  ASSERT_TRUE(k.Call("EXCEPTIONTYPE", {}, code));
  EXPECT_EQ(code->U8, ErDivideByZero);
  TSeValueRec* param = k.New(btString);
  ASSERT_TRUE(k.Call("EXCEPTIONPARAM", {}, param));
  EXPECT_EQ(param->Str, "p");
  // Raised anew with the same values and the same exception object.
  std::exception_ptr before = k.Exec.ExceptionObject();
  ASSERT_TRUE(k.Call("RAISELASTEXCEPTION", {}, nullptr));
  EXPECT_EQ(k.Exec.ExceptionCode(), ErDivideByZero);
  EXPECT_EQ(k.Exec.ExceptionString(), "p");
  EXPECT_EQ(k.Exec.ExceptionObject(), before);
  // With no error recorded it only resets.
  k.Exec.HandleError(-1, -1, nullptr, "", ErNoError);
  ASSERT_TRUE(k.Call("RAISELASTEXCEPTION", {}, nullptr));
  EXPECT_EQ(k.Exec.ExceptionCode(), ErNoError);
}

}  // namespace
}  // namespace ny::test
