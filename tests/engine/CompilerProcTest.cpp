// Procedure declarations as the driver sees them: forward declarations, the
// end checks, the export check, debug names and procedure records.
#include <gtest/gtest.h>

#include "CompilerTestUtil.h"
#include "engine/seexec.h"

namespace ny {
namespace {

using comptest::MessageLines;
using comptest::MessageTexts;
using comptest::U32At;

// Each case compares the complete list of messages, so a second, follow-on error would fail it
// too.
TEST(CompilerProc, DeclarationErrors) {
  struct Case {
    const char* Source;
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"procedure P; forward;\nbegin end.", {"[Error] (1:11): Unsatisfied Forward P"}},
      {"procedure P(a: Integer); forward; procedure P(b: Integer); begin end; begin end.",
       {"[Error] (1:60): Forward Parameter Mismatch"}},
      {"procedure P; forward; procedure P; forward; begin end.", {"[Error] (1:36): 'BEGIN' expected"}},
      // A const parameter is named as the cause, where it stands.
      {"procedure P(const a: Integer); begin end; begin end.",
       {"[Error] (1:13): Identifier expected: a script procedure takes no const parameters (leave out const, or "
        "write var)"}},
      {"function F(a: Integer; const S: String): Integer; begin end; begin end.",
       {"[Error] (1:24): Identifier expected: a script procedure takes no const parameters (leave out const, or "
        "write var)"}},
      {"procedure P; begin end; procedure p; begin end; begin end.",
       {"[Error] (1:35): Duplicate identifier 'P'"}},
      {"procedure P(a, A: Byte); begin end; begin end.", {"[Error] (1:16): Duplicate identifier 'A'"}},
      {"procedure P(p: Byte); begin end; begin end.", {"[Error] (1:13): Duplicate identifier 'P'"}},
      {"procedure P(Result: Byte); begin end; begin end.",
       {"[Error] (1:13): Duplicate identifier 'RESULT'"}},
      {"procedure X; external 'lib'; begin end.", {"[Error] (1:30): "}},
      {"procedure X; external lib; begin end.", {"[Error] (1:23): String Expected"}},
      {"procedure P; const C = 1; begin end; begin end.", {"[Error] (1:14): 'BEGIN' expected"}},
      {"function F: Nothing; begin end; begin end.", {"[Error] (1:13): Unknown type 'Nothing'"}},
      {"function F Integer; begin end; begin end.", {"[Error] (1:12): colon (':') expected"}},
      {"procedure P begin end; begin end.", {"[Error] (1:13): Semicolon (';') expected"}},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    EXPECT_FALSE(c.Compile(k.Source)) << k.Source;
    EXPECT_EQ(MessageLines(c), k.Lines) << k.Source;
  }
}

// F is exported, G is not, and the main block is procedure 0, so F's record is the second and G's
// the third.
TEST(CompilerProc, ProcedureRecordsCodeAndDebugNames) {
  TSePascalCompiler c;
  ASSERT_TRUE(c.Compile(
      "function F(a: Integer; var s: string): Byte; export;\n"
      "var x, y: Word;\n"
      "begin end;\n"
      "procedure G; begin end;\n"
      "begin end."))
      << ::testing::PrintToString(MessageLines(c));
  // The unused locals and the unused result give hints at their places.
  EXPECT_EQ(MessageLines(c), (std::vector<std::string>{"[Hint] (2:15): Variable 'X' never used",
                                                       "[Hint] (2:15): Variable 'Y' never used",
                                                       "[Hint] (1:10): Variable 'Result' never used"}));
  std::string img;
  ASSERT_TRUE(c.GetImage(img));
  comptest::ExpectVerified(img);
  EXPECT_EQ(U32At(img, 12), 3u);
  EXPECT_EQ(U32At(img, 20), 0u);
  // 28 + 15 + 9 = 52: the header, the 15 standard types and the main procedure's 9-byte record.
  std::size_t p = 28 + 15 + 9;  // F's record, after the main procedure's
  EXPECT_EQ(img[p], 2);          // exported: name and declaration
  std::uint32_t code = U32At(img, p + 1), length = U32At(img, p + 5);
  // The name is a 32-bit length, here 1, then its letters, so the declaration length sits at p + 9
  // + 4 + 1 = p + 14 and its text at p + 18.
  EXPECT_EQ(img.substr(p + 9, 4 + 1), std::string("\x01\0\0\0F", 5));
  // The result's type number, then each parameter's ("@" by value, "!" var).
  const std::uint32_t declLength = U32At(img, p + 14);
  EXPECT_EQ(img.substr(p + 18, declLength), "14 @6 !4");
  EXPECT_EQ(length, 11u);
  EXPECT_EQ(img.substr(code, length), std::string("\x0B\x08\0\0\0\x0B\x08\0\0\0\x09", 11));
  // G's record follows F's declaration text directly.
  EXPECT_EQ(img[p + 18 + declLength], 0);  // G

  std::string dbg;
  ASSERT_TRUE(c.GetDebugInfo(dbg));
  EXPECT_EQ(dbg.substr(0, 17), std::string("\x02\x01\0\0\0RESULT\x01" "A\x01S\x01\0", 17));
  EXPECT_EQ(dbg.substr(17, 10), std::string("\x03\x01\0\0\0X\x01Y\x01\0", 10));
  // The literal begins with an extra byte that substr(1) removes, leaving the 8 bytes compared.
  EXPECT_EQ(dbg.substr(dbg.size() - 8), std::string("\0\x01" "F\x01G\x01\0\x01\0", 8 + 1).substr(1));

  TSeExec exec;
  ASSERT_TRUE(exec.LoadImage(img));
  // The exported F is found as procedure 1, after the main block.
  EXPECT_EQ(exec.FindExportedProc("F"), 1);
}

TEST(CompilerProc, ExportCheckSeesReadableDeclarations) {
  TSePascalCompiler c;
  std::vector<std::string> seen;
  // The check is called once per procedure, the main one as "!MAIN", with type names in place of
  // type numbers.
  c.OnExportCheck = [&](TSePascalCompiler&, TSeInternalProcedure& P, const std::string& Decl) {
    seen.push_back(P.Name + ": " + Decl);
    return P.Name != "REFUSED";
  };
  ASSERT_TRUE(c.Compile(
      "function F(var a: Integer; s: string): Boolean; begin end;\n"
      "procedure P(c: Char); begin end; begin end."));
  EXPECT_EQ(seen, (std::vector<std::string>{"!MAIN: 0", "F: BOOLEAN !LONGINT @STRING", "P: 0 @CHAR"}));
  // Refusing fails the compilation without a message.
  EXPECT_FALSE(c.Compile("procedure Refused; begin end; begin end."));
  // The handler's refusal alone fails the compilation; no message is added.
  EXPECT_EQ(c.MessageCount(), 0);
}

// Procedures declared in the interface act as forward declarations and must be given bodies in the
// implementation.
TEST(CompilerProc, UnitInterfaceDeclaresForward) {
  TSePascalCompiler c;
  c.AllowUnit = true;
  EXPECT_TRUE(c.Compile(
      "unit U; interface procedure P(a: Integer); implementation\n"
      "procedure P(a: Integer); begin end; end."))
      << ::testing::PrintToString(MessageLines(c));
  EXPECT_FALSE(c.Compile("unit U; interface procedure P; implementation end."));
  EXPECT_EQ(MessageTexts(c), std::vector<std::string>{"Unsatisfied Forward P"});
}

// Registering a routine does not take its name; only a lookup that imports it does, and a script
// procedure of that name then becomes a duplicate.
TEST(CompilerProc, ScriptProcedureMayReuseAnUnusedRoutineName) {
  TSePascalCompiler c;
  bool import = false;
  c.OnUses = [&](TSePascalCompiler& Comp, const std::string&) {
    Comp.AddFunction("procedure Foo;");
    if (import) Comp.FindProc("FOO");  // as if the script had called it
    return true;
  };
  EXPECT_TRUE(c.Compile("procedure Foo; begin end; begin end."));
  import = true;
  EXPECT_FALSE(c.Compile("procedure Foo; begin end; begin end."));
  EXPECT_EQ(MessageTexts(c), std::vector<std::string>{"Duplicate identifier 'FOO'"});
}

TEST(CompilerProc, ExternalProcedureThroughTheHostHandler) {
  TSePascalCompiler c;
  // The handler receives the procedure's name, its declaration and the text after external, and
  // returns the record that replaces the body.
  c.OnExternalProc = [](TSePascalCompiler&, const std::string& Name, const TSeDecl& Decl,
                        const std::string& Text) {
    auto rp = std::make_unique<TSeRegProc>();
    rp->SetName(Name + "_" + Text);
    rp->Decl = Decl;
    rp->NameInImage = true;
    return rp;
  };
  ASSERT_TRUE(c.Compile("procedure X(a: Byte); external 'lib'; begin end."));
  std::string img;
  ASSERT_TRUE(c.GetImage(img));
  comptest::ExpectVerified(img);
  // A record with its name in the image: a flag byte, a one-byte name length (5) and the name the
  // handler built.
  EXPECT_EQ(img.substr(28 + 15 + 9, 7), std::string("\x01\x05X_LIB", 7));
}

}  // namespace
}  // namespace ny
