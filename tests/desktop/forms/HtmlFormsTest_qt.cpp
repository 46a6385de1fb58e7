// The HTML form view offscreen on the headless page view: opening a view
// from its definition and data (also from a script), the render, updates of
// one node, the bracket, Postpone, the shadow copy, refusing to open, the
// error box and preprocessing.
#include <QTemporaryDir>

#include <fstream>

#include "common/nyCommonSwitches.h"
#include "common/nyHooks.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "desktop/views/nyInterfaces.h"
#include "documents/nyDocuments.h"
#include "platform/html/PageViewHeadless.h"
#include "platform/loop/EventLoop.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nyScripts.h"
#include "scripting/nySeScripts.h"
#include "tests/desktop/DesktopTestUtil.h"
#include "tests/desktop/HtmlFormTestEnv.h"
#include "tests/support/ErrorOf.h"

namespace ny::test {
namespace {

// Each child of /data becomes a span whose id and NYFIELD are its name. Its NYREF joins the
// 1-based positions along its ancestor path: /data/a gives "_1_1" and /data/b gives "_1_2". The
// two NYPARA elements and the SELF.Extra PREPROCESS feed the tab and preprocess checks.
constexpr const char* kSheet = R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/">
<div style="background: #336699">
<h1 NYPARA="One">Form</h1>
<xsl:for-each select="/data/*">
<span id="{name()}" NYFIELD="{name()}"><xsl:attribute name="NYREF"><xsl:for-each
  select="ancestor-or-self::*">_<xsl:value-of select="count(preceding-sibling::*) + 1"/></xsl:for-each></xsl:attribute>?</span>
</xsl:for-each>
<p NYPARA="Two">two</p>
<PREPROCESS name="SELF.Extra"><x/></PREPROCESS>
</div>
</xsl:template>
</xsl:stylesheet>
)";

struct HtmlFormsTest : DesktopTest {
  // The log is cleared and the form units are registered with FormLog before any view opens. The
  // document reader hook is saved so the destructor can restore it.
  HtmlFormsTest() {
    ScriptLog().clear();
    InitFormViewUnits(Loop, {&FormLog::StaticClassInfo()});
    SavedReader = ReadDocumentsFromFiles();
    Sheet = WriteTestFile(Dir, "form.xsl", kSheet);
    Data = new TNyDocument(NyUnownedOwner);
    Data->SetXmlString("<data><a>alpha</a><b>beta</b></data>");
  }
  ~HtmlFormsTest() override {
    // Frames are freed before Data, since a frame may still point at it.
    FreeFormFrames();
    TObject::Free(Data);
    SetHook(&NyHooks::DocLoadFromURL, SavedReader);
    DoneFormViewUnits();
  }
  // A definition with the style sheet and a view script of Body.
  TNyDocument* Definition(const std::string& Body, const std::string& Options = "") {
    // Kept in Owned, so the definition lives for the whole test. Options "-" leaves out
    // form-options and its template altogether. Other options follow the template inside
    // form-options. Body becomes the declarations of a program with an empty main block, wrapped
    // in an XML comment.
    auto* d = new TNyDocument(NyUnownedOwner);
    Owned.emplace_back(d);
    d->SetXmlString("<form><caption>Test</caption>" +
                    (Options == "-" ? std::string() : "<form-options><template>" + Sheet + "</template>" + Options +
                                                          "</form-options>") +
                    "<inlinescript><!--program V;\nuses NyHtmlForm, NyDocument, FormLog;\n" + Body +
                    "\nbegin end.--></inlinescript></form>");
    return d;
  }
  // The form's owner is its frame. A refused open returns null, and so does this.
  TNyHtmlFormFrame* FrameOf(TNyHtmlForm* F) { return F ? dynamic_cast<TNyHtmlFormFrame*>(F->Owner()) : nullptr; }
  std::string Text(TNyHtmlFormFrame* F, const char* Id) {
    HtmlNode* e = F->HtmlFrame->Page().ElementById(Id);
    return e ? e->GetInnerText() : "<none>";
  }

  TNyDocLoadFromURL SavedReader;
  MainWindow Main;
  QTemporaryDir Dir;
  std::string Sheet;
  TNyDocument* Data;
  std::vector<DocPtr> Owned;
};

// Logs open and close. The preprocess handler wraps the name it gets in a b element with id "pre".
constexpr const char* kOpen =
    "function On_Form_Open: Boolean; export; begin Log('open'); Result := True; end;\n"
    "procedure On_Form_Close; export; begin Log('close'); end;\n"
    "function On_Form_Preprocess(Name: String; E, C: TNyDocument): String; export;\n"
    "begin Result := '<b id=\"pre\">' + Name + '</b>'; end;";

TEST_F(HtmlFormsTest, OpensAndFillsTheFields) {
  // tabchar 1 numbers the paragraph tabs from '1'.
  TNyHtmlForm* f = nyViewForm("client", Definition(kOpen, "<tabchar>1</tabchar>"), Data);
  TNyHtmlFormFrame* frame = FrameOf(f);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(ScriptLog(), std::vector<std::string>{"open"});
  EXPECT_EQ(frame->Caption(), "Test");
  EXPECT_TRUE(f->Shadow);  // "form-options" is there
  EXPECT_EQ(Text(frame, "a"), "alpha") << frame->HtmlFrame->GetBodyHtml();
  EXPECT_EQ(Text(frame, "b"), "beta");
  // "Extra" shows the handler got the name with its SELF. prefix stripped.
  EXPECT_EQ(Text(frame, "pre"), "Extra");
  ASSERT_EQ(frame->Tabs.size(), 3u);
  EXPECT_EQ(frame->Tabs[0].first, "&1 " + Utf8ToCp1250("««"));
  EXPECT_EQ(frame->Tabs[2].first, "&3 Two");
  EXPECT_EQ(frame->DockSite(), Main.Client);
  // The form's page setup is the browser frame's, which its printing reads.
  f->SetLeftMargin(20);
  f->SetHeader("Hlavička");
  // Margins are stored in inches on the browser frame, while the form reads them back in
  // millimetres.
  EXPECT_EQ(frame->HtmlFrame->GetPageSetup()->GetValue("margin_left"), MarginMmToInches(20));
  EXPECT_EQ(frame->HtmlFrame->GetPageSetup()->GetValue("header"), "Hlavička");
  EXPECT_EQ(f->GetLeftMargin(), 20);
}

TEST_F(HtmlFormsTest, OneNodeChangeUpdatesOnlyItsFields) {
  // With shadow off, the view shows Data itself, so its edits reach the page.
  TNyHtmlForm* f = nyViewForm("client", Definition(kOpen, "<shadow>false</shadow>"), Data);
  TNyHtmlFormFrame* frame = FrameOf(f);
  ASSERT_NE(frame, nullptr);
  ASSERT_FALSE(f->Shadow);
  // A mark on the page that a render would wipe out.
  frame->HtmlFrame->Page().ElementById("b")->SetAttribute("mark", "1");
  // Editing one node updates only the fields bound to it. The mark on b survives, so no full
  // render happened.
  Data->DocAccessPath("/data/a");
  Data->SetXText("ALPHA");
  Data->DocRelease();
  EXPECT_EQ(Text(frame, "a"), "ALPHA");
  EXPECT_EQ(frame->HtmlFrame->Page().ElementById("b")->GetAttribute("mark"), "1");
}

TEST_F(HtmlFormsTest, ShadowHidesOtherChanges) {
  TNyHtmlForm* f = nyViewForm("client", Definition(kOpen), Data);
  TNyHtmlFormFrame* frame = FrameOf(f);
  ASSERT_NE(frame, nullptr);
  // The data document is set before the definition is loaded: Shadow takes
  // effect at the next Document write.
  EXPECT_EQ(frame->ShadowDocument, nullptr);
  // Writing the document again is what makes the shadow copy.
  f->SetDocument(Data);
  ASSERT_NE(frame->ShadowDocument, nullptr);
  Data->DocAccessPath("/data/a");
  Data->SetXText("ALPHA");
  Data->DocRelease();
  // Even after Change the page still shows "alpha", because it renders the shadow copy, not Data.
  f->Change();
  EXPECT_EQ(Text(frame, "a"), "alpha");
  frame->ShadowDocument->DocAccessPath("/data/b");
  frame->ShadowDocument->SetXText("BETA");
  frame->ShadowDocument->DocRelease();
  // Edits on the shadow copy show on the page, and Data keeps "beta".
  EXPECT_EQ(Text(frame, "b"), "BETA");
  Data->DocAccessPath("/data/b");
  EXPECT_EQ(Data->XText(), "beta");
  Data->DocRelease();
}

TEST_F(HtmlFormsTest, RefusingToOpen) {
  auto* context = new TNyModule(NyUnownedOwner);
  nyViewFormContext(context);
  const std::size_t before = FrameList().size();
  // An open handler that returns False must leave no frame and no client page. The close handler
  // still runs, and the context is consumed.
  TNyHtmlForm* f = nyViewForm("client",
                              Definition("function On_Form_Open: Boolean; export; begin Result := False; end;\n"
                                         "procedure On_Form_Close; export; begin Log('close'); end;"),
                              Data);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(FrameList().size(), before);
  EXPECT_EQ(Main.Client->PageCount(), 0);
  EXPECT_EQ(ScriptLog(), std::vector<std::string>{"close"});
  EXPECT_EQ(TNyHtmlForm::TakeContext(), nullptr);
  TObject::Free(context);
}

TEST_F(HtmlFormsTest, ErrorBoxAndNoData) {
  // A sheet that does not parse, so the view must show the error box instead of the form.
  std::ofstream(Dir.filePath("bad.xsl").toStdString()) << "<xsl:stylesheet version='1.0' broken";
  TNyDocument* def = Definition(kOpen);
  def->DocAccessPath("/form/form-options/template");
  def->SetXText(Dir.filePath("bad.xsl").toStdString());
  def->DocRelease();
  TNyHtmlForm* f = nyViewForm("client", def, Data);
  TNyHtmlFormFrame* frame = FrameOf(f);
  ASSERT_NE(frame, nullptr);
  const std::string body = frame->HtmlFrame->GetBodyHtml();
  EXPECT_NE(body.find("Error processing"), std::string::npos) << body;
  EXPECT_NE(body.find("bad.xsl"), std::string::npos) << body;
  // The sheet the error names is the form's ResolvedStyleSheet.
  const std::string resolved = std::get<std::string>(GetPublishedProp(*f, "ResolvedStyleSheet"));
  EXPECT_EQ(resolved, frame->ResolvedStyleSheet());
  EXPECT_NE(body.find(resolved), std::string::npos) << resolved << "\n" << body;
  // Without data the body shows "N/A".
  f->SetDocument(nullptr);
  EXPECT_EQ(frame->HtmlFrame->Page().Body()->GetInnerText(), "N/A");
}

TEST_F(HtmlFormsTest, ReplacingAnOwnedDocumentFreesItOnce) {
  // Given no data, the frame makes its own empty document and owns it.
  TNyHtmlForm* f = nyViewForm("client", Definition(kOpen, "<shadow>false</shadow>"), nullptr);
  TNyHtmlFormFrame* frame = FrameOf(f);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(frame->Document, nullptr);
  EXPECT_EQ(frame->Document->Owner(), frame);
  f->SetDocument(Data);  // frees the empty document the frame made
  EXPECT_EQ(frame->Document, Data);
  EXPECT_EQ(Text(frame, "a"), "alpha");
  // A given document freed by its owner leaves the view without data.
  auto* other = new TNyDocument(NyUnownedOwner);
  other->SetXmlString("<data><a>x</a></data>");
  f->SetDocument(other);
  // Freeing a document the frame does not own clears the frame's pointer rather than leaving it
  // dangling.
  TObject::Free(other);
  EXPECT_EQ(frame->Document, nullptr);
}

TEST_F(HtmlFormsTest, PostponedRefreshRendersOnceLater) {
  TNyHtmlForm* f = nyViewForm("client", Definition(kOpen), Data);
  TNyHtmlFormFrame* frame = FrameOf(f);
  ASSERT_NE(frame, nullptr);
  frame->HtmlFrame->Page().ElementById("b")->SetAttribute("mark", "1");
  // Two postponed refreshes post one message. Nothing renders until the loop runs, so the mark
  // stays.
  f->RefreshPending = true;
  f->Postpone();
  f->RefreshPending = true;
  f->Postpone();
  EXPECT_TRUE(f->RefreshPosted);
  EXPECT_EQ(frame->HtmlFrame->Page().ElementById("b")->GetAttribute("mark"), "1");
  // The posted render replaces the page, which wipes the mark, and clears RefreshPosted.
  Loop.processPending();
  EXPECT_FALSE(f->RefreshPosted);
  EXPECT_EQ(frame->HtmlFrame->Page().ElementById("b")->GetAttribute("mark"), "");
}

TEST_F(HtmlFormsTest, PreprocessElements) {
  const std::string sheet = Dir.filePath("pre.xsl").toStdString();
  // Three cases: a blank name, a name with no handler that needs escaping, and InLineGraph with
  // content.
  std::ofstream(sheet) << R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><div>
<i id="empty">[<PREPROCESS name=" "><x/></PREPROCESS>]</i>
<i id="unknown"><PREPROCESS name="lib/x&lt;y"><x/></PREPROCESS></i>
<i id="graph"><PREPROCESS name="InLineGraph"><graph/></PREPROCESS></i>
</div></xsl:template>
</xsl:stylesheet>
)";
  // Must be set before the open, since the first render happens inside nyViewForm. It is reset
  // just after.
  DesktopLinks().InlineGraphTag = [](TNyDocument* E, TNyDocument* C) {
    return std::string("<img id=\"chart\" src=\"/tmp/chart.gif\" alt=\"") + (C ? "data" : "none") + "\"/>";
  };
  TNyDocument* def = Definition("function On_Form_Open: Boolean; export; begin Result := True; end;");
  def->DocAccessPath("/form/form-options/template");
  def->SetXText(sheet);
  def->DocRelease();
  TNyHtmlForm* f = nyViewForm("client", def, Data);
  DesktopLinks().InlineGraphTag = nullptr;
  TNyHtmlFormFrame* frame = FrameOf(f);
  ASSERT_NE(frame, nullptr);
  // A blank name leaves nothing between the brackets.
  EXPECT_EQ(Text(frame, "empty"), "[]");
  // No handler: the text, escaped.
  EXPECT_EQ(Text(frame, "unknown"), "Unknown preprocess \"lib/x<y.nys\"") << frame->HtmlFrame->GetBodyHtml();
  HtmlNode* img = frame->HtmlFrame->Page().ElementById("chart");
  ASSERT_NE(img, nullptr) << frame->HtmlFrame->GetBodyHtml();
  // alt "data" shows the hook got a non-null content document.
  EXPECT_EQ(img->GetAttribute("alt"), "data");
}

// Renders counted by their traces, which come only with switch X.
TEST_F(HtmlFormsTest, BracketRendersOnceAndTracesOnlyWithSwitchX) {
  std::vector<std::string> traces;
  // Renders are counted by their "RefreshHtml: Done" traces, captured through the trace hook.
  const TNyTraceProc saved = ReadHook(&NyHooks::TraceOutputHook);
  SetHook(&NyHooks::TraceOutputHook, TNyTraceProc([&](const std::string& Text, int) { traces.push_back(Text); }));
  auto renders = [&] {
    int n = 0;
    for (const std::string& t : traces)
      if (t.find("RefreshHtml: Done") != std::string::npos) ++n;
    return n;
  };
  TNyHtmlForm* f = nyViewForm("client", Definition(kOpen, "<shadow>false</shadow>"), Data);
  ASSERT_NE(f, nullptr);
  f->Change();
  // Without switch X nothing is traced, so the render goes uncounted.
  EXPECT_EQ(renders(), 0);
  // Switch X for this case only: later cases read the program's own path.
  struct RestoreArgs {
    // Reparses the saved arguments when the scope ends, even if an assertion returns early.
    std::vector<std::string> Args = nyProcessArguments();
    ~RestoreArgs() { nyParseCommandLine(Args, "/"); }
  } restoreArgs;
  nyParseCommandLine({"/p", "-X"}, "/");
  f->Change();
  EXPECT_EQ(renders(), 1);
  f->BeginUpdate();
  f->Change();
  f->Change();
  f->Change();
  // Changes inside the bracket defer, and EndUpdate gives exactly one render.
  EXPECT_EQ(renders(), 1);
  f->EndUpdate();
  EXPECT_EQ(renders(), 2);
  // One node's change: its fields only, no render.
  Data->DocAccessPath("/data/b");
  Data->SetXText("B");
  Data->DocRelease();
  EXPECT_EQ(renders(), 2);
  EXPECT_EQ(Text(FrameOf(f), "b"), "B");
  bool started = false;
  for (const std::string& t : traces) started |= t.find("RefreshHtml: Start ") != std::string::npos;
  EXPECT_TRUE(started);
  SetHook(&NyHooks::TraceOutputHook, saved);
}

TEST_F(HtmlFormsTest, WithoutFormOptionsShadowStaysOffAndTheCaptionIsData) {
  // A bare form with no form-options and no data.
  auto* d = new TNyDocument(NyUnownedOwner);
  Owned.emplace_back(d);
  d->SetXmlString("<form/>");
  TNyHtmlForm* f = nyViewForm("client", d, nullptr);
  TNyHtmlFormFrame* frame = FrameOf(f);
  ASSERT_NE(frame, nullptr);
  // Shadow stays off and the caption falls back to "Data". Setting a document then makes no shadow
  // copy.
  EXPECT_FALSE(f->Shadow);
  EXPECT_EQ(frame->Caption(), "Data");
  f->SetDocument(Data);
  EXPECT_EQ(frame->ShadowDocument, nullptr);
}

TEST_F(HtmlFormsTest, ScriptOpensTheView) {
  // The definition is put into a script string literal. Single quotes are doubled, and line breaks
  // become concatenations with #10.
  std::string def = Definition("function On_Form_Open: Boolean; export; begin Result := True; end;")->XmlString();
  std::string quoted;
  for (char c : def) {
    if (c == '\'') quoted += "''";
    else if (c == '\n' || c == '\r') quoted += "' + #10 + '";
    else quoted += c;
  }
  std::string out;
  const std::string e = ErrorOf([&] {
    nyRunScriptString(
        "program T;\nuses NyHtmlForm, NyDocument;\nvar O: TComponent; d, p: TNyDocument; f: TNyHtmlForm;\nbegin\n"
        "  O := TComponent.Create(nil);\n  p := TNyDocument.Create(O);\n  p.XmlString := '" + quoted + "';\n"
        "  d := TNyDocument.Create(O);\n  d.XmlString := '<data><a>from script</a></data>';\n"
        "  f := nyViewForm('client', p, d);\n"
        "  if f <> nil then WriteLn(f.Caption + ' ' + IntToStr(mrYesToAll) + ' ' + f.Content.XmlString);\n"
        "  WriteLn('sheet ' + f.ResolvedStyleSheet);\n"
        "  f.Close;\n  O.Free;\n"
        "end.",
        "", out);
  });
  EXPECT_EQ(e, "");
  // The output starts with the definition's caption and mrYesToAll, which must print as 10. The
  // data written by the script and the sheet path must show too.
  EXPECT_EQ(out.substr(0, 8), "Test 10 ") << out;
  EXPECT_NE(out.find("from script"), std::string::npos) << out;
  EXPECT_NE(out.find("sheet " + Sheet), std::string::npos) << out;
}

}  // namespace
}  // namespace ny::test
