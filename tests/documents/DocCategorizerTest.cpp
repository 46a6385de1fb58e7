// The document categorizer: rule sets loaded from a document and applied in
// order to another.
#include <gtest/gtest.h>

#include "DocTestUtil.h"
#include "documents/nyDocCategorizer.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::Body;
using test::Doc;
using test::ErrorOf;

// A categorizer with the rule sets of Rules (each child of its root one set).
struct Categorizer {
  explicit Categorizer(const std::string& Rules) : c(NyUnownedOwner) { Load(Rules); }
  void Load(const std::string& Rules) {
    auto r = Doc(Rules);
    r->DocAccessPath("*");
    c.LoadFromDoc(r.get());
    EXPECT_TRUE(r->EoF());
  }
  TNyDocCategorizer c;
};

TEST(DocCategorizer, FirstHoldingRuleSetWritesItsValues) {
  const std::string setsAB =
      "<rules><a><match field=\"x\">1</match><set field=\"y\">a</set></a>"
      "<b><set field=\"y\">b</set></b></rules>";
  struct Case {
    std::string Rules, Data;
    bool Want;
    std::string WantBody;
  } cases[] = {
      {setsAB, "<r><x>1</x></r>", true, "<r><x>1</x><y>a</y></r>"},
      {setsAB, "<r><x>2</x></r>", true, "<r><x>2</x><y>b</y></r>"},
      // a set before a failing match stays written
      {"<rules><a><set field=\"y\">early</set><match field=\"x\">1</match></a></rules>", "<r><x>2</x></r>", false,
       "<r><x>2</x><y>early</y></r>"},
      // the document's text is trimmed, the rule's is not
      {"<rules><a><match field=\"x\">1</match></a></rules>", "<r><x> 1 </x></r>", true, "<r><x> 1 </x></r>"},
      {"<rules><a><match field=\"x\"> 1 </match></a></rules>", "<r><x> 1 </x></r>", false, "<r><x> 1 </x></r>"},
      // matches compare case and all; other elements are ignored
      {"<rules><a><match field=\"x\">A</match><note>n</note></a></rules>", "<r><x>a</x></r>", false,
       "<r><x>a</x></r>"},
      // an empty rule set holds at once; no rule set at all never does
      {"<rules><a/></rules>", "<r/>", true, "<r/>"},
      {"<rules/>", "<r/>", false, "<r/>"},
      // a numeric set writes the number in the program's format
      {"<rules><a><set field=\"#total\">sum(item)</set></a></rules>",
       "<r><item>10</item><item>2.5</item><total/></r>", true, "<r><item>10</item><item>2.5</item><total>12,5</total></r>"},
  };
  for (const Case& c : cases) {
    Categorizer cat(c.Rules);
    auto d = Doc(c.Data);
    EXPECT_EQ(cat.c.Categorize(d.get()), c.Want) << c.Rules << " on " << c.Data;
    EXPECT_EQ(Body(*d), c.WantBody) << c.Rules;
  }
}

TEST(DocCategorizer, LoadingTwiceDoublesTheRules) {
  const std::string rules = "<rules><a><match field=\"x\">1</match><set field=\"y\">a</set></a></rules>";
  Categorizer cat(rules);
  cat.Load(rules);
  ASSERT_EQ(cat.c.RuleSets().size(), 2u);
  EXPECT_EQ(cat.c.RuleSets()[1], (std::vector<std::string>{"x=1", "!y=a"}));
  auto d = Doc("<r><x>2</x></r>");
  EXPECT_FALSE(cat.c.Categorize(d.get()));
}

TEST(DocCategorizer, DocumentsAtTheirEndAndErrors) {
  Categorizer cat("<rules><a><set field=\"y\">a</set></a></rules>");
  auto d = Doc("<r><y><z/></y></r>");
  d->DocAccessPath("none");
  EXPECT_FALSE(cat.c.Categorize(d.get()));  // at the end of its set
  d->DocRelease();
  // Writing to an element with children fails and passes on.
  EXPECT_EQ(ErrorOf([&] { cat.c.Categorize(d.get()); }), "Error writing to non-terminal node");
  EXPECT_EQ(ErrorOf([&] { cat.c.Categorize(nullptr); }), "TNyDocCategorizer.Categorize: no document");
}

}  // namespace
}  // namespace ny
