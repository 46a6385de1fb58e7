// The script unit NyRegExp: the regex object, the rule-driven extractor and
// the section analyser.
#include "scripting/nyRegExps.h"

#include <charconv>
#include <optional>

#include "documents/nyDocuments.h"
#include "documents/nyXml.h"

namespace ny {

namespace {

// Frees a nested object on every way out.
struct TFreeGuard {
  TObject* Obj;
  // Frees the nested object even when a nested ApplyRegexp call throws.
  ~TFreeGuard() { TObject::Free(Obj); }
};

void CheckDocument(const TNyDocument* D, const char* What) {
  if (!D) throw Exception(std::string("Regular expression rules need a ") + What + " document");
}

void CheckDepth(int Depth, const std::string& Rule) {
  // Only depths above the limit throw, so levels 0 through kMaxRuleDepth all run.
  if (Depth > TNyRegExp::kMaxRuleDepth)
    throw Exception("Regular expression rules nested deeper than " + std::to_string(TNyRegExp::kMaxRuleDepth) +
                    " levels at rule \"" + Rule + "\"");
}

// The modifiers a new TNyRegExp gives its matcher.
void SetObjectModifiers(TRegExpr& M) {
  // nyRegExpSusbtitute uses the same three settings, so it matches the way a new TNyRegExp does.
  M.SetModifier('m', true);
  M.SetModifier('s', false);
  M.SetModifier('r', false);
}

// The expression text of the current "pattern" element: each element becomes
// a group that opens with a comment carrying its path (and rule name).
std::string PatternExpression(TNyDocument* Query) {
  std::string text;
  // Leaving any element closes its group with ")". A non-leaf element opens "((?#)" with an empty
  // comment, which ApplyPattern skips. A leaf opens with its path, plus "#name" when it has a name
  // attribute. Example: a leaf at path a/b named x opens "((?#a/b#x)".
  Query->WalkCurrentNode(text, [](const std::string& Path, TNyDocument*, std::string& Piece, bool Entering,
                                  bool Terminal, xmlNodePtr Element) {
    if (!Entering) {
      Piece = ")";
    } else if (!Terminal) {
      Piece = "((?#)";
    } else {
      const std::string name = xml::AttrCp(Element, "name");
      Piece = name.empty() ? "((?#" + Path + ")" : "((?#" + Path + "#" + name + ")";
    }
  });
  return text;
}

// Turns CR, LF and CR LF into CR LF, so "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n". A CR LF pair is
// consumed as one break and not doubled.
std::string CrLfLines(const std::string& X) {
  std::string out;
  out.reserve(X.size() + X.size() / 16);
  for (std::size_t i = 0; i < X.size(); ++i) {
    if (X[i] == '\r') {
      out += "\r\n";
      if (i + 1 < X.size() && X[i + 1] == '\n') ++i;
    } else if (X[i] == '\n') {
      out += "\r\n";
    } else {
      out += X[i];
    }
  }
  return out;
}

// Every tab, CR, LF and space is removed from a delimiter, so a delimiter meant to match a blank
// has to use an escape such as \s.
std::string WithoutBlanks(const std::string& S) {
  std::string out;
  for (char c : S)
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ') out += c;
  return out;
}

// The matches a "repeat" attribute asks for.
struct TRepeat {
  long Max = 1;
  bool Unlimited = false;
  bool Required = true;
};

// "*" means any number, none required. "+" means any number, at least one. A plain number n means
// up to n, at least one. Empty text, non-numbers and numbers with trailing characters such as "3x"
// all mean 1. "0" and negative numbers give Max 0 or below.
TRepeat RepeatOf(const std::string& A) {
  if (A == "*") return {0, true, false};
  if (A == "+") return {0, true, true};
  long n = 0;
  auto [p, ec] = std::from_chars(A.data(), A.data() + A.size(), n);
  if (A.empty() || ec != std::errc() || p != A.data() + A.size()) n = 1;
  return {n, false, true};
}

// Analyses X by the rule P: sections of X cut by the delimiters of the rule's
// children go under the current node of Result. A missing rule gives
// MissingResult.
bool Analyse(TNyDocument* Rules, TNyDocument* Result, const std::string& P, const std::string& X, int Depth,
             bool MissingResult) {
  // The depth is checked before the cursor moves, so the error names the rule path that went too
  // deep.
  CheckDepth(Depth, P);
  TNyCursorScope rule(Rules, P);
  if (Rules->EoF()) return MissingResult;
  TRegExpr m;
  m.SetModifier('x', true);
  m.SetModifier('m', true);
  m.SetInputString(CrLfLines(X));
  const std::string& input = m.InputString();
  // q is the 1-based position where the next delimiter search starts. It carries over from one
  // child to the next, so each delimiter is searched after the previous one's match. Text after
  // the last match goes into no section.
  int q = 1;
  TNyCursorScope children(Rules, "*");
  for (; !Rules->EoF(); Rules->Next()) {
    const std::string e = WithoutBlanks(Rules->XText());
    // An empty delimiter fails the whole analysis.
    if (e.empty()) return false;
    m.SetExpression(e);
    const TRepeat r = RepeatOf(Rules->Attrs("", "repeat"));
    // A repeat of 0 or less ends this rule with success, and the remaining children are not
    // processed.
    if (!r.Unlimited && r.Max <= 0) return true;
    const std::string name = Rules->XId();
    for (long found = 0; r.Unlimited || found < r.Max; ++found) {
      if (!m.ExecPos(q)) {
        // A required delimiter that is not found even once fails. An optional one lets the next
        // child search from the same q.
        if (found == 0 && r.Required) return false;
        break;
      }
      const int pos = m.MatchPos(0), len = m.MatchLen(0);
      // The section is the text between q and the match start. Example: input "a;b" with delimiter
      // ";" and q=1 matches at position 2 with length 1, so the section is "a" and q becomes 3.
      const std::string section = input.substr(static_cast<std::size_t>(q - 1), static_cast<std::size_t>(pos - q));
      {
        // The new element is named by the child element, and the nested analysis fills it.
        // "../../rule" goes from the child up past its rule to the sibling rule of the same name.
        // MissingResult true lets a child without such a rule succeed.
        TNyCursorScope made(Result, TNyCursorEntry::New, name);
        Result->SetXText(section);
        // A child without a rule of its name only cuts the text.
        if (!Analyse(Rules, Result, "../../rule[@name=\"" + name + "\"]", section, Depth + 1, true)) return false;
      }
      // A match that does not move the position ends the repetition.
      const bool moved = pos + len > q;
      q = pos + len;
      if (!moved) break;
    }
  }
  return true;
}

}  // namespace

// ---- TNyRegExp -----------------------------------------------------------------

const TNyClassInfo& TNyRegExp::StaticClassInfo() {
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyRegExp", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyRegExp>,
                          &TNyRegExp::RegisterDeclarations, &TNyRegExp::RequiredUnits);
    using R = TNyRegExp;
    c.AddProperty(MakeProperty("Expression", "String", &R::GetExpression, &R::SetExpression));
    c.AddProperty(MakeProperty("Input", "String", &R::GetInput, &R::SetInput));
    c.AddProperty(MakeProperty("ModifierI", "Boolean", &R::GetModifierI, &R::SetModifierI));
    c.AddProperty(MakeProperty("ModifierR", "Boolean", &R::GetModifierR, &R::SetModifierR));
    c.AddProperty(MakeProperty("ModifierS", "Boolean", &R::GetModifierS, &R::SetModifierS));
    c.AddProperty(MakeProperty("ModifierG", "Boolean", &R::GetModifierG, &R::SetModifierG));
    c.AddProperty(MakeProperty("ModifierM", "Boolean", &R::GetModifierM, &R::SetModifierM));
    c.AddProperty(MakeProperty("ModifierX", "Boolean", &R::GetModifierX, &R::SetModifierX));
    c.AddProperty(MakeProperty("MatchCount", "Integer", &R::GetMatchCount));
    c.AddProperty(MakeProperty("EoF", "Boolean", &R::GetEoF));
    return c;
  }();
  return info;
}

void TNyRegExp::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  RegisterScriptMethod<&TNyRegExp::Next>(Class, "procedure Next;");
  RegisterScriptProperty<&TNyRegExp::GetValues, nullptr>(Class, "Values", "String String");
  RegisterScriptMethod<&TNyRegExp::Process>(Class, "procedure Process(Query: TNyDocument; Data: TNyDocument);");
  RegisterScriptFunction<&nyReAnalyze>(
      Class, "nyReAnalyze", "function nyReAnalyze(Rules,ResultTree: TNyDocument; const Data: String): Boolean;");
  RegisterScriptFunction<&nyRegExpSusbtitute>(
      Class, "nyRegExpSusbtitute", "function nyRegExpSusbtitute(const S,Expression,Template: String): String;");
  RegisterScriptFunction<&nyRegSplit>(Class, "nyRegSplit",
                                      "function nyRegSplit(var S: String; const Expression: String): String;");
}

TNyRegExp::TNyRegExp(TComponent* AOwner) : TNyObject(AOwner) { SetObjectModifiers(Matcher_); }

void TNyRegExp::SetExpression(const std::string& E) {
  Matcher_.SetExpression(E);
  // EoF is set first, so it stays True if Exec throws.
  EoF_ = true;
  EoF_ = !Matcher_.Exec();
}

void TNyRegExp::SetInput(const std::string& S) {
  Matcher_.SetInputString(S);
  EoF_ = true;
}

void TNyRegExp::Next() { EoF_ = !Matcher_.ExecNext(); }

void TNyRegExp::Process(TNyDocument* Query, TNyDocument* Data) {
  CheckDocument(Query, "query");
  CheckDocument(Data, "data");
  // Query's own name attribute is the target for patterns that have none.
  ApplyRegexp(Query, Data, Query->Attrs("", "name"), 0);
}

void TNyRegExp::ApplyRegexp(TNyDocument* Rules, TNyDocument* Data, std::string Target, int Depth) {
  // x is forced on, so whitespace in the generated pattern text is not matched literally.
  SetModifierX(true);
  if (Target.empty()) Target = "result";
  TNyCursorScope patterns(Rules, "pattern");
  for (; !Rules->EoF(); Rules->Next()) {
    std::string target = Rules->Attrs("", "name");
    if (target.empty()) target = Target;
    // Each pattern child gets its own expression and target. A name on the pattern overrides the
    // inherited target.
    ApplyPattern(Rules, Data, PatternExpression(Rules), target, Depth);
  }
}

void TNyRegExp::ApplyPattern(TNyDocument* Rules, TNyDocument* Data, const std::string& Expression,
                             const std::string& Target, int Depth) {
  const std::string e = nyReplaceWhitespaceMarks(Expression);
  // Runs the first search over the current Input. EoF is then False when a match exists.
  SetExpression(e);
  const std::vector<std::string> subs = RegExprSubExpressions(e, GetModifierX());
  // The target "." writes values into Data's current node. Any other target makes a new element
  // for each match.
  const bool own = Target != ".";
  while (!EoF_) {
    {
      std::optional<TNyCursorScope> made;
      if (own) made.emplace(Data, TNyCursorEntry::New, Target);
      const int count = GetMatchCount();
      // Group i maps to subs[i-1]. The loop stops at the shorter of the match's groups and the
      // expression's subexpressions.
      for (int i = 1; i <= count && i <= static_cast<int>(subs.size()); ++i) {
        const std::string& s = subs[static_cast<std::size_t>(i - 1)];
        if (!s.starts_with("(?#")) continue;
        const std::size_t close = s.find(')', 3);
        const std::string c = s.substr(3, close == std::string::npos ? std::string::npos : close - 3);
        // The empty comment of a non-leaf group is skipped.
        if (c.empty()) continue;
        const std::size_t hash = c.find('#');
        if (hash == std::string::npos) {
          // A comment without "#" is a path, and it names the value that gets the group's text.
          Data->SetValues(c, Matcher_.Match(i));
          continue;
        }
        // "path#rule" applies every regexp element named rule, found anywhere in Rules, to the
        // group's text. The results go to the target path, one level deeper.
        const std::string path = c.substr(0, hash), rule = c.substr(hash + 1);
        CheckDepth(Depth + 1, rule);
        auto* nested = new TNyRegExp(this);
        TFreeGuard freeNested{nested};
        nested->SetInput(Matcher_.Match(i));
        TNyCursorScope rules(Rules, "//regexp[@name=\"" + rule + "\"]");
        for (; !Rules->EoF(); Rules->Next()) nested->ApplyRegexp(Rules, Data, path, Depth + 1);
      }
    }
    // A match that does not move the position ends the repetition.
    if (Matcher_.MatchLen(0) == 0) break;
    Next();
  }
}

// ---- functions of the unit ----------------------------------------------------

std::string nyReplaceWhitespaceMarks(const std::string& E) {
  std::string out;
  out.reserve(E.size());
  for (std::size_t i = 0; i < E.size(); ++i) {
    // Example: "a~b" becomes "a\s+b", while "a\~b" is kept as it is.
    if (E[i] == '~' && (i == 0 || E[i - 1] != '\\')) out += "\\s+";
    else out += E[i];
  }
  return out;
}

bool nyReAnalyze(TNyDocument* Rules, TNyDocument* ResultTree, const std::string& Data) {
  CheckDocument(Rules, "rules");
  CheckDocument(ResultTree, "result");
  // Rules start at the "rule" child of the current node. A missing first rule gives False.
  return Analyse(Rules, ResultTree, "rule", Data, 0, false);
}

std::string nyRegExpSusbtitute(const std::string& S, const std::string& Expression, const std::string& Template) {
  TRegExpr m;
  SetObjectModifiers(m);
  m.SetExpression(Expression);
  // Gives an empty string when there is no match.
  return m.Exec(S) ? m.Substitute(Template) : std::string();
}

std::string nyRegSplit(std::string& S, const std::string& Expression) {
  // An empty S gives "" without running the expression.
  if (S.empty()) return {};
  TRegExpr m;
  // No object modifiers are set here, so the matcher's defaults apply.
  m.SetExpression(Expression);
  bool found = m.Exec(S);
  // An empty match at the start would cut nothing and leave S as it was.
  while (found && m.MatchPos(0) == 1 && m.MatchLen(0) == 0) found = m.ExecNext();
  std::string piece;
  if (!found) {
    // Without a match, the whole of S is returned and S is left empty.
    piece.swap(S);
    return piece;
  }
  const auto p = static_cast<std::size_t>(m.MatchPos(0)), n = static_cast<std::size_t>(m.MatchLen(0));
  // Example: S "a,b" with "," matches at position 2 with length 1, so the piece is "a" and S
  // becomes "b".
  piece = S.substr(0, p - 1);
  S.erase(0, p - 1 + n);
  return piece;
}

bool nyRegExpMatch(const std::string& S, const std::string& Expression) { return ExecRegExpr(Expression, S); }

namespace {
int gRegExpsInit = 0;
}

void InitRegExps() {
  // Only the first call registers the class. Later calls just count.
  if (gRegExpsInit++ == 0) RegisterNyClass(TNyRegExp::StaticClassInfo());
}

void DoneRegExps() {
  // Counts down without unregistering, and never goes below zero.
  if (gRegExpsInit > 0) --gRegExpsInit;
}

}  // namespace ny
