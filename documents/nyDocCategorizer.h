// TNyDocCategorizer: an ordered list of rule sets applied to a document. A
// rule set is a conjunction of field conditions plus field assignments; the
// first rule set whose conditions hold makes Categorize succeed, and its
// assignments write derived values into the document. Script unit
// NyDocCategorizer.
//
// Rule document: each node of the document's current node set is one rule
// set; its child elements are the rules, in order:
//   <match field="x">1</match>        the trimmed value at x must be "1"
//   <set field="y">a</set>            the value at y becomes "a"
//   <set field="#total">sum(item)</set>
//                                     the number of the XPath, written at total
// Child elements with other names are ignored.
#pragma once

#include <string>
#include <vector>

#include "common/nyObjects.h"

namespace ny {

class TNyDocument;

class TNyDocCategorizer : public TNyObject {
  NY_OBJECT(TNyDocCategorizer)
 public:
  explicit TNyDocCategorizer(TComponent* AOwner) : TNyObject(AOwner) {}
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyDocument"; }

  // Adds one rule set per node of d's current node set; the rule sets loaded
  // before stay. d's cursor ends at the end of its set.
  void LoadFromDoc(TNyDocument* d);
  // Applies the rule sets to d's current node; false when none holds, when
  // none is loaded or when d is at the end of its set. Assignments made by a
  // rule set before one of its conditions fails stay.
  bool Categorize(TNyDocument* d);

  // The rule sets as lines: "field=text" for a match, "!field=value" for a
  // set (tests, diagnostics).
  const std::vector<std::vector<std::string>>& RuleSets() const { return RuleSets_; }

 private:
  std::vector<std::vector<std::string>> RuleSets_;
};

}  // namespace ny
