// The HTML form view in the real browser on a real X server (Xvfb): a date
// typed with xdotool into a "date" field is stored in its data form and
// shown in the locale's form; a wrong date keeps the caret in the field
// with the type's message; the window grabbed then is not blank.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/nyHooks.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/types/nyTypes.h"
#include "documents/nyDocuments.h"
#include "documents/nyInternalWs.h"
#include "platform/html/webengine/WebEnginePageView.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"
#include "tests/desktop/DesktopTestUtil.h"
#include "tests/support/XvfbShot.h"

extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore\nleak:libQt6WebChannel\nleak:libQt6Quick\nleak:libQt6Qml\nleak:libfontconfig\n"
         "leak:libX11\nleak:libxcb\nleak:libQt6XcbQpa\nleak:libdbus\n";
}

namespace ny::test {
namespace {

const bool kEngineEnv = [] {
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  return true;
}();

constexpr const char* kSheet = R"XSL(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/">
<div style="background: #336699; color: white; padding: 20px">
<h1>Datum</h1>
<input type="text" id="d" NYFIELD="d" NYREF="_1_1"/>
<input type="text" id="n" NYFIELD="n" NYREF="_1_2"/>
</div>
</xsl:template>
</xsl:stylesheet>
)XSL";

void Spin(int Ms) {
  QEventLoop L;
  QTimer::singleShot(Ms, &L, &QEventLoop::quit);
  L.exec();
}

bool SpinUntil(const std::function<bool()>& Done, int Ms) {
  QElapsedTimer t;
  t.start();
  while (!Done() && t.elapsed() < Ms) Spin(20);
  return Done();
}

struct HtmlFormOnX : DesktopTest {
  HtmlFormOnX() {
    SetMainEventLoop(&Loop);
    InitProxys();
    InitSeScripts();
    InitModules();
    InitInterfaces();
    InitHtmlForms();
    InitHtmlFormViews();
    InitTypes();
    Dir = std::filesystem::temp_directory_path() / ("nyform-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir / "xsls");
    std::ofstream(Dir / "xsls/default.css") << "body { background: white; }";
    std::ofstream(Dir / "form.xsl") << kSheet;
    Port = StartInternalWs(47600, 47800);
    auto V = std::make_shared<TWsFileVolume>();
    V->Alias = "/";
    V->Path = "file:" + Dir.string() + "/";
    V->VolumeType = "file";
    InternalWs()->AddVolume(V);
    SavedReader = ReadHook(&NyHooks::DocLoadFromURL);
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([](const std::string& URL, bool) {
              const std::string path = URL.rfind("file:", 0) == 0 ? URL.substr(5) : URL;
              std::ifstream in(path, std::ios::binary);
              if (!in) throw Exception("Document " + URL + " not found");
              return std::string(std::istreambuf_iterator<char>(in), {});
            }));
    SetPageViewFactory([](QWidget* Parent) {
      auto View = std::make_unique<WebEnginePageView>(Parent);
      View->ScriptOriginSource = [] { return nyInternalWs(); };
      TNyPageViewParts Parts;
      Parts.Widget = View->Widget();
      Parts.View = std::move(View);
      return Parts;
    });
    Data = new TNyDocument(NyUnownedOwner);
    Data->SetXmlString("<data><d></d><n>1</n></data>");
    Definition = new TNyDocument(NyUnownedOwner);
    Definition->SetXmlString("<form><caption>Datum</caption><form-options><template>" + (Dir / "form.xsl").string() +
                             "</template><shadow>false</shadow></form-options>"
                             "<definitions><item match=\"d\"><type>date</type></item></definitions></form>");
    Main.Form->Widget()->resize(800, 500);
    Main.Form->Widget()->show();
  }
  ~HtmlFormOnX() override {
    std::vector<Handle> frames;
    for (TNyFrame* f : FrameList()) frames.push_back(f->GetHandle());
    for (Handle h : frames) TObject::Free(ObjectFromHandle<TNyHtmlFormFrame>(h));
    TObject::Free(Data);
    TObject::Free(Definition);
    SetPageViewFactory({});
    SetHook(&NyHooks::DocLoadFromURL, SavedReader);
    StopInternalWs();
    std::filesystem::remove_all(Dir);
    DoneTypes();
    DoneHtmlFormViews();
    DoneHtmlForms();
    DoneInterfaces();
    DoneModules();
    DoneSeScripts();
    SetMainEventLoop(nullptr);
  }
  static int X(const std::string& Args) { return std::system(("xdotool " + Args + " >/dev/null 2>&1").c_str()); }

  std::filesystem::path Dir;
  int Port = 0;
  TNyDocLoadFromURL SavedReader;
  MainWindow Main;
  TNyDocument* Data = nullptr;
  TNyDocument* Definition = nullptr;
};

TEST_F(HtmlFormOnX, ATypedDateIsStoredAndAWrongOneKeepsTheField) {
  ASSERT_GT(Port, 0);
  auto step = [](const char* S) { std::fprintf(stderr, "step: %s\n", S); };
  step("open");
  TNyHtmlForm* form = nyViewForm("client", Definition, Data);
  auto* f = form ? dynamic_cast<TNyHtmlFormFrame*>(form->Owner()) : nullptr;
  ASSERT_NE(f, nullptr);
  step("find");
  const std::string win = XvfbFindWindow("raZorure");
  ASSERT_NE(win, "") << "xdotool or the window is missing";
  X("windowfocus --sync " + win);
  Spin(500);
  // Into the date field as a user: the form selects it, the browser's
  // activation comes back as the field event.
  step("select");
  form->SelectField("/data/d");
  ASSERT_TRUE(SpinUntil([&] { return f->CurrentFieldId == "d"; }, 15000)) << f->CurrentFieldId;
  Spin(300);
  step("type");
  ASSERT_EQ(X("type --delay 40 '31.1.2024'"), 0);
  Spin(300);
  X("key Tab");
  ASSERT_TRUE(SpinUntil([&] { return f->CurrentFieldId == "n"; }, 15000)) << f->CurrentFieldId;
  EXPECT_NE(Utf16ToCp1250(Data->XXml()).find("<d>20240131</d>"), std::string::npos);
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("d"), "31.1.2024");

  // A wrong date: the message, and the caret stays.
  step("back");
  X("key shift+Tab");
  ASSERT_TRUE(SpinUntil([&] { return f->CurrentFieldId == "d"; }, 15000)) << f->CurrentFieldId;
  Spin(300);
  X("key ctrl+a");
  X("type --delay 40 '31.2.2024'");
  Spin(300);
  X("key Tab");
  ASSERT_TRUE(SpinUntil([&] { return !form->GetMessageText().empty(); }, 15000));
  Spin(500);
  EXPECT_EQ(form->GetMessageText(), "Chybn\xE9 datum (RRRRMMDD)");
  EXPECT_EQ(f->CurrentFieldId, "d");
  EXPECT_TRUE(SpinUntil([&] { return f->HtmlFrame->GetActiveFieldName() == "d"; }, 5000));
  EXPECT_NE(Utf16ToCp1250(Data->XXml()).find("<d>20240131</d>"), std::string::npos);

  step("shot");
  XvfbShot shot;
  XvfbGrab(win, "htmlform-date", shot);
  ASSERT_FALSE(shot.Image.isNull());
  EXPECT_TRUE(ManyColours(shot.Image));
}

}  // namespace
}  // namespace ny::test
