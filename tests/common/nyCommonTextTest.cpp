/*
 * Exercises the nyCommonText string helpers on CP1250 text; the Cp helper makes it from UTF-8
 * literals. Besides fixed cases, nyNormalizeSpaces and nyStringPreview are checked against slow,
 * literal re-readings of their rules. Those are NormalizeLiteral and PreviewLiteral, run on 20000
 * random short strings built from the characters the rules treat specially.
 */
#include "common/nyCommonText.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "platform/text/Cp1250.h"

namespace ny {
namespace {

std::string Cp(const char* utf8) { return Utf8ToCp1250(utf8); }

TEST(nyCommonTextTest, CaseTrimAndCompare) {
  EXPECT_EQ(nyUpperCase(Cp("příliš žluťoučký")), Cp("PŘÍLIŠ ŽLUŤOUČKÝ"));
  EXPECT_EQ(nyLowerCase(Cp("ČÁST")), Cp("část"));
  // The explicit length 9 ends the string at the \x01 byte. nyTrim drops every byte up to 32 at
  // both ends, control bytes included.
  EXPECT_EQ(nyTrim(std::string("\t\r\n a b \x01\x20", 9)), "a b");
  EXPECT_EQ(nyTrim(" \xA0x\xA0 "), "\xA0x\xA0");  // the non-breaking space is no blank
  EXPECT_TRUE(AnsiSameText(Cp("Řeka"), Cp("řEKA")));
  // Prefix and suffix tests ignore case. An empty prefix always matches, and a pattern longer than
  // the text never does.
  EXPECT_TRUE(nyStartsWith("Hello", "hE"));
  EXPECT_TRUE(nyStartsWith("Hello", ""));
  EXPECT_FALSE(nyStartsWith("He", "Hello"));
  EXPECT_TRUE(nyEndsWith("Hello", "LLO"));
  EXPECT_FALSE(nyEndsWith("lo", "Hello"));
  EXPECT_EQ(nyReplaceText("aXbxc", "x", "--"), "a--b--c");
  // Matching ignores case and scans left to right without overlap, so "aaa" with "aa" to "b" gives
  // "ba". An empty pattern changes nothing.
  EXPECT_EQ(nyReplaceText("aaa", "aa", "b"), "ba");
  EXPECT_EQ(nyReplaceText("abc", "", "x"), "abc");
}

TEST(nyCommonTextTest, CzechLetters) {
  EXPECT_EQ(nyUnCzechChar('\xD9'), 'U');  // capital U with ring
  EXPECT_EQ(nyUnCzechChar('\xF9'), 'u');
  // Letters found in the table lose their accents; other bytes pass through unchanged.
  EXPECT_EQ(nyUnCzech(Cp("Příliš žluťoučký kůň úpěl ďábelské ódy ĹĽŔ")), "Prilis zlutoucky kun upel dabelske ody LLR");
  EXPECT_EQ(nyUnCzech(Cp("Ä")), Cp("Ä"));  // not in the table
  // Runs of characters that are not allowed, underscores included, collapse to one underscore, and
  // accents are removed first. A leading digit is kept.
  EXPECT_EQ(nyMakeIdentifier(Cp("  Číslo  pacienta (nové)! ")), "_Cislo_pacienta_nove_");
  EXPECT_EQ(nyMakeIdentifier("3 a__b"), "3_a_b");
}

TEST(nyCommonTextTest, MarkupAndBlanks) {
  // Each tag becomes one space and a stray ">" is dropped. A "<" with no closing ">" stays.
  EXPECT_EQ(nyUnTag("<b>bold</b> a > b"), " bold  a  b");
  EXPECT_EQ(nyUnTag("a < b"), "a < b");
  // Blanks before ",", ")" and "]" and after "(" and "[" go, and trailing commas go as well.
  EXPECT_EQ(nyNormalizeSpaces("a  ( b ) ,"), "a(b)");
  EXPECT_EQ(nyNormalizeSpaces("x\r\ny ,, z .; [ q ] ;"), "x y, z;[q];");
  EXPECT_EQ(nyNormalizeSpaces("a, , ,"), "a");
  EXPECT_EQ(nyNormalizeSpaces(""), "");
  // In a run of spaces the first stays and each further one becomes 0xA0. A space right after a
  // line break also becomes 0xA0.
  EXPECT_EQ(nyAdjustSpaces(" a   b\n c"), " a \xA0\xA0" "b\n\xA0" "c");
  EXPECT_EQ(nyStripCR("a\r\nb\r"), "a\nb");
}

TEST(nyCommonTextTest, Preview) {
  // A positive limit shows each line break as the \xB6 byte. A negative one shows a space and uses
  // the absolute value as the limit.
  EXPECT_EQ(nyStringPreview("first line\r\nsecond", 20), "first line\xB6second");
  EXPECT_EQ(nyStringPreview("first line\r\nsecond", -20), "first line second");
  EXPECT_EQ(nyStringPreview("a\nb\rc", 20), "a\xB6" "b\xB6" "c");
  EXPECT_EQ(nyStringPreview("  a\t\t b  ", 20), "a b");
  // Text over the limit keeps limit-3 characters plus "...". A limit of 3 or less leaves only
  // "...".
  EXPECT_EQ(nyStringPreview("abcdefghij", 8), "abcde...");
  EXPECT_EQ(nyStringPreview("abcdefghij", 10), "abcdefghij");
  EXPECT_EQ(nyStringPreview("abcd", 2), "...");
}

// The rewriting rules exactly as they are stated, applied until nothing
// changes: the slow reference for the one-pass nyNormalizeSpaces.
std::string TrimLiteral(std::string s) {
  // Strips bytes up to 32 from both ends, the same test nyTrim uses.
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string NormalizeLiteral(std::string s) {
  s = TrimLiteral(s);
  std::string t;
  // Each line break, lone or paired, becomes CRLF. The next loop turns it into two spaces, and the
  // "  " rule merges them.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      t += "\r\n";
      ++i;
    } else if (s[i] == '\r' || s[i] == '\n') {
      t += "\r\n";
    } else {
      t += s[i];
    }
  }
  // Bytes below 33 and the 0xA0 byte all become plain spaces before the pair rules run.
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) == 160) c = ' ';
  const std::pair<const char*, const char*> pairs[] = {{"  ", " "}, {" ,", ","}, {",,", ","}, {" (", "("},
                                                       {"( ", "("}, {" )", ")"}, {" ]", "]"}, {" [", "["},
                                                       {"[ ", "["}, {".;", ";"}, {" ;", ";"}};
  // A pass replaces only the first match of each pair, so passes repeat until one changes nothing.
  // Each pass also retrims and drops a trailing comma, since both can expose new matches.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto [from, to] : pairs) {
      auto at = t.find(from);
      if (at != std::string::npos) {
        // Every pattern is exactly two characters long, so 2 is the length replaced.
        t.replace(at, 2, to);
        changed = true;
      }
    }
    std::string trimmed = TrimLiteral(t);
    if (trimmed != t) changed = true;
    t = trimmed;
    if (!t.empty() && t.back() == ',') {
      t.pop_back();
      changed = true;
    }
  }
  return t;
}

std::string PreviewLiteral(std::string s, int max) {
  s = TrimLiteral(s);
  std::string t;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      t += "\r\n";
      ++i;
    } else if (s[i] == '\r' || s[i] == '\n') {
      t += "\r\n";
    } else {
      t += s[i];
    }
  }
  // A positive max marks line breaks with the \xB6 byte. Otherwise max is negated into the limit,
  // and the CRLF pairs become spaces in the next loop.
  if (max > 0) {
    for (std::size_t at; (at = t.find("\r\n")) != std::string::npos;) t.replace(at, 2, "\xB6");
  } else {
    max = -max;
  }
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  // Removing one blank of each double pair until none remain leaves single spaces.
  for (std::size_t at; (at = t.find("  ")) != std::string::npos;) t.erase(at, 1);
  // Only text longer than max is retrimmed and cut to max-3 characters. Max 3 or less keeps none,
  // so the result is just "...".
  if (static_cast<int>(t.size()) > max) t = TrimLiteral(t).substr(0, max > 3 ? max - 3 : 0) + "...";
  return t;
}

TEST(nyCommonTextTest, NormalizeAndPreviewAgreeWithTheRulesOnRandomText) {
  std::mt19937 rng(12345);
  // The doubled space makes blanks more likely. The other entries are the characters the rules
  // treat specially, plus two letters.
  const char alphabet[] = {' ', ' ', ',', '(', ')', '[', ']', '.', ';', '\r', '\n', '\t', '\xA0', 'a', 'b', '\x01'};
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    // Lengths run 0..13 and max runs -10..10, so both signs and zero are covered.
    int len = static_cast<int>(rng() % 14);
    for (int i = 0; i < len; ++i) s.push_back(alphabet[rng() % sizeof alphabet]);
    ASSERT_EQ(nyNormalizeSpaces(s), NormalizeLiteral(s)) << "input [" << s << "]";
    int max = static_cast<int>(rng() % 21) - 10;
    ASSERT_EQ(nyStringPreview(s, max), PreviewLiteral(s, max)) << "input [" << s << "] max " << max;
  }
}

TEST(nyCommonTextTest, TokensAndLists) {
  std::string s = " a ; b;c";
  // The trimmed text before the separator is returned, and s keeps the untrimmed rest after it.
  // With no separator the whole trimmed text is returned and s is emptied.
  EXPECT_EQ(nyNextToken(s, ';'), "a");
  EXPECT_EQ(s, " b;c");
  s = "  whole  ";
  EXPECT_EQ(nyNextToken(s, ';'), "whole");
  EXPECT_EQ(s, "");
  // The name must match with its case, the first match wins and the value is trimmed.
  EXPECT_EQ(nySemicolonValue("id", "x=1; id=7 ;ID=8"), "7");
  EXPECT_EQ(nySemicolonValue("Id", "id=7"), "");
  std::vector<std::string> list{"old"};
  // The list is replaced, not appended to. Items are trimmed and empty ones are skipped.
  nySplitToStrings(" a; ;b ;", list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
}

TEST(nyCommonTextTest, Macros) {
  std::vector<std::string> rules{"a=$(b)", "b=x", "B=second", "empty="};
  // Values are expanded again in turn. Names ignore case, and the first matching rule wins, so
  // $(b) is "x", not "second".
  EXPECT_EQ(nyExpandMacros("[$(a)]", rules, false), "[x]");
  EXPECT_EQ(nyExpandMacros("[$(A)$(empty)]", rules, false), "[x]");
  // An unknown name expands to nothing unless the third argument keeps the reference.
  EXPECT_EQ(nyExpandMacros("$(none)-", rules, false), "-");
  EXPECT_EQ(nyExpandMacros("$(none)-", rules, true), "$(none)-");
  EXPECT_EQ(nyExpandMacros("a $(b", rules, true), "a x");  // unclosed: the rest is the name
  // When the reference is kept, the unclosed one gets its ")" added.
  EXPECT_EQ(nyExpandMacros("a $(no x", rules, true), "a $(no x)");
  EXPECT_EQ(nySubstitute("$(b)$(b)", rules), "xx");
  // A value that opens a reference closed by the text after it.
  std::vector<std::string> split{"open=$(cl", "close=Y"};
  // The expanded value is scanned again together with the text after it, so "$(cl" and "ose)" join
  // into $(close).
  EXPECT_EQ(nyExpandMacros("$(open)ose)!", split, false), "Y!");
}

TEST(nyCommonTextTest, SelfReferringMacroEnds) {
  std::vector<std::string> rules{"a=<$(a)>", "p=$(q)", "q=$(p)"};
  std::string r = nyExpandMacros("$(a)", rules, false);
  // A self reference nests nyMacroDepthLimit levels deep, and the innermost reference is left as
  // written. The p/q cycle also stops and returns its reference unchanged.
  EXPECT_EQ(r, std::string(nyMacroDepthLimit, '<') + "$(a)" + std::string(nyMacroDepthLimit, '>'));
  EXPECT_EQ(nyExpandMacros("$(p)", rules, false), "$(p)");
  // Doubling at every level stops at the expansion limit.
  std::vector<std::string> wide{"w=$(w)$(w)"};
  EXPECT_LE(nyExpandMacros("$(w)", wide, false).size(), 5u * (nyMacroExpansionLimit + 1));
}

TEST(nyCommonTextTest, QueriesAndHex) {
  std::vector<std::string> list;
  // Fields split on "&", "+" becomes a space and %XX is decoded. An empty field between "&&" is
  // kept, and a malformed "%" stays as it is.
  nyDecodeQuery("a=1&b=%41+%4a&&c%", list);
  EXPECT_EQ(list, (std::vector<std::string>{"a=1", "b=A J", "", "c%"}));
  // A trailing "&" adds no empty item, and the list is replaced each time.
  nyDecodeQuery("x&", list);
  EXPECT_EQ(list, (std::vector<std::string>{"x"}));
  nyDecodeQuery("", list);
  EXPECT_EQ(list, (std::vector<std::string>{""}));
  EXPECT_EQ(nyUrlDecode("%zz%2"), "%zz%2");
  EXPECT_EQ(nyHexToInt("ff"), 255);
  EXPECT_EQ(nyHexToInt("7FFFFFFF"), 0x7FFFFFFF);
  // Eight hex digits wrap into the 32-bit sign, so "FFFFFFFF" is -1.
  EXPECT_EQ(nyHexToInt("FFFFFFFF"), -1);
  // "1G" is 1*16 + (-1) = 15.
  EXPECT_EQ(nyHexToInt("1G"), 15);  // a foreign character counts as -1
  EXPECT_EQ(nyHexToInt(""), 0);
  EXPECT_EQ(nyNonEmpty("", "b"), "b");
  EXPECT_EQ(nyNonEmpty("a", "b"), "a");
  std::istringstream in("skip-rest");
  in.ignore(5);
  // Reading starts at the stream's current position, after the five ignored bytes.
  EXPECT_EQ(nyStreamToString(in), "rest");
  EXPECT_EQ(nyUtf8ToAnsi("P\xC5\x99\xC3\xADli\xC5\xA1"), Cp("Příliš"));
}

TEST(nyCommonTextTest, RowsAndColumns) {
  const std::string text = "ab\ncd\n\nx";
  int row, col;
  // Rows and columns start at 1. The "\n" at position 2 is column 3 of row 1, just past "ab".
  nyPosToRowCol(text, 0, row, col);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(col, 1);
  nyPosToRowCol(text, 2, row, col);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(col, 3);
  nyPosToRowCol(text, 3, row, col);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 1);
  // A position past the end clamps to the text's end, row 4 column 2 after "x"; a negative one
  // clamps to 1,1.
  nyPosToRowCol(text, 99, row, col);
  EXPECT_EQ(row, 4);
  EXPECT_EQ(col, 2);
  EXPECT_EQ(nyPosToPoint(text, -5), (TTextPoint{1, 1}));
  // Every position maps back to itself.
  for (int pos = 0; pos <= static_cast<int>(text.size()); ++pos)
    EXPECT_EQ(nyRowColToPos(text, nyPosToPoint(text, pos)), pos) << pos;
  // The point gives the column before the row. Column 9 of row 1 clamps to that row's end at
  // position 2, and row 9 clamps to the text's end at 8.
  EXPECT_EQ(nyRowColToPos(text, {9, 1}), 2);   // beyond the row's end
  EXPECT_EQ(nyRowColToPos(text, {1, 9}), 8);   // beyond the last row
}

}  // namespace
}  // namespace ny
