// Document values, attributes, typed accessors and XPath expressions.
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "DocTestUtil.h"
#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"

namespace ny {
namespace {

using test::Body;
using test::Doc;
using test::RecordingListener;

// SetValues makes every missing step of its path, overwrites the text of an existing terminal, and
// refuses to write into an element that holds child elements.
TEST(DocumentValues, WritesCreateElementsAndRefuseNonTerminals) {
  auto d = Doc("<r/>");
  d->SetValues("a/b", "x");
  EXPECT_EQ(Body(*d), "<r><a><b>x</b></a></r>");
  d->SetValues("a/b", "y");
  EXPECT_EQ(Body(*d), "<r><a><b>y</b></a></r>");
  // Element a holds b, so writing to it throws; the check after the catch shows the refused write
  // left the body as it was.
  try {
    d->SetValues("a", "z");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Error writing to non-terminal node");
  }
  EXPECT_EQ(Body(*d), "<r><a><b>y</b></a></r>");
  // An XPath that finds nothing creates its last step under what it finds.
  d->SetValues("a[b='y']/c", "1");
  // "a[b='y']" matches a, so the missing last step c is made under it, and reading "a/c" gives the
  // written "1".
  EXPECT_EQ(d->Values("a/c"), "1");
  // Values on "." joins the texts under the current element in document order: "y" from b, then
  // "1" from c.
  EXPECT_EQ(d->Values("."), "y1");
  // A path that matches nothing reads back as an empty string rather than throwing.
  EXPECT_EQ(d->Values("missing"), "");
}

TEST(DocumentValues, CarriageReturnsAreDroppedAndMixedContentReplaced) {
  auto d = Doc("<r><m>a<!--c-->b</m></r>");
  // The "\r" of "\r\n" is dropped on write, so "one\r\ntwo" is stored and read as "one\ntwo".
  d->SetValues("t", "one\r\ntwo");
  EXPECT_EQ(d->Values("t"), "one\ntwo");
  // m holds text, a comment and text; writing to it replaces all three with one text node, and the
  // body also shows the new t appended after m.
  d->SetValues("m", "new");
  EXPECT_EQ(Body(*d), "<r><m>new</m><t>one\ntwo</t></r>");
}

TEST(DocumentValues, AttributesKeepOrderUnlessChanged) {
  auto d = Doc("<r><e a=\"1\" b=\"2\"/></r>");
  RecordingListener l;
  d->ConnectComponent(&l);
  // Writing the value an attribute already has sends nothing to the connected listener and leaves
  // the attribute order alone.
  d->SetAttrs("e", "a", "1");
  EXPECT_TRUE(l.Log.empty());
  EXPECT_EQ(Body(*d), "<r><e a=\"1\" b=\"2\"/></r>");
  // A changed value moves the attribute after the others, so a goes behind b.
  d->SetAttrs("e", "a", "3");
  EXPECT_EQ(Body(*d), "<r><e b=\"2\" a=\"3\"/></r>");
  // Like SetValues, SetAttrs makes the missing n and m, and an empty value still writes the
  // attribute as k="".
  d->SetAttrs("n/m", "k", "");
  EXPECT_EQ(d->Attrs("n/m", "k"), "");
  EXPECT_EQ(Body(*d), "<r><e b=\"2\" a=\"3\"/><n><m k=\"\"/></n></r>");
  EXPECT_EQ(d->Attrs("missing", "a"), "");
  d->DisconnectComponent(&l);
}

TEST(DocumentValues, TypedAccessors) {
  auto d = Doc("<r/>");
  struct Case {
    std::function<void()> write;
    const char* path;
    const char* stored;
  };
  // The second argument is what gets stored when the value is 2147483647 or an empty text, as the
  // "5" and "n/a" cases show. For SetValueF it sets the format: 0.01 gives two decimals (3.14159
  // to "3.14"), 0.5 one decimal (2.25 to "2.3"), 100 three integer digits (7 to "007"), and 0 the
  // plain number.
  std::vector<Case> cases = {
      {[&] { d->SetValueI("i", 5, 2147483647); }, "i", "5"},
      {[&] { d->SetValueI("j", 5, -7); }, "j", "-7"},
      {[&] { d->SetValueT("t", "n/a", ""); }, "t", "n/a"},
      {[&] { d->SetValueF("f", 0.01, 3.14159); }, "f", "3.14"},
      {[&] { d->SetValueF("g", 0, 2.5); }, "g", "2.5"},
      {[&] { d->SetValueF("h", 0.5, 2.25); }, "h", "2.3"},
      {[&] { d->SetValueF("k", 100, 7); }, "k", "007"},
      {[&] { d->SetValueF("n", 0.01, nyNaN()); }, "n", "NaN"},
      {[&] { d->SetValueB("b", false, true); }, "b", "1"},
  };
  for (auto& c : cases) {
    c.write();
    // The path is streamed into the failure message so a failing case can be told apart.
    EXPECT_EQ(d->Values(c.path), c.stored) << c.path;
  }
  d->SetValueD("d", 0, 0);
  EXPECT_EQ(d->Values("d"), nyDateToStr(0));
  EXPECT_EQ(d->ValueI("j", 0), -7);
  // "t" holds "n/a", which is no integer, so ValueI falls back to its default 9.
  EXPECT_EQ(d->ValueI("t", 9), 9);
  EXPECT_TRUE(std::isnan(d->ValueF("n", 1)));
  // ValueF reads what was stored, "3.14", not the 3.14159 that was written.
  EXPECT_DOUBLE_EQ(d->ValueF("f", 0), 3.14);
  EXPECT_TRUE(d->ValueB("b", false));
  EXPECT_EQ(d->ValueT("missing", "dflt"), "dflt");
}

TEST(DocumentValues, SpecifiedTerminalAndCount) {
  auto d = Doc("<r><a><b/></a><a/></r>");
  EXPECT_EQ(d->Count("a"), 2);
  EXPECT_TRUE(d->IsSpecified("a/b"));
  EXPECT_FALSE(d->IsSpecified("c"));
  // IsTerminal looks at the first match: a[1] holds b, while the second a is empty.
  EXPECT_FALSE(d->IsTerminal("a"));
  EXPECT_TRUE(d->IsTerminal("a[2]"));
  d->SetIsSpecified("c/d", true);
  EXPECT_TRUE(d->IsSpecified("c/d"));
  std::string before = Body(*d);
  // Marking an already specified path again changes nothing in the body.
  d->SetIsSpecified("c/d", true);
  EXPECT_EQ(Body(*d), before);
  // Unspecifying "a" removes both a elements, and the emptied d is then written with an end tag
  // instead of "<d/>".
  d->SetIsSpecified("a", false);
  EXPECT_EQ(Body(*d), "<r><c><d></d></c></r>");
  try {
    // The root element cannot be unspecified; the call throws instead of deleting it.
    d->SetIsSpecified("/r", false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Cannot XDelete root element");
  }
}

// Numbers come out as XPath's string() writes them: plain decimal, never
// with an exponent.
TEST(DocumentValues, LargeAndSmallNumbersAreWrittenInPlainDecimal) {
  auto d = Doc("<r><a>99999</a><b>123456789012</b><c>0.0000001</c></r>");
  // "1 div 3 * 100000000000" shows the output keeping 15 significant digits, 11 before the point
  // and 4 after, while 2 * 10^21 is still written in full with no exponent.
  const std::pair<const char*, const char*> cases[] = {
      {"a * 100000", "9999900000"},
      {"b * 1", "123456789012"},
      {"-b * 10", "-1234567890120"},
      {"b div 1000000", "123456.789012"},
      {"c * 1", "0.0000001"},
      {"-c div 4", "-0.000000025"},
      {"1 div 3 * 100000000000", "33333333333.3333"},
      {"2 * 1000000000000000000000", "2000000000000000000000"},
      {"a div 10", "9999.9"},
      {"1 div 0", "Infinity"},
      {"-1 div 0", "-Infinity"},
      {"0 div 0", "NaN"},
      {"number('x')", "NaN"},
  };
  // Each expression is evaluated by XString against the document and compared with its expected
  // text.
  for (const auto& [expression, text] : cases) EXPECT_EQ(d->XString(expression), text) << expression;
}

TEST(DocumentValues, ExpressionsOnTheCurrentNode) {
  auto d = Doc("<r><a>2</a><a>3</a><s>x</s></r>");
  EXPECT_EQ(d->XString("sum(a)"), "5");
  EXPECT_EQ(d->XString("s"), "x");
  // XBoolean turns the count 2 into true.
  EXPECT_TRUE(d->XBoolean("count(a)"));
  EXPECT_DOUBLE_EQ(d->XDouble("a[2] * 2"), 6);
  EXPECT_TRUE(d->XPredicate("a = 3"));
  // XPredicate takes a comparison or a node set, a set being true when it holds nodes; a number
  // such as count(a) throws.
  EXPECT_TRUE(d->XPredicate("a"));
  EXPECT_FALSE(d->XPredicate("b"));
  try {
    d->XPredicate("count(a)");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Not a boolean expression");
  }
  // With "none" matching nothing, expressions give an empty text or NaN, XRoot reports true and
  // writing a value throws; DocRelease then drops that access.
  d->DocAccessPath("none");
  EXPECT_EQ(d->XString("'k'"), "");
  EXPECT_TRUE(std::isnan(d->XDouble("1")));
  EXPECT_FALSE(d->XTerminal());
  EXPECT_TRUE(d->XRoot());
  EXPECT_THROW(d->SetXValue("v"), Exception);
  d->DocRelease();
}

TEST(DocumentValues, XIsMatchesNamePaths) {
  auto d = Doc("<a><b><c n=\"1\"/></b></a>");
  d->DocAccessPath("/a/b/c");
  struct Case {
    const char* pattern;
    bool expected;
  } cases[] = {{"b/c", true},    {"/a/b/c", true}, {"*", true},     {"a/*/c", true},
               {"a/c", false},   {"x", false},     {"c[@n=1]", true}, {"c[@n=2]", false},
               {"*/*", true},    {"/a/b", false}};
  // Relative patterns match the trailing steps of c's path, so "a/c" fails because c's parent is
  // b, and "/a/b" fails because an absolute pattern must end at c; predicates are tested on c's
  // attributes.
  for (auto& c : cases) EXPECT_EQ(d->XIs(c.pattern), c.expected) << c.pattern;
  d->DocRelease();
}

TEST(DocumentValues, CurrentNodeProperties) {
  auto d = Doc("<r xmlns:p=\"urn:p\"><e k=\"v\">t<!--one--><!--two--></e><p:q/></r>");
  d->DocAccessPath("e/@k");
  // On an attribute node XValue and XText both give its value, and SetXValue rewrites it, as Attrs
  // reads "w" after DocRelease.
  EXPECT_EQ(d->XValue(), "v");
  EXPECT_EQ(d->XText(), "v");
  d->SetXValue("w");
  d->DocRelease();
  EXPECT_EQ(d->Attrs("e", "k"), "w");
  d->DocAccessPath("e");
  // On an element XValue is empty, XText is its own text "t" and XComment joins its comments,
  // "one" then "two".
  EXPECT_EQ(d->XValue(), "");
  EXPECT_EQ(d->XText(), "t");
  EXPECT_EQ(d->XComment(), "onetwo");
  EXPECT_EQ(d->XId(), "e");
  d->DocRelease();
  d->DocAccessPath("p:q");
  // For a prefixed element XId puts the namespace URI before the qualified name: "urn:p" + ":" +
  // "p:q".
  EXPECT_EQ(d->XId(), "urn:p:p:q");
  d->DocRelease();
  d->DocAccessPath("e/text()");
  // Writing through the text() node replaces e's text, which Values reads back after DocRelease.
  d->SetXText("u");
  d->DocRelease();
  EXPECT_EQ(d->Values("e"), "u");
}

TEST(DocumentValues, XCompileDigestsLeafTexts) {
  auto d = Doc("<r><a>one</a><b><c>two\nlines</c></b><d/></r>");
  // Each leaf's text gets a space before it, the empty d giving the trailing space, and the result
  // is compared after nyStringPreview with 255.
  EXPECT_EQ(d->XCompile(), nyStringPreview(" one two\nlines ", 255));
  std::string big = "<r>";
  for (int i = 0; i < 100; ++i) big += "<x>abcdefghij</x>";
  big += "</r>";
  d->SetXmlString(big);
  // A hundred ten-letter leaves make well over 255 characters, yet the digest stays within 255.
  std::string digest = d->XCompile();
  EXPECT_LE(digest.size(), 255u);
}

// A document of Levels nested elements: /r/a/a/.../a (r is level 1).
std::string Nested(int Levels, const std::string& Inside = "") {
  std::string s = "<r>";
  // Levels counts r, so each loop runs Levels - 1 times: Nested(3, "x") is
  // "<r><a><a>x</a></a></r>".
  for (int i = 1; i < Levels; ++i) s += "<a>";
  s += Inside;
  for (int i = 1; i < Levels; ++i) s += "</a>";
  return s + "</r>";
}

// A write the document could not read back is refused before its first
// step, however many steps it has: the tree is as it was (no old text or
// attribute gone, no element of a path left made, no copy half put in),
// and the error says what was refused.
TEST(DocumentValues, ARefusedWriteLeavesTheDocumentAsItWas) {
  const std::string deepest = Nested(xml::MaxDepth());  // reads back, one level more does not
  ASSERT_NE(Doc(deepest)->Count("//a"), 0);
  auto deep = Doc(deepest);
  // substr(3) drops the first "<r>", so s and the chain of a become siblings under one r, the
  // chain keeping its depth.
  auto deepSet = Doc("<r><s/>" + Nested(xml::MaxDepth()).substr(3));  // <r><s/><a>...</a></r>
  struct Case {
    const char* Name;
    const char* In;
    std::function<void(TNyDocument&)> Write;
    const char* Error;  // the start of the error's text
  };
  const Case cases[] = {
      {"a text that replaces several nodes", "<r><m>a<!--c-->b</m></r>",
       [](TNyDocument& d) { d.SetValues("m", std::string("x\x01", 2)); }, "Cannot write character #1 to the text of element /r/m"},
      {"a changed attribute, which moves to the end", "<r><e a=\"1\" b=\"2\"/></r>",
       [](TNyDocument& d) { d.SetAttrs("e", "a", std::string("\x02", 1)); },
       "Cannot write character #2 to attribute a of element /r/e"},
      {"a value whose path is made on the way", "<r/>",
       [](TNyDocument& d) { d.SetValues("a/b/c", std::string("\x03", 1)); },
       "Cannot write character #3 to the text of element /r/a/b/c"},
      {"an attribute whose path is made on the way", "<r/>", [](TNyDocument& d) { d.SetAttrs("a/b", "1x", "v"); },
       "Invalid attribute name \"1x\""},
      {"a path with a bad name at its end", "<r/>", [](TNyDocument& d) { d.SetValues("a/b/1x", "v"); },
       "Invalid element name \"1x\""},
      {"new elements with a bad name at the end", "<r/>", [](TNyDocument& d) { d.DocAccessNew("a/b/1x"); },
       "Invalid element name \"1x\""},
      {"new elements too deep", "<r/>",
       [](TNyDocument& d) {
         std::string path;
         // MaxDepth "a/" steps plus x under r go past the limit, and none of the a elements on the
         // way may be left made.
         for (int i = 0; i < xml::MaxDepth(); ++i) path += "a/";
         d.DocAccessNew(path + "x");
       },
       "Cannot insert element a into element /r/a/.../a/a/a: the document would be 258 levels deep"},
      {"a deep copy added", "<r><t><old/></t></r>",
       [&](TNyDocument& d) {
         d.DocAccessPath("t");
         // XAddChild copies all of deep, its r included, under t.
         d.XAddChild(deep.get());
       },
       "Cannot insert element r into element /r/t: the document would be 259 levels deep"},
      {"a deep copy of children in place of the old ones", "<r><t><old/></t></r>",
       [&](TNyDocument& d) {
         d.DocAccessPath("t");
         // XCloneFrom puts copies of the children of deep's root in place of t's child old.
         d.XCloneFrom(deep.get());
       },
       "Cannot insert element a into element /r/t: the document would be 258 levels deep"},
      {"copies in place of a node, the second too deep", "<r><p><t/></p></r>",
       [&](TNyDocument& d) {
         d.DocAccessPath("p/t");
         // "*" selects s and the a chain; s alone would fit, but the second copy is too deep, and
         // neither may be put in.
         deepSet->DocAccessPath("*");
         try {
           d.XReplaceBy(deepSet.get());
         } catch (...) {
           deepSet->DocReleaseAll();
           throw;
         }
       },
       "Cannot insert element a into element /r/p: the document would be 258 levels deep"},
      {"a comment holding \"--\"", "<r><!--c--></r>",
       [](TNyDocument& d) {
         d.DocAccessPath("comment()");
         // Comment text holding "--" is refused; the next case does the same for a trailing "-".
         d.SetXText("a--b");
       },
       "Cannot write a comment in element /r: a comment cannot hold \"--\" or end in \"-\""},
      {"a comment ending in \"-\"", "<r><!--c--></r>",
       [](TNyDocument& d) {
         d.DocAccessPath("comment()");
         d.SetXText("a-");
       },
       "Cannot write a comment in element /r: a comment cannot hold \"--\" or end in \"-\""},
      {"a processing instruction holding \"?>\"", "<r><?pi x?></r>",
       [](TNyDocument& d) {
         d.DocAccessPath("processing-instruction()");
         // Processing instruction text cannot hold "?>".
         d.SetXText("a?>b");
       },
       "Cannot write processing instruction pi in element /r: it cannot hold \"?>\""},
  };
  for (const Case& c : cases) {
    auto d = Doc(c.In);
    const std::string before = Body(*d);
    try {
      c.Write(*d);
      // Reaching this line means the write did not throw.
      ADD_FAILURE() << c.Name << ": written";
    } catch (const EDomException& e) {
      EXPECT_EQ(e.Message.substr(0, std::strlen(c.Error)), c.Error) << c.Name;
    }
    // Cases that throw can leave an access open on d, so every access is released before the body
    // is compared with the snapshot.
    d->DocReleaseAll();
    EXPECT_EQ(Body(*d), before) << c.Name;
  }
}

}  // namespace
}  // namespace ny
