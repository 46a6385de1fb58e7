// The HTML form view without its frame: the error box, preprocessing,
// paragraph tab texts, margins, the update bracket and Postpone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/nyCommonConvert.h"
#include "desktop/forms/nyHtmlForms.h"
#include "documents/nyDocuments.h"
#include "platform/core/Exceptions.h"
#include "tests/support/ErrorOf.h"

namespace ny::test {
namespace {

// The path's & becomes &amp; and the message's <1> becomes &lt;1&gt;. The \r\n pair yields a
// single <br/>, not two.
TEST(HtmlFormText, ErrorBoxEscapesAndBreaksLines) {
  EXPECT_EQ(HtmlFormErrorBox("/x/a&b.xsl", "line <1>\r\nline 2"),
            "<div style=\"padding: 5px; border: 1px solid gray;background: silver;\">Error processing "
            "\"/x/a&amp;b.xsl\":<br/><span style=\"color: red\">line &lt;1&gt;<br/>line 2</span></div>");
  // A lone \n and a lone \r each give their own break.
  EXPECT_EQ(HtmlFormText("a\nb\rc"), "a<br/>b<br/>c");
}

TEST(HtmlFormText, Preprocessing) {
  std::vector<std::string> seen;
  // Records every element text it is handed and returns a fixed marker, so the output shows where
  // each replacement landed.
  auto rep = [&](const std::string& E) {
    seen.push_back(E);
    return std::string("[R]");
  };
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {
      {"no elements", "no elements"},
      {"a<PREPROCESS name='x'>1</PREPROCESS>b", "a[R]b"},
      {"a<PREPROCESS name='x'>1</PREPROCESS><PREPROCESS/></PREPROCESS>c", "a[R][R]c"},
      // An opening without its closing tag keeps the rest.
      {"a<PREPROCESS name='x'>1</PREPROCESS>b<PREPROCESS name='y'>rest", "a[R]b<PREPROCESS name='y'>rest"},
  };
  // Each case's input is streamed on failure, so the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(PreprocessHtml(c.In, rep), c.Out) << c.In;
  // The first element seen comes from the second case and shows that the replacer gets the whole
  // element, tags included, not just its content.
  EXPECT_EQ(seen.front(), "<PREPROCESS name='x'>1</PREPROCESS>");
}

TEST(HtmlFormText, PreprocessHandlerNames) {
  // A SELF. prefix is dropped whatever its case. Any other name gets ".nys" appended.
  EXPECT_EQ(PreprocessHandlerName("SELF.Sum"), "Sum");
  EXPECT_EQ(PreprocessHandlerName("self.Sum"), "Sum");
  EXPECT_EQ(PreprocessHandlerName("lib/Sum"), "lib/Sum.nys");
}

TEST(HtmlFormText, ParagraphTabs) {
  std::vector<std::string> t;
  for (int i = 0; i < 12; ++i) t.push_back("t" + std::to_string(i));
  // With start '1' each tab is prefixed with the character counting up from '1', so the tenth gets
  // ':'. From the eleventh on there is no prefix.
  const auto digits = ParagraphTabTexts(t, '1');
  EXPECT_EQ(digits[0], "&1 t0");
  EXPECT_EQ(digits[8], "&9 t8");
  EXPECT_EQ(digits[9], "&: t9");
  EXPECT_EQ(digits[10], "t10");
  EXPECT_EQ(digits[11], "t11");
  // Starting at 'A', all twelve tabs are prefixed, up to 'L'.
  const auto letters = ParagraphTabTexts(t, 'A');
  EXPECT_EQ(letters[0], "&A t0");
  EXPECT_EQ(letters[11], "&L t11");
  // Start character 0 leaves the texts as they were.
  EXPECT_EQ(ParagraphTabTexts(t, 0), t);
}

TEST(HtmlFormMargins, InchesAndMillimetres) {
  // 0.5 inch is 12.7 mm, and the result 12 shows the value is truncated. A comma works as the
  // decimal separator, and unparsable or empty text gives 0.
  EXPECT_EQ(MarginInchesToMm("0.5"), 12);
  EXPECT_EQ(MarginInchesToMm("0,5"), 12);
  EXPECT_EQ(MarginInchesToMm("junk"), 0);
  EXPECT_EQ(MarginInchesToMm(""), 0);
  EXPECT_EQ(MarginMmToInches(20), nyDoubleToStr(20 / 25.4));
  // An out-of-range value throws, and ErrorOf returns its non-empty message.
  EXPECT_NE(ErrorOf([] { MarginInchesToMm("1e12"); }), "");
  // PageSetup keeps margins as inch strings. The getter and setter convert to and from
  // millimetres.
  TNyHtmlForm f(NyUnownedOwner);
  f.PageSetup["margin_left"] = "0.5";
  EXPECT_EQ(f.GetLeftMargin(), 12);
  f.SetTopMargin(20);
  EXPECT_EQ(f.PageSetup["margin_top"], nyDoubleToStr(20 / 25.4));
}

// A form without a frame that counts its renders and posts.
class CountingForm : public TNyHtmlForm {
 public:
  // The form needs a document, so one is made here and owned by the form.
  CountingForm() : TNyHtmlForm(NyUnownedOwner), Doc(new TNyDocument(this)) { Doc->SetXmlString("<data/>"); }
  TNyDocument* GetDocument() const override { return Doc; }
  // Marks the refresh pending and renders nothing while a bracket is open. The pending flag is
  // cleared only by a counted render.
  void RefreshHtml() override {
    RefreshPending = true;
    if (UpdateCount > 0) return;
    ++Renders;
    RefreshPending = false;
  }
  void PostDeferredUpdate() override { ++Posts; }
  TNyDocument* Doc;
  int Renders = 0, Posts = 0;
};

// Three changes inside the bracket render nothing, EndUpdate renders once, and a later Change
// renders at once. An extra EndUpdate throws and leaves UpdateCount at 0.
TEST(HtmlFormBracket, ChangesInABracketRenderOnce) {
  CountingForm f;
  f.BeginUpdate();
  f.Change();
  f.Change();
  f.Change();
  EXPECT_EQ(f.Renders, 0);
  f.EndUpdate();
  EXPECT_EQ(f.Renders, 1);
  f.Change();
  EXPECT_EQ(f.Renders, 2);
  EXPECT_EQ(ErrorOf([&] { f.EndUpdate(); }), "Unbalanced Begin/EndUpdate");
  EXPECT_EQ(f.UpdateCount, 0);
}

TEST(HtmlFormBracket, PostponePostsOnce) {
  CountingForm f;
  // Postpone posts only when a refresh is pending or the document has changed. Posting clears the
  // document's Changed flag. While RefreshPosted is set, a further Postpone posts nothing. Once it
  // is cleared, the next Postpone posts again.
  f.Postpone();
  EXPECT_EQ(f.Posts, 0);  // nothing pending, document unchanged
  f.Doc->SetChanged(true);
  f.Postpone();
  f.RefreshPending = true;
  f.Postpone();
  EXPECT_EQ(f.Posts, 1);
  EXPECT_FALSE(f.Doc->Changed());
  f.RefreshPosted = false;  // the message was handled
  f.RefreshPending = true;
  f.Postpone();
  EXPECT_EQ(f.Posts, 2);
}

TEST(HtmlFormContext, ForgottenAfterAFailedOpen) {
  TNyHtmlFormFactory saved = HtmlFormFactory();
  auto* m = new TNyModule(NyUnownedOwner);
  // Sets the context for the next open, which then fails inside the factory.
  nyViewFormContext(m);
  HtmlFormFactory() = [](const std::string&, TNyDocument*, TNyDocument*) -> TNyHtmlForm* {
    throw Exception("boom");
  };
  EXPECT_EQ(ErrorOf([] { nyViewForm("client", nullptr, nullptr); }), "boom");
  // The failed open must not leave that context behind for a later one.
  EXPECT_EQ(TNyHtmlForm::TakeContext(), nullptr);
  // Held by handle: a freed context is never handed out.
  nyViewFormContext(m);
  // Freeing the module after handing it in must make TakeContext give null, not a dangling
  // pointer.
  TObject::Free(m);
  EXPECT_EQ(TNyHtmlForm::TakeContext(), nullptr);
  HtmlFormFactory() = saved;
}

}  // namespace
}  // namespace ny::test
