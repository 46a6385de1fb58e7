// Code the compiler emits for statements, assignments, operators and calls,
// and the errors of statements and expressions with their positions.
#include <gtest/gtest.h>

#include "CompilerTestUtil.h"
#include "engine/seimage.h"

namespace ny {
namespace {

using comptest::CompileAndGetCode;
using comptest::MessageLines;

// Little-endian byte helpers for expected code.
std::string B(std::initializer_list<int> Bytes) {
  // B turns each int into one char of the result, so opcode constants and literal operand bytes
  // such as 0 or 1 each become exactly one byte of expected code.
  std::string s;
  for (int b : Bytes) s.push_back(static_cast<char>(b));
  return s;
}
// L writes V lowest byte first. For example, L(1) gives 01 00 00 00 and L(0x60000001) gives 01 00
// 00 60.
std::string L(std::uint32_t V) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((V >> (8 * i)) & 0xFF));
  return s;
}
// An operand is the okVariable kind byte followed by a 4-byte number, five bytes in all. The tests
// number globals in declaration order from 0.
std::string Var(std::uint32_t No) { return B({okVariable}) + L(No); }
// Locals are numbered from 0x60000001, so Local(0) is Var(0x60000001). In the tests, Local(0) is
// always the slot just created by the preceding ocPushNew.
std::string Local(std::uint32_t N) { return Var(0x60000001u + N); }

constexpr std::uint32_t kLongInt = 6;  // type number of LongInt in every image

// Two compilers are needed because OnceAtFinish replaces OnExportCheck. CompileAndGetCode installs
// its own hook, so the pointer type number is read from c and the code is read from c2.
TEST(CompilerStatement, CallWithValueAndVarArgumentsIntoItsResultVariable) {
  TSePascalCompiler c;
  int pointerType = -1;
  // If the hook never runs, pointerType stays -1, L then emits FF FF FF FF, and the comparison
  // fails.
  comptest::OnceAtFinish(c, [&](TSePascalCompiler& Comp) { pointerType = Comp.GetBaseTypeNo(SeCode::Pointer); });
  const std::string src =
      "function F(A: Integer; var B: Integer): Integer; begin Result := A + B; end;\n"
      "var R, A, B: Integer;\n"
      "begin R := F(A, B); end.";
  // Without a successful compile the hook never ran, so the expected code below would be built
  // from -1.
  ASSERT_TRUE(c.Compile(src)) << ::testing::PrintToString(MessageLines(c));
  TSePascalCompiler c2;
  std::string code = CompileAndGetCode(c2, src);
  // R, A and B are variables 0, 1 and 2, and procedure 1 is F. The pointer for the var parameter B
  // is pushed first, then A's value, then a reference to R for the result. The three ocPop steps
  // undo exactly those three pushes before ocReturn.
  const std::string expected = B({ocPushNew}) + L(static_cast<std::uint32_t>(pointerType)) +  // B's pointer
                               B({ocSetPointer}) + Local(0) + Var(2) +                       //
                               B({ocPush}) + Var(1) +                                        // A's value (a copy)
                               B({ocPushRef}) + Var(0) +                                     // result into R
                               B({ocCall}) + L(1) +                                          //
                               B({ocPop, ocPop, ocPop, ocReturn});
  EXPECT_EQ(code, expected);
}

// F yields a Byte but R is an Integer, so the result cannot land in R directly. A Byte temporary
// (type 14 here) receives it through ocPushRef. After the call, the reference is popped, ocAssign
// converts the temporary into R, and a second ocPop drops the temporary.
TEST(CompilerStatement, ResultOfAnotherTypeGoesThroughATemporary) {
  TSePascalCompiler c;
  std::string code = CompileAndGetCode(c,
                                       "function F: Byte; begin Result := 1; end;\n"
                                       "var R: Integer;\n"
                                       "begin R := F; end.");
  const std::string expected = B({ocPushNew}) + L(14) +               // Byte holder
                               B({ocPushRef}) + Local(0) + B({ocCall}) + L(1) + B({ocPop}) +
                               B({ocAssign}) + Var(0) + Local(0) + B({ocPop, ocReturn});
  EXPECT_EQ(code, expected);
}

// Every body is followed by the same two plain assignments, so each case's expected code is its
// own bytes followed by a fixed tail. X, Y and Z are variables 0, 1 and 2. The second byte of
// ocCalculate is 0 for + and 1 for -, as the cases show.
TEST(CompilerStatement, AssignmentsAndOperators) {
  struct Case {
    const char* Body;
    std::string Code;
  };
  const Case cases[] = {
      {"X := X;", ""},
      {"X := Y + Z;", B({ocAssign}) + Var(0) + Var(1) + B({ocCalculate, 0}) + Var(0) + Var(2)},
      {"X := X + Z;", B({ocCalculate, 0}) + Var(0) + Var(2)},
      // The right operand reads X: computed in a temporary, then assigned.
      {"X := Y - X;", B({ocPushNew}) + L(kLongInt) + B({ocAssign}) + Local(0) + Var(1) + B({ocCalculate, 1}) +
                          Local(0) + Var(0) + B({ocAssign}) + Var(0) + Local(0) + B({ocPop})},
      {"X := -X;", B({ocNegate}) + Var(0)},
  };
  // A fresh compiler per case keeps messages and numbering from one case out of the next.
  for (const Case& k : cases) {
    TSePascalCompiler c;
    std::string code =
        CompileAndGetCode(c, std::string("var X, Y, Z: Integer;\nbegin ") + k.Body + " Y := Z; Z := Y; end.");
    const std::string tail = B({ocAssign}) + Var(1) + Var(2) + B({ocAssign}) + Var(2) + Var(1) + B({ocReturn});
    EXPECT_EQ(code, k.Code + tail) << k.Body;
  }
}

// A comparison writes straight into its Boolean destination (or the flag's
// temporary); a Boolean variable sets the flag without a copy.
TEST(CompilerStatement, ConditionsNeedNoCopies) {
  // F is variable 2 here. ocCompare writes the result of comparing its last two operands into its
  // first operand.
  constexpr std::uint32_t kBoolean = 13;  // type number of Boolean in every image
  // thenPart is one opcode byte plus two 5-byte operands, which is 11 bytes. That matches the
  // L(11) jump distance used by both if cases.
  const std::string thenPart = B({ocAssign}) + Var(0) + Var(1);
  struct Case {
    const char* Body;
    std::string Code;
  };
  // In the second case F is both read and written, so X < Y goes to a Boolean temporary first.
  // Then F is compared with that temporary and the result is stored back into F. In the last case
  // the temporary is popped before the jump, so both paths continue without it.
  const Case cases[] = {
      {"F := X < Y;", B({ocCompare, cmLess}) + Var(2) + Var(0) + Var(1)},
      {"F := F = (X < Y);", B({ocPushNew}) + L(kBoolean) + B({ocCompare, cmLess}) + Local(0) + Var(0) + Var(1) +
                                B({ocCompare, cmEqual}) + Var(2) + Var(2) + Local(0) + B({ocPop})},
      {"if F then X := Y;", B({ocSetFlag}) + Var(2) + B({1, ocJumpIfFlag}) + L(11) + thenPart},
      {"if X < Y then X := Y;", B({ocPushNew}) + L(kBoolean) + B({ocCompare, cmLess}) + Local(0) + Var(0) + Var(1) +
                                    B({ocSetFlag}) + Local(0) + B({1, ocPop, ocJumpIfFlag}) + L(11) + thenPart},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    std::string code = CompileAndGetCode(c, std::string("var X, Y: Integer; F: Boolean;\nbegin ") + k.Body + " end.");
    EXPECT_EQ(code, k.Code + B({ocReturn})) << k.Body;
  }
}

// A has static bounds 1..5 and D is dynamic. Each case only checks whether any code is emitted
// beyond what the empty program produces.
TEST(CompilerStatement, ElementsWithComputedIndexesAreNeverTheSameVariable) {
  const std::string decl = "var A: array[1..5] of Integer; D: array of Integer; I, J, K: Integer;\nbegin ";
  TSePascalCompiler base;
  // empty is the byte size of the program with no statements. A case emits code exactly when its
  // result is longer than this.
  const std::size_t empty = CompileAndGetCode(base, decl + "end.").size();
  struct Case {
    const char* Body;
    bool EmitsCode;
  };
  const Case cases[] = {
      {"A[I + 1] := A[J + 1];", true},
      {"A[K] := A[6 - K];", true},  // a computed index into a static array
      {"A[I] := A[I];", true},      // I - 1 is computed too
      {"D[I] := D[I];", false},
      {"D[2] := D[2];", false},
      {"D[I] := D[J];", true},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    std::string code = CompileAndGetCode(c, decl + k.Body + " end.");
    // CompileAndGetCode returns an empty string only after a failed compile, because even an empty
    // program has code. This assert therefore separates a compile error from a statement that was
    // dropped.
    ASSERT_NE(code, "") << k.Body << ::testing::PrintToString(MessageLines(c));
    EXPECT_EQ(code.size() > empty, k.EmitsCode) << k.Body;
  }
}

// Each case must fail, and its first message must match exactly, including the (line:column)
// position. In "begin break;", for example, break starts after the six characters "begin ", so the
// column is 7.
TEST(CompilerStatement, StatementAndExpressionErrors) {
  struct Case {
    const char* Source;
    const char* Line;
  };
  const Case cases[] = {
      {"begin break; end.", "[Error] (1:7): Not in a loop"},
      {"begin continue; end.", "[Error] (1:7): Not in a loop"},
      {"var i: Integer; begin while i < 1 i := 1; end.", "[Error] (1:35): Syntax error"},
      {"var i: Integer; begin while i < 1; end.", "[Error] (1:34): 'DO' expected"},
      {"var i: Integer; begin for i := 1 downto 0 i := 1; end.", "[Error] (1:43): Syntax error"},
      {"var i: Integer; begin for i = 1 to 0 do; end.", "[Error] (1:29): Assignment expected"},
      {"var i: Integer; begin for i := 1; end.", "[Error] (1:33): 'TO' expected"},
      {"var i: Int64; begin for i := 1 to 2 do; end.", "[Error] (1:27): Type mismatch"},
      {"var i: Integer; begin case i 1: ; end; end.", "[Error] (1:30): Syntax error"},
      {"var i: Integer; begin case i of 1 i := 2; end; end.", "[Error] (1:35): Syntax error"},
      {"var i: Integer; begin case i of 'a': ; end; end.", "[Error] (1:38): Type mismatch"},
      {"var i: Integer; begin case i of 1: ; else ; i := 1; end.", "[Error] (1:45): 'END' expected"},
      {"var i: Integer; begin repeat i := 1; end.", "[Error] (1:38): Identifier expected"},
      {"var i: Integer; begin i := 1; until i = 1; end.", "[Error] (1:31): Identifier expected"},
      {"var i: Integer; begin if i = 1 then i := 1; else i := 2; end.", "[Error] (1:45): Identifier expected"},
      {"var i: Integer; begin i := 1 except end.", "[Error] (1:30): Syntax error"},
      {"var i: Integer; begin i := 1; except end.", "[Error] (1:31): 'END' expected"},
      {"var i: Integer; begin try i := 1; end; end.", "[Error] (1:35): Identifier expected"},
      {"var i: Integer; begin try i := 1; finally i := 2; end.", "[Error] (1:54): Identifier expected"},
      {"var i: Integer; begin try i := 1; finally i := 2;", "[Error] (1:50): Unexpected end of file"},
      {"begin goto L; end.", "[Error] (1:12): Unknown identifier 'L'"},
      {"label L; begin end.", "[Error] (1:20): Label 'L' not set"},
      {"label L; var i: Integer; begin while i < 1 do begin L: i := 1; end; goto L; end.",
       "[Error] (1:77): Invalid jump"},
      {"label L; var i, k: Integer; begin for k := 1 to 2 do with R do goto L; L: end.",
       "[Error] (1:59): Unknown identifier 'R'"},
      {"label L; var i: Integer; begin try goto L; finally end; L: end.", "[Error] (1:55): Invalid jump"},
      {"var i: Integer; begin while i < 1 do try continue; except end; end.", "[Error] (1:42): Invalid jump"},
      {"const C = 5; begin C := 1; end.", "[Error] (1:20): Variable Expected"},
      {"var i: Integer; begin i = 1; end.", "[Error] (1:25): Assignment expected"},
      {"var i: Integer; begin i := 'x'; end.", "[Error] (1:31): Type mismatch"},
      {"var s: string; begin s := 1; end.", "[Error] (1:28): Type mismatch"},
      {"var s: string; begin s := s + 1; end.", "[Error] (1:32): Type mismatch"},
      {"var s: string; begin s := nil; end.", "[Error] (1:30): Type mismatch"},
      {"var s: string; begin s[1) := 'a'; end.", "[Error] (1:25): Close block(']') expected"},
      {"var s: string; begin s[1] := 65; end.", "[Error] (1:32): Type mismatch"},
      {"var i: Integer; begin i.X := 1; end.", "[Error] (1:25): Semicolon (';') expected"},
      {"var a: array of Integer; begin a[1, 2] := 1; end.", "[Error] (1:35): Close block(']') expected"},
      {"var i: Integer; begin i := Ord(1.5); end.", "[Error] (1:35): Type mismatch"},
      {"var i: Integer; begin i := Chr(65); end.", "[Error] (1:35): Type mismatch"},
      {"var d: Double; begin d := Double(1); end.", "[Error] (1:36): Type mismatch"},
      {"var i: Integer; begin i := 1 div 0; end.", "[Error] (1:35): Divide by Zero"},
      {"var b: Boolean; begin b := Assigned(b); end.", "[Error] (1:38): Type mismatch"},
      {"procedure P; begin end; begin @P; end.", "[Error] (1:31): Identifier expected"},
      {"var i: Integer; begin i := @Nothing; end.", "[Error] (1:29): Unknown identifier 'Nothing'"},
      {"procedure G(a, b: Integer); begin end; begin G(1; 2); end.", "[Error] (1:49): comma (',') expected"},
      {"procedure G(a: Integer); begin end; begin G(1; end.", "[Error] (1:46): Close round expected"},
      {"procedure G(var a: Integer); begin end; begin G(1); end.", "[Error] (1:49): Identifier expected"},
      {"procedure G(var a: Integer); var s: string; begin G(s); end; begin end.",
       "[Error] (1:54): Type mismatch"},
      {"procedure G(var a: Integer); begin end; begin G(G); end.", "[Error] (1:49): Variable Expected"},
      {"procedure P; begin end; var i: Integer; begin i := P; end.", "[Error] (1:53): Type mismatch"},
      {"var i: Integer; begin i^; end.", "[Error] (1:24): Type mismatch"},
      {"type R = record a: Integer; end; S = record b: string; end; var x: R; y: S; begin x := y; end.",
       "[Error] (1:89): Type mismatch"},
      {"var i: Integer; begin with i do; end.", "[Error] (1:30): Class type expected"},
      {"var i: Integer; begin i := Integer.Create; end.", "[Error] (1:35): Class type expected"},
      {"var i: Integer; begin i := Integer; end.", "[Error] (1:35): period ('.') expected"},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    EXPECT_FALSE(c.Compile(k.Source)) << k.Source;
    std::vector<std::string> lines = MessageLines(c);
    // The empty check keeps front() from being called on an empty vector; a missing message then
    // compares as an empty string and fails.
    EXPECT_EQ(lines.empty() ? std::string() : lines.front(), k.Line) << k.Source;
  }
}

// Lines lists every message a case must produce, so an empty list means the source must compile
// without any message. The returned code is ignored, but a successful compile still goes through
// the verifier inside CompileAndGetCode.
TEST(CompilerStatement, EmptyBranchesAndWarnings) {
  struct Case {
    const char* Source;
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"var i: Integer; begin if i = 1 then ; else i := 2; while i < 0 do ; end.", {}},
      {"var b: Boolean; begin b := b and False; end.",
       {"[Warning] (1:28): Calculation always evaluates to False"}},
      {"var b: Boolean; begin b := b or False; end.", {"[Warning] (1:28): \"or False\" is not needed"}},
      {"var b: Boolean; begin b := b xor True; end.", {}},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    CompileAndGetCode(c, k.Source);
    EXPECT_EQ(MessageLines(c), k.Lines) << k.Source;
  }
}

// Each shape starts with ocEnterTry, and from offset 17 the code is pairs of ocEndTry and a part
// number. The cases show 0 for the end of the try body, 1 for a finally that comes first, 2 for
// except, and 3 for a finally that follows an except.
TEST(CompilerStatement, TryShapesWriteTheirPartCodes) {
  struct Case {
    const char* Body;
    std::vector<int> Parts;
  };
  const Case cases[] = {
      {"try finally end;", {0, 1}},
      {"try except end;", {0, 2}},
      {"try finally except end;", {0, 1, 2}},
      {"try except finally end;", {0, 2, 3}},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    std::string code = CompileAndGetCode(c, std::string("begin ") + k.Body + " end.");
    ASSERT_EQ(code.substr(0, 1), B({ocEnterTry})) << k.Body;
    std::vector<int> parts;
    // With size equal to 17 + 2n + 1, i + 1 < size admits exactly the n pairs and leaves out the
    // single last byte.
    for (std::size_t i = 17; i + 1 < code.size(); i += 2) {
      EXPECT_EQ(code[i], static_cast<char>(ocEndTry)) << k.Body;
      parts.push_back(code[i + 1]);
    }
    EXPECT_EQ(parts, k.Parts) << k.Body;
  }
}

}  // namespace
}  // namespace ny

namespace ny {
namespace {

TEST(CompilerStatement, LongAndDeepExpressionsAreRefusedWithoutExhaustingTheStack) {
  // chain(n) builds an expression with n terms, "1" followed by n - 1 copies of " + i". For
  // example, chain(3) yields i := 1 + i + i.
  auto chain = [](int Terms) {
    std::string s = "var i: Integer; begin i := 1";
    for (int k = 1; k < Terms; ++k) s += " + i";
    return s + "; end.";
  };
  TSePascalCompiler ok;
  // 300 terms must still compile and verify, so whatever limit refuses the long inputs lies above
  // that size.
  EXPECT_FALSE(CompileAndGetCode(ok, chain(300)).empty()) << ::testing::PrintToString(MessageLines(ok));
  // There are four inputs: a 20000-term chain, 20000 nested parentheses, 20000 unary minuses, and
  // the long chain with a stray " )". In the last one, the ';' at size - 6 (the start of "; end.")
  // is replaced by " )" in a copy of the chain.
  for (const std::string& src :
       {chain(20000), "var i: Integer; begin i := " + std::string(20000, '(') + "1; end.",
        "var i: Integer; begin i := " + std::string(20000, '-') + "1; end.",
        chain(20000).replace(chain(20000).size() - 6, 1, " )")}) {
    TSePascalCompiler c;
    EXPECT_FALSE(c.Compile(src));
    // Each refusal must come with at least one message rather than failing silently.
    EXPECT_GT(c.MessageCount(), 0);
  }
}

}  // namespace
}  // namespace ny
