// The engine's name hash, lists, text helpers and the Pascal lexer.
#include "engine/seutils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ny;

namespace {

// One lexed token as Lex records it. Token is the normalized text: upper case for identifiers, and
// empty for keywords and symbols. Raw is the slice of the source, and Row and Col, both starting
// at 1, give the token's start.
struct Tok {
  TSePasToken Kind;
  std::string Token;
  std::string Raw;
  int Row;
  int Col;
};

// Field-by-field equality and printing let EXPECT_EQ compare token vectors and show a mismatch
// readably, with Kind printed as a number.
bool operator==(const Tok& a, const Tok& b) {
  return a.Kind == b.Kind && a.Token == b.Token && a.Raw == b.Raw && a.Row == b.Row && a.Col == b.Col;
}

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << int(t.Kind) << ", \"" << t.Token << "\", \"" << t.Raw << "\", " << t.Row << ", " << t.Col << "}";
}

// Lexes Source to the end (or to the first error) and returns the tokens and
// the error kinds reported.
std::vector<Tok> Lex(std::string_view Source, std::vector<int>* Errors = nullptr, bool Comments = false,
                     bool Whitespace = false) {
  // Lex reads TokenKind before any call to Next, so SetText must already have scanned the first
  // token. An error ends the loop, because the parser reports tkEof after it.
  TSePascalParser p;
  p.EnableComments = Comments;
  p.EnableWhitespace = Whitespace;
  bool failed = false;
  p.OnParserError = [&](TSePascalParser&, TSeParserErrorKind k) {
    failed = true;
    if (Errors) Errors->push_back(k);
  };
  std::vector<Tok> out;
  p.SetText(Source);
  while (p.TokenKind != tkEof) {
    out.push_back({p.TokenKind, p.Token, std::string(p.RawToken()), p.Row, p.GetCol()});
    p.Next();
  }
  // The closing Eof entry is added only when no error was reported, so a table that ends in Eof
  // also shows that the text lexed cleanly.
  if (!failed) out.push_back({tkEof, "", "", p.Row, p.GetCol()});
  return out;
}

}  // namespace

// For each byte, the hash rotates left by 7 and then adds the byte. 'AB' gives 65 × 128 + 66 =
// 8386, and the empty name gives 0.
TEST(SeNameHash, RotatesAndAdds) {
  EXPECT_EQ(SeNameHash(""), 0u);
  EXPECT_EQ(SeNameHash("A"), 65u);
  EXPECT_EQ(SeNameHash("AB"), (65u << 7) + 66u);
  // After five characters the first one has been rotated through the top.
  std::uint32_t h = 0;
  // The loop rebuilds the same rotate-and-add by hand, so a ten-character name checks the rotation
  // past 32 bits.
  for (unsigned char c : std::string("ABCDEFGHIJ")) h = ((h << 7) | (h >> 25)) + c;
  EXPECT_EQ(SeNameHash("ABCDEFGHIJ"), h);
  std::string high = "\xC8\xD8";  // bytes above 127 count unsigned
  EXPECT_EQ(SeNameHash(high), (0xC8u << 7) + 0xD8u);
}

// SeTextToInt returns -1 for anything it cannot parse: overflow, empty text, a lone sign, trailing
// letters or a leading blank. SeTextToIntDef returns the given default in those cases but still
// returns -1 for the text '-1'.
TEST(SeText, Helpers) {
  EXPECT_EQ(SeIntToText(0), "0");
  EXPECT_EQ(SeIntToText(-2147483647 - 1), "-2147483648");
  struct { const char* text; int value; } ints[] = {
      {"12", 12}, {"-7", -7}, {"+5", 5}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
      {"2147483648", -1}, {"", -1}, {"-", -1}, {"1a", -1}, {" 1", -1},
  };
  for (auto& c : ints) EXPECT_EQ(SeTextToInt(c.text), c.value) << c.text;
  EXPECT_EQ(SeTextToIntDef("x", 42), 42);
  EXPECT_EQ(SeTextToIntDef("-1", 42), -1);

  // The first word ends at the first blank. SeTakeFirstWord also removes the word and that blank
  // from the string, and a single word leaves the string empty.
  EXPECT_EQ(SeFirstWord("12 @A 5"), "12");
  EXPECT_EQ(SeFirstWord("word"), "word");
  std::string t = "12 @A 5";
  EXPECT_EQ(SeTakeFirstWord(t), "12");
  EXPECT_EQ(t, "@A 5");
  t = "5";
  EXPECT_EQ(SeTakeFirstWord(t), "5");
  EXPECT_EQ(t, "");

  // Case mapping changes only ASCII letters; the bytes for č and Č pass through unchanged.
  std::string mixed = std::string("abcXYZ_") + "\xE8\xC8";  // č Č stay as they are
  EXPECT_EQ(SeUpperCase(mixed), std::string("ABCXYZ_") + "\xE8\xC8");
  EXPECT_EQ(SeLowerCase(mixed), std::string("abcxyz_") + "\xE8\xC8");
}

// Trace: the list starts with room for 16. After 128 Adds the capacity is 144. The 129th Add
// raises it to 160 while keeping all items. Out-of-range indexes give nullptr on reads and are
// ignored by Delete and SetItem. Clear leaves room for 64, and Delete on an empty list does
// nothing.
TEST(TSeList, GrowthCompactionAndBadIndexes) {
  TSeList l;
  EXPECT_EQ(l.Capacity(), 16);
  int items[200];
  for (int i = 0; i < 128; ++i) EXPECT_EQ(l.Add(&items[i]), i);
  EXPECT_EQ(l.Capacity(), 144);  // 16 + 4 * 32
  l.Add(&items[128]);            // 129th change compacts
  EXPECT_EQ(l.Capacity(), 160);
  EXPECT_EQ(l.Count(), 129);
  EXPECT_EQ(l.GetItem(128), &items[128]);
  EXPECT_EQ(l.GetItem(129), nullptr);
  EXPECT_EQ(l.GetItem(-1), nullptr);
  l.Delete(l.Count());
  EXPECT_EQ(l.Count(), 129);
  l.SetItem(129, &items[0]);
  l.Delete(0);
  EXPECT_EQ(l.Count(), 128);
  EXPECT_EQ(l.GetItem(0), &items[1]);
  l.SetItem(0, &items[199]);
  EXPECT_EQ(l.GetItem(0), &items[199]);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.Capacity(), 64);
  l.Delete(0);  // empty list: ignored
  EXPECT_EQ(l.Count(), 0);
}

// Out-of-range indexes give an empty string on reads and are ignored by SetItem and Delete, so
// only 'c' remains after Delete(1).
TEST(TSeStringList, OwnsStringsAndIgnoresBadIndexes) {
  TSeStringList l;
  EXPECT_EQ(l.Add("a"), 0);
  EXPECT_EQ(l.Add("b"), 1);
  EXPECT_EQ(l.GetItem(1), "b");
  EXPECT_EQ(l.GetItem(2), "");
  l.SetItem(5, "x");
  l.Delete(5);
  l.SetItem(0, "c");
  l.Delete(1);
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(l.GetItem(0), "c");
}

// The cases mix reserved words with the names 'A' and 'ZZZ' around them, and lower case is never
// recognized, since SeReservedWord compares upper-case text only.
TEST(SeReservedWord, AllWordsAndNeighbours) {
  EXPECT_EQ(SeReservedWord("AND"), tkAnd);
  EXPECT_EQ(SeReservedWord("IMPLEMENTATION"), tkImplementation);
  EXPECT_EQ(SeReservedWord("NIL"), tkNil);
  EXPECT_EQ(SeReservedWord("XOR"), tkXor);
  EXPECT_EQ(SeReservedWord("CHR"), tkChr);
  EXPECT_EQ(SeReservedWord("A"), tkIdentifier);
  EXPECT_EQ(SeReservedWord("ZZZ"), tkIdentifier);
  EXPECT_EQ(SeReservedWord("and"), tkIdentifier);  // callers pass upper case
}

// Each case lists every token with its start position, ending in an Eof placed just after the last
// character. Some cases show the lexer's own choices: a doubled quote gives two strings, '1e5' is
// an integer followed by an identifier, and a lone '$' or '#' still makes a token.
TEST(TSePascalParser, TokenTable) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<Tok> tokens;
  };
  const std::vector<Case> cases = {
      {"empty", "", {{tkEof, "", "", 1, 1}}},
      {"nul ends the text", std::string("a\0b", 3), {{tkIdentifier, "A", "a", 1, 1}, {tkEof, "", "", 1, 2}}},
      {"identifiers and keywords", "begin Begin BEGIN beginx _a1",
       {{tkBegin, "", "", 1, 1}, {tkBegin, "", "", 1, 7}, {tkBegin, "", "", 1, 13},
        {tkIdentifier, "BEGINX", "beginx", 1, 19}, {tkIdentifier, "_A1", "_a1", 1, 26}, {tkEof, "", "", 1, 29}}},
      {"reserved names", "chr ord nil out exit break continue",
       {{tkChr, "", "", 1, 1}, {tkOrd, "", "", 1, 5}, {tkNil, "", "", 1, 9}, {tkOut, "", "", 1, 13},
        {tkExit, "", "", 1, 17}, {tkBreak, "", "", 1, 22}, {tkContinue, "", "", 1, 28}, {tkEof, "", "", 1, 36}}},
      {"symbols", ";,.:()[]:= = <> > >= < <= + - / * @ ^ ..",
       {{tkSemicolon, "", "", 1, 1}, {tkComma, "", "", 1, 2}, {tkPeriod, "", "", 1, 3}, {tkColon, "", "", 1, 4},
        {tkOpenRound, "", "", 1, 5}, {tkCloseRound, "", "", 1, 6}, {tkOpenBlock, "", "", 1, 7},
        {tkCloseBlock, "", "", 1, 8}, {tkAssignment, "", "", 1, 9}, {tkEqual, "", "", 1, 12},
        {tkNotEqual, "", "", 1, 14}, {tkGreater, "", "", 1, 17}, {tkGreaterEqual, "", "", 1, 19},
        {tkLess, "", "", 1, 22}, {tkLessEqual, "", "", 1, 24}, {tkPlus, "", "", 1, 27}, {tkMinus, "", "", 1, 29},
        {tkDivide, "", "", 1, 31}, {tkMultiply, "", "", 1, 33}, {tkAddressOf, "", "", 1, 35},
        {tkDereference, "", "", 1, 37}, {tkTwoDots, "", "", 1, 39}, {tkEof, "", "", 1, 41}}},
      {"symbols without blanks", "x:=12<>y(a/b)>=3<=(*c*)4//d\n",
       {{tkIdentifier, "X", "x", 1, 1}, {tkAssignment, "", "", 1, 2}, {tkInteger, "12", "12", 1, 4},
        {tkNotEqual, "", "", 1, 6}, {tkIdentifier, "Y", "y", 1, 8}, {tkOpenRound, "", "", 1, 9},
        {tkIdentifier, "A", "a", 1, 10}, {tkDivide, "", "", 1, 11}, {tkIdentifier, "B", "b", 1, 12},
        {tkCloseRound, "", "", 1, 13}, {tkGreaterEqual, "", "", 1, 14}, {tkInteger, "3", "3", 1, 16},
        {tkLessEqual, "", "", 1, 17}, {tkInteger, "4", "4", 1, 24}, {tkEof, "", "", 2, 1}}},
      {"symbols at the end of the text", ":", {{tkColon, "", "", 1, 1}, {tkEof, "", "", 1, 2}}},
      {"less at the end", "<", {{tkLess, "", "", 1, 1}, {tkEof, "", "", 1, 2}}},
      {"greater at the end", ">", {{tkGreater, "", "", 1, 1}, {tkEof, "", "", 1, 2}}},
      {"round at the end", "(", {{tkOpenRound, "", "", 1, 1}, {tkEof, "", "", 1, 2}}},
      {"slash at the end", "/", {{tkDivide, "", "", 1, 1}, {tkEof, "", "", 1, 2}}},
      {"integer at the end, integer before a word", "7 12ab",
       {{tkInteger, "7", "7", 1, 1}, {tkInteger, "12", "12", 1, 3}, {tkIdentifier, "AB", "ab", 1, 5},
        {tkEof, "", "", 1, 7}}},
      {"long words", "implementation Implementatio abcdefghijklmno_z9",
       {{tkImplementation, "", "", 1, 1}, {tkIdentifier, "IMPLEMENTATIO", "Implementatio", 1, 16},
        {tkIdentifier, "ABCDEFGHIJKLMNO_Z9", "abcdefghijklmno_z9", 1, 30}, {tkEof, "", "", 1, 48}}},
      {"real", "1.5", {{tkReal, "1.5", "1.5", 1, 1}, {tkEof, "", "", 1, 4}}},
      {"range", "1..5", {{tkInteger, "1", "1", 1, 1}, {tkTwoDots, "", "", 1, 2}, {tkInteger, "5", "5", 1, 4},
                         {tkEof, "", "", 1, 5}}},
      {"second point", "1.5.3", {{tkReal, "1.5", "1.5", 1, 1}, {tkPeriod, "", "", 1, 4},
                                 {tkInteger, "3", "3", 1, 5}, {tkEof, "", "", 1, 6}}},
      {"trailing point", "2. ", {{tkReal, "2.", "2.", 1, 1}, {tkEof, "", "", 1, 4}}},
      {"no exponent", "1e5", {{tkInteger, "1", "1", 1, 1}, {tkIdentifier, "E5", "e5", 1, 2}, {tkEof, "", "", 1, 4}}},
      {"hex", "$1aF $", {{tkHexInteger, "$1aF", "$1aF", 1, 1}, {tkHexInteger, "$", "$", 1, 6}, {tkEof, "", "", 1, 7}}},
      {"char codes", "#65 #$41A #", {{tkChar, "#65", "#65", 1, 1}, {tkChar, "#$41A", "#$41A", 1, 5},
                                      {tkChar, "#", "#", 1, 11}, {tkEof, "", "", 1, 12}}},
      {"hex char then identifier", "#$41x", {{tkChar, "#$41", "#$41", 1, 1}, {tkIdentifier, "X", "x", 1, 5},
                                            {tkEof, "", "", 1, 6}}},
      {"doubled quote is two strings", "'it''s'",
       {{tkString, "'it'", "'it'", 1, 1}, {tkString, "'s'", "'s'", 1, 5}, {tkEof, "", "", 1, 8}}},
      {"string keeps high bytes", "'\xE8\x61'", {{tkString, "'\xE8\x61'", "'\xE8\x61'", 1, 1}, {tkEof, "", "", 1, 5}}},
      {"comments skipped", "{a}(*b*)(**)//c\r\nx",
       {{tkIdentifier, "X", "x", 2, 1}, {tkEof, "", "", 2, 2}}},
      {"CR LF, CR and LF each count one row; TAB one column", "a\r\nb\rc\n\td",
       {{tkIdentifier, "A", "a", 1, 1}, {tkIdentifier, "B", "b", 2, 1}, {tkIdentifier, "C", "c", 3, 1},
        {tkIdentifier, "D", "d", 4, 2}, {tkEof, "", "", 4, 3}}},
      {"LF CR counts two rows", "a\n\rb", {{tkIdentifier, "A", "a", 1, 1}, {tkIdentifier, "B", "b", 3, 1},
                                          {tkEof, "", "", 3, 2}}},
      {"line breaks inside block comments", "{\r\n}(*\n\n*)x",
       {{tkIdentifier, "X", "x", 4, 3}, {tkEof, "", "", 4, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> errors;
    // Each case must also lex without a reported error, so a table whose last token is Eof cannot
    // hide one.
    EXPECT_EQ(Lex(c.source, &errors), c.tokens);
    EXPECT_TRUE(errors.empty());
  }
}

TEST(TSePascalParser, DeliversCommentsAndWhitespaceWhenAsked) {
  // With both flags set, comments and whitespace arrive as tokens of their own. The final CR LF is
  // one whitespace token, and Eof starts row 3.
  auto toks = Lex("a {x\ny} //z\r\n", nullptr, true, true);
  ASSERT_EQ(toks.size(), 7u);
  EXPECT_EQ(toks[0], (Tok{tkIdentifier, "A", "a", 1, 1}));
  EXPECT_EQ(toks[1], (Tok{tkWhitespace, " ", " ", 1, 2}));
  // Rows are counted while scanning: a delivered token that spans a line
  // break already carries the row of its end.
  EXPECT_EQ(toks[2].Kind, tkComment);
  EXPECT_EQ(toks[2].Raw, "{x\ny}");
  EXPECT_EQ(toks[2].Token, "{x\ny}");
  EXPECT_EQ(toks[2].Row, 2);
  EXPECT_EQ(toks[3], (Tok{tkWhitespace, " ", " ", 2, 3}));
  EXPECT_EQ(toks[4], (Tok{tkComment, "//z", "//z", 2, 4}));
  EXPECT_EQ(toks[5].Kind, tkWhitespace);
  EXPECT_EQ(toks[5].Raw, "\r\n");
  EXPECT_EQ(toks[6], (Tok{tkEof, "", "", 3, 1}));
}

TEST(TSePascalParser, ErrorsAtTheirPositionAndAgainOnNextCall) {
  struct Case {
    const char* source;
    TSeParserErrorKind kind;
    int row, col;
    std::size_t tokensBefore;
  };
  // Each source yields tokensBefore tokens and then one error at the start of the bad token. A
  // line comment on the last line that ends without a line break counts as a comment error, and so
  // does an unclosed '(*'.
  const Case cases[] = {
      {"x // last line", iCommentError, 1, 3, 1},
      {"x\r\n{ open\r\n", iCommentError, 2, 1, 1},
      {"(*)", iCommentError, 1, 1, 0},
      {"a (* b\n c", iCommentError, 1, 3, 1},
      {"a := 'text\r\n';", iStringError, 1, 6, 2},
      {"'abc", iStringError, 1, 1, 0},
      {"#65A", iCharError, 1, 1, 0},
      {"#1_", iCharError, 1, 1, 0},
      {"x := \xE8;", iSyntaxError, 1, 6, 2},
      {"a ! b", iSyntaxError, 1, 3, 1},
      {"}", iSyntaxError, 1, 1, 0},
      {"\"s\"", iSyntaxError, 1, 1, 0},
      {"a\x01", iSyntaxError, 1, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    TSePascalParser p;
    std::vector<std::pair<int, std::pair<int, int>>> reported;
    p.OnParserError = [&](TSePascalParser& pp, TSeParserErrorKind k) {
      reported.push_back({k, {pp.Row, pp.GetCol()}});
    };
    p.SetText(c.source);
    std::size_t n = 0;
    while (p.TokenKind != tkEof) {
      ++n;
      p.Next();
    }
    EXPECT_EQ(n, c.tokensBefore);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, c.kind);
    EXPECT_EQ(reported[0].second, std::make_pair(c.row, c.col));
    // After an error the token is cleared: no length, no text and no raw slice.
    EXPECT_EQ(p.TokenLength, 0u);
    EXPECT_EQ(p.Token, "");
    EXPECT_EQ(p.RawToken(), "");
    // Another Next reports the same error at the same place and stays at Eof, so the lexer never
    // moves past a bad token.
    p.Next();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1], reported[0]);
    EXPECT_EQ(p.TokenKind, tkEof);
  }
}

TEST(TSePascalParser, LineCommentFollowedByLineBreakIsFine) {
  std::vector<int> errors;
  // Adding the line break makes the same comment valid, and Eof then sits at row 2, column 1.
  auto toks = Lex("x // last line\r\n", &errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(toks.size(), 2u);
  EXPECT_EQ(toks[1], (Tok{tkEof, "", "", 2, 1}));
}

TEST(TSePascalParser, WithoutHandlerAnErrorSimplyEndsTheStream) {
  TSePascalParser p;
  // With no OnParserError handler the bad string still ends the token stream. Position stays at 2,
  // the offset of the opening quote.
  p.SetText("a 'b");
  EXPECT_EQ(p.TokenKind, tkIdentifier);
  p.Next();
  EXPECT_EQ(p.TokenKind, tkEof);
  EXPECT_EQ(p.Position, 2u);
}
