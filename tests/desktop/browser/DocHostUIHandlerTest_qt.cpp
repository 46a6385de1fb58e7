// The browser host's key filter on Qt keys: the window's actions run first
// (Ctrl+Insert as Ctrl+C), then the frame through the sink, then the page.
#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QWidget>

#include "desktop/browser/nyDocHostUIHandler_qt.h"

namespace ny {
namespace {

class KeySink : public IPageSink {
 public:
  std::vector<std::pair<int, int>> Keys;
  bool Take = false;
  bool PageEvent(const ny::PageEvent&) override { return true; }
  void PageUserEdit(Handle) override {}
  bool PageNavigate(const std::string&, bool) override { return false; }
  bool PageContextMenu(PagePoint) override { return false; }
  bool PageKey(std::int32_t K, std::uint8_t S) override {
    Keys.emplace_back(K, S);
    return Take;
  }
  void PageReady() override {}
};

TEST(DocHostUIHandlerQt, WindowActionsThenFrameThenPage) {
  QWidget Window;
  auto* Browser = new QWidget(&Window);
  auto* Copy = new QAction("Copy", &Window);
  Copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  int Copied = 0;
  QObject::connect(Copy, &QAction::triggered, [&Copied] { ++Copied; });
  TDocHostUIHandler Host(Browser);
  KeySink Sink;

  auto Key = [](int K, Qt::KeyboardModifiers M = Qt::NoModifier) { return QKeyEvent(QEvent::KeyPress, K, M); };
  EXPECT_TRUE(Host.TranslateAccelerator(Key(Qt::Key_Insert, Qt::ControlModifier), &Sink));
  EXPECT_TRUE(Host.TranslateAccelerator(Key(Qt::Key_C, Qt::ControlModifier), &Sink));
  EXPECT_EQ(Copied, 2);
  EXPECT_TRUE(Sink.Keys.empty());
  // A disabled action does not take its key.
  Copy->setEnabled(false);
  EXPECT_FALSE(Host.TranslateAccelerator(Key(Qt::Key_C, Qt::ControlModifier), &Sink));
  EXPECT_EQ(Copied, 2);
  ASSERT_EQ(Sink.Keys.size(), 1u);
  EXPECT_EQ(Sink.Keys[0], (std::pair<int, int>{67, pkCtrl}));

  EXPECT_TRUE(Host.TranslateAccelerator(Key(Qt::Key_F5), &Sink));
  EXPECT_TRUE(Host.TranslateAccelerator(Key(Qt::Key_PageUp), &Sink));
  EXPECT_TRUE(Host.TranslateAccelerator(Key(Qt::Key_Return), &Sink));
  EXPECT_FALSE(Host.TranslateAccelerator(Key(Qt::Key_Return, Qt::ShiftModifier), &Sink));
  EXPECT_FALSE(Host.TranslateAccelerator(Key(Qt::Key_Left), &Sink));
  EXPECT_FALSE(Host.TranslateAccelerator(Key(Qt::Key_Home), &Sink));
  EXPECT_FALSE(Host.TranslateAccelerator(Key(Qt::Key_A), &Sink));
  Sink.Take = true;
  EXPECT_TRUE(Host.TranslateAccelerator(Key(Qt::Key_A), &Sink));

  // Without a host control every key goes to the page.
  delete Browser;
  EXPECT_FALSE(Host.TranslateAccelerator(Key(Qt::Key_F5), &Sink));
}

}  // namespace
}  // namespace ny
