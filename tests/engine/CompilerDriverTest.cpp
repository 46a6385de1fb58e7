// The compiler driver: program structure, uses clause, options, end checks,
// messages, debug information and the image it writes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "CompilerTestUtil.h"
#include "engine/secompconst.h"
#include "engine/seexec.h"
#include "engine/seimage.h"
#include "engine/setypes.h"

namespace ny {
namespace {

using comptest::MessageLines;
using comptest::MessageTexts;
using comptest::U32At;

// The smallest program: with no declarations the image holds only the standard types and a main
// procedure, and the image is loaded into an executor and run, so writer and loader must agree on
// every offset checked here.
TEST(CompilerDriver, EmptyProgramGivesStandardTypesAndOneReturn) {
  TSePascalCompiler c;
  ASSERT_TRUE(c.Compile("begin end.")) << ::testing::PrintToString(MessageLines(c));
  EXPECT_EQ(c.MessageCount(), 0);
  std::string img;
  ASSERT_TRUE(c.GetImage(img));
  comptest::ExpectVerified(img);
  // The header is the four-byte tag plus six 32-bit fields read at offsets 4 to 24, so it is 4 + 6
  // * 4 = 28 bytes; the reads below would run past a shorter image.
  ASSERT_GE(img.size(), 28u);
  EXPECT_EQ(img.substr(0, 4), "NYSC");
  EXPECT_EQ(U32At(img, 4), 20u);   // build
  EXPECT_EQ(U32At(img, 8), 15u);   // types
  EXPECT_EQ(U32At(img, 12), 1u);   // procedures: only the main block
  EXPECT_EQ(U32At(img, 16), 0u);   // variables
  EXPECT_EQ(U32At(img, 20), 0u);   // main procedure number
  EXPECT_EQ(U32At(img, 24), 0u);   // import table size
  // Extended, Double, Single, Int64, string, LongWord, LongInt, SmallInt,
  // Word, ShortInt, WideString, WideChar, Char, Boolean (as U8), Byte.
  const std::string types("\x09\x08\x07\x11\x0A\x05\x06\x04\x03\x02\x13\x14\x12\x01\x01", 15);
  // The type table follows the header directly, one byte per standard type in this image, so the
  // first procedure record starts at 28 + 15 = 43.
  EXPECT_EQ(img.substr(28, 15), types);
  // The main procedure: internal, not exported, its code is one return.
  std::size_t proc = 28 + 15;
  // A procedure record is a flag byte and two 32-bit values, code offset and code length: 9 bytes.
  // The code is placed right after it, at 43 + 9 = 52, and is the last byte of the image.
  EXPECT_EQ(img[proc], 0);
  std::uint32_t offset = U32At(img, proc + 1), length = U32At(img, proc + 5);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(offset, proc + 9);
  EXPECT_EQ(img.size(), offset + 1);
  EXPECT_EQ(img[offset], '\x09');

  TSeExec exec;
  ASSERT_TRUE(exec.LoadImage(img));
  EXPECT_EQ(exec.GetStatus(), isLoaded);
  EXPECT_EQ(exec.TypeCount(), 15);
  EXPECT_EQ(exec.ProcCount(), 1);
  EXPECT_TRUE(exec.Run());
}

// The debug records give source positions of code points, so a multi-byte line break must count
// once for the row and twice for the offset.
TEST(CompilerDriver, DebugInformationOfTheEmptyProgram) {
  TSePascalCompiler c;
  // "begin" (5 bytes), CR LF (2) and two spaces put "end" at byte 9; the row counts CR LF as one
  // break, giving row 2, column 3.
  ASSERT_TRUE(c.Compile("begin\r\n  end."));
  std::string dbg;
  ASSERT_TRUE(c.GetDebugInfo(dbg));
  // The end of the main block: procedure 0, code position 0, source offset
  // 9, row 2, column 3; then the procedure names (the main one empty) and
  // the (no) global names.
  std::string expect;
  // One leading byte, then the five 32-bit values of the end record.
  expect += '\x04';
  for (std::uint32_t v : {0u, 0u, 9u, 2u, 3u})
    for (int i = 0; i < 4; ++i) expect += static_cast<char>((v >> (8 * i)) & 0xFF);
  expect += std::string("\x00\x01\x00\x01\x00", 5);
  EXPECT_EQ(dbg, expect);
}

// Each case fails, yet the handler was already called for SYSTEM, which is always offered first,
// so seen.front() never reads an empty vector.
TEST(CompilerDriver, UsesClause) {
  struct Case {
    const char* Source;
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"uses System;", {"[Error] (1:6): Duplicate identifier 'SYSTEM'"}},
      {"uses A, b, a; begin end.", {"[Error] (1:12): Duplicate identifier 'A'"}},
      {"uses A B; begin end.", {"[Error] (1:8): Semicolon (';') expected"}},
      {"uses ; begin end.", {"[Error] (1:6): Identifier expected"}},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    std::vector<std::string> seen;
    c.OnUses = [&](TSePascalCompiler&, const std::string& Unit) {
      seen.push_back(Unit);
      return true;
    };
    EXPECT_FALSE(c.Compile(k.Source)) << k.Source;
    EXPECT_EQ(MessageLines(c), k.Lines) << k.Source;
    EXPECT_EQ(seen.front(), "SYSTEM");
    std::string img;
    // A failed compilation leaves no image to fetch.
    EXPECT_FALSE(c.GetImage(img));
  }
}

TEST(CompilerDriver, UsesHandlerCallsAndFailures) {
  TSePascalCompiler c;
  std::vector<std::string> seen;
  c.OnUses = [&](TSePascalCompiler&, const std::string& Unit) {
    seen.push_back(Unit);
    return true;
  };
  ASSERT_TRUE(c.Compile("program P; uses Classes, nyStd; begin end."));
  // SYSTEM comes first, then the listed units in source order, each upper-cased.
  EXPECT_EQ(seen, (std::vector<std::string>{"SYSTEM", "CLASSES", "NYSTD"}));

  // A throwing handler gives exactly one error, the exception's text, at the
  // unit name being imported.
  c.OnUses = [](TSePascalCompiler&, const std::string& Unit) -> bool {
    if (Unit == "BROKEN") throw std::runtime_error("Unit BROKEN failed");
    return true;
  };
  // "Broken" starts at column 10 of "uses Ok, Broken", where the error is placed.
  EXPECT_FALSE(c.Compile("uses Ok, Broken; begin end."));
  EXPECT_EQ(MessageLines(c), std::vector<std::string>{"[Error] (1:10): Unit BROKEN failed"});

  // An ESeCompilerException thrown while SYSTEM is imported becomes the only message, even though
  // the source has no uses clause.
  c.OnUses = [](TSePascalCompiler&, const std::string&) -> bool {
    throw ESeCompilerException("Unable to register function FOO");
  };
  EXPECT_FALSE(c.Compile("begin end."));
  EXPECT_EQ(MessageTexts(c), std::vector<std::string>{"Unable to register function FOO"});

  // An unknown unit: the host reports it and refuses.
  c.OnUses = [](TSePascalCompiler& Comp, const std::string& Unit) {
    if (Unit == "SYSTEM") return true;
    Comp.AddError("", ecUnknownIdentifier, Unit);
    return false;
  };
  EXPECT_FALSE(c.Compile("uses Nowhere;\nbegin end."));
  EXPECT_EQ(MessageLines(c), std::vector<std::string>{"[Error] (1:6): Unknown identifier 'NOWHERE'"});
}

// Each case sets the three options on a fresh compiler; an expected failure is checked against the
// first message only.
TEST(CompilerDriver, ProgramStructureAndOptions) {
  struct Case {
    const char* Source;
    bool NoBegin, NoEnd, Unit;
    const char* Error;  // nullptr: compiles
  };
  const Case cases[] = {
      {"var X: Integer;", true, true, false, nullptr},
      {"var X: Integer;", true, false, false, "Unexpected end of file"},
      {"var X: Integer; end.", true, false, false, nullptr},
      {"var X: Integer; end.", false, true, false, "'BEGIN' expected"},
      {"var X: Integer; end;", true, true, false, "period ('.') expected"},
      {"", false, true, false, nullptr},
      {"program P; program Q; begin end.", false, false, false, "'BEGIN' expected"},
      {"program 1;", false, false, false, "Identifier expected"},
      {"program P begin end.", false, false, false, "Semicolon (';') expected"},
      {"unit U; interface implementation end.", false, false, true, nullptr},
      {"unit U; interface implementation end.", false, false, false, "'BEGIN' expected"},
      {"var X: Integer; uses A;", true, true, false, "'BEGIN' expected"},
      {"implementation begin end.", false, false, false, "'BEGIN' expected"},
      {"begin end", false, false, false, "period ('.') expected"},
      {"begin", false, false, false, "Unexpected end of file"},
      {"begin begin end; ; end. garbage ' never compiled", false, false, false, nullptr},
      {"x", false, false, false, "'BEGIN' expected"},
  };
  // For example, "var X: Integer; end." compiles only with AllowNoBegin and fails with 'BEGIN'
  // expected without it, while "" compiles once AllowNoEnd is set.
  for (const Case& k : cases) {
    TSePascalCompiler c;
    c.AllowNoBegin = k.NoBegin;
    c.AllowNoEnd = k.NoEnd;
    c.AllowUnit = k.Unit;
    // Text after the final period is not compiled, so the case with "garbage" and an unclosed
    // quote still succeeds.
    bool ok = c.Compile(k.Source);
    if (!k.Error) {
      EXPECT_TRUE(ok) << k.Source << ": " << ::testing::PrintToString(MessageLines(c));
    } else {
      EXPECT_FALSE(ok) << k.Source;
      ASSERT_GE(c.MessageCount(), 1) << k.Source;
      EXPECT_EQ(c.GetMessage(0)->MessageText(), k.Error) << k.Source;
    }
  }
}

TEST(CompilerDriver, LexerErrorNeverPassesAsSuccess) {
  // A lexer error ends the text; even where the end of the text is allowed
  // the compilation fails with the lexer's message.
  TSePascalCompiler c;
  c.AllowNoEnd = true;
  c.AllowNoBegin = true;
  // The '%' stands at column 17; although the end of text is allowed here, the lexer error fails
  // the compilation.
  EXPECT_FALSE(c.Compile("var X: Integer; %"));
  ASSERT_EQ(c.MessageCount(), 1);
  EXPECT_EQ(c.GetMessage(0)->FullText(), "[Error] (1:17): Syntax error");
  EXPECT_FALSE(c.Compile("{ open comment"));
  EXPECT_EQ(MessageTexts(c), std::vector<std::string>{"Comment error"});
  std::string img;
  EXPECT_FALSE(c.GetImage(img));
  // After the final period only one token is read, and nothing compiled.
  EXPECT_TRUE(c.Compile("begin end. % whatever"));
  EXPECT_EQ(MessageTexts(c), std::vector<std::string>{"Syntax error"});
  // The lexer message after the final period stays a message only: the image is still written and
  // verifies.
  EXPECT_TRUE(c.GetImage(img));
  comptest::ExpectVerified(img);
}

// An unused global is reported as a hint, not an error, so the compilation and the image still
// succeed.
TEST(CompilerDriver, UnusedGlobalGivesHintAtItsDeclaration) {
  TSePascalCompiler c;
  ASSERT_TRUE(c.Compile("var Count: Integer;\nbegin end."));
  // Column 19 is the semicolon closing the declaration of "var Count: Integer;".
  EXPECT_EQ(MessageLines(c), std::vector<std::string>{"[Hint] (1:19): Variable 'COUNT' never used"});
  std::string img;
  ASSERT_TRUE(c.GetImage(img));
  comptest::ExpectVerified(img);
  EXPECT_EQ(U32At(img, 16), 1u);  // one variable record: LongInt (6), flags 0
  // Variable records follow the main procedure's 9-byte record, at 28 + 15 + 9 = 52: a 32-bit type
  // number, then a flags byte.
  std::size_t var = 28 + 15 + 9;
  EXPECT_EQ(U32At(img, var), 6u);
  EXPECT_EQ(img[var + 4], 0);
  std::string dbg;
  ASSERT_TRUE(c.GetDebugInfo(dbg));
  // The last 11 bytes of the debug information now list COUNT among the global names.
  EXPECT_EQ(dbg.substr(dbg.size() - 11), std::string("\x00\x01\x00\x01" "COUNT" "\x01\x00", 11));
}

// Only the first label left unplaced is reported; L2 gets no message of its own.
TEST(CompilerDriver, LabelNeverPlaced) {
  TSePascalCompiler c;
  EXPECT_FALSE(c.Compile("label L1, L2; begin end."));
  EXPECT_EQ(MessageTexts(c), std::vector<std::string>{"Label 'L1' not set"});
  EXPECT_FALSE(c.Compile("label L1, L1; begin end."));
  EXPECT_EQ(MessageTexts(c), std::vector<std::string>{"Duplicate identifier ''"});
  EXPECT_FALSE(c.Compile("label L1 L2; begin end."));
  EXPECT_EQ(MessageTexts(c), std::vector<std::string>{"comma (',') expected"});
}

// Each Compile discards the messages and declarations of the previous one, so a clean run after a
// failing one reports nothing.
TEST(CompilerDriver, EachCompilationStartsClean) {
  TSePascalCompiler c;
  EXPECT_FALSE(c.Compile("begin"));
  EXPECT_EQ(c.MessageCount(), 1);
  ASSERT_TRUE(c.Compile("const A = 1; begin end."));
  EXPECT_EQ(c.MessageCount(), 0);
  // The constant of the first compilation is gone.
  ASSERT_TRUE(c.Compile("const A = 2; begin end."));
  // GetMessage returns null for an index past the last message.
  EXPECT_EQ(c.GetMessage(0), nullptr);
  EXPECT_EQ(c.FindType("Byte"), -1);  // no model outside Compile
}

// A compiler takes over the room of the large texts of an earlier one on
// its thread: nothing of the earlier source, image or debug records may show
// through, whether the earlier script was larger or smaller.
TEST(CompilerDriver, LargeTextsOfAnEarlierCompilerLeaveNoTrace) {
  // Procs functions, each with its own constant; Salt shifts those constants so the small and the
  // large scripts differ in content as well as in size.
  auto script = [](int Procs, int Salt) {
    std::string s;
    for (int f = 0; f < Procs; ++f)
      s += "function F" + std::to_string(f) + "(a: Integer): Integer;\nbegin Result := a * " +
           std::to_string(f + Salt) + " + 1;\nend;\n";
    return s + "begin\nend.\n";
  };
  struct TOut {
    bool Ok = false;
    std::string Image, Debug;
    std::vector<std::string> Messages;
  };
  auto compile = [](const std::string& Source) {
    TSePascalCompiler c;
    TOut o;
    o.Ok = c.Compile(Source);
    c.GetImage(o.Image);
    c.GetDebugInfo(o.Debug);
    o.Messages = MessageLines(c);
    return o;
  };
  const std::string small = script(1500, 7), large = script(4000, 3);
  // The broken script is the first half of the small one plus a bad statement, so it fails partway
  // through a large text.
  const std::string broken = small.substr(0, small.size() / 2) + "begin x := ; end.";
  ASSERT_GT(small.size(), 64u * 1024);
  // References made on a thread of their own, where nothing was kept yet.
  TOut refSmall, refLarge, refBroken;
  // The references are compiled on fresh threads before the test thread compiles anything, so no
  // state from earlier compilations on the test thread can reach them.
  std::thread([&] {
    refSmall = compile(small);
    refLarge = compile(large);
  }).join();
  std::thread([&] { refBroken = compile(broken); }).join();
  ASSERT_TRUE(refSmall.Ok);
  ASSERT_TRUE(refLarge.Ok);
  ASSERT_FALSE(refBroken.Ok);
  // The order alternates larger and smaller texts, so each size follows both a larger and a
  // smaller one on the same thread.
  for (const std::string* s : {&large, &small, &broken, &small, &large, &small}) {
    TOut o = compile(*s);
    // The reference is chosen by which string the pointer names.
    const TOut& ref = s == &small ? refSmall : s == &large ? refLarge : refBroken;
    EXPECT_EQ(o.Ok, ref.Ok);
    // Compared with == so that a mismatch does not print the whole image or debug text.
    EXPECT_TRUE(o.Image == ref.Image);
    EXPECT_TRUE(o.Debug == ref.Debug);
    EXPECT_EQ(o.Messages, ref.Messages);
  }
}

// The code buffer of a procedure keeps exactly the bytes a std::string would,
// across its growth, empty appends, patches and clearing.
TEST(CompilerDriver, CodeBufferKeepsItsBytesAcrossGrowth) {
  // A std::string gets the same operations as a reference, and the two must match byte for byte.
  TSeCodeBuffer code;
  std::string ref;
  EXPECT_TRUE(code.empty());
  EXPECT_EQ(code.View(), "");
  for (std::uint32_t i = 0; i < 3000; ++i) {
    // Four operations in turn: one byte, one 32-bit value, a run of i % 37 letters (empty when i %
    // 37 is 0), and an empty append.
    switch (i % 4) {
      case 0:
        code.push_back(static_cast<char>(i));
        ref.push_back(static_cast<char>(i));
        break;
      case 1:
        // The product wraps modulo 2^32 in both buffers alike.
        code.AppendLong(i * 0x01020304u);
        SeAppendLong(ref, i * 0x01020304u);
        break;
      case 2: {
        const std::string text(i % 37, static_cast<char>('a' + i % 26));
        code.append(text.data(), text.size());
        ref += text;
        break;
      }
      default:
        code.append(std::string_view());
        break;
    }
    // Checked at i = 499, 999, …, 2999, so the final state is compared too.
    if (i % 500 == 499) {
      ASSERT_EQ(code.View(), ref) << i;
    }
  }
  // operator[] gives write access to an earlier byte, as a patch would.
  code[7] = 'X';
  ref[7] = 'X';
  EXPECT_EQ(std::string_view(code), ref);
  EXPECT_EQ(code.size(), ref.size());
  // After clear the buffer is empty, and the next append starts again at offset 0.
  code.clear();
  EXPECT_TRUE(code.empty());
  code.AppendLong(0x04030201u);
  // AppendLong writes the low byte first.
  EXPECT_EQ(code.View(), std::string_view("\x01\x02\x03\x04", 4));
}

TEST(CompilerDriver, MessageTexts) {
  TSePascalCompilerError e;
  e.Row = 12;
  e.Col = 5;
  e.Code = ecSemicolonExpected;
  EXPECT_EQ(e.FullText(), "[Error] (12:5): Semicolon (';') expected");
  e.Param = "X";
  // A code missing from the table gives the fallback text, e.g. 41.
  const std::pair<int, const char*> errors[] = {
      {0, "Unknown identifier 'X'"}, {10, "Duplicate identifier 'X'"}, {12, "Unknown type 'X'"},
      {15, "Internal error (X)"},    {20, "open round ('(')expected"}, {25, "Close block(']') expected"},
      {29, "Label 'X' not set"},     {36, "X"},                        {39, "Unsatisfied Forward X"},
      {40, "Forward Parameter Mismatch"}, {41, "Unknown error"},
  };
  for (auto [code, text] : errors) {
    e.Code = static_cast<std::uint8_t>(code);
    EXPECT_EQ(e.MessageText(), text) << code;
  }
  TSePascalCompilerHint h;
  h.Param = "V";
  h.ModuleName = "Mod";
  h.Row = 1;
  h.Col = 2;
  // FullText puts the module name before the parentheses; with an empty module nothing stands
  // there, as the error above shows.
  EXPECT_EQ(h.FullText(), "[Hint] Mod(1:2): Variable 'V' never used");
  h.Code = 1;
  EXPECT_EQ(h.MessageText(), "Function 'V' never used");
  h.Code = 3;
  EXPECT_EQ(h.MessageText(), "Unknown hint");
  TSePascalCompilerWarning w;
  w.Param = "True";
  // A default-built warning has code 0 and row and column 0.
  EXPECT_EQ(w.FullText(), "[Warning] (0:0): Calculation always evaluates to True");
  w.Code = 1;
  EXPECT_EQ(w.MessageText(), "True is not needed");
  w.Code = 9;
  EXPECT_EQ(w.MessageText(), "Unknown warning");
}

TEST(CompilerDriver, EnumerationWidthAndTypeOrderInTheImage) {
  auto enumText = [](int n) {
    std::string s = "(";
    for (int i = 0; i < n; ++i) s += (i ? ", e" : "e") + std::to_string(i);
    return s + ")";
  };
  for (auto [n, code] : {std::pair{256, 1}, std::pair{257, 3}}) {
    TSePascalCompiler c;
    ASSERT_TRUE(c.Compile("type E = " + enumText(n) + "; var V: E; begin end."));
    std::string img;
    ASSERT_TRUE(c.GetImage(img));
    comptest::ExpectVerified(img);
    // 15 standard types plus E, which is written first, at offset 43.
    EXPECT_EQ(U32At(img, 8), 16u);
    EXPECT_EQ(img[28 + 15], code) << n;
  }

  // A record is written after the types it refers to; an unused record type
  // writes nothing.
  TSePascalCompiler c;
  ASSERT_TRUE(c.Compile(
      "type Unused = record a: Byte; end; C = (cA, cB, cC); S = set of C;\n"
      "R = record s: S; n: array[1..3] of C; d: array of Word; end;\n"
      "var rv: R; begin end.")) << ::testing::PrintToString(MessageLines(c));
  std::string img;
  ASSERT_TRUE(c.GetImage(img));
  comptest::ExpectVerified(img);
  // 15 standard types, then S (15; a set's element type needs no number),
  // C (16) and array[1..3] of C (17) for the field n, array of Word (18),
  // and R (19).
  ASSERT_EQ(U32At(img, 8), 20u);
  // Each type record is a code byte plus its 32-bit fields: S at 43 takes 1 + 4 = 5 bytes, so C is
  // at 48, the static array at 49 (1 + 4 + 4 = 9 bytes), the dynamic array at 58 (5 bytes) and R
  // at 63.
  std::size_t p = 28 + 15;
  EXPECT_EQ(img[p], 23);
  EXPECT_EQ(U32At(img, p + 1), 3u);  // three bits
  EXPECT_EQ(img[p + 5], 1);          // C: three values are a U8
  EXPECT_EQ(img[p + 6], 22);
  EXPECT_EQ(U32At(img, p + 7), 16u);
  EXPECT_EQ(U32At(img, p + 11), 3u);
  EXPECT_EQ(img[p + 15], 12);
  EXPECT_EQ(U32At(img, p + 16), 8u);  // Word
  EXPECT_EQ(img[p + 20], 11);
  // R's field count, then the type numbers of its three fields in declaration order.
  EXPECT_EQ(U32At(img, p + 21), 3u);
  EXPECT_EQ(U32At(img, p + 25), 15u);
  EXPECT_EQ(U32At(img, p + 29), 17u);
  EXPECT_EQ(U32At(img, p + 33), 18u);
}

TEST(CompilerDriver, AnImageWithDeclaredTypesLoads) {
  TSePascalCompiler c;
  ASSERT_TRUE(c.Compile(
      "type E = (a, b); R = record x: Integer; s: set of E; w: WideString; end;\n"
      "var rv: R; q: array[0..9] of R; v: array of Variant; begin end.")) << ::testing::PrintToString(MessageLines(c));
  std::string img;
  ASSERT_TRUE(c.GetImage(img));
  comptest::ExpectVerified(img);
  TSeExec exec;
  ASSERT_TRUE(exec.LoadImage(img)) << SeErrorCodeText(exec.ExceptionCode(), exec.ExceptionString());
  // One global for each of the three variables, the two arrays included.
  EXPECT_EQ(exec.Globals().Count(), 3);
}

}  // namespace
}  // namespace ny

namespace ny {
namespace {

// Five ways of nesting 5000 levels deep; each must end with the same internal error as the first
// message instead of exhausting the stack.
TEST(CompilerRobustness, DeepNestingIsRefusedNotOverflowed) {
  auto repeat = [](std::string_view s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  const std::string sources[] = {
      "const X = " + repeat("(", 5000) + "1" + repeat(")", 5000) + "; begin end.",
      "const X = " + repeat("-", 5000) + "1; begin end.",
      "const X = 1" + repeat(" + 1", 5000) + "; begin end.",
      "type T = " + repeat("array of ", 5000) + "Byte; begin end.",
      repeat("begin ", 5000) + repeat("end; ", 4999) + "end.",
  };
  for (const std::string& s : sources) {
    TSePascalCompiler c;
    EXPECT_FALSE(c.Compile(s));
    ASSERT_GE(c.MessageCount(), 1);
    EXPECT_EQ(c.GetMessage(0)->MessageText(), "Internal error (too deeply nested)");
  }
  // Realistic depths are fine.
  TSePascalCompiler c;
  EXPECT_TRUE(c.Compile("const X = " + repeat("(", 100) + "1" + repeat(")", 100) + "; begin end."));
}

// The emitter walks expression trees recursively, so a tree deeper than its
// limit is refused, at the limit and not before; also when its names come
// from a with statement.
TEST(CompilerRobustness, ExpressionTreesUpToTheLimit) {
  auto chain = [](const char* Head, const char* Term, int N, const char* Tail) {
    std::string s = Head;
    for (int i = 0; i < N; ++i) s += Term;
    return s + Tail;
  };
  // x := 1 followed by N additions makes a left-leaning chain of N additions.
  const char* const kVar = "var x: Integer; begin x := 1";
  const char* const kWith = "type TR = record a, b: Integer; end; var r: TR; x: Integer; begin with r do x := a";
  const char* const kIf = "var x: Integer; begin if x";
  struct Case {
    std::string Source;
    bool Compiles;
  };
  const Case cases[] = {
      {chain(kVar, " + x", 399, "; end."), true},
      {chain(kVar, " + x", 400, "; end."), false},
      {chain(kVar, " + x", 1000, "; end."), false},
      {chain(kWith, " + b", 399, "; end."), true},
      {chain(kWith, " + b", 400, "; end."), false},
      {chain(kIf, " + x", 398, " > 0 then x := 1; end."), true},
      {chain(kIf, " + x", 399, " > 0 then x := 1; end."), false},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    EXPECT_EQ(c.Compile(k.Source), k.Compiles) << k.Source.size();
    if (!k.Compiles) {
      ASSERT_GE(c.MessageCount(), 1);
      EXPECT_EQ(c.GetMessage(0)->MessageText(), "Internal error (expression too complex)");
    }
  }
}

// Every prefix and many seeded mutations of a source either compile into an
// image that loads or fail with at least one message; nothing crashes.
TEST(CompilerRobustness, TruncatedAndMutatedSources) {
  const std::string source =
      "program P; uses A;\n"
      "label L;\n"
      "type E = (e0, e1, e2); S = set of E; R = record a: Integer; b: array[0..3] of Char; end;\n"
      "  F = function(var x: Integer; y: string): Boolean; D = array of R;\n"
      "const K = (2 + 3) * 4 - $10 shl 1; T = 'it''s'#13#10; W = #300; B = K > 10;\n"
      "var v: R; w: D; f: F;\n"
      "function G(a: Integer; var b: string): Byte; forward;\n"
      "function G(a: Integer; var b: string): Byte; export; var z: Word; begin end;\n"
      "begin ; begin end; exit; end.\n";
  auto check = [](const std::string& s) {
    TSePascalCompiler c;
    c.OnUses = [](TSePascalCompiler&, const std::string&) { return true; };
    if (c.Compile(s)) {
      std::string img;
      ASSERT_TRUE(c.GetImage(img));
      comptest::ExpectVerified(img);
      TSeExec exec;
      EXPECT_TRUE(exec.LoadImage(img)) << s;
    } else {
      EXPECT_GE(c.MessageCount(), 1) << s;
    }
  };
  // Every prefix, from the empty text to the whole source.
  for (std::size_t n = 0; n <= source.size(); ++n) check(source.substr(0, n));
  std::uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so the same mutations are tried on every
  // run.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const char pool[] = "();:=,.[]'#$ 0123456789abcXYZ+-*/<>@^{}\x8A\r\n";
  for (int i = 0; i < 400; ++i) {
    std::string s = source;
    for (int k = 0; k < 3; ++k) {
      // The position is always inside the current text; erase stops at the end even when the count
      // runs past it.
      std::size_t at = next() % s.size();
      switch (next() % 3) {
        // sizeof(pool) - 1 leaves out the terminating NUL, so only the listed characters are
        // drawn.
        case 0: s[at] = pool[next() % (sizeof(pool) - 1)]; break;
        case 1: s.erase(at, 1 + next() % 4); break;
        default: s.insert(at, 1, pool[next() % (sizeof(pool) - 1)]); break;
      }
    }
    check(s);
  }
}

}  // namespace
}  // namespace ny
