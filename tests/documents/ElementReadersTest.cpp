// The element readers: what a unit reading its definitions gets back for
// present, absent, empty, nested and nil elements and attributes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/nyXml.h"
#include "platform/text/Cp1250.h"

namespace ny {
namespace {

// The names of Nodes joined with ",", each with its "id" attribute.
std::string Ids(const std::vector<xmlNodePtr>& Nodes) {
  std::string out;
  // Each node adds its name directly followed by its "id" value, so the timer with id 1 gives
  // "timer1" and an element without id gives just its name.
  for (xmlNodePtr n : Nodes) out += (out.empty() ? "" : ",") + xml::NodeName(n) + xml::AttrCp(n, "id");
  return out;
}

class ElementReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture is written in Cp1250 bytes and converted to UTF-8 for the parser, so the
    // readers' Cp1250 results can be compared with those same bytes.
    const std::string text = Cp1250ToUtf8(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<root title=\"\xC8\x65sk\xFD\" empty=\"\" x:name=\"prefixed\" xmlns:x=\"urn:x\">"
        "<timer id=\"1\"><interval>500</interval></timer>"
        "<!-- a note -->"
        "<script id=\"s\"/>"
        "<timer id=\"2\"><interval/></timer>"
        "<x:timer id=\"3\"/>"
        "<text>a<b>b</b><![CDATA[<c>]]><!--not-->\xE8</text>"
        "<debug>true</debug>"
        "</root>");
    xml::ParseError e;
    // A failed parse leaves Doc null with the reason in e, and the assertion stops SetUp there.
    Doc = xml::Parse(text, xml::ParseOptions{}, e);
    ASSERT_NE(Doc, nullptr) << e.Message;
    Root = xmlDocGetRootElement(Doc);
  }
  void TearDown() override { xml::FreeDocument(Doc); }
  xmlDocPtr Doc = nullptr;
  xmlNodePtr Root = nullptr;
};

TEST_F(ElementReaders, ChildrenInDocumentOrderByQualifiedName) {
  // The comment between the elements is skipped, and "x:timer" is matched only by its prefixed
  // name.
  EXPECT_EQ(Ids(xml::ChildElements(Root)), "timer1,scripts,timer2,x:timer3,text,debug");
  EXPECT_EQ(Ids(xml::ChildrenNamed(Root, "timer")), "timer1,timer2");
  EXPECT_EQ(Ids(xml::ChildrenNamed(Root, "x:timer")), "x:timer3");
  EXPECT_EQ(Ids(xml::ChildrenNamed(Root, "missing")), "");
  // A null parent yields an empty list rather than a failure.
  EXPECT_TRUE(xml::ChildElements(nullptr).empty());
  EXPECT_TRUE(xml::ChildrenNamed(nullptr, "timer").empty());
}

TEST_F(ElementReaders, TextsAndAttributesWithTheirDefaults) {
  xmlNodePtr timer = xml::FirstChildNamed(Root, "timer");
  xmlNodePtr text = xml::FirstChildNamed(Root, "text");
  struct Case {
    const char* What;
    std::string Got, Want;
  };
  // An empty child or attribute gives its own empty text, not the default; only a missing one or a
  // null node gives the default. TextCp joins descendant text and CDATA in document order and
  // leaves comments out.
  const Case cases[] = {
      {"child text", xml::ChildTextCp(timer, "interval", "0"), "500"},
      {"empty child: its own empty text", xml::ChildTextCp(xml::NextNamed(timer, "timer"), "interval", "0"), ""},
      {"missing child: the default", xml::ChildTextCp(timer, "handler", "none"), "none"},
      {"missing child, no default", xml::ChildTextCp(timer, "handler"), ""},
      {"nil parent: the default", xml::ChildTextCp(nullptr, "interval", "7"), "7"},
      {"descendant text and CDATA, no comment, in the program's text", xml::TextCp(text), "ab<c>\xE8"},
      {"nil text", xml::TextCp(nullptr), ""},
      {"attribute in the program's text", xml::AttrCp(Root, "title", "?"), "\xC8\x65sk\xFD"},
      {"empty attribute: not the default", xml::AttrCp(Root, "empty", "d"), ""},
      {"missing attribute: the default", xml::AttrCp(Root, "missing", "d"), "d"},
      {"prefixed attribute by its qualified name", xml::AttrCp(Root, "x:name"), "prefixed"},
      {"prefixed attribute not by its local name", xml::AttrCp(Root, "name", "d"), "d"},
      {"nil element: the default", xml::AttrCp(nullptr, "id", "d"), "d"},
      {"text node: no attributes", xml::AttrCp(xmlFirstElementChild(text)->children, "id", "d"), "d"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Want) << c.What;
}

}  // namespace
}  // namespace ny
