// The browser frame's page setup, print bracket, actions, clipboard and
// mailed page, over the headless page view.
#include <sys/stat.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/nyCommonFiles.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/browser/nyHtmlExFrames.h"
#include "desktop/browser/nyPageSetups.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/forms/nyHtmlForms.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/core/StringLists.h"
#include "platform/html/PageViewHeadless.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/sys/SysLauncher.h"
#include "platform/sys/SysSettings.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"

namespace ny::test {
namespace {

namespace fs = std::filesystem;

// Records each argument list instead of running a program, and answers every run with the same
// result, {true, 0, {}}.
struct FakeLauncher : ILauncher {
  std::vector<std::vector<std::string>> Runs;
  LaunchResult Run(const std::vector<std::string>& Argv, const std::string&, bool) override {
    Runs.push_back(Argv);
    return {true, 0, {}};
  }
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string FileText(const fs::path& P) {
  std::ifstream in(P, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A private settings folder and temporary folder for each test.
struct ScopedFolders {
  // The folder name carries the process id and a running count, so tests in one process and
  // processes side by side each get their own folder; remove_all first clears anything left under
  // the same name.
  ScopedFolders() {
    Dir = fs::temp_directory_path() / ("nyhtmlactions-" + std::to_string(::getpid()) + "-" + std::to_string(++Seq));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "tmp");
    ::chmod((Dir / "tmp").c_str(), 0700);
    // Keeps each variable's old value, or nullopt when it was unset, so the destructor can unset
    // it again rather than set it to empty.
    for (const char* n : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* v = std::getenv(n);
      Saved[n] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", (Dir / "tmp").c_str(), 1);
    // Called after the variables change, and again on teardown before they are restored.
    nyTemporaryReset();
  }
  // Teardown runs in the reverse order of setup: reset, restore the variables, then remove the
  // folder. The error_code form of remove_all keeps a failed removal from throwing out of the
  // destructor.
  ~ScopedFolders() {
    nyTemporaryReset();
    for (auto& [n, v] : Saved) {
      if (v)
        ::setenv(n.c_str(), v->c_str(), 1);
      else
        ::unsetenv(n.c_str());
    }
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  fs::path Dir;
  std::map<std::string, std::optional<std::string>> Saved;
  // Shared by every instance and raised once per construction.
  static inline int Seq = 0;
};

// The raw settings file, so that tests can compare it byte for byte before and after an action.
std::string SettingsText() { return FileText(nyProgramSettingsFile()); }

// Members are built before the constructor body runs, and in the order they are declared. So
// Folders points the settings and temporary folders into the private folder first, and Clock
// exists before Loop takes its address. They are destroyed in reverse order, after the destructor
// body.
struct HtmlExActionsTest : ::testing::Test {
  HtmlExActionsTest() {
    InitCommonWait();
    SetCurrentClock(&Clock);
    SetMainEventLoop(&Loop);
    SetLauncher(&Launcher);
    // The reader hook answers "/xsls/default.css" with a fixed style and any other URL with the
    // same small page, so no server is needed; the old reader is kept and put back on teardown.
    nySetBasePath("http://127.0.0.1:10999");
    SavedReader = ReadHook(&NyHooks::DocLoadFromURL);
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([](const std::string& URL, bool) {
              if (URL == "/xsls/default.css") return std::string("body { color: navy }");
              return std::string("<html><body>read</body></html>");
            }));
    // The clipboard hooks work on Clip. Setting text converts UTF-16 to CP1250, so Clip holds the
    // same bytes as the expected values, which are built with Utf8ToCp1250.
    SetHook(&NyHooks::ClipboardSetTextWHook, std::function<void(const std::u16string&)>([this](const std::u16string& T) {
              Clip = Utf16ToCp1250(T);
            }));
    SetHook(&NyHooks::ClipboardGetTextHook, std::function<std::string()>([this] { return Clip; }));
    SetHook(&NyHooks::ClipboardClearHook, std::function<void()>([this] { Clip.clear(); }));
  }
  // The frame is freed first, while the hooks, the loop and the clock are still installed. Then
  // each hook is emptied in the reverse order of setup.
  ~HtmlExActionsTest() override {
    TObject::Free(Frame);
    SetHook(&NyHooks::DocLoadFromURL, SavedReader);
    SetHook(&NyHooks::ClipboardSetTextWHook, std::function<void(const std::u16string&)>());
    SetHook(&NyHooks::ClipboardGetTextHook, std::function<std::string()>());
    SetHook(&NyHooks::ClipboardClearHook, std::function<void()>());
    SetLauncher(nullptr);
    SetMainEventLoop(nullptr);
    SetCurrentClock(nullptr);
    DoneCommonWait();
  }
  // The frame with the default page and Body (made after the settings are
  // in place: it reads them once).
  void Make(const std::string& Body) {
    Frame = new TNyHtmlExFrame(nullptr);
    // Null unless the frame's view is the headless page view; the print and selection tests rely
    // on it.
    View = dynamic_cast<HeadlessPageView*>(Frame->View());
    Frame->SetupDefaultDocument();
    Frame->SetBodyHtml(Body);
    // Runs the queued work, so the page is in place before the test reads it.
    Loop.processPending();
  }
  // The element must exist; a missing id is dereferenced.
  Handle H(std::string_view Id) { return Frame->Page().ElementById(Id)->GetHandle(); }

  ScopedFolders Folders;
  // Starts the manual clock at 1000; the loop reads time only from it.
  ManualClock Clock{1000};
  HeadlessLoop Loop{&Clock};
  FakeLauncher Launcher;
  TNyDocLoadFromURL SavedReader;
  std::string Clip;
  TNyHtmlExFrame* Frame = nullptr;
  HeadlessPageView* View = nullptr;
};

// ------------------------------------------------------------- page setup

TEST_F(HtmlExActionsTest, ReadAndWritePageSetupFollowTheRulesForBlanksAndMissingValues) {
  struct Case {
    const char* Name;
    std::map<std::string, std::string> Stored;  // what the settings hold
    std::string ListBefore;                     // the list's lines (CR LF)
    std::string ListAfter;                      // after ReadPageSetup
  };
  // Header and footer differ on blanks. A stored header of three blanks becomes "header= " even
  // when the list had no such line, while a footer of blanks, or no stored footer at all, removes
  // the list's footer line. An empty stored value leaves the list's line as it was.
  const Case cases[] = {
      {"header of three blanks", {{"header", "   "}}, "", "header= \r\n"},
      {"footer of blanks removes the line", {{"footer", "   "}}, "footer=old\r\n", ""},
      {"missing footer removes the line", {}, "footer=old\r\n", ""},
      {"empty header keeps the list's line", {{"header", ""}}, "header=mine\r\n", "header=mine\r\n"},
      {"values are taken", {{"header", "&w"}, {"footer", "&u"}, {"margin_left", "1.5"}}, "margin_left=0.2\r\n",
       "margin_left=1.5\r\nheader=&w\r\nfooter=&u\r\n"},
      {"empty margins leave the list", {{"margin_top", ""}}, "margin_top=0.4\r\n", "margin_top=0.4\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts with no settings file, so values from one case never leak into the next.
    fs::remove(nyProgramSettingsFile());
    IniSettings s(nyProgramSettingsFile());
    for (const auto& [n, v] : c.Stored) s.Write(kPageSetupSection, n, v);
    TStringList list;
    list.SetTextStr(c.ListBefore);
    ReadPageSetup(list);
    EXPECT_EQ(list.GetTextStr(), c.ListAfter);
  }

  // Writing: margins only when set; header and footer always, blanks as ''.
  fs::remove(nyProgramSettingsFile());
  TStringList list;
  // A header of blanks is stored as "", and margins the list does not set are never written.
  list.SetTextStr("header=   \r\n");
  WritePageSetup(list);
  IniSettings s(nyProgramSettingsFile());
  for (const char* m : {"margin_left", "margin_top", "margin_right", "margin_bottom"})
    EXPECT_FALSE(s.Has(kPageSetupSection, m)) << m;
  EXPECT_TRUE(s.Has(kPageSetupSection, "header"));
  EXPECT_TRUE(s.Has(kPageSetupSection, "footer"));
  EXPECT_EQ(s.Read(kPageSetupSection, "header"), "");
  list.SetTextStr("margin_left=1.25\r\nheader=Hlava\r\nfooter=Pata\r\n");
  WritePageSetup(list);
  EXPECT_EQ(s.Read(kPageSetupSection, "margin_left"), "1.25");
  EXPECT_EQ(s.Read(kPageSetupSection, "header"), "Hlava");
  EXPECT_EQ(s.Read(kPageSetupSection, "footer"), "Pata");
}

TEST_F(HtmlExActionsTest, HeaderCodesAndMarginsMakeThePrintSetup) {
  // Worked example: &w gives the title "Titul", each &b gives a tab, &u gives the URL "about:x",
  // and "&&" gives one "&". So the result is "Titul\tStrana\tabout:x & x". The codes &p and &P
  // expand to nothing.
  EXPECT_EQ(ExpandPageSetupText("&w&bStrana&b&u && x", "Titul", "about:x"), "Titul\tStrana\tabout:x & x");
  EXPECT_EQ(ExpandPageSetupText("&b&b&b", "", ""), "");
  EXPECT_EQ(ExpandPageSetupText("   ", "", ""), "");
  EXPECT_EQ(ExpandPageSetupText("str. &p/&P", "", ""), "str. /");
  TStringList list;
  // "1,5" is read with a comma as 1.5. The unreadable "x" leaves the top margin at 0.75. The
  // absent footer gives "", and header &w becomes the title "T".
  list.SetTextStr("margin_left=1,5\r\nmargin_top=x\r\nmargin_bottom=0.25\r\nheader=&w\r\n");
  const PagePrintSetup s = PrintSetupOf(list, "T", "U");
  EXPECT_DOUBLE_EQ(s.MarginLeft, 1.5);
  EXPECT_DOUBLE_EQ(s.MarginTop, 0.75);
  EXPECT_DOUBLE_EQ(s.MarginBottom, 0.25);
  EXPECT_EQ(s.Header, "T");
  EXPECT_EQ(s.Footer, "");
}

// ------------------------------------------------------------- printing

TEST_F(HtmlExActionsTest, EachPrintActionCallsTheViewOnceInsideTheBracket) {
  // These are stored before Make, because the frame reads the settings once when it is built. The
  // "General" value checks that other sections are left alone.
  IniSettings s(nyProgramSettingsFile());
  s.Write(kPageSetupSection, "header", "user's header");
  s.Write(kPageSetupSection, "margin_left", "0.5");
  s.Write("General", "other", "kept");
  Make("<p id=p>text</p>");
  EXPECT_EQ(Frame->PageSetup->GetValue("header"), "user's header");
  // The frame's own values differ from the stored ones. During each print call the settings must
  // hold the frame's values (a single blank header stored as "", left margin 2), with field
  // editing off.
  Frame->PageSetup->SetValue("header", " ");
  Frame->PageSetup->SetValue("margin_left", "2");
  Frame->SetFormFields(true);
  const std::string before = SettingsText();

  std::vector<std::string> during;
  // Records, at the moment the view prints, the field state, the stored header and margin, and the
  // margin in the setup handed to the view.
  View->OnPrint = [&](PagePrint, PagePrintSetup& Setup) {
    during.push_back(std::string(Frame->FormFields() ? "fields on" : "fields off") + " header=" +
                     s.Read(kPageSetupSection, "header") + " left=" + s.Read(kPageSetupSection, "margin_left") +
                     " setup-left=" + std::to_string(Setup.MarginLeft));
  };
  // Each action must call the view exactly once, in this order: Prompt, NoPrompt, Preview,
  // PageSetup.
  for (TAction* a : {Frame->HtmlPrintAction, Frame->HtmlPrintNoPromptAction, Frame->HtmlPrintPreviewAction,
                     Frame->HtmlPageSetupAction})
    EXPECT_TRUE(a->Execute()) << a->Name();
  EXPECT_EQ(View->Prints(), (std::vector<PagePrint>{PagePrint::Prompt, PagePrint::NoPrompt, PagePrint::Preview,
                                                    PagePrint::PageSetup}));
  ASSERT_EQ(during.size(), 4u);
  for (const std::string& d : during) EXPECT_EQ(d, "fields off header= left=2 setup-left=2.000000");
  // The stored values are exactly what they were, the user's header too.
  EXPECT_EQ(SettingsText(), before);
  EXPECT_TRUE(Frame->FormFields());
}

// A print that throws must still restore the stored settings and the field-editing state.
TEST_F(HtmlExActionsTest, AFailedPrintPutsTheSettingsAndFieldEditingBack) {
  Make("<p>x</p>");
  Frame->PageSetup->SetValue("footer", "frame footer");
  const bool fieldsBefore = Frame->FormFields();
  // Nothing stored at all before: afterwards nothing is stored either.
  EXPECT_FALSE(IniSettings(nyProgramSettingsFile()).Has(kPageSetupSection, "footer"));
  // The exception leaves Print, as EXPECT_THROW shows, yet nothing is left in the settings that
  // was not there before.
  View->OnPrint = [](PagePrint, PagePrintSetup&) { throw EInOutError("Cannot print the page"); };
  EXPECT_THROW(Frame->Print(false), EInOutError);
  IniSettings s(nyProgramSettingsFile());
  for (const char* n : {"header", "footer", "margin_left"}) EXPECT_FALSE(s.Has(kPageSetupSection, n)) << n;
  EXPECT_EQ(Frame->FormFields(), fieldsBefore);

  // The same holds for preview with field editing switched on.
  Frame->SetFormFields(true);
  EXPECT_THROW(Frame->PrintPreview(), EInOutError);
  EXPECT_TRUE(Frame->FormFields());
}

// The dialog's margin goes into the frame's own list and not into the settings.
TEST_F(HtmlExActionsTest, ThePageSetupDialogsMarginsBecomeTheFramesOwnValues) {
  Make("<p>x</p>");
  View->OnPrint = [](PagePrint Kind, PagePrintSetup& Setup) {
    if (Kind == PagePrint::PageSetup) Setup.MarginLeft = 1.25;
  };
  Frame->PageSetupDialog();
  // The value 1.25 is written as "1.250000", in the six-decimal form that std::to_string gives.
  EXPECT_EQ(Frame->PageSetup->GetValue("margin_left"), "1.250000");
  EXPECT_EQ(Frame->GetPageSetup(), Frame->PageSetup.get());
  // Not stored: the settings keep what they held (nothing).
  EXPECT_FALSE(IniSettings(nyProgramSettingsFile()).Has(kPageSetupSection, "margin_left"));
}

// HtmlPrintTarget may change the setup before printing; here it sets the PDF file.
TEST_F(HtmlExActionsTest, ThePrintTargetNamesThePdfFile) {
  Make("<p>x</p>");
  HtmlPrintTarget() = [](PagePrintSetup& S) { S.PdfFile = "/tmp/x.pdf"; };
  Frame->Print(false);
  // Cleared before the assertions, so a failing assertion cannot leave it set for later tests.
  HtmlPrintTarget() = nullptr;
  ASSERT_EQ(View->PrintSetups().size(), 1u);
  EXPECT_EQ(View->PrintSetups()[0].PdfFile, "/tmp/x.pdf");
}

// ------------------------------------------------------------- actions

TEST_F(HtmlExActionsTest, TheActionTableHasItsCaptionsShortcutsAndRules) {
  Make("<p>x</p>");
  struct Row {
    TAction* A;
    const char* Name;
    const char* Caption;
    const char* Hint;
    const char* Shortcut;
    const char* Secondary;
  };
  // The rows follow the list's order, since row i is compared with action i. Captions and hints
  // are UTF-8 literals compared after conversion to CP1250.
  const Row rows[] = {
      {Frame->HtmlReadOnlyAction, "HtmlReadOnlyAction", "Modifikace", "Povolit modifikaci dokumentu", "", ""},
      {Frame->HtmlFormFieldsAction, "HtmlFormFieldsAction", "Formulář", "Případně umožnit editaci položek formuláře",
       "Ctrl+Alt+F2", ""},
      {Frame->HtmlPrintAction, "HtmlPrintAction", "Tisk...", "Tisk obsahu dokumentu", "Ctrl+P", ""},
      {Frame->HtmlPrintPreviewAction, "HtmlPrintPreviewAction", "Náhled...", "Náhled na tištěný dokument", "", ""},
      {Frame->HtmlUndoAction, "HtmlUndoAction", "Zpět", "Vrátit předchozí hodnotu", "Ctrl+Z", ""},
      {Frame->HtmlPageSetupAction, "HtmlPageSetupAction", "Nastavení stránky", "Nastvaení vzhledu tištěné stránky", "",
       ""},
      {Frame->HtmlTestAction, "HtmlTestAction", "Test", "Testovací akce", "Shift+Ctrl+Alt+T", ""},
      {Frame->HtmlEmailAction, "HtmlEmailAction", "Email", "Odeslat obsah jako e-mail", "", ""},
      {Frame->HtmlCopyAction, "HtmlCopyAction", "Kopírovat", "Kopírovat do schránky", "Ctrl+C", "Ctrl+Ins\r\n"},
      {Frame->HtmlPasteAction, "HtmlPasteAction", "Vložit", "Vložit ze schránky", "Ctrl+V", "Shift+Ins\r\n"},
      {Frame->HtmlCutAction, "HtmlCutAction", "Vyjmout", "Vyjmout do schránky", "Ctrl+X", "Ctrl+Del\r\n"},
      {Frame->HtmlPrintNoPromptAction, "HtmlPrintNoPromptAction", "Tisk", "Nepodmíněný tisk", "", ""},
  };
  ASSERT_EQ(Frame->HtmlActionList->ActionCount(), 12);
  int i = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    ASSERT_NE(r.A, nullptr);
    EXPECT_EQ(Frame->HtmlActionList->Actions(i++), r.A);
    EXPECT_EQ(r.A->Name(), r.Name);
    EXPECT_EQ(r.A->GetCaption(), Utf8ToCp1250(r.Caption));
    EXPECT_EQ(r.A->GetHint(), Utf8ToCp1250(r.Hint));
    EXPECT_EQ(r.A->GetCategory(), "Html");
    // A shortcut of 0 means none and is shown as "".
    EXPECT_EQ(r.A->GetShortCut() ? ShortCutToText(static_cast<TShortCut>(r.A->GetShortCut())) : std::string(),
              r.Shortcut);
    // The secondary shortcuts' text ends each entry with CR LF.
    EXPECT_EQ(r.A->SecondaryShortCuts().GetTextStr(), r.Secondary);
  }
  EXPECT_FALSE(Frame->HtmlUndoAction->GetEnabled());
  EXPECT_FALSE(Frame->HtmlTestAction->GetEnabled());
  // Update rules and the toggles.
  Frame->SetReadOnly(true);
  Frame->HtmlReadOnlyAction->Update();
  EXPECT_FALSE(Frame->HtmlReadOnlyAction->GetChecked());
  Frame->HtmlReadOnlyAction->Execute();
  EXPECT_FALSE(Frame->ReadOnly());
  Frame->HtmlReadOnlyAction->Update();
  EXPECT_TRUE(Frame->HtmlReadOnlyAction->GetChecked());
  Frame->HtmlFormFieldsAction->Execute();
  Frame->HtmlFormFieldsAction->Update();
  EXPECT_TRUE(Frame->FormFields());
  EXPECT_TRUE(Frame->HtmlFormFieldsAction->GetChecked());
  // An owner may put its own handler in.
  bool mine = false;
  // A handler set by the owner runs in place of the frame's own copy.
  Frame->HtmlCopyAction->OnExecute = [&](TObject*) { mine = true; };
  Frame->HtmlCopyAction->Execute();
  EXPECT_TRUE(mine);
}

// ------------------------------------------------------------- clipboard

TEST_F(HtmlExActionsTest, CopyCutAndPasteMoveTheSelectionsPlainText) {
  // Offsets count characters: "Žluťoučký" is 0..9, and "kůň" starts at 10, after the space.
  Make(Utf8ToCp1250("<div id=d contenteditable=true>Žluťoučký kůň</div>"));
  ASSERT_TRUE(View->SelectText(H("d"), 0, 9));
  Frame->CopySelection();
  EXPECT_EQ(Clip, Utf8ToCp1250("Žluťoučký"));
  ASSERT_TRUE(View->SelectText(H("d"), 10, 3));
  Frame->CutSelection();
  EXPECT_EQ(Clip, Utf8ToCp1250("kůň"));
  EXPECT_EQ(Frame->Page().ElementById("d")->GetInnerText(), Utf8ToCp1250("Žluťoučký"));
  Clip = "pes";
  ASSERT_TRUE(View->SelectText(H("d"), 0, 9));
  // The clipboard text "pes" replaces the selected first nine characters.
  Frame->PasteText();
  EXPECT_EQ(Frame->Page().ElementById("d")->GetInnerText(), "pes");
  // Cut with nothing selected puts ''.
  View->ClearSelection();
  Frame->CutSelection();
  EXPECT_EQ(Clip, "");
}

TEST_F(HtmlExActionsTest, ClipboardHtmlStartsAtTheFirstUpperCaseHtmlTag) {
  // The real Qt clipboard is used here; setMimeData takes ownership of each QMimeData.
  QClipboard* c = QGuiApplication::clipboard();
  ASSERT_NE(c, nullptr);
  auto put = [&](const QString& Html) {
    auto* d = new QMimeData;
    d->setHtml(Html);
    c->setMimeData(d);
  };
  // The script functions read the clipboard through the frame.
  DesktopLinks().ClipboardHtml = &TNyHtmlExFrame::GetClipboardHtml;
  // The text is taken from the first upper-case "<HTML", so the header lines before it are
  // dropped; the result is in CP1250.
  put(QString::fromUtf8("Version:0.9\r\nStartHTML:1\r\n<HTML><BODY><P>Příliš žluťoučký</P></BODY></HTML>"));
  EXPECT_EQ(TNyHtmlExFrame::GetClipboardHtml(),
            Utf8ToCp1250("<HTML><BODY><P>Příliš žluťoučký</P></BODY></HTML>"));
  EXPECT_EQ(nyClipboardHtml(), TNyHtmlExFrame::GetClipboardHtml());
  const std::string xml = nyClipboardXml();
  EXPECT_NE(xml.find(Utf8ToCp1250("Příliš žluťoučký")), std::string::npos) << xml;
  // The XML form begins with an XML declaration and keeps the text.
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
  // Lower-case markup keeps the whole text, header and all.
  put(QString::fromUtf8("Version:0.9\r\n<html><body>malé</body></html>"));
  EXPECT_EQ(TNyHtmlExFrame::GetClipboardHtml(), Utf8ToCp1250("Version:0.9\r\n<html><body>malé</body></html>"));
  // No HTML: ''.
  auto* d = new QMimeData;
  d->setText("plain");
  c->setMimeData(d);
  EXPECT_EQ(TNyHtmlExFrame::GetClipboardHtml(), "");
  // The script function gives the same result as the frame's converter and keeps the entity as
  // "&amp;".
  EXPECT_EQ(nyHtmlToXml("<p>a &amp; b</p>"), TNyHtmlExFrame::HtmlToXml("<p>a &amp; b</p>"));
  EXPECT_NE(nyHtmlToXml("<p>a &amp; b</p>").find("a &amp; b"), std::string::npos);
  // Cleared so later tests do not call into the frame.
  DesktopLinks().ClipboardHtml = nullptr;
}

TEST_F(HtmlExActionsTest, SaveAsWritesThePageToTheChosenFileOrNothingWhenCancelled) {
  Make(Utf8ToCp1250("<p id=p>Uložená stránka</p>"));
  Frame->SetCaptionText("Zprava");
  std::string suggested;
  const fs::path target = Folders.Dir / "saved.html";
  // The dialog is a static hook, so the old one is kept and put back. An empty answer means
  // cancelled, and nothing is written.
  auto saved = TNyHtmlExFrame::SaveAsDialog();
  TNyHtmlExFrame::SaveAsDialog() = [&](const std::string& S) {
    suggested = S;
    return std::string();
  };
  Frame->SaveAs();
  // The suggested name is the caption plus ".html".
  EXPECT_EQ(suggested, "Zprava.html");
  EXPECT_FALSE(fs::exists(target));
  TNyHtmlExFrame::SaveAsDialog() = [&](const std::string&) { return target.string(); };
  Frame->SaveAs();
  TNyHtmlExFrame::SaveAsDialog() = saved;
  const std::string text = FileText(target);
  // The file starts with the doctype and CR LF, and attribute values are written quoted, as in
  // id="p".
  EXPECT_EQ(text.rfind("<!DOCTYPE html>\r\n<html>", 0), 0u) << text;
  EXPECT_NE(text.find(Utf8ToCp1250("<p id=\"p\">Uložená stránka</p>")), std::string::npos) << text;
}

// ------------------------------------------------------------- mail

TEST_F(HtmlExActionsTest, TheMailedPageGoesToAPrivateFileNamedScreenshotHtml) {
  // The hook gives the recipient for the pair ("default", "email") and "" for anything else.
  DesktopPeers().AffinityKeyword = [](const std::string& A, const std::string& K) {
    return A == "default" && K == "email" ? std::string("lekar@example.org") : std::string();
  };
  Make(Utf8ToCp1250("<p>Zpráva <b>pacienta</b></p>"));
  // The caption is escaped in the page title but goes raw as the subject.
  Frame->SetCaptionText(Utf8ToCp1250("Nález <1> & \"x\""));
  Frame->HtmlEmailAction->Execute();
  DesktopPeers().AffinityKeyword = nullptr;

  const std::string html = Utf8ToCp1250(
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<html><head><title>"
      "Nález &lt;1&gt; &amp; &quot;x&quot;</title><style type=\"text/css\"><!--\r\nbody { color: navy }\r\n--></style>"
      "</head><body><p>Zpráva <b>pacienta</b></p></body></html>");
  ASSERT_EQ(Launcher.Runs.size(), 1u);
  const std::vector<std::string> argv = Launcher.Runs[0];
  // Argument layout used below: [0] the helper, [3] the subject, [5] the body, [6] "--attach", [7]
  // the file.
  ASSERT_GE(argv.size(), 8u);
  EXPECT_EQ(argv[0], "xdg-email");
  EXPECT_EQ(argv[3], "Nález <1> & \"x\"");
  // The mail helper ends every line with CR LF itself: the text goes with
  // plain line feeds (the file keeps the page's CR LF).
  std::string body = html;
  // Removes the CR of each CR LF, so "a\r\nb" becomes "a\nb".
  for (std::size_t at; (at = body.find("\r\n")) != std::string::npos;) body.erase(at, 1);
  EXPECT_EQ(argv[5], Cp1250ToUtf8(body));
  EXPECT_EQ(argv[6], "--attach");
  const fs::path file = argv[7];
  EXPECT_EQ(file.filename(), "screenshot.html");
  // The file sits in a folder of its own, directly inside the temporary folder.
  EXPECT_EQ(file.parent_path().parent_path().string() + "/", Cp1250ToUtf8(nyTemporary()));
  EXPECT_EQ(FileText(file), html);
  // The file is readable only by its owner (0600), and so is its folder (0700).
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second mail gets a folder of its own.
  Frame->MailPage();
  ASSERT_EQ(Launcher.Runs.size(), 2u);
  EXPECT_NE(Launcher.Runs[1][7], argv[7]);

  // The program's clean-up removes old ones, folder and file.
  nyCleanupTemporary(nyApplicationTitle(), -1);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

// The mail client that the user's mail helper (xdg-email) opens gets the
// page's lines ended by CR LF, once each. The client here is a script named
// by MAILER, which the helper hands the message as a mailto address.
TEST_F(HtmlExActionsTest, TheMailClientGetsThePageWithCrLfLineEnds) {
  // Skips rather than fails when the helper is missing.
  if (std::system("command -v xdg-email >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdg-email is not installed";
  const fs::path client = Folders.Dir / "client.sh", got = Folders.Dir / "mailto.txt";
  // The client script writes its first argument, the mailto address, to the file got.
  std::ofstream(client) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << got.string() << "'\n";
  fs::permissions(client, fs::perms::owner_all);
  const char* saved = std::getenv("MAILER");
  const std::optional<std::string> mailer = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("MAILER", client.c_str(), 1);
  // With no fake launcher set, the real helper runs; the fake one is put back right after.
  SetLauncher(nullptr);
  // The page's own CR LF between the paragraphs must arrive once, not doubled.
  Make("<p>Jedna</p>\r\n<p>Dva</p>");
  Frame->HtmlEmailAction->Execute();
  SetLauncher(&Launcher);
  if (mailer) ::setenv("MAILER", mailer->c_str(), 1);
  else ::unsetenv("MAILER");

  const std::string url = FileText(got);
  ASSERT_EQ(url.rfind("mailto:", 0), 0u) << url;
  const std::size_t body = url.find("body=");
  ASSERT_NE(body, std::string::npos) << url;
  // The doctype's line, the style's lines and the page's own.
  EXPECT_NE(url.find("Transitional//EN%22%3E%0D%0A%3Chtml%3E", body), std::string::npos) << url;
  EXPECT_NE(url.find("%3C/p%3E%0D%0A%3Cp%3E", body), std::string::npos) << url;
  EXPECT_EQ(url.find("%0D%0D", body), std::string::npos) << url;
}

}  // namespace
}  // namespace ny::test
