// The HTML form view's text helpers: the macros of an editor result, the
// application of a result to the data, and the checked replacement of the
// data's XML text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/nyCommonConvert.h"
#include "desktop/forms/nyHtmlFormActions.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"

namespace ny::test {
namespace {

struct Doc {
  TNyDocument* D = new TNyDocument(NyUnownedOwner);
  explicit Doc(const std::string& Xml) { D->SetXmlString(Xml); }
  ~Doc() { TObject::Free(D); }
  std::string Xml() const { return D->XmlString(); }
};

struct EditorResultTest : ::testing::Test {
  ManualClock Clock;
  ScopedClock UseClock{Clock};
  EditorResultTest() { Clock.setLocalTime({2024, 6, 15, 9, 8, 7, 0}); }
};

TEST_F(EditorResultTest, MacrosExpandFromTheClock) {
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {
      {"$(_DATE_)", "20240615"},
      {"$(_date_)", "20240615"},
      {"x$(_DATETIME_)y", "x20240615090807y"},
      {"$(other)|$(_DATE_)", "|20240615"},
      {"a$(_DATE_", "a$(_DATE_"},                  // no ")": the expansion ends, the text stays
      {"$(_DATE_)$(", "20240615$("},
      {"no macro", "no macro"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandEditorMacros(c.In, nyNow()), c.Out) << c.In;
}

TEST_F(EditorResultTest, ApplyingResults) {
  struct Case {
    const char* Result;
    const char* Xml;        // the data afterwards ('' : unchanged)
    const char* FieldValue; // what SetValue got ('-': not called)
  } cases[] = {
      // a path, "~" and <a>1</a>: every child a of that node is replaced
      {"/d/n~<a>1</a>", "<d><n><b>k</b><a>1</a></n><a>top</a></d>", "-"},
      {" /d/n ~<a>1</a><c/>", "<d><n><b>k</b><a>1</a><c/></n><a>top</a></d>", "-"},
      // no node at the path: nothing changes
      {"/d/none~<a>1</a>", "", "-"},
      // no "~": the field value, trimmed
      {"  plain value ", "", "plain value"},
      {"/d/n~", "", "/d/n"},
  };
  for (const Case& c : cases) {
    Doc d("<d><n><a>x</a><b>k</b><a>y</a></n><a>top</a></d>");
    const std::string before = d.Xml();
    const int level = d.D->StackLevel();
    std::string got = "-";
    ApplyEditorResult(d.D, c.Result, [&](const std::string& V) { got = V; });
    EXPECT_EQ(got, c.FieldValue) << c.Result;
    EXPECT_EQ(d.D->StackLevel(), level) << c.Result;
    const std::string want = *c.Xml ? Doc(c.Xml).Xml() : before;
    EXPECT_EQ(d.Xml(), want) << c.Result;
  }
}

TEST_F(EditorResultTest, ApplyingKeepsTheCallersCursorAndRaisesOnBadXml) {
  Doc d("<d><n><a>x</a></n></d>");
  d.D->DocAccessPath("/d/n");
  const int level = d.D->StackLevel();
  EXPECT_THROW(ApplyEditorResult(d.D, "/d/n~<a>unclosed", nullptr), Exception);
  EXPECT_EQ(d.D->StackLevel(), level);
  EXPECT_EQ(d.Xml(), Doc("<d><n><a>x</a></n></d>").Xml());
  ApplyEditorResult(d.D, "/d/n~<a>2</a>", nullptr);
  EXPECT_EQ(d.D->StackLevel(), level);
  EXPECT_EQ(d.D->XId(), "n");
  d.D->DocRelease();
}

TEST(ReplaceDocumentXml, OnlyTextThatParsesReplacesTheData) {
  Doc d("<data><a>1</a></data>");
  const std::string before = d.Xml();
  try {
    ReplaceDocumentXml(d.D, "<data><a>2</data>");
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_NE(e.Message.find("XML"), std::string::npos) << e.Message;
  }
  EXPECT_EQ(d.Xml(), before);
  ReplaceDocumentXml(d.D, "<other><b>2</b></other>");
  EXPECT_EQ(d.Xml(), Doc("<other><b>2</b></other>").Xml());
}

}  // namespace
}  // namespace ny::test
