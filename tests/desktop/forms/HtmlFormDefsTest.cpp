// The form view's text distance and value-list lookup.
#include <gtest/gtest.h>

#include <string>

#include "desktop/forms/nyHtmlForms.h"
#include "documents/nyDocuments.h"

namespace ny::test {
namespace {

// A difference only in case costs 2, and each missing or extra character costs 1: "ano" against
// "anoo" gives 1, "ano" against "" gives 3, and two empty texts give 0.
TEST(HtmlFormDefs, TextDistance) {
  struct Case {
    const char* A;
    const char* B;
    std::int32_t D;
  } cases[] = {
      {"ano", "ano", 0},       {"ano", "Ano", 2},      {"\xE8" "as", "cas", 4},  {"\xC8" "as", "cas", 4},
      {"ano", "anoo", 1},      {"ano", "", 3},         {"ne", "ano", 21},        {"", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldTextDistance(c.A, c.B), c.D) << c.A << " / " << c.B;
}

// An abbreviation, an edit text or a nested group's text is matched regardless of case. v is
// rewritten to the stored text. "aaa", an empty text and thirty z's are not found and stay
// unchanged, while "zzzzzzzz" becomes "ne".
TEST(HtmlFormDefs, ValueLists) {
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString(
      "<values><value>ano<abbr>a</abbr></value><value><text>ne</text><edit>Ne!</edit></value>"
      "<values><text>skupina</text><value>vnoreny</value></values><value>aaa1</value><value>aaa2</value></values>");
  struct Case {
    std::string In;
    bool Found;
    std::string Out;
  } cases[] = {
      {"A", true, "ano"},        {"anoo", true, "ano"},         {"ne!", true, "ne"},
      {"SKUPINA", true, "skupina"}, {"vnoreny", true, "vnoreny"}, {"aaa", false, "aaa"},
      {"", false, ""},           {"zzzzzzzz", true, "ne"}, {std::string(30, 'z'), false, "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
  };
  for (const Case& c : cases) {
    std::string v = c.In;
    EXPECT_EQ(FieldValueListFind(d.DocumentElement(), v), c.Found) << c.In;
    EXPECT_EQ(v, c.Out) << c.In;
  }
}

}  // namespace
}  // namespace ny::test
