// Regular expressions for scripts: the script unit NyRegExp.
//
// TNyRegExp searches an input, steps through the matches and fills templates
// from the groups; Process turns the matches of the expressions of an XML rule
// document into elements and values of a data document; nyReAnalyze cuts a
// text into a tree of sections by delimiter expressions. The matching itself
// is the platform's matcher (platform/core/RegexMatcher.h).
//
// Rule documents come from the package and scripts, the texts from users:
// every search runs under the matcher's limits, and rules reached from their
// own text stop at a depth limit with a clear error.
#pragma once

#include <cstdint>
#include <string>

#include "common/nyObjects.h"
#include "platform/core/RegexMatcher.h"

namespace ny {

class TNyDocument;

class TNyRegExp : public TNyObject {
  NY_OBJECT(TNyRegExp)
 public:
  // A new matcher with m on, s off and r off; i, g and x as every fresh
  // matcher has them.
  explicit TNyRegExp(TComponent* AOwner);

  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyDocument"; }

  // Read: the expression; write: takes it and searches Input from its start
  // (the matcher's error when Input was never set or the expression is bad).
  std::string GetExpression() const { return Matcher_.Expression(); }
  void SetExpression(const std::string& E);
  // Read: the input, '' when none was ever set; write: takes it, EoF True,
  // no search.
  std::string GetInput() const { return Matcher_.HasInput() ? Matcher_.InputString() : std::string(); }
  void SetInput(const std::string& S);

  bool GetModifierI() const { return Matcher_.ModifierI(); }
  void SetModifierI(bool On) { Matcher_.SetModifier('i', On); }
  bool GetModifierR() const { return Matcher_.ModifierR(); }
  void SetModifierR(bool On) { Matcher_.SetModifier('r', On); }
  bool GetModifierS() const { return Matcher_.ModifierS(); }
  void SetModifierS(bool On) { Matcher_.SetModifier('s', On); }
  bool GetModifierG() const { return Matcher_.ModifierG(); }
  void SetModifierG(bool On) { Matcher_.SetModifier('g', On); }
  bool GetModifierM() const { return Matcher_.ModifierM(); }
  void SetModifierM(bool On) { Matcher_.SetModifier('m', On); }
  bool GetModifierX() const { return Matcher_.ModifierX(); }
  void SetModifierX(bool On) { Matcher_.SetModifier('x', On); }

  // Groups of the current match (-1 without one).
  std::int32_t GetMatchCount() const { return Matcher_.SubExprMatchCount(); }
  // True after a search without a match and after Input is set.
  bool GetEoF() const { return EoF_; }

  // The next match after the current one.
  void Next();
  // Template filled from the current match ("$0", "$1" .. "$9", "${nn}").
  std::string GetValues(const std::string& Template) const { return Matcher_.Substitute(Template); }

  // The rule-driven extractor: the current node of Query is a "regexp"
  // element whose "pattern" children are matched against Input; each match
  // appends elements and values to Data.
  void Process(TNyDocument* Query, TNyDocument* Data);

  TRegExpr& Matcher() { return Matcher_; }

  // Rules applied within rules deeper than this raise an error.
  static constexpr int kMaxRuleDepth = 64;

 private:
  void ApplyRegexp(TNyDocument* Rules, TNyDocument* Data, std::string Target, int Depth);
  void ApplyPattern(TNyDocument* Rules, TNyDocument* Data, const std::string& Expression, const std::string& Target,
                    int Depth);

  TRegExpr Matcher_;
  bool EoF_ = true;
};

// The rule-tree analyser: the current node of Rules holds "rule" elements;
// the sections of Data are appended under the current node of ResultTree.
// False when a required delimiter is missing, an expression is empty or the
// first rule is missing; the elements made before stay.
bool nyReAnalyze(TNyDocument* Rules, TNyDocument* ResultTree, const std::string& Data);
// Template filled from the first match of Expression in S ('' without one),
// matched as a new TNyRegExp matches.
std::string nyRegExpSusbtitute(const std::string& S, const std::string& Expression, const std::string& Template);
// Cuts the piece before the first match of Expression off S (the separator
// goes too); without a match the whole of S. An empty match at the very
// start is passed over.
std::string nyRegSplit(std::string& S, const std::string& Expression);
// True when Expression matches somewhere in S (default modifiers).
bool nyRegExpMatch(const std::string& S, const std::string& Expression);

// "~" in rule patterns stands for "\s+" except after a backslash.
std::string nyReplaceWhitespaceMarks(const std::string& E);

// Registers TNyRegExp (the unit NyRegExp).
void InitRegExps();
void DoneRegExps();

}  // namespace ny
