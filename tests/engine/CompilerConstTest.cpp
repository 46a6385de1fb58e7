// Constant folding and constant expressions.
#include <gtest/gtest.h>

#include "CompilerTestUtil.h"
#include "engine/secompconst.h"
#include "engine/seexec.h"
#include "engine/seimage.h"
#include "engine/setypes.h"

namespace ny {
namespace {

using comptest::MessageLines;
using comptest::MessageTexts;

// Host constants of the test unit: Byte 200 and 100, ShortInt -1, an Int64
// above 32 bits, and two sets of an enumeration.
void RegisterHostConstants(TSePascalCompiler& C) {
  // AddConstant returns the new constant, whose value is set through the union member that matches
  // its declared type.
  C.AddConstant("B200", "Byte")->Value->U8 = 200;
  C.AddConstant("B100", "Byte")->Value->U8 = 100;
  C.AddConstant("SM1", "ShortInt")->Value->S8 = -1;
  C.AddConstant("I64", "Int64")->Value->S64 = (std::int64_t{1} << 40) + 1;
  C.AddTypeDecl("TColor", "(cRed, cGreen, cBlue)");
  C.AddTypeDecl("TColors", "set of TColor");
  C.AddTypeDecl("TOthers", "set of TColor");
  C.AddConstant("SA", "TColors")->Value->Str = "\x03";  // [cRed, cGreen]
  C.AddConstant("SB", "TColors")->Value->Str = "\x06";  // [cGreen, cBlue]
  // SO holds the same bits as SA but is of another set type, so SA + SO is a type mismatch in
  // Errors.
  C.AddConstant("SO", "TOthers")->Value->Str = "\x03";
  // A code above 255, used by the wide character folding cases.
  C.AddConstant("W", "WideChar")->Value->U16 = 0x010C;
}

// The folded constant copied out of the compiler; TypeName is "?" when the value has no type.
struct Folded {
  bool Ok = false;
  std::string TypeName;
  std::uint8_t Code = 0;
  TSeConstValue Value;
  std::vector<std::string> Messages;
};

// Compiles "const X = <Expr>;" and reads the constant X.
Folded Fold(const std::string& Expr) {
  TSePascalCompiler c;
  Folded f;
  // The host constants are added while the program's uses are compiled, so every expression can
  // name them.
  c.OnUses = [](TSePascalCompiler& Comp, const std::string&) {
    RegisterHostConstants(Comp);
    return true;
  };
  // Runs before the compiler is torn down, so the value is copied into f. A failed ASSERT only
  // leaves this lambda.
  comptest::OnceAtFinish(c, [&](TSePascalCompiler& Comp) {
    TSeConstant* k = Comp.FindConstant("X");
    ASSERT_NE(k, nullptr);
    f.TypeName = k->Value->Type ? k->Value->Type->Name : "?";
    f.Code = k->Value->BaseType;
    CopyConstValue(*k->Value, f.Value);
  });
  f.Ok = c.Compile("const X = " + Expr + ";\nbegin end.");
  f.Messages = MessageLines(c);
  return f;
}

// Literals fold to LONGINT unless they need more than 32 bits, and a LONGINT sum wraps rather than
// widening. Byte and ShortInt operands keep their type and wrap: 200 + 100 = 300 leaves 44, and
// 100 - 200 leaves 156. 1 shl 33 gives 2, the same as 1 shl 1. "6 and 3 or 8 xor 1" is ((6 and 3)
// or 8) xor 1 = (2 or 8) xor 1 = 11.
TEST(CompilerConst, IntegerExpressions) {
  struct Case {
    const char* Expr;
    const char* Type;
    std::int64_t Value;
  };
  const Case cases[] = {
      {"2 + 3 * 4", "LONGINT", 14},
      {"(2 + 3) * 4", "LONGINT", 20},
      {"2 * 3 + 4", "LONGINT", 10},
      {"2 + 3 * 4 * 5", "LONGINT", 62},
      {"10 - 4 - 3", "LONGINT", 3},
      {"-2 * 3", "LONGINT", -6},
      {"-5 + 2", "LONGINT", -3},
      {"7 div 2", "LONGINT", 3},
      {"-7 mod 2", "LONGINT", -1},
      {"$FF", "LONGINT", 255},
      {"$FFFFFFFF", "INT64", 4294967295},
      {"2147483647", "LONGINT", 2147483647},
      {"2147483648", "INT64", 2147483648},
      {"-2147483648", "INT64", -2147483648},
      {"2147483647 + 1", "LONGINT", -2147483648},  // wraps in 32 bits
      {"1 shl 33", "LONGINT", 2},
      {"(-1) shr 1", "LONGINT", 2147483647},
      {"not 0", "LONGINT", -1},
      {"6 and 3 or 8 xor 1", "LONGINT", 11},
      {"B200 + B100", "BYTE", 44},
      {"B100 - B200", "BYTE", 156},
      {"SM1 shr 1", "SHORTINT", -1},
      {"SM1 shl 7", "SHORTINT", -128},
      {"-SM1", "SHORTINT", 1},
      {"I64 * 2", "INT64", (std::int64_t{1} << 41) + 2},
      {"I64 shr 40", "INT64", 1},
  };
  for (const Case& k : cases) {
    Folded f = Fold(k.Expr);
    ASSERT_TRUE(f.Ok) << k.Expr << ::testing::PrintToString(f.Messages);
    EXPECT_EQ(f.TypeName, k.Type) << k.Expr;
    bool ok = true;
    // ok is not checked; only the value is compared.
    EXPECT_EQ(ConstAsInt64(f.Value, ok), k.Value) << k.Expr;
  }
}

// A real operand on either side of the operator gives EXTENDED.
TEST(CompilerConst, RealsAndPromotion) {
  struct Case {
    const char* Expr;
    long double Value;
  };
  const Case cases[] = {
      {"7 / 2.0", 3.5L},
      {"7.0 / 2", 3.5L},
      {"0 - 1.5", -1.5L},
      {"2. * 3", 6.0L},
      // An Int64 operand is promoted with all its 64 bits.
      {"I64 + 0.5", 1099511627777.5L},
  };
  for (const Case& k : cases) {
    Folded f = Fold(k.Expr);
    ASSERT_TRUE(f.Ok) << k.Expr << ::testing::PrintToString(f.Messages);
    EXPECT_EQ(f.TypeName, "EXTENDED") << k.Expr;
    EXPECT_EQ(f.Value.Extended, k.Value) << k.Expr;
  }
}

// One character folds to CHAR, and none or several to STRING. Codes above 255 make the result
// wide, as the checks after the loop show.
TEST(CompilerConst, StringsAndCharacters) {
  struct Case {
    const char* Expr;
    const char* Type;
    std::string Text;  // 8-bit text or the single character
  };
  const Case cases[] = {
      {"'a'", "CHAR", "a"},
      {"'ab'", "STRING", "ab"},
      {"''", "STRING", ""},
      {"'it''s'", "STRING", "it's"},
      {"'a' 'b'", "STRING", "a'b"},
      {"#65#66", "STRING", "AB"},
      {"#$41'x'#13#10", "STRING", "Ax\r\n"},
      {"#13 + #10", "STRING", "\r\n"},
      {"'ab' + 'c'", "STRING", "abc"},
      {"'ab' + #33", "STRING", "ab!"},
      {"#138", "CHAR", "\x8A"},  // a code below 256 is that byte
  };
  for (const Case& k : cases) {
    Folded f = Fold(k.Expr);
    ASSERT_TRUE(f.Ok) << k.Expr << ::testing::PrintToString(f.Messages);
    EXPECT_EQ(f.TypeName, k.Type) << k.Expr;
    bool ok = true;
    EXPECT_EQ(ConstAsString(f.Value, ok), k.Text) << k.Expr;
  }
  // #300 is a WIDECHAR with code 300, and with 'a' before it the whole literal becomes a
  // WIDESTRING.
  Folded w = Fold("#300");
  ASSERT_TRUE(w.Ok);
  EXPECT_EQ(w.TypeName, "WIDECHAR");
  EXPECT_EQ(w.Value.U16, 300);
  w = Fold("'a'#300");
  EXPECT_EQ(w.TypeName, "WIDESTRING");
  EXPECT_EQ(w.Value.WStr, u"a\u012C");
  w = Fold("W + 'a'");  // WideChar plus Char adds the codes
  EXPECT_EQ(w.TypeName, "WIDECHAR");
  EXPECT_EQ(w.Value.U16, 0x010C + 'a');
  w = Fold("W + 'ab'");
  EXPECT_EQ(w.TypeName, "WIDESTRING");
  EXPECT_EQ(w.Value.WStr, u"\u010Cab");
}

// SA is 0x03 and SB is 0x06. Their union is 0x07, their difference 0x03 and not 0x06 = 0x01, and
// their intersection 0x02. Every comparison folds to a BOOLEAN of 0 or 1.
TEST(CompilerConst, SetsAndBooleans) {
  struct Case {
    const char* Expr;
    const char* Type;
    std::uint32_t Value;  // set byte or Boolean
  };
  const Case cases[] = {
      {"SA + SB", "TCOLORS", 0x07}, {"SA - SB", "TCOLORS", 0x01}, {"SA * SB", "TCOLORS", 0x02},
      {"SA = SB", "BOOLEAN", 0},    {"SA <> SB", "BOOLEAN", 1},   {"SA <= SA + SB", "BOOLEAN", 1},
      {"SA >= SB", "BOOLEAN", 0},   {"1 < 2", "BOOLEAN", 1},      {"B200 > B100", "BOOLEAN", 1},
      {"SM1 < 0", "BOOLEAN", 1},    {"True and False", "BOOLEAN", 0}, {"cBlue = cBlue", "BOOLEAN", 1},
      {"I64 > 1", "BOOLEAN", 1},    {"1.5 >= 2", "BOOLEAN", 0},
  };
  for (const Case& k : cases) {
    Folded f = Fold(k.Expr);
    ASSERT_TRUE(f.Ok) << k.Expr << ::testing::PrintToString(f.Messages);
    EXPECT_EQ(f.TypeName, k.Type) << k.Expr;
    // Set results are read by their first byte and all other results by U32.
    std::uint32_t v = f.Code == SeCode::Set ? static_cast<unsigned char>(f.Value.Str.at(0)) : f.Value.U32;
    EXPECT_EQ(v, k.Value) << k.Expr;
  }
}

// A folding error such as division by zero comes with a second Type mismatch at the same place.
// Mismatches report at the closing semicolon: "1 div 0" spans columns 11 to 17, so both messages
// give 18. Char and string comparisons, ordering of sets, mod on reals, unary minus on a real and
// not on a Boolean are all rejected. "in" is a syntax error here, at column 13.
TEST(CompilerConst, Errors) {
  struct Case {
    const char* Expr;
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"1 div 0", {"[Error] (1:18): Divide by Zero", "[Error] (1:18): Type mismatch"}},
      {"1 mod (2 - 2)", {"[Error] (1:24): Divide by Zero", "[Error] (1:24): Type mismatch"}},
      {"1.0 / 0", {"[Error] (1:18): Divide by Zero", "[Error] (1:18): Type mismatch"}},
      {"(-2147483647 - 1) div -1",
       {"[Error] (1:35): Internal error (Integer overflow)", "[Error] (1:35): Type mismatch"}},
      {"'a' + 1", {"[Error] (1:18): Type mismatch", "[Error] (1:18): Type mismatch"}},
      {"'a' = 'a'", {"[Error] (1:20): Type mismatch", "[Error] (1:20): Type mismatch"}},
      {"'ab' = 'ab'", {"[Error] (1:22): Type mismatch", "[Error] (1:22): Type mismatch"}},
      {"SA < SB", {"[Error] (1:18): Type mismatch", "[Error] (1:18): Type mismatch"}},
      {"SA + SO", {"[Error] (1:18): Type mismatch", "[Error] (1:18): Type mismatch"}},
      {"1.5 mod 2", {"[Error] (1:20): Type mismatch", "[Error] (1:20): Type mismatch"}},
      {"-1.5", {"[Error] (1:15): Type mismatch"}},
      {"not True", {"[Error] (1:19): Type mismatch"}},
      {"Y", {"[Error] (1:11): Unknown identifier 'Y'"}},
      {"Integer", {"[Error] (1:11): Unknown identifier 'Integer'"}},
      {"1 in SA", {"[Error] (1:13): Syntax error"}},
      {"(1 + 2", {"[Error] (1:17): Close round expected"}},
      {"*", {"[Error] (1:11): Syntax error"}},
  };
  for (const Case& k : cases) {
    Folded f = Fold(k.Expr);
    EXPECT_FALSE(f.Ok) << k.Expr;
    EXPECT_EQ(f.Messages, k.Lines) << k.Expr;
  }
}

// Only the first message's text is compared. A constant must be declared before use. Names clash
// regardless of case with constants, types, variables and result.
TEST(CompilerConst, ConstantSection) {
  struct Case {
    const char* Source;
    const char* Error;  // nullptr: compiles
  };
  const Case cases[] = {
      {"const A = 10; B = A * 2; begin end.", nullptr},
      {"const B = A; A = 1; begin end.", "Unknown identifier 'A'"},
      {"const A = 1; A = 2; begin end.", "Duplicate identifier 'A'"},
      {"const Integer = 1; begin end.", "Duplicate identifier 'Integer'"},
      {"const result = 1; begin end.", "Duplicate identifier 'result'"},
      {"var V: Byte; const v = 1; begin end.", "Duplicate identifier 'v'"},
      {"const A 1; begin end.", "is ('=') expected"},
      {"const A = 1 begin end.", "Syntax error"},
      {"const A = 1", "Unexpected end of file"},
      {"const ; begin end.", "Identifier expected"},
      {"const A = (1; begin end.", "Close round expected"},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    bool ok = c.Compile(k.Source);
    if (!k.Error) {
      EXPECT_TRUE(ok) << k.Source << ::testing::PrintToString(MessageLines(c));
    } else {
      EXPECT_FALSE(ok) << k.Source;
      ASSERT_GE(c.MessageCount(), 1) << k.Source;
      EXPECT_EQ(c.GetMessage(0)->MessageText(), k.Error) << k.Source;
    }
  }
  // With the declarations spread over two lines, B is read back as the S32 value 20, that is A *
  // 2.
  TSePascalCompiler c;
  std::int32_t b = 0;
  comptest::OnceAtFinish(c, [&](TSePascalCompiler& Comp) { b = Comp.FindConstant("B")->Value->S32; });
  ASSERT_TRUE(c.Compile("const A = 10;\n  B = A * 2;\nbegin end."));
  EXPECT_EQ(b, 20);
}

// Bounds fold from constants: Lo .. N * 2 is -2 .. 20, so StartOffset is -2 and Length is 20 -
// (-2) + 1 = 23.
TEST(CompilerConst, StaticArrayBoundsAreConstantExpressions) {
  TSePascalCompiler c;
  comptest::OnceAtFinish(c, [](TSePascalCompiler& Comp) {
    auto* a = dynamic_cast<TSeStaticArrayType*>(Comp.GetType(Comp.FindType("TA")));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->StartOffset, -2);
    EXPECT_EQ(a->Length, 23u);
  });
  ASSERT_TRUE(c.Compile("const Lo = -2; N = 10; type TA = array[Lo .. N * 2] of Byte; begin end."))
      << ::testing::PrintToString(MessageLines(c));
}

TEST(CompilerConst, PreCalcDirect) {
  // In ordinary expressions the folded results take numbered types, and "in"
  // folds to a Boolean.
  TSePascalCompiler c;
  c.OnUses = [](TSePascalCompiler& Comp, const std::string&) {
    RegisterHostConstants(Comp);
    TSeConstValue l, r;
    CopyConstValue(*Comp.FindConstant("CGREEN")->Value, l);
    l.Type = Comp.FindConstant("CGREEN")->Value->Type;
    CopyConstValue(*Comp.FindConstant("SA")->Value, r);
    r.Type = Comp.FindConstant("SA")->Value->Type;
    // PreCalc writes its result into the last argument, here l, so cGreen in SA turns l into a
    // BOOLEAN of 1.
    EXPECT_TRUE(PreCalc(Comp, true, 0, 1, 1, opIn, r, l));
    EXPECT_EQ(l.Type, Comp.BooleanType);
    EXPECT_EQ(l.U32, 1u);
    // An element of another type is a type mismatch.
    CopyConstValue(*Comp.FindConstant("B100")->Value, l);
    l.Type = Comp.FindConstant("B100")->Value->Type;
    // A Byte tested against a TColor set fails with one message, and that error makes the compile
    // below return false.
    EXPECT_FALSE(PreCalc(Comp, true, 0, 1, 1, opIn, r, l));
    EXPECT_EQ(Comp.MessageCount(), 1);

    // Char + Char in code: a String of the numbered plain String type.
    TSeType* ch = Comp.GetBaseType(SeCode::Char);
    TSeConstValue a, b;
    InitConstValue(a, ch, SeCode::Char);
    InitConstValue(b, ch, SeCode::Char);
    a.U8 = 'x';
    b.U8 = 'y';
    // a + b lands in a, with the left operand first, giving "xy" under STRING's type number 4.
    EXPECT_TRUE(PreCalc(Comp, true, 0, 1, 1, opAdd, b, a));
    EXPECT_EQ(a.BaseType, SeCode::String);
    EXPECT_EQ(a.Type->Name, "STRING");
    EXPECT_EQ(a.Type->TypeNo, 4);
    EXPECT_EQ(a.Str, "xy");
    return true;
  };
  EXPECT_FALSE(c.Compile("begin end."));  // the mismatch above fails it
}

// Sets are byte strings with bit n in byte n / 8. a = 0F 00 is not within b = 03 01, since its
// bits 2 and 3 are not in b. Setting bit 9 makes a 0F 02; intersecting with b leaves 03 00, the
// union gives 03 01, and removing 01 01 leaves 02 00. Bits past the string read as clear and are
// never stored, so the size stays 2.
TEST(CompilerConst, SetOperations) {
  std::string a("\x0F\x00", 2), b("\x03\x01", 2);
  EXPECT_FALSE(SetIsSubset(a, b));
  EXPECT_TRUE(SetIsSubset(std::string("\x03\x00", 2), b));
  SetBitSet(a, 9);
  EXPECT_TRUE(SetBitTest(a, 9));
  EXPECT_FALSE(SetBitTest(a, 16));  // beyond the set: clear, not read
  SetBitSet(a, 200);                // beyond the set: not written
  EXPECT_EQ(a.size(), 2u);
  SetIntersection(a, b);
  EXPECT_EQ(a, std::string("\x03\x00", 2));
  SetUnion(a, b);
  EXPECT_EQ(a, std::string("\x03\x01", 2));
  SetDifference(a, std::string("\x01\x01", 2));
  EXPECT_EQ(a, std::string("\x02\x00", 2));
}

// The fault of old: Char + Char in a const section gave a String whose type
// was taken for another type. The constant must run as a String.
TEST(CompilerConst, CharConcatenationConstantRunsAsString) {
  TSePascalCompiler c;
  // Replaces the main procedure's code by hand with S := CRLF and a return, in the form statements
  // are compiled to. The image is then verified and run, and global 0 must hold CR LF.
  comptest::OnceAtFinish(c, [](TSePascalCompiler& Comp) {
    TSeConstant* crlf = Comp.FindConstant("CRLF");
    ASSERT_NE(crlf, nullptr);
    // CRLF must carry the same type that the name string finds.
    EXPECT_EQ(crlf->Value->Type, Comp.GetType(Comp.FindType("string")));
    // S := CRLF, as the statement compiler emits it.
    TSeCodeBuffer& code = Comp.GlobalBlock->Proc->Data;
    // Cleared so that only the assignment below runs.
    code.clear();
    code.push_back(static_cast<char>(ocAssign));
    code.push_back(static_cast<char>(okVariable));
    code.append(std::string("\0\0\0\0", 4));
    code.push_back(static_cast<char>(okConstant));
    WriteConstValue(Comp, code, *crlf->Value);
    code.push_back(static_cast<char>(ocReturn));
    // S, the only variable, is Vars[0] and is marked used.
    Comp.Vars[0]->Use();
  });
  ASSERT_TRUE(c.Compile("const CRLF = #13 + #10; var S: string; begin end."))
      << ::testing::PrintToString(MessageLines(c));
  std::string img;
  ASSERT_TRUE(c.GetImage(img));
  comptest::ExpectVerified(img);
  TSeExec exec;
  ASSERT_TRUE(exec.LoadImage(img)) << SeErrorCodeText(exec.ExceptionCode(), exec.ExceptionString());
  ASSERT_TRUE(exec.Run()) << SeErrorCodeText(exec.ExceptionCode(), exec.ExceptionString());
  auto* s = static_cast<TSeValueRec*>(exec.Globals().GetItem(0));
  ASSERT_NE(s, nullptr);
  bool ok = true;
  EXPECT_EQ(SeGetString(s, ok), "\r\n");
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace ny
