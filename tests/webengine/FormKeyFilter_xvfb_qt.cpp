// A focused browser view destroyed in a shown form window on a real X server:
// while the view is half destroyed it passes the focus on with a key event
// sent to the engine's own items, which the forms' key filter sees. The
// filter must not use such a receiver (the sanitizer stops the program when
// it does); the window goes on taking keys afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <string>

#include "desktop/frames/nyForms.h"
#include "platform/html/HtmlPage.h"
#include "platform/html/webengine/WebEnginePageView.h"

namespace ny {
namespace {

void SpinFor(int Ms) {
  QEventLoop L;
  QTimer::singleShot(Ms, &L, &QEventLoop::quit);
  L.exec();
}

class QuietSink : public IPageSink {
 public:
  bool PageEvent(const ny::PageEvent&) override { return true; }
  void PageUserEdit(Handle) override {}
  bool PageNavigate(const std::string&, bool) override { return false; }
  bool PageContextMenu(PagePoint) override { return false; }
  bool PageKey(std::int32_t, std::uint8_t) override { return false; }
  void PageReady() override {}
};

bool IsInside(const QWidget* W, const QWidget* Parent) {
  for (; W; W = W->parentWidget())
    if (W == Parent) return true;
  return false;
}

TEST(FormKeyFilterXvfb, AFocusedBrowserViewDestroyedInAShownWindow) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool missing";
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  auto* Form = new TNyForm(nullptr);
  QWidget* W = Form->Widget();
  auto* Layout = new QVBoxLayout(W);
  auto* Edit = new QLineEdit(W);
  Layout->addWidget(Edit);
  HtmlPage Page;
  QuietSink Sink;
  auto* View = new WebEnginePageView(W);
  Layout->addWidget(View->Widget());
  View->SetSink(&Sink);
  W->resize(640, 480);
  W->show();
  Page.LoadHtml("<html><body><form><input name=a id=a></form></body></html>");
  View->ShowPage(&Page);
  ASSERT_TRUE(View->WaitReady(30000));
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + std::to_string(W->winId())).c_str()), 0);
  SpinFor(300);
  View->Widget()->setFocus();
  SpinFor(500);
  ASSERT_TRUE(IsInside(QApplication::focusWidget(), View->Widget()));

  delete View;
  SpinFor(300);
  EXPECT_FALSE(QApplication::focusWidget() && !IsInside(QApplication::focusWidget(), W));
  Edit->setFocus();
  SpinFor(100);
  ASSERT_EQ(std::system("xdotool type --delay 20 'ok'"), 0);
  SpinFor(300);
  EXPECT_EQ(Edit->text(), "ok");
  TObject::Free(Form);
}

}  // namespace
}  // namespace ny
