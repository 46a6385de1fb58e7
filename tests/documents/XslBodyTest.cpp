// A transformation's result put into a page's body as nodes: for every sheet
// of the table the page must be the one that its written HTML text gives
// when the page parses it, whether the result went in straight or (where the
// parser would reshape the markup) as text.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "documents/nyXsl.h"
#include "platform/html/HtmlPage.h"
#include "platform/html/HtmlPageBuild.h"
#include "platform/text/Cp1250.h"
#include "tests/documents/DocTestUtil.h"

namespace ny {
namespace {

// The body's content: every node with its kind, name, attributes (in order)
// and text, one a line; a node whose parent link is wrong says so.
std::string Dump(const HtmlNode* Node, int Depth = 0) {
  std::string out;
  // Children are walked in order, and only elements are recursed into, two more spaces per level.
  // Comparing two dumps therefore compares shape, tag names, attribute order and values, texts and
  // comments.
  for (const HtmlNode* c : Node->Children()) {
    out += std::string(Depth * 2, ' ');
    // The parent link is checked against the node the child was reached through. A builder that
    // links a node under the wrong parent shows up even when the shape matches.
    if (c->Parent() != Node) out += "(wrong parent) ";
    switch (c->Kind()) {
      case HtmlNodeKind::Element:
        out += "<" + c->Tag();
        for (const HtmlAttr& a : c->Attributes()) out += " " + a.Name + "=[" + a.Value + "]";
        out += ">\n" + Dump(c, Depth + 1);
        break;
      case HtmlNodeKind::Text:
        out += "text[" + c->Data() + "]\n";
        break;
      case HtmlNodeKind::Comment:
        out += "comment[" + c->Data() + "]\n";
        break;
      // Any other kind prints only "?", so such nodes compare equal by position alone, whatever
      // they hold.
      default:
        out += "?\n";
    }
  }
  return out;
}

// Straight is the result TransformToBody must return for the case: true when the builder took the
// result as nodes, false when it fell back to the text.
struct Case {
  const char* Name;
  const char* Output;    // the xsl:output element, or ""
  const char* Template;  // the content of the template for "/" (UTF-8)
  bool Straight;         // goes in as nodes (else as text)
};

// The source mixes Czech letters, escaped markup, numeric character references, a section name
// with a space, and hrefs with spaces and a non-ASCII letter. The test turns it into windows-1250
// before parsing it.
const std::string kSource =
    "<topic title=\"Objednávky\"><sec name=\"s1\" title=\"Oddíl 1\"><p>Příliš <b>úpěl</b> &lt;x&gt; &amp; "
    "&#x2603; &#x4E2D;</p><see href=\"orders.xml#s1\">Viz též</see></sec><sec name=\"s 2\" title=\"Druhý\"><p>Text</p>"
    "<see href=\" dál é.xml#a b\">Dál</see></sec></topic>";

// HTML output in windows-1250: the xsl:output most cases use.
const char* kHtml = "<xsl:output method=\"html\" encoding=\"windows-1250\"/>";

// The false cases are those the parser would reshape (a block or table in a paragraph, a cell or
// text directly in a table, nested forms, buttons, headings or links), and those whose written
// form the builder cannot vouch for: control characters and carriage returns, unescaped output, a
// doctype, non-HTML output methods, head elements, foreign or namespaced elements, and nesting 300
// deep.
const Case kCases[] = {
    {"help topic", kHtml,
     "<div class=\"topic\"><h1><xsl:value-of select=\"topic/@title\"/></h1><xsl:for-each select=\"topic/sec\">"
     "<a name=\"{@name}\"/><h2><xsl:value-of select=\"@title\"/></h2><p><xsl:copy-of select=\"p/node()\"/></p>"
     "<ul><xsl:for-each select=\"see\"><li><a href=\"{@href}\"><xsl:value-of select=\".\"/></a></li></xsl:for-each>"
     "</ul></xsl:for-each></div>",
     true},
    {"not indented", "<xsl:output method=\"html\" indent=\"no\"/>",
     "<div><h2>a</h2><ul><li>x</li><li>y</li></ul><p>p</p></div>", true},
    {"upper-case names", kHtml,
     "<DIV ID=\"d\"><P>x</P><UL><LI>a</LI><LI>b</LI></UL><TABLE><TR><TD>c</TD></TR></TABLE></DIV>", true},
    {"empty elements", kHtml,
     "<div><p/><div/><span/><ul><li/><li>x</li></ul><dl><dt/><dd/></dl><table><tr><td/><th/></tr></table>"
     "<br/><hr/><img src=\"a b.png\"/><input type=\"checkbox\" checked=\"checked\" disabled=\"x\"/><textarea/></div>",
     false},
    {"empty elements that go in", kHtml,
     "<div><p/><div/><span/><b/><a name=\"x\"/><ul><li>x</li></ul><dl><dt/><dd/></dl><br/><hr/><img src=\"a b.png\"/>"
     "<input type=\"checkbox\" checked=\"checked\" disabled=\"x\"/></div>",
     true},
    {"table rows without a section", kHtml,
     "<table border=\"1\"><tr><td>a</td><td>b</td></tr><xsl:comment>c</xsl:comment><tr><th>c</th></tr></table>", true},
    {"table with its parts", kHtml,
     "<table><caption>C</caption><colgroup><col width=\"1\"/><col/></colgroup><thead><tr><th>h</th></tr></thead>"
     "<tbody><tr><td>a<table><tr><td>in</td></tr></table></td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot>"
     "</table>",
     true},
    {"rows then a section", kHtml, "<table><tr><td>a</td></tr><tbody><tr><td>b</td></tr></tbody></table>", true},
    {"cell right in a table", kHtml, "<table><td>x</td></table>", false},
    {"text right in a table", kHtml, "<table>oops<tr><td>x</td></tr></table>", false},
    {"block inside a paragraph", kHtml, "<p>x<div>y</div>z</p>", false},
    {"table inside a paragraph", kHtml, "<p>x<table><tr><td>y</td></tr></table></p>", false},
    {"paragraph in a paragraph", kHtml, "<p>a<span><p>b</p></span></p>", false},
    {"a in a", kHtml, "<a href=\"x\">1<span><a href=\"y\">2</a></span></a>", false},
    {"list item in a list item", kHtml, "<ul><li>a<span><li>b</li></span></li></ul>", false},
    {"nested lists", kHtml, "<ul><li>a<ul><li>b</li></ul></li><li>c<ol><li>d</li></ol></li></ul>", true},
    {"list item in a div in a list item", kHtml, "<ul><li><div><li>x</li></div></li></ul>", false},
    {"definition in a term", kHtml, "<dl><dt>a<dd>b</dd></dt></dl>", false},
    {"inline elements", kHtml,
     "<div><abbr>a</abbr><acronym>b</acronym><bdo dir=\"rtl\">c</bdo><cite>d</cite><dfn>e</dfn><kbd>f</kbd>"
     "<label>g</label><q>h</q><samp>i</samp><sub>j</sub><sup>k</sup><var>l</var><ins>m</ins><del>n</del>"
     "<mark>o</mark><big>p</big><code>q</code><em>r</em><font color=\"red\">s</font><i>t</i><s>u</s><small>v</small>"
     "<strike>w</strike><strong>x</strong><tt>y</tt><u>z<wbr/></u><button>b</button></div>",
     true},
    {"blocks", kHtml,
     "<address>a</address><article><section><header><h3>h</h3></header><aside>b</aside><nav>c</nav>"
     "<blockquote><p>d</p></blockquote><center>e</center><figure><figcaption>f</figcaption></figure>"
     "<fieldset><input name=\"n\"/></fieldset><footer>g</footer></section></article>"
     "<h4>1</h4><h5>2</h5><h6>3</h6>",
     true},
    {"button in a button", kHtml, "<button>a<span><button>b</button></span></button>", false},
    {"heading in a heading", kHtml, "<h1>a<h2>b</h2></h1>", false},
    {"form in a form", kHtml, "<form action=\"x y\"><form><input name=\"i\"/></form></form>", false},
    {"form", kHtml, "<form><input name=\"i\"/><xsl:comment>c</xsl:comment></form><i>x</i>", false},
    {"whole document", kHtml, "<html><head><title>T</title></head><body><p>x</p></body></html>", false},
    {"head elements", kHtml, "<div><meta name=\"a\" content=\"b\"/><style>p{}</style><script>1</script></div>", false},
    {"unknown elements", kHtml, "<note kind=\"x\"><para>text</para></note>", true},
    {"elements without rules here", kHtml, "<div><select><option>a</option></select></div>", false},
    {"foreign element", kHtml, "<div><svg><rect/></svg></div>", false},
    {"namespaced element", kHtml, "<div xmlns=\"http://www.w3.org/1999/xhtml\"><p>x</p></div>", false},
    {"characters and references", kHtml,
     "<div title=\"&lt;&quot;'&amp;&#160;&#x2603;\" data-x=\"a&amp;b\">&lt;&gt;&amp;&quot;' "
     "&#160;&#x20AC;&#x2603;&#x1F600;"
     "ěščřžýáíé</div><a href=\"a&amp;b?c=&lt;d&gt;&quot;#e f\" name=\" ž\">l</a><img src=\"ř\"/>",
     true},
    {"control character", kHtml, "<div>a&#133;b</div>", false},
    {"carriage return", kHtml, "<div>a&#13;b</div>", false},
    {"carriage return in a value", kHtml, "<div title=\"a&#13;b\">x</div>", false},
    {"server-side include in a value", kHtml, "<div title=\"&amp;{{x}}\">x</div>", false},
    {"pre", kHtml, "<pre>a\n b</pre><pre><xsl:text>&#10;x</xsl:text></pre>", false},
    {"pre without a leading line", kHtml, "<pre>a\n b<b>c</b></pre>", true},
    {"unescaped output", kHtml, "<div><xsl:text disable-output-escaping=\"yes\">&lt;b&gt;x</xsl:text></div>", false},
    {"comments", kHtml, "<div><xsl:comment> a </xsl:comment><p>x</p><xsl:comment>b</xsl:comment></div>", true},
    {"comment out of the code page", kHtml, "<div><xsl:comment>&#x2603;</xsl:comment></div>", false},
    {"whitespace text", kHtml,
     "<div><xsl:text> </xsl:text><p>a</p><xsl:text>\n  </xsl:text><ul><xsl:text> </xsl:text><li>x</li></ul></div>"
     "<xsl:text>tail</xsl:text>",
     true},
    {"top-level texts and elements", kHtml, "lead<b>x</b><div>y</div><div>z</div>end", true},
    {"empty result", kHtml, "", true},
    {"blank attributes", kHtml, "<div class=\"\" title=\" \"><a href=\"\">x</a></div>", true},
    {"duplicate attribute", kHtml, "<div class=\"a\"><xsl:attribute name=\"CLASS\">b</xsl:attribute></div>", false},
    {"void element with content", kHtml, "<div><br>x</br></div>", false},
    {"formatting nested deep", kHtml, "<b>1<b>2<b>3</b></b></b>", false},
    {"formatting around blocks", kHtml, "<b><div>x</div><i><p>y</p></i></b>", true},
    {"doctype", "<xsl:output method=\"html\" doctype-system=\"about:legacy-compat\"/>", "<div>x</div>", false},
    {"xml output", "", "<div><a name=\"top\"/><p>x</p></div>", false},
    {"html output by its root", "", "<html><body><p>x</p></body></html>", false},
    {"text output", "<xsl:output method=\"text\"/>", "<div>x</div>", false},
    {"deep nesting", kHtml,
     "<xsl:call-template name=\"deep\"><xsl:with-param name=\"n\" select=\"300\"/></xsl:call-template>", false},
};

// Besides the case's template, every sheet carries the recursive "deep" template. Each call with n
// > 0 wraps one span around the call for n - 1, so n = 300 gives 300 nested spans around "x".
std::string SheetOf(const Case& C) {
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" + std::string(C.Output) +
         "<xsl:template match=\"/\">" + C.Template +
         "</xsl:template><xsl:template name=\"deep\"><xsl:param name=\"n\"/><xsl:choose>"
         "<xsl:when test=\"$n &gt; 0\"><span><xsl:call-template name=\"deep\"><xsl:with-param name=\"n\" "
         "select=\"$n - 1\"/></xsl:call-template></span></xsl:when><xsl:otherwise>x</xsl:otherwise></xsl:choose>"
         "</xsl:template></xsl:stylesheet>";
}

TEST(XslBody, TheBodyIsTheOneItsHtmlTextGives) {
  auto source = test::Doc(Utf8ToCp1250(kSource));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    // A new transformer for each case, so every sheet is compiled on its own.
    TXslTransformer t;
    t.LoadFromText(Utf8ToCp1250(SheetOf(c)));
    HtmlPage fromText, straight;
    // The reference page: the transformation's UTF-16 text, turned into the code page and parsed
    // by the page as body HTML.
    fromText.SetBodyHtml(Utf16ToCp1250(t.Transform(source->Dom(), "")));
    HtmlBodyBuilder body(straight);
    std::string text;
    // TransformToBody either fills the builder and leaves text empty (true), or gives up and
    // returns false with the whole written result in text. Both must agree with the builder's
    // Failed().
    const bool went = t.TransformToBody(source->Dom(), "", body, text);
    EXPECT_EQ(went, c.Straight);
    EXPECT_EQ(went, !body.Failed());
    if (went) {
      EXPECT_EQ(text, "");
      straight.SetBodyNodes(body.Take());
    } else {
      // On a give-up, the text must be exactly what plain Transform writes, and the builder must
      // have nothing left to take.
      EXPECT_EQ(text, Utf16ToCp1250(t.Transform(source->Dom(), ""))) << "the text is the transformation's";
      EXPECT_TRUE(body.Take().empty());
      straight.SetBodyHtml(text);
    }
    // Whichever way the result went in, the straight page must dump the same as the parsed
    // reference.
    EXPECT_EQ(Dump(straight.Body()), Dump(fromText.Body()));
  }
}

// Markup of random shape (blocks in paragraphs, tables in all states, lists,
// forms, unknown and raw-text elements, references, line breaks): whichever
// way each result goes, the body is the one its text gives.
std::string RandomMarkup(std::mt19937& Random, int Depth) {
  // Ordinary, void, table-part, raw-text and unknown tags, plus upper- and mixed-case spellings
  // ("P", "Td", "Table"). table and li are listed twice, so they come up more often.
  static const char* const kTags[] = {
      "div",      "p",    "span", "a",     "b",      "i",          "ul",      "ol",     "li",     "dl",     "dt",
      "dd",       "h1",   "h2",   "pre",   "table",  "tr",         "td",      "th",     "tbody",  "thead",  "caption",
      "colgroup", "col",  "br",   "hr",    "img",    "input",      "form",    "button", "select", "option", "textarea",
      "note",     "font", "em",   "code",  "center", "blockquote", "section", "P",      "Td",     "script", "wbr",
      "meta",     "nobr", "h3",   "table", "li",     "sub",        "listing", "Table"};
  // Texts include escaped markup, a carriage return and a control character as references, tabs
  // and newlines. Values include double braces, an escaped comment opener and an empty string.
  static const char* const kTexts[] = {"x",     " ",    "\n",    "a&amp;b&lt;c&gt;", "ř", "&#x2603;",
                                       "  \n ", "\"q'", "&#13;", "&#133;",           "\t"};
  static const char* const kValues[] = {"v",     "a b",   "ř ž#x y",       "&quot;'&amp;", "",
                                        " lead", "{{x}}", "&#x2603;&#10;", "&amp;{{x}}",   "&lt;!--x--&gt;"};
  static const char* const kNames[] = {"class", "id", "href", "name", "title", "checked", "src", "action"};
  // Picks by modulo of the generator's next 32-bit value, so each pick advances the shared
  // sequence.
  auto pick = [&](auto& List) { return List[Random() % std::size(List)]; };
  std::string out;
  // Zero to three items at each level. what below 3 gives a text (3 in 10), 3 gives a comment (1
  // in 10), and the rest give an element (6 in 10).
  const int count = static_cast<int>(Random() % 4);
  for (int k = 0; k < count; ++k) {
    const unsigned what = Random() % 10;
    if (what < 3) {
      out += pick(kTexts);
    } else if (what == 3) {
      static const char* const kComments[] = {"c", "-c", "&gt;c"};
      out += std::string("<xsl:comment>") + pick(kComments) + "</xsl:comment>";
    } else {
      const std::string tag = pick(kTags);
      out += "<" + tag;
      if (Random() % 2) out += std::string(" ") + pick(kNames) + "=\"" + pick(kValues) + "\"";
      // An element gets content three times in four while depth remains. At Depth 0 it is always
      // written empty, so a call with 5 nests at most six levels.
      if (Depth > 0 && Random() % 4)
        out += ">" + RandomMarkup(Random, Depth - 1) + "</" + tag + ">";
      else
        out += "/>";
    }
  }
  return out;
}

TEST(XslBody, RandomMarkupGivesTheSameBodyEitherWay) {
  auto source = test::Doc("<r/>");
  // A fixed seed makes the 1000 markups the same on every run. SCOPED_TRACE prints the failing
  // one, so a failure can be replayed.
  std::mt19937 random(1234);
  int straight = 0;
  const int runs = 1000;
  for (int run = 0; run < runs; ++run) {
    const std::string markup = RandomMarkup(random, 5);
    SCOPED_TRACE(markup);
    TXslTransformer t;
    t.LoadFromText(Utf8ToCp1250("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" +
                                std::string(kHtml) + "<xsl:template match=\"/\">" + markup +
                                "</xsl:template></xsl:stylesheet>"));
    HtmlPage fromText, built;
    fromText.SetBodyHtml(Utf16ToCp1250(t.Transform(source->Dom(), "")));
    HtmlBodyBuilder body(built);
    std::string text;
    if (t.TransformToBody(source->Dom(), "", body, text)) {
      ++straight;
      built.SetBodyNodes(body.Take());
    } else {
      built.SetBodyHtml(text);
    }
    // ASSERT stops the loop at the first mismatch, so only one markup is reported.
    ASSERT_EQ(Dump(built.Body()), Dump(fromText.Body()));
  }
  // Both ways are taken often enough to mean something.
  EXPECT_GT(straight, runs / 5);
  // With 1000 runs, between 200 and 800 results must have gone in straight.
  EXPECT_LT(straight, runs * 4 / 5);
}

// The body builder alone: what it gives up on, and that what it built is
// freed when nobody takes it.
TEST(XslBody, BuilderGivesUpOnMarkupItCannotVouchFor) {
  // The page is only the builder's target. Each block's builder is destroyed at its closing brace,
  // along with anything built but not taken.
  HtmlPage page;
  {
    HtmlBodyBuilder b(page);
    EXPECT_TRUE(b.StartElement("div"));
    EXPECT_TRUE(b.Text("x"));
    // Take gives nothing while an element is still open.
    EXPECT_TRUE(b.Take().empty()) << "the div is still open";
  }
  {
    HtmlBodyBuilder b(page);
    EXPECT_TRUE(b.StartElement("div"));
    EXPECT_TRUE(b.EndElement(true));
    // Closing with nothing open is a give-up, and from then on Failed() reports true.
    EXPECT_FALSE(b.EndElement(true)) << "no element is open";
    EXPECT_TRUE(b.Failed());
  }
  {
    HtmlBodyBuilder b(page);
    EXPECT_TRUE(b.StartElement("span"));
    // Judging from the span case, false says the end tag was not written. An element the parser
    // would keep open is refused.
    EXPECT_FALSE(b.EndElement(false)) << "a span left without its end tag stays open in the parser";
  }
  {
    HtmlBodyBuilder b(page);
    EXPECT_FALSE(b.StartElement("1x")) << "not a tag to the parser";
    // After one refusal, every further call is refused too, and nothing can be taken.
    EXPECT_FALSE(b.StartElement("div")) << "nothing after a give-up";
    EXPECT_TRUE(b.Take().empty());
  }
}

}  // namespace
}  // namespace ny
