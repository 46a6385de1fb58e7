// The regular-expression matcher: Windows-1250 tables, modifiers and their
// inline forms, stepping through matches, templates, the sub-expression
// listing and the limits that stop runaway expressions.
#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>

#include "platform/text/Cp1250.h"
#include "platform/core/RegexMatcher.h"

namespace ny {
namespace {

std::string ErrorOf(const std::function<void()>& Fn) {
  try {
    Fn();
  } catch (const std::exception& e) {
    return ExceptionMessage(e);
  }
  return {};
}

// The whole first match of E in S with the given modifiers, "-" without one.
std::string FirstMatch(std::string_view E, std::string_view S, std::string_view On = "", std::string_view Off = "") {
  TRegExpr r;
  for (char c : On) r.SetModifier(c, true);
  for (char c : Off) r.SetModifier(c, false);
  r.SetExpression(E);
  return r.Exec(S) ? r.Match(0) : std::string("-");
}

TEST(RegexMatcher, Cp1250TablesKeepTheAsciiLayoutAndFoldCzechLetters) {
  // For ASCII the tables are what PCRE2 itself makes in the C locale, so the
  // layout is the one PCRE2 reads; above 127 only the case tables differ.
  const unsigned char* c = pcre2_maketables(nullptr);
  ASSERT_NE(c, nullptr);
  const unsigned char* t = RegExprCp1250Tables();
  for (int b = 0; b < 128; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(t[b], c[b]);              // lower case
    EXPECT_EQ(t[256 + b], c[256 + b]);  // flipped case
    EXPECT_EQ(t[832 + b], c[832 + b]);  // character types
  }
  EXPECT_EQ(std::memcmp(t + 512, c + 512, 320), 0);  // the class bitmaps
  pcre2_maketables_free(nullptr, c);
  // Flipping twice comes back for every letter with a pair.
  for (int b = 0; b < 256; ++b)
    if (t[256 + b] != b) {
      EXPECT_EQ(t[256 + t[256 + b]], b) << b;
    }
}

TEST(RegexMatcher, CaseAndClassesFollowWindows1250) {
  struct Case {
    std::string_view E, S, On, Want;
  } cases[] = {
      {"(?i)řeka"_cp, "Ó ŘEKA"_cp, "", "ŘEKA"_cp},
      {"řeka"_cp, "ŘEKA"_cp, "i", "ŘEKA"_cp},
      {"řeka"_cp, "ŘEKA"_cp, "", "-"},
      {"[čř]+"_cp, "xČŘy"_cp, "i", "ČŘ"_cp},
      {"žluťoučký"_cp, "ŽLUŤOUČKÝ"_cp, "i", "ŽLUŤOUČKÝ"_cp},
      {"\\w+", "čaj_1 x"_cp, "", "aj_1"},       // č is no word character
      {"\\w", "č"_cp, "", "-"},
      {"\\d+", "\xB2\xB9" "12", "", "12"},
      {"\\s+", "a\xA0 \tb", "", " \t"},        // no-break space is no blank
      {"é"_cp, "Eé"_cp, "", "é"_cp},           // a byte above 127 matches itself
      {"\xE8", "\xC8\xE8", "", "\xE8"},
      {"^b$", "a\r\nb\rc", "m", "b"},          // CR LF and CR end lines
      {"a.b", "a\nb", "", "a\nb"},             // s is on by default
      {"a.b", "a\nb", "", "a\nb"},
      {"a+?", "aaa", "", "a"},
      {"a+", "aaa", "", "aaa"},
      {"(?-g)a+", "aaa", "", "a"},             // inline g off: ungreedy
      {"(?-g)(?g)a+", "aaa", "", "aaa"},
      {"(?r)a(?-r)b", "ab", "", "ab"},         // r changes nothing
      {"(?i-g:A+)b", "aab", "", "aab"},
      {"(?-g:a+)", "aa", "", "a"},
      {"[(?g)]", "g", "", "g"},                // inside a class nothing is rewritten
      {"a b # note", "ab", "x", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.E) + " / " + std::string(c.S));
    EXPECT_EQ(FirstMatch(c.E, c.S, c.On), c.Want);
  }
  // s off and g off as modifiers.
  EXPECT_EQ(FirstMatch("a.b", "a\nb", "", "s"), "-");
  EXPECT_EQ(FirstMatch("a+", "aaa", "", "g"), "a");
}

TEST(RegexMatcher, DefaultModifiersAndTheirLetters) {
  TRegExpr r;
  EXPECT_EQ(std::string() + char('0' + r.ModifierI()) + char('0' + r.ModifierR()) + char('0' + r.ModifierS()) +
                char('0' + r.ModifierG()) + char('0' + r.ModifierM()) + char('0' + r.ModifierX()),
            "011100");
  r.SetModifier('M', true);
  EXPECT_TRUE(r.Modifier('m'));
  EXPECT_NE(ErrorOf([&] { r.SetModifier('q', true); }), "");
}

TEST(RegexMatcher, StepsThroughMatchesWithOneBasedPositions) {
  TRegExpr r;
  r.SetExpression("(\\d)(\\d*)");
  ASSERT_TRUE(r.Exec("ab12c345"));
  EXPECT_EQ(r.SubExprMatchCount(), 2);
  EXPECT_EQ(r.MatchPos(0), 3);
  EXPECT_EQ(r.MatchLen(0), 2);
  EXPECT_EQ(r.Match(2), "2");
  ASSERT_TRUE(r.ExecNext());
  EXPECT_EQ(r.MatchPos(0), 6);
  EXPECT_EQ(r.Match(0), "345");
  EXPECT_FALSE(r.ExecNext());
  EXPECT_EQ(r.SubExprMatchCount(), -1);
  EXPECT_FALSE(r.ExecNext());
  // From a position: look-behinds still see what precedes it.
  r.SetExpression("(?<=c)\\d");
  EXPECT_TRUE(r.ExecPos(6));
  EXPECT_EQ(r.MatchPos(0), 6);
  EXPECT_FALSE(r.ExecPos(7));
  EXPECT_FALSE(r.ExecPos(0));
  EXPECT_FALSE(r.ExecPos(100));
  // After an empty match the next search moves on one character.
  r.SetExpression("x*");
  r.SetInputString("axb");
  std::string seen;
  for (bool ok = r.Exec(); ok; ok = r.ExecNext()) seen += std::to_string(r.MatchPos(0)) + ":" + r.Match(0) + " ";
  EXPECT_EQ(seen, "1: 2:x 3: 4: ");
  // A group that took no part: no position and no text.
  r.SetExpression("(a)|(b)");
  ASSERT_TRUE(r.Exec("b"));
  EXPECT_EQ(r.SubExprMatchCount(), 2);
  EXPECT_EQ(r.MatchPos(1), -1);
  EXPECT_EQ(r.Match(1), "");
  EXPECT_EQ(r.Match(2), "b");
}

TEST(RegexMatcher, TemplatesAreOurOwn) {
  TRegExpr r;
  r.SetExpression("(\\w+)@(\\w+)(x)?");
  ASSERT_TRUE(r.Exec("mail: jan@nemocnice."));
  struct Case {
    std::string_view T, Want;
  } cases[] = {
      {"$0", "jan@nemocnice"},       {"$2/$1", "nemocnice/jan"}, {"${2}${1}", "nemocnicejan"},
      {"${02}", "nemocnice"},         {"$3|$9|${12}", "||"},       {"\\$1 costs $", "$1 costs $"},
      {"${x}$", "${x}$"},             {"${1", "${1"},              {"C:\\dir\\x$1", "C:\\dir\\xjan"},
  };
  for (const Case& c : cases) EXPECT_EQ(r.Substitute(c.T), c.Want) << c.T;
  r.SetExpression("zzz");
  EXPECT_FALSE(r.Exec());
  EXPECT_EQ(r.Substitute("[$0]"), "[]");
}

TEST(RegexMatcher, ListsSubExpressionsInOpeningOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(RegExprSubExpressions("((?#./a#r)x(y))(?:z)(?=q)(w)", false), (V{"(?#./a#r)x(y)", "y", "w"}));
  EXPECT_EQ(RegExprSubExpressions("\\((a)[(b)]\\)", false), (V{"a"}));
  EXPECT_EQ(RegExprSubExpressions("(?<n>a)(?'m'b)(?P<o>c)(?<=d)(?<!e)", false), (V{"?<n>a", "?'m'b", "?P<o>c"}));
  EXPECT_EQ(RegExprSubExpressions("(a # (not a group)\n b)", true), (V{"a # (not a group)\n b"}));
  EXPECT_EQ(RegExprSubExpressions("(a # (b)\n)", false), (V{"a # (b)\n", "b"}));
  EXPECT_EQ(RegExprSubExpressions("((?#)(open", false), (V{"(?#)(open", "open"}));
  EXPECT_EQ(RegExprSubExpressions("[]()](x)", false), (V{"x"}));
}

TEST(RegexMatcher, ErrorsAreClear) {
  TRegExpr r;
  r.SetExpression("a");
  EXPECT_EQ(ErrorOf([&] { r.Exec(); }), "Regular expression has no input text");
  EXPECT_EQ(ErrorOf([&] { (void)r.InputString(); }), "Regular expression has no input text");
  r.SetExpression("a(b");
  const std::string e = ErrorOf([&] { r.Exec("ab"); });
  EXPECT_EQ(e.rfind("Invalid regular expression \"a(b\": ", 0), 0u) << e;
  r.SetExpression("");
  EXPECT_EQ(ErrorOf([&] { r.Exec("ab"); }), "No regular expression given");
}

TEST(RegexMatcher, RunawayExpressionsStopAtTheLimit) {
  const std::string thirty(30, 'a');
  // PCRE2 sees at once that "b" is missing; either way the search ends.
  TRegExpr quick;
  quick.SetExpression("(a+)+b");
  std::string e = ErrorOf([&] { EXPECT_FALSE(quick.Exec(thirty)); });
  EXPECT_TRUE(e.empty() || e.find("gave up") != std::string::npos) << e;
  // Without a single required character it backtracks until the limit.
  TRegExpr r;
  r.SetExpression("(a+)+(b|c)");
  e = ErrorOf([&] { r.Exec(thirty); });
  // The limit ended it, not the end of the search.
  EXPECT_EQ(e, "Regular expression \"(a+)+(b|c)\" gave up: match limit exceeded");
  // Deep nesting meets the depth or heap limit.
  TRegExpr deep;
  deep.SetExpression("(?:(a)|b)*(c|d)");
  std::string big(2'000'000, 'a');
  e = ErrorOf([&] { deep.Exec(big); });
  EXPECT_NE(e.find("gave up"), std::string::npos) << e;
}

}  // namespace
}  // namespace ny
