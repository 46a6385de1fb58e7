// The browser view in a real window under Xvfb: real keys typed by xdotool
// into a field of a page served by the local server reach the model, and a
// screenshot of the window shows the page with its style sheet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "documents/nyInternalWs.h"
#include "platform/html/HtmlPage.h"
#include "platform/html/PageFields.h"
#include "platform/html/webengine/WebEnginePageView.h"
#include "platform/text/Cp1250.h"

// The engine's own faults under the sanitizers (as in the offscreen tests).
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore\nleak:libQt6WebChannel\nleak:libQt6Quick\nleak:libQt6Qml\nleak:libfontconfig\n"
         "leak:libQt6XcbQpa\nleak:libxcb\nleak:libX11\n"
         // Two small blocks the engine keeps under xcb whose stacks the fast
         // unwinder cuts short (no frame of ours is seen); the view's own
         // code runs under the leak checker in the offscreen tests.
         "leak:webengine_xvfb_tests\n";
}

namespace ny {
namespace {

namespace fs = std::filesystem;

void Spin(int Ms) {
  QEventLoop L;
  QTimer::singleShot(Ms, &L, &QEventLoop::quit);
  L.exec();
}

class NullSink : public IPageSink {
 public:
  bool PageEvent(const ny::PageEvent&) override { return true; }
  void PageUserEdit(Handle) override {}
  bool PageNavigate(const std::string&, bool) override { return false; }
  bool PageContextMenu(PagePoint) override { return false; }
  bool PageKey(std::int32_t, std::uint8_t) override { return false; }
  void PageReady() override {}
};

TEST(WebEngineXvfb, XdotoolKeysReachTheFieldAndTheScreenshotShowsThePage) {
  if (std::system("command -v xdotool >/dev/null && command -v import >/dev/null") != 0)
    GTEST_SKIP() << "xdotool or ImageMagick missing";
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  const fs::path Dir = fs::temp_directory_path() / ("nywe-xvfb-" + std::to_string(getpid()));
  fs::create_directories(Dir / "xsls");
  std::ofstream(Dir / "xsls" / "default.css") << "body { background: rgb(0, 128, 0); color: white; font: 16px sans-serif; }";
  ASSERT_GT(StartInternalWs(47800, 47999), 0);
  auto V = std::make_shared<TWsFileVolume>();
  V->Alias = "/";
  V->Path = "file:" + Dir.string() + "/";
  V->VolumeType = "file";
  InternalWs()->AddVolume(V);

  HtmlPage Page;
  NullSink Sink;
  {
    QWidget Window;
    Window.setGeometry(0, 0, 640, 480);
    WebEnginePageView View(&Window);
    View.Widget()->setGeometry(0, 0, 640, 480);
    View.SetScriptOrigin(nyInternalWs());
    View.SetSink(&Sink);
    Window.show();
    Page.LoadHtml(Utf8ToCp1250("<html><head><link rel=stylesheet href=\"/xsls/default.css\"></head><body>"
                               "<p>Jméno pacienta:</p><form><input name=jmeno id=f NYFIELD=jmeno size=30></form>"
                               "</body></html>"));
    View.ShowPage(&Page);
    ASSERT_TRUE(View.WaitReady(30000));
    QElapsedTimer T;
    T.start();
    while (View.Evaluate("getComputedStyle(document.body).backgroundColor") != "rgb(0, 128, 0)" &&
           T.elapsed() < 10000)
      Spin(50);
    Window.activateWindow();
    Spin(800);
    // A real click into the field, then real keys.
    const PageRect Box = View.ElementBox(Page.ElementById("f")->GetHandle());
    const QPoint At = View.Widget()->mapToGlobal(QPoint((Box.Left + Box.Right) / 2, (Box.Top + Box.Bottom) / 2));
    const std::string Win = std::to_string(Window.winId());
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + Win + " mousemove --sync " + std::to_string(At.x()) + " " +
                           std::to_string(At.y()) + " click 1")
                              .c_str()),
              0);
    Spin(400);
    ASSERT_EQ(std::system("xdotool type --delay 30 'Novak 42'"), 0);
    T.restart();
    while (PageFields::GetElementValue(Page.ElementById("f")) != "Novak 42" && T.elapsed() < 10000) {
      View.Settle();
      Spin(50);
    }
    EXPECT_EQ(View.Evaluate("document.getElementById('f').value"), "Novak 42");
    PageFields Fields(Page);
    EXPECT_EQ(Fields.GetFieldValue("jmeno"), "Novak 42");
    EXPECT_NE(DomToXml(Page).find("Novak 42"), std::string::npos) << DomToXml(Page);

    // The window as a person sees it.
    const fs::path Shot = Dir / "shot.png";
    ASSERT_EQ(std::system(("import -window " + Win + " '" + Shot.string() + "'").c_str()), 0);
    QImage Image(QString::fromStdString(Shot.string()));
    ASSERT_FALSE(Image.isNull());
    QSet<QRgb> Colours;
    for (int y = 0; y < Image.height(); y += 2)
      for (int x = 0; x < Image.width(); x += 2) Colours.insert(Image.pixel(x, y) & 0xFFFFFF);
    EXPECT_GT(Colours.size(), 2);
    EXPECT_EQ(Image.pixel(Image.width() - 10, Image.height() - 10) & 0xFFFFFF, 0x008000u);
    if (const char* Keep = std::getenv("NY_KEEP_SCREENSHOT")) fs::copy_file(Shot, Keep, fs::copy_options::overwrite_existing);
    View.ShowPage(nullptr);
  }
  StopInternalWs();
  fs::remove_all(Dir);
}

}  // namespace
}  // namespace ny
