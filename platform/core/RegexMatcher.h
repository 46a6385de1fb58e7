// The regular-expression matcher: PCRE2 in 8-bit mode without UTF, over
// Windows-1250 text.
//
// Character tables come from the code page's own case tables: "i" folds
// Č/č, Ř/ř, Ž/ž ...; \w is the ASCII letters, digits and "_", \d the ASCII
// digits, \s the ASCII blanks. A line break is any of CR, LF and CR LF. Every
// search runs under a match limit, a depth limit and a heap limit, so an
// expression that backtracks without end fails with a clear error instead of
// hanging.
//
// Modifiers by letter: i (caseless), m (multi-line), s (dot matches line
// breaks), x (extended syntax) as PCRE2's; g off means ungreedy; r is kept and
// reported but changes nothing for Windows-1250 text. The inline forms (?g),
// (?-g), (?r), (?-r) are handled before the expression reaches PCRE2.
//
// Positions are 1-based; group 0 is the whole match.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Exceptions.h"

namespace ny {

// An invalid expression, a search without input or a search past a limit.
NY_DECLARE_EXCEPTION(ERegExpr, Exception);

class TRegExpr {
 public:
  TRegExpr();
  ~TRegExpr();
  TRegExpr(const TRegExpr&) = delete;
  TRegExpr& operator=(const TRegExpr&) = delete;

  const std::string& Expression() const { return Expression_; }
  // Takes the expression; it is compiled on the next search.
  void SetExpression(std::string_view E);

  // The input text; raises ERegExpr when none was ever set.
  const std::string& InputString() const;
  void SetInputString(std::string_view S);
  bool HasInput() const { return HasInput_; }

  // Searches the input from its start; True when a match is found.
  bool Exec();
  // Sets the input and searches it from its start.
  bool Exec(std::string_view Input);
  // Searches after the current match; after an empty match the search starts
  // one character further. False when there is no current match.
  bool ExecNext();
  // Searches from the 1-based position Pos (what precedes it is still seen by
  // look-behinds); False when Pos lies outside 1 .. length + 1.
  bool ExecPos(int Pos);

  // The number of groups of the current match: the highest group that took
  // part in it, -1 without a match.
  int SubExprMatchCount() const;
  // Group I (0 the whole match): 1-based position, length and text; -1, -1
  // and '' for a group outside the match or one that took no part.
  int MatchPos(int I) const;
  int MatchLen(int I) const;
  std::string Match(int I) const;

  // The modifier of that letter (i, r, s, g, m, x in either case); an
  // unknown letter raises ERegExpr.
  bool Modifier(char Letter) const;
  void SetModifier(char Letter, bool On);
  bool ModifierI() const { return Modifier('i'); }
  bool ModifierR() const { return Modifier('r'); }
  bool ModifierS() const { return Modifier('s'); }
  bool ModifierG() const { return Modifier('g'); }
  bool ModifierM() const { return Modifier('m'); }
  bool ModifierX() const { return Modifier('x'); }

  // Fills Template from the current match: "$0" the whole match, "$1" ..
  // "$9" the groups, "${nn}" any group, "\$" a dollar sign; a group that took
  // no part (or no match at all) gives ''.
  std::string Substitute(std::string_view Template) const;

  // Fresh matchers start with these: i off, r on, s on, g on, m off, x off.
  static constexpr unsigned kDefaultModifiers = 0x1 /*r*/ | 0x2 /*s*/ | 0x4 /*g*/;

 private:
  struct Compiled;
  void Compile();
  bool Search(std::size_t Offset);

  std::string Expression_;
  std::string Input_;
  bool HasInput_ = false;
  unsigned Modifiers_ = kDefaultModifiers;
  std::unique_ptr<Compiled> Code_;      // for Expression_ and Modifiers_; nil until needed
  // The current match: PCRE2's vector of 0-based start and end pairs (in
  // Code_'s match data) and how many pairs hold it; 0 without a match.
  const std::size_t* Ov_ = nullptr;
  int Pairs_ = 0;
  // Start and end of group I; false for a group outside the match or one
  // that took no part.
  bool Group(int I, std::size_t& Start, std::size_t& End) const;
};

// True when Expression matches somewhere in S (a fresh matcher, default
// modifiers).
bool ExecRegExpr(std::string_view Expression, std::string_view S);

// The text inside the parentheses of every capturing group, in the order of
// their opening parentheses: item k belongs to group k + 1. Constructs that
// open with "(?" are not groups (named groups "(?<n>", "(?'n'", "(?P<n>" are);
// neither is anything inside a character class or after a backslash, nor,
// with Extended, anything in a "#" comment.
std::vector<std::string> RegExprSubExpressions(std::string_view Expression, bool Extended);

// The character tables PCRE2 is given: lower case, flipped case, the class
// bitmaps and the character types, built from the Windows-1250 case tables.
const unsigned char* RegExprCp1250Tables();

}  // namespace ny
