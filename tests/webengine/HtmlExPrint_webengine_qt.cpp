// The browser frame printing its page through the real browser into a PDF
// file: the page text, the header and footer on every page, the left margin
// from the frame's page setup, and the stored values and field editing put
// back afterwards, also when the print fails. pdftotext reads the result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "common/nyCommonFiles.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/browser/nyHtmlExFrames.h"
#include "desktop/browser/nyPageSetups.h"
#include "documents/nyInternalWs.h"
#include "platform/core/Exceptions.h"
#include "platform/html/webengine/WebEnginePageView.h"
#include "platform/sys/SysSettings.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtLoop.h"

namespace ny {
namespace {

namespace fs = std::filesystem;

// Runs a shell command and returns all of its standard output. The exit status is ignored, and a
// failed popen gives an empty string.
std::string Shell(const std::string& Command) {
  std::string out;
  if (FILE* p = ::popen(Command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Reads the whole file as raw bytes so snapshots can be compared exactly. An unreadable file gives
// an empty string.
std::string FileText(const fs::path& P) {
  std::ifstream in(P, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FramePrint : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    Dir = fs::temp_directory_path() / ("nywe-print-" + std::to_string(getpid()));
    fs::create_directories(Dir / "site" / "xsls");
    std::ofstream(Dir / "site" / "xsls" / "default.css") << "body { font: 12pt serif; }";
    // Both the old value and whether it was set at all are kept, so TearDown can restore it or
    // unset it. Meanwhile it points into Dir, so configuration written under XDG_CONFIG_HOME stays
    // in the temporary folder.
    const char* c = std::getenv("XDG_CONFIG_HOME");
    SavedConfig = c ? c : "";
    HadConfig = c != nullptr;
    setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    InitCommonWait();
    Loop = std::make_unique<QtLoop>();
    SetMainEventLoop(Loop.get());
    const int Port = StartInternalWs(47600, 47800);
    ASSERT_GT(Port, 0);
    // The "/" volume serves the site folder, so xsls/default.css is reachable through the local
    // server set as the base path.
    auto V = std::make_shared<TWsFileVolume>();
    V->Alias = "/";
    V->Path = "file:" + (Dir / "site").string() + "/";
    V->VolumeType = "file";
    InternalWs()->AddVolume(V);
    nySetBasePath(nyInternalWs());
    SetPageViewFactory([](QWidget* Parent) {
      auto View = std::make_unique<WebEnginePageView>(Parent);
      View->SetScriptOrigin(nyInternalWs());
      TNyPageViewParts Parts;
      Parts.Widget = View->Widget();
      Parts.View = std::move(View);
      return Parts;
    });
    // Every print's setup gets its PdfFile from Target at the moment of printing. That lets a test
    // choose each print's output file just by changing Target beforehand.
    HtmlPrintTarget() = [this](PagePrintSetup& S) { S.PdfFile = Target; };
  }
  void TearDown() override {
    // The frame is freed first, while the page view factory, the server and the event loop still
    // exist.
    TObject::Free(Frame);
    HtmlPrintTarget() = nullptr;
    SetPageViewFactory({});
    StopInternalWs();
    SetMainEventLoop(nullptr);
    Loop.reset();
    DoneCommonWait();
    if (HadConfig)
      setenv("XDG_CONFIG_HOME", SavedConfig.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(Dir);
  }
  // A frame in a shown window with a page long enough for three pages.
  void MakeFrame() {
    Frame = new TNyHtmlExFrame(nullptr);
    Frame->Widget()->resize(640, 480);
    Frame->Widget()->show();
    // The engine's first start can take a while on a busy machine.
    auto* View = dynamic_cast<WebEnginePageView*>(Frame->View());
    ASSERT_NE(View, nullptr);
    View->WaitReady(30000);
    Frame->SetupDefaultDocument();
    std::string Body = "<form><input name=f value=one></form>";
    for (int i = 0; i < 110; ++i) Body += "<p>Radek " + std::to_string(i) + " textu</p>";
    Frame->SetBodyHtml(Body);
    ASSERT_TRUE(Frame->WaitDocumentReady());
    // The caption "Nalez" is what the header "Hlava &w" is expected to show on paper as "Hlava
    // Nalez".
    Frame->SetCaptionText("Nalez");
  }

  fs::path Dir;
  std::string SavedConfig;
  bool HadConfig = false;
  std::string Target;
  std::unique_ptr<QtLoop> Loop;
  TNyHtmlExFrame* Frame = nullptr;
};

TEST_F(FramePrint, PrintWithoutPromptGivesEveryPageItsHeaderFooterAndMargin) {
  // User-level settings are written before the frame exists. The frame's own values then set a
  // 2-inch margin and a different header. Before snapshots the settings file so the test can show
  // that printing leaves it unchanged.
  IniSettings S(nyProgramSettingsFile());
  S.Write(kPageSetupSection, "header", "user header");
  S.Write(kPageSetupSection, "margin_left", "0.3");
  MakeFrame();
  Frame->PageSetup->SetValue("margin_left", "2");
  Frame->PageSetup->SetValue("header", "Hlava &w");
  // The pages are checked for "Pata stranky" without the "&b" prefix.
  Frame->PageSetup->SetValue("footer", "&bPata stranky");
  Frame->SetFormFields(true);
  const std::string Before = FileText(nyProgramSettingsFile());

  Target = (Dir / "page.pdf").string();
  Frame->Print(false);
  ASSERT_TRUE(fs::exists(Target));
  const std::string Text = Shell("pdftotext -layout '" + Target + "' -");
  // pdftotext separates pages with form feeds, and blank pieces, such as the one after the last
  // feed, are dropped. For example, "A\fB\f\n" yields the two pages "A" and "B".
  std::vector<std::string> Pages;
  std::stringstream In(Text);
  for (std::string P; std::getline(In, P, '\f');)
    if (P.find_first_not_of(" \r\n") != std::string::npos) Pages.push_back(P);
  ASSERT_GE(Pages.size(), 3u) << Text;
  for (std::size_t i = 0; i < Pages.size(); ++i) {
    EXPECT_NE(Pages[i].find("Hlava Nalez"), std::string::npos) << "page " << i;
    EXPECT_NE(Pages[i].find("Pata stranky"), std::string::npos) << "page " << i;
    EXPECT_NE(Pages[i].find("Radek"), std::string::npos) << "page " << i;
  }
  EXPECT_NE(Text.find("Radek 0 textu"), std::string::npos);
  EXPECT_NE(Text.find("Radek 109 textu"), std::string::npos);
  // The page text begins 2 inches (144 pt) from the left edge, plus the
  // body's own margin of a few points.
  const std::string Box = Shell("pdftotext -bbox -f 1 -l 1 '" + Target + "' -");
  // Captures the xMin of the first "Radek" word on page 1. Two inches is 144 pt, and the body's
  // own margin accounts for the allowed range up to 160.
  const std::regex Word(R"re(<word xMin="([0-9.]+)"[^>]*>Radek</word>)re");
  std::smatch M;
  ASSERT_TRUE(std::regex_search(Box, M, Word)) << Box;
  const double Left = std::stod(M[1]);
  EXPECT_GE(Left, 144.0);
  EXPECT_LE(Left, 160.0);
  // Afterwards: the settings as they were, field editing back on, and the
  // page itself without the print's bands.
  EXPECT_EQ(FileText(nyProgramSettingsFile()), Before);
  EXPECT_TRUE(Frame->FormFields());
  // Both the model's HTML and the live page must be free of the print's bands. The form must again
  // be the body's first child.
  EXPECT_EQ(Frame->GetBodyHtml().find("nyprint"), std::string::npos);
  auto* View = dynamic_cast<WebEnginePageView*>(Frame->View());
  EXPECT_EQ(View->Evaluate("String(document.querySelectorAll('[data-nyprint]').length)"), "0");
  EXPECT_EQ(View->Evaluate("document.body.firstElementChild.tagName"), "FORM");

  // A target that cannot be written: the print raises, and the settings and
  // field editing are back all the same.
  Target = (Dir / "missing" / "page.pdf").string();
  EXPECT_THROW(Frame->Print(false), EInOutError);
  EXPECT_EQ(FileText(nyProgramSettingsFile()), Before);
  EXPECT_TRUE(Frame->FormFields());
  EXPECT_EQ(View->Evaluate("String(document.querySelectorAll('[data-nyprint]').length)"), "0");
}

// A header alone and a footer alone are each on every page too.
TEST_F(FramePrint, AHeaderOrAFooterAloneIsOnEveryPage) {
  MakeFrame();
  struct Case {
    const char* Header;
    const char* Footer;
    const char* Expected;
  };
  // The second case's footer also uses the "&b" prefix, and again only the text after it is
  // expected on the pages.
  const Case Cases[] = {{"Jen hlava", "", "Jen hlava"}, {"", "&bJen pata", "Jen pata"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Expected);
    Frame->PageSetup->SetValue("header", C.Header);
    Frame->PageSetup->SetValue("footer", C.Footer);
    // Each case prints to its own file, named after its expected text.
    Target = (Dir / (std::string(C.Expected) + ".pdf")).string();
    Frame->Print(false);
    const std::string Text = Shell("pdftotext -layout '" + Target + "' -");
    std::vector<std::string> Pages;
    std::stringstream In(Text);
    for (std::string P; std::getline(In, P, '\f');)
      if (P.find_first_not_of(" \r\n") != std::string::npos) Pages.push_back(P);
    ASSERT_GE(Pages.size(), 3u) << Text;
    for (std::size_t i = 0; i < Pages.size(); ++i) {
      EXPECT_NE(Pages[i].find(C.Expected), std::string::npos) << "page " << i;
      EXPECT_NE(Pages[i].find("Radek"), std::string::npos) << "page " << i;
    }
    EXPECT_NE(Text.find("Radek 109 textu"), std::string::npos);
  }
  auto* View = dynamic_cast<WebEnginePageView*>(Frame->View());
  EXPECT_EQ(View->Evaluate("String(document.querySelectorAll('[data-nyprint]').length)"), "0");
}

TEST_F(FramePrint, CopyAndPasteInARealPageMoveTheSelectedText) {
  // The clipboard hooks are pointed at the local string Clip. Text set from UTF-16 is stored in
  // Cp1250, the form the assertions compare against.
  std::string Clip = "old";
  SetHook(&NyHooks::ClipboardSetTextWHook,
          std::function<void(const std::u16string&)>([&](const std::u16string& T) { Clip = Utf16ToCp1250(T); }));
  SetHook(&NyHooks::ClipboardGetTextHook, std::function<std::string()>([&] { return Clip; }));
  SetHook(&NyHooks::ClipboardClearHook, std::function<void()>([&] { Clip.clear(); }));
  MakeFrame();
  // The frame takes its HTML in Cp1250, so the UTF-8 literal is converted first.
  Frame->SetBodyHtml(Utf8ToCp1250("<div id=d contenteditable=true>Žluťoučký kůň pěl</div>"));
  ASSERT_TRUE(Frame->WaitDocumentReady());
  auto* View = dynamic_cast<WebEnginePageView*>(Frame->View());
  const Handle D = Frame->Page().ElementById("d")->GetHandle();
  View->Evaluate("document.getElementById('d').focus(), ''");
  // "Žluťoučký " is ten characters including the space, so offset 10 with length 3 selects "kůň".
  ASSERT_TRUE(View->SelectText(D, 10, 3));
  Frame->CopySelection();
  EXPECT_EQ(Clip, Utf8ToCp1250("kůň"));
  Clip = Utf8ToCp1250("vůz");
  Frame->PasteText();
  View->Settle();
  EXPECT_EQ(View->Evaluate("document.getElementById('d').innerText"), "Žluťoučký vůz pěl");
  EXPECT_EQ(Frame->Page().ElementById("d")->GetInnerText(), Utf8ToCp1250("Žluťoučký vůz pěl"));
  // Cut with nothing selected puts ''.
  View->ClearSelection();
  Frame->CutSelection();
  EXPECT_EQ(Clip, "");
  // Characters 0 to 9 are "Žluťoučký ", so cutting them leaves "vůz pěl".
  ASSERT_TRUE(View->SelectText(D, 0, 10));
  Frame->CutSelection();
  View->Settle();
  EXPECT_EQ(Clip, Utf8ToCp1250("Žluťoučký "));
  EXPECT_EQ(Frame->Page().ElementById("d")->GetInnerText(), Utf8ToCp1250("vůz pěl"));
  // The hooks are reset to empty functions because their lambdas capture Clip by reference, and
  // Clip is a local that ends with this test.
  SetHook(&NyHooks::ClipboardSetTextWHook, std::function<void(const std::u16string&)>());
  SetHook(&NyHooks::ClipboardGetTextHook, std::function<std::string()>());
  SetHook(&NyHooks::ClipboardClearHook, std::function<void()>());
}

}  // namespace
}  // namespace ny
