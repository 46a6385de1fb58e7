/*
 * Turns a rule document into lists of rule lines and applies them to other documents. LoadFromDoc
 * walks the rule document's current set and turns each node's match and set children into lines
 * ("field=text", "!field=text"), appending one list per node to RuleSets_. Categorize tries the
 * lists in order through ApplyRuleSet, which checks and assigns in a single pass over one list's
 * lines and stops at its first failing condition. Both methods throw through NeedDocument when the
 * document is null.
 */
#include "documents/nyDocCategorizer.h"

#include "common/nyCommonText.h"
#include "documents/nyDocuments.h"
#include "platform/text/FormatFloat.h"

namespace ny {

namespace {
TNyDocument& NeedDocument(TNyDocument* d, const char* Method) {
  if (!d) throw Exception(std::string("TNyDocCategorizer.") + Method + ": no document");
  return *d;
}

// Applies one rule set; false at the first condition that fails.
bool ApplyRuleSet(const std::vector<std::string>& Rules, TNyDocument& d) {
  for (const std::string& line : Rules) {
    // Splits at the first '=', so a value may itself hold '=': the line "x=a=b" compares field x
    // with "a=b".
    const std::size_t eq = line.find('=');
    const std::string name = line.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    // A match without a field attribute gives the line "=text", and its empty name fails the whole
    // rule set.
    if (name.empty()) return false;
    if (name[0] != '!') {
      // Only the document's value is trimmed here; the expected text is compared as stored.
      if (nyTrim(d.Values(name)) != value) return false;
      continue;
    }
    const std::string field = name.substr(1);
    if (!field.empty() && field[0] == '#')
      d.SetValues(field.substr(1), FloatToStr(d.XDouble(value)));  // the program's number format
    else
      d.SetValues(field, value);
  }
  return true;
}
}  // namespace

const TNyClassInfo& TNyDocCategorizer::StaticClassInfo() {
  static TNyClassInfo c("TNyDocCategorizer", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyDocCategorizer>,
                        &TNyDocCategorizer::RegisterDeclarations, &TNyDocCategorizer::RequiredUnits);
  return c;
}

void TNyDocCategorizer::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  RegisterScriptMethod<&TNyDocCategorizer::LoadFromDoc>(Class, "procedure LoadFromDoc(d: TNyDocument);");
  RegisterScriptMethod<&TNyDocCategorizer::Categorize>(Class, "function Categorize(d: TNyDocument): Boolean;");
}

void TNyDocCategorizer::LoadFromDoc(TNyDocument* Doc) {
  TNyDocument& d = NeedDocument(Doc, "LoadFromDoc");
  for (; !d.EoF(); d.Next()) {
    std::vector<std::string> rules;
    {
      // The scope selects the rule set's child elements and restores the outer set when the braces
      // close, so the outer Next moves on to the next rule set.
      TNyCursorScope items(&d, "*");
      for (; !d.EoF(); d.Next()) {
        const std::string id = d.XId();
        if (id == "match")
          rules.push_back(d.Attrs("", "field") + "=" + d.XText());
        else if (id == "set")
          rules.push_back("!" + d.Attrs("", "field") + "=" + d.XText());
      }
    }
    RuleSets_.push_back(std::move(rules));
  }
}

bool TNyDocCategorizer::Categorize(TNyDocument* Doc) {
  TNyDocument& d = NeedDocument(Doc, "Categorize");
  if (d.EoF() || RuleSets_.empty()) return false;
  for (const auto& rules : RuleSets_)
    if (ApplyRuleSet(rules, d)) return true;
  return false;
}

}  // namespace ny
