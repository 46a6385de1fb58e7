/*
 * Tests HtmlPage, the page model used in place of a browser document. The tests cover parsing into
 * a tree with an element index in source order, case-insensitive attributes kept apart from live
 * properties (value, checked), reading and writing inner text and HTML, and the patch stream sent
 * through OnPatch. They also check DomToXml output, both byte for byte and by re-parsing it with
 * libxml2. Shape prints a subtree's structure, and ParsesAsXml checks that output is well-formed
 * XML.
 */
#include "platform/html/HtmlPage.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/Cp1250.h"

using namespace ny;

namespace {

// Tag names of the subtree in pre-order, children in brackets.
std::string Shape(const HtmlNode* N) {
  // Walks with an explicit stack instead of recursion, so deep trees cannot overflow the call
  // stack. Each item holds a node and the index of its next child. When an item runs out of
  // children it is popped and ")" closes it, except for the starting node, whose own tag is never
  // printed. Text prints in quotes and comments are skipped, so a body holding <p>a</p> prints
  // "p('a')".
  std::string out;
  struct Item {
    const HtmlNode* n;
    std::size_t next;
  };
  std::vector<Item> stack{{N, 0}};
  while (!stack.empty()) {
    Item& top = stack.back();
    if (top.next == top.n->Children().size()) {
      stack.pop_back();
      if (!stack.empty()) out += ")";
      continue;
    }
    const HtmlNode* c = top.n->Children()[top.next++];
    if (c->Kind() == HtmlNodeKind::Text) {
      out += "'" + c->Data() + "'";
      continue;
    }
    if (c->Kind() == HtmlNodeKind::Comment) continue;
    out += c->Tag() + "(";
    stack.push_back({c, 0});
  }
  return out;
}

bool ParsesAsXml(const std::string& Xml) {
  // XML_PARSE_NONET forbids fetching anything over the network, and the NOERROR and NOWARNING
  // flags keep libxml2 from printing diagnostics. A null document means the text was not
  // well-formed XML.
  xmlDocPtr doc = xmlReadMemory(Xml.data(), static_cast<int>(Xml.size()), "page.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  bool ok = doc != nullptr;
  xmlFreeDoc(doc);
  return ok;
}

}  // namespace

// The parser adds html, head and body. The unclosed p still counts as an element, so there are 7
// in source order and IndexOf inverts ElementAt. Indexes outside 0..6 give nullptr, NodeName is
// upper case, and ElementById matches case-sensitively.
TEST(HtmlPage, ElementIndexIsSourceOrderFromHtml) {
  HtmlPage page;
  page.LoadHtml("<html><head><title>t</title></head><body><div id=a><span>x</span></div><p>y</body></html>");
  ASSERT_EQ(page.ElementCount(), 7);
  const char* tags[] = {"html", "head", "title", "body", "div", "span", "p"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(page.ElementAt(i)->Tag(), tags[i]) << i;
    EXPECT_EQ(page.IndexOf(page.ElementAt(i)), i);
  }
  EXPECT_EQ(page.ElementAt(7), nullptr);
  EXPECT_EQ(page.ElementAt(-1), nullptr);
  EXPECT_EQ(page.Body()->Tag(), "body");
  EXPECT_EQ(page.ElementAt(4)->NodeName(), "DIV");
  EXPECT_EQ(page.ElementById("a"), page.ElementAt(4));
  EXPECT_EQ(page.ElementById("A"), nullptr);
}

// Attribute names match in any case, so SetAttribute("NyRef") replaces nyRef rather than adding a
// third attribute. A handle resolves only in its own page, and once SetBodyHtml removes the span
// its handle resolves to null. The new b then takes index 3 after html, head and body.
TEST(HtmlPage, AttributesMatchWithoutCaseAndHandlesDieWithTheirNodes) {
  HtmlPage page;
  page.LoadHtml("<body><span NYFIELD=' a ' nyRef=\"_1_2\">x</span></body>");
  HtmlNode* span = page.ElementAt(3);
  ASSERT_TRUE(span && span->IsTag("SPAN"));
  EXPECT_EQ(span->GetAttribute("nyfield"), " a ");
  EXPECT_EQ(span->GetAttribute("NYREF"), "_1_2");
  EXPECT_EQ(span->GetAttribute("missing", "dflt"), "dflt");
  span->SetAttribute("NyRef", "_9");
  EXPECT_EQ(span->Attributes().size(), 2u);
  EXPECT_EQ(span->GetAttribute("nyref"), "_9");
  span->RemoveAttribute("NYfield");
  EXPECT_FALSE(span->HasAttribute("nyfield"));

  Handle h = span->GetHandle();
  EXPECT_EQ(page.NodeOf(h), span);
  HtmlPage other;
  EXPECT_EQ(other.NodeOf(h), nullptr);
  page.SetBodyHtml("<b>new</b>");
  EXPECT_EQ(page.NodeOf(h), nullptr);  // the span is gone, so is its handle
  EXPECT_EQ(page.ElementAt(3)->Tag(), "b");
}

// Czech bytes pass unchanged through text and attributes. &euro; becomes the single byte 0x80,
// while U+4E2D has no byte and reads as "?". In HTML and XML output it is written as the decimal
// reference &#20013; (0x4E2D = 20013).
TEST(HtmlPage, CzechTextKeepsItsBytesAndForeignCharactersDegrade) {
  const std::string czech("Příliš žluťoučký kůň úpěl ďábelské ódy"_cp);
  HtmlPage page;
  page.LoadHtml("<body><p title=\"" + czech + "\">" + czech + "</p><i>&#x4E2D;&euro;</i></body>");
  HtmlNode* p = page.ElementAt(3);
  EXPECT_EQ(p->GetInnerText(), czech);
  EXPECT_EQ(p->GetAttribute("title"), czech);
  HtmlNode* i = page.ElementAt(4);
  EXPECT_EQ(i->GetInnerText(), "?\x80");
  EXPECT_EQ(i->GetInnerHtml(), "&#20013;\x80");
  std::string xml = DomToXml(page);
  EXPECT_NE(xml.find(czech), std::string::npos);
  EXPECT_NE(xml.find("&#20013;\x80"), std::string::npos);
}

// Indexes: html 0, head 1, body 2, the three inputs 3 to 5, select 6, options 7 to 9, textarea 10,
// div 11. SetValue and SetChecked change properties and leave the default attributes alone. A
// checkbox without a value attribute reads "on". A select reads the chosen option's value, or its
// text when it has none, and an unknown value selects nothing and reads "".
TEST(HtmlPage, PropertiesKeptApartFromAttributes) {
  HtmlPage page;
  page.LoadHtml(
      "<body><input id=t value=old><input type=checkbox checked><input type=CheckBox>"
      "<select><option>a</option><option value=B selected>b</option><option value=c>c</option></select>"
      "<textarea>area</textarea><div style='color: red; margin: 0'>d</div></body>");
  HtmlNode* text = page.ElementAt(3);
  EXPECT_EQ(text->GetValue(), "old");
  text->SetValue("new");
  EXPECT_EQ(text->GetValue(), "new");
  EXPECT_EQ(text->GetAttribute("value"), "old");  // the attribute stays the default
  HtmlNode* box1 = page.ElementAt(4);
  HtmlNode* box2 = page.ElementAt(5);
  EXPECT_TRUE(box1->GetChecked());
  EXPECT_FALSE(box2->GetChecked());
  box1->SetChecked(false);
  EXPECT_FALSE(box1->GetChecked());
  EXPECT_TRUE(box1->HasAttribute("checked"));
  EXPECT_EQ(box2->GetValue(), "on");

  HtmlNode* select = page.ElementAt(6);
  EXPECT_EQ(select->GetValue(), "B");
  select->SetValue("c");
  EXPECT_EQ(select->GetValue(), "c");
  select->SetValue("a");
  EXPECT_EQ(select->GetValue(), "a");
  select->SetValue("none");
  EXPECT_EQ(select->GetValue(), "");

  HtmlNode* area = page.ElementAt(10);
  EXPECT_EQ(area->GetValue(), "area");
  area->SetValue("typed");
  EXPECT_EQ(area->GetValue(), "typed");

  HtmlNode* div = page.ElementAt(11);
  // SetStyle appends a new property and replaces or, with an empty value, removes an existing one,
  // matching the name in any case.
  div->SetStyle("background-color", "#FF0000");
  EXPECT_EQ(div->GetAttribute("style"), "color: red; margin: 0; background-color: #FF0000");
  div->SetStyle("COLOR", "");
  EXPECT_EQ(div->GetStyle("margin"), "0");
  EXPECT_EQ(div->GetAttribute("style"), "margin: 0; background-color: #FF0000");
  div->SetClassName("nyfield_a");
  EXPECT_EQ(div->GetAttribute("class"), "nyfield_a");
  EXPECT_EQ(div->GetContentEditable(), "inherit");
  div->SetContentEditable("true");
  EXPECT_EQ(div->GetAttribute("contentEditable"), "true");
  EXPECT_EQ(div->ReadyState(), "complete");
}

// Reading inner text collapses whitespace except in pre. br gives one CRLF, a p is set off by
// blank lines, table cells are separated by tabs and rows end with CRLF, and script text is
// skipped. Writing turns each CRLF into <br> and escapes <, > and &, so the text reads back
// unchanged.
TEST(HtmlPage, InnerTextReadsRenderedLinesAndWritesBreaks) {
  HtmlPage page;
  page.LoadHtml(
      "<body><div id=x>  one\n two <b>bold</b><br>three<p>para</p><table><tr><td>a</td><td>b</td></tr></table>"
      "<script>no()</script>end</div><pre>  keep\n  this</pre></body>");
  EXPECT_EQ(page.ElementAt(3)->GetInnerText(), "one two bold\r\nthree\r\n\r\npara\r\n\r\na\tb\r\nend");
  EXPECT_EQ(page.Body()->Children().back()->GetInnerText(), "  keep\r\n  this");
  HtmlNode* div = page.ElementAt(3);
  div->SetInnerText("l1\r\nl2 <x>&");
  EXPECT_EQ(div->GetInnerHtml(), "l1<br>l2 &lt;x&gt;&amp;");
  EXPECT_EQ(div->GetInnerText(), "l1\r\nl2 <x>&");
}

// The structures a browser builds from style-sheet output written as the body.
TEST(HtmlPage, BodyHtmlGetsTheBrowsersStructure) {
  // Each case is written as the body of a fresh page and compared by Shape. A tbody is inserted, p
  // is closed by the next p or by a div, and option is closed by the next option. textarea keeps
  // raw markup, "<span/>" does not close the span, head content lands in the body, and a stray td
  // leaves only its text.
  struct Case {
    const char* html;
    const char* shape;
  } cases[] = {
      {"<table><tr><td>1</td></tr></table>", "table(tbody(tr(td('1'))))"},
      {"<p>a<p>b</p>", "p('a')p('b')"},
      {"<p>a<div>b</div>", "p('a')div('b')"},
      {"<select><option>x<option>y</select>", "select(option('x')option('y'))"},
      {"<textarea><b>raw</b></textarea>", "textarea('<b>raw</b>')"},
      {"<span/>after", "span('after')"},
      {"<html><head><style>p{}</style><link rel=stylesheet href=a.css></head><body><p>x</p></body></html>",
       "style('p{}')link()p('x')"},
      {"<td>cell</td>", "'cell'"},
  };
  for (const Case& c : cases) {
    HtmlPage page;
    page.SetBodyHtml(c.html);
    EXPECT_EQ(Shape(page.Body()), c.shape) << c.html;
  }
}

// The td markup parses in the row's context, so both cells stay inside tr. Attribute values are
// re-quoted with " and an inner " becomes &quot;. &nbsp; stays an entity. There are 8 elements:
// html, head, body, table, tbody, tr and two tds.
TEST(HtmlPage, InnerHtmlRoundTripsAndParsesInTheElementsContext) {
  HtmlPage page;
  page.LoadHtml("<body><table><tbody><tr id=r><td>1</td></tr></tbody></table></body>");
  HtmlNode* tr = page.ElementAt(5);
  ASSERT_EQ(tr->Tag(), "tr");
  tr->SetInnerHtml("<td a='x\"y'>2</td><td>&nbsp;3</td>");
  EXPECT_EQ(tr->GetInnerHtml(), "<td a=\"x&quot;y\">2</td><td>&nbsp;3</td>");
  EXPECT_EQ(tr->GetOuterHtml(), "<tr id=\"r\"><td a=\"x&quot;y\">2</td><td>&nbsp;3</td></tr>");
  EXPECT_EQ(page.ElementCount(), 8);
}

// Every change reports one patch in order. SetValue reports the "value" property, SetBodyHtml
// reports a single ReplaceChildren on the body, and Serial rises strictly.
TEST(HtmlPage, PatchesComeInOrderWithTheirTargets) {
  HtmlPage page;
  page.LoadHtml("<body><input id=i></body>");
  std::vector<PagePatch> seen;
  page.OnPatch = [&](const PagePatch& p) { seen.push_back(p); };
  HtmlNode* input = page.ElementAt(3);
  input->SetAttribute("title", "t");
  input->SetValue("v");
  input->RemoveAttribute("title");
  page.SetBodyHtml("<b>x</b>");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].What, PagePatch::SetAttribute);
  EXPECT_EQ(seen[1].What, PagePatch::SetProperty);
  EXPECT_EQ(seen[1].Name, "value");
  EXPECT_EQ(seen[2].What, PagePatch::RemoveAttribute);
  EXPECT_EQ(seen[3].What, PagePatch::ReplaceChildren);
  EXPECT_EQ(seen[3].Target, page.Body()->GetHandle());
  for (std::size_t k = 1; k < seen.size(); ++k) EXPECT_LT(seen[k - 1].Serial, seen[k].Serial);
}

// Tags are written in upper case, empty elements as "/>", and each level is indented by two
// spaces, with CRLF line ends. The comment sits at column 0. Text and attribute values are trimmed
// and escaped, and the whitespace-only text between the div and the img is dropped.
TEST(HtmlPage, DomToXmlWritesExactBytes) {
  HtmlPage page;
  page.LoadHtml(
      "<html><head></head><body class=\"b\"><!-- note --><div nyfield=\"f\" title=' a&amp;b \"q\" '>  x &lt; y  "
      "<br></div>\n  <img src=a.gif></body></html>");
  EXPECT_EQ(DomToXml(page),
            "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n"
            "<HTML>\r\n"
            "  <HEAD/>\r\n"
            "  <BODY class=\"b\">\r\n"
            "<!-- note -->\r\n"
            "    <DIV nyfield=\"f\" title=\"a&amp;b &quot;q&quot;\">\r\n"
            "      x &lt; y\r\n"
            "      <BR/>\r\n"
            "    </DIV>\r\n"
            "    <IMG src=\"a.gif\"/>\r\n"
            "  </BODY>\r\n"
            "</HTML>\r\n");
}

// A text input's current value property is written in place of its attribute and escaped. The
// checkbox keeps its value attribute and gets no checked attribute, and an unchanged input keeps
// its attribute as loaded.
TEST(HtmlPage, DomToXmlWritesATextFieldsCurrentValue) {
  HtmlPage page;
  page.LoadHtml("<body><input id=a value=old><input id=b><input id=c type=checkbox value=on>"
                "<input id=d value=kept></body>");
  page.ElementById("a")->SetValue("new & <b>");
  page.ElementById("b")->SetValue("\xe8\xed\x9a");  // Windows-1250 letters
  page.ElementById("c")->SetChecked(true);
  const std::string xml = DomToXml(page);
  EXPECT_NE(xml.find("<INPUT id=\"a\" value=\"new &amp; &lt;b&gt;\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<INPUT id=\"b\" value=\"\xe8\xed\x9a\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<INPUT id=\"c\" type=\"checkbox\" value=\"on\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<INPUT id=\"d\" value=\"kept\"/>"), std::string::npos) << xml;
}

// Attribute names that are not valid XML (a"b, c:d) are dropped, and control bytes are removed
// from values. "--" inside a comment is split to "- -", and x.y-z survives as a tag. In text, \x02
// is dropped, \x8A is kept as a byte and \x81 becomes &#129;.
TEST(HtmlPage, DomToXmlIsXmlWhateverThePageHolds) {
  HtmlPage page;
  page.LoadHtml("<body><p a\"b=1 c:d=2>t<!--a--b-->x</p><x.y-z>q</x.y-z><i></i></body>");
  page.ElementAt(3)->SetAttribute("ok", "\x01v\x1F");
  page.ElementAt(5)->SetInnerText("\x02\x8A\x81");
  std::string xml = DomToXml(page);
  EXPECT_TRUE(ParsesAsXml(xml)) << xml;
  EXPECT_EQ(xml.find("a\"b"), std::string::npos);
  EXPECT_EQ(xml.find("c:d"), std::string::npos);
  EXPECT_NE(xml.find("ok=\"v\""), std::string::npos);
  EXPECT_NE(xml.find("<!--a- -b-->"), std::string::npos);
  EXPECT_NE(xml.find("<X.Y-Z>"), std::string::npos);
  EXPECT_NE(xml.find("    \x8A&#129;\r\n"), std::string::npos);
}

TEST(HtmlPage, HtmlToXmlRequestsNothing) {
  // Nothing in the model can fetch: a script and a remote image are just
  // elements of the page.
  std::string xml = HtmlToXml("<script>location='http://example.invalid/'</script><img src='http://example.invalid/x.gif'>ok");
  // The remote image URL and the script text survive only as an attribute and as text in the
  // output.
  EXPECT_NE(xml.find("<IMG src=\"http://example.invalid/x.gif\"/>"), std::string::npos);
  EXPECT_NE(xml.find("location='http://example.invalid/'"), std::string::npos);
  EXPECT_TRUE(ParsesAsXml(xml));
}

// 100000 nested divs must neither overflow the stack nor be lost. Nesting is capped near MaxDepth,
// yet every div still counts as an element, and the p after them still hangs directly under body.
// XML output, inner text and inner HTML all work on the flattened tree.
TEST(HtmlPage, DeepNestingIsFlattenedNotOverflowed) {
  const int depth = 100000;
  std::string html;
  html.reserve(depth * 12);
  for (int k = 0; k < depth; ++k) html += "<div>";
  html += "leaf";
  for (int k = 0; k < depth; ++k) html += "</div>";
  html += "<p>after</p>";
  HtmlPage page;
  page.LoadHtml(html);
  int maxDepth = 0;
  for (int k = 0; k < page.ElementCount(); ++k) {
    int d = 0;
    // Depth counts the element and each ancestor up to the root through ParentElement.
    for (const HtmlNode* n = page.ElementAt(k); n; n = n->ParentElement()) ++d;
    maxDepth = std::max(maxDepth, d);
  }
  EXPECT_LE(maxDepth, HtmlPage::MaxDepth + 3);
  EXPECT_EQ(page.ElementCount(), 3 + depth + 1);  // html head body, every div, p
  EXPECT_EQ(page.ElementAt(page.ElementCount() - 1)->Tag(), "p");
  EXPECT_EQ(page.ElementAt(page.ElementCount() - 1)->Parent(), page.Body());
  std::string xml = DomToXml(page);
  EXPECT_TRUE(ParsesAsXml(xml));
  EXPECT_NE(page.Body()->GetInnerText().find("leaf"), std::string::npos);
  EXPECT_FALSE(page.Body()->GetInnerHtml().empty());
}

TEST(HtmlPage, FuzzSeedsGiveXml) {
  // NY_SOURCE_DIR is supplied at build time. The files > 0 check stops the test from passing on an
  // empty or mislocated corpus.
  std::filesystem::path dir = std::filesystem::path(NY_SOURCE_DIR) / "fuzz/corpus/platform_html_page";
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(ParsesAsXml(HtmlToXml(text.str()))) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0);
}

// walk builds the expected index as a pre-order list of elements, pushing children in reverse so
// the first child is popped first. After each SetInnerHtml or SetInnerText, the page's index must
// match it position for position.
TEST(HtmlPage, ElementIndexStaysRightAcrossChanges) {
  HtmlPage page;
  page.LoadHtml("<body><div id=a><i>1</i></div><div id=b>2</div><div id=c><b>3</b><b>4</b></div></body>");
  auto walk = [&] {
    std::vector<const HtmlNode*> out;
    std::vector<const HtmlNode*> pending{page.DocumentElement()};
    while (!pending.empty()) {
      const HtmlNode* n = pending.back();
      pending.pop_back();
      if (!n->IsElement()) continue;
      out.push_back(n);
      pending.insert(pending.end(), n->Children().rbegin(), n->Children().rend());
    }
    return out;
  };
  const char* changes[][2] = {{"a", "<u>x</u><u>y</u>"}, {"b", "<s>z</s>"}, {"a", ""}, {"c", "<em>e</em><em>f</em>"},
                              {"b", "l1\nl2"}};
  for (auto& change : changes) {
    ASSERT_GT(page.ElementCount(), 0);  // the index is current before the change
    HtmlNode* target = page.ElementById(change[0]);
    ASSERT_NE(target, nullptr);
    // The change containing a newline goes through SetInnerText, and all others through
    // SetInnerHtml.
    if (std::string(change[1]).find('\n') != std::string::npos)
      target->SetInnerText(change[1]);
    else
      target->SetInnerHtml(change[1]);
    auto expected = walk();
    ASSERT_EQ(page.ElementCount(), static_cast<int>(expected.size())) << change[0];
    for (int i = 0; i < page.ElementCount(); ++i) {
      EXPECT_EQ(page.ElementAt(i), expected[i]) << change[0] << " " << i;
      EXPECT_EQ(page.IndexOf(expected[i]), i);
    }
  }
}
