// The tray on a real X server with trayer as the notification area: hiding
// docks an icon and unmaps the window; a double click on the icon (through
// xdotool) brings the window back.
#include <QApplication>
#include <QMainWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop/shell/nyDesktopActions.h"
#include "platform/ui/Actions.h"
#include "tests/desktop/DesktopTestUtil.h"

namespace ny::test {
namespace {

bool WaitFor(const std::function<bool()>& Done, int Ms) {
  for (int waited = 0; waited < Ms; waited += 20) {
    if (Done()) return true;
    QApplication::processEvents();
    QTest::qWait(20);
  }
  return Done();
}

// Whether xdotool finds a mapped window of that title.
bool Mapped(const QString& Title) {
  return QProcess::execute("xdotool", {"search", "--onlyvisible", "--name", Title}) == 0;
}

TEST(TrayOnX, HidingDocksAnIconAndADoubleClickOnItRestores) {
  if (QStandardPaths::findExecutable("trayer").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
    GTEST_SKIP() << "trayer or xdotool missing";
  InitCommonWait();
  QtLoop loop;
  // The notification area: a 64 × 32 panel at the top left corner.
  QProcess trayer;
  trayer.start("trayer", {"--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "64",
                          "--heighttype", "pixel", "--height", "32", "--SetDockType", "false",
                          "--SetPartialStrut", "false", "--expand", "false"});
  ASSERT_TRUE(trayer.waitForStarted(5000));
  ASSERT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000)) << "no tray came up";
  {
    auto* win = new QMainWindow;
    auto* form = new TNyForm(nullptr, win);
    win->setWindowTitle("DesktopTrayTestWindow");
    win->setGeometry(300, 300, 400, 300);
    auto* actions = new TNyDesktopActions(form, {});
    win->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
    ASSERT_TRUE(WaitFor([] { return Mapped("DesktopTrayTestWindow"); }, 3000));

    actions->Find("WindowHideAction")->Execute();
    EXPECT_FALSE(win->isVisible());
    EXPECT_TRUE(WaitFor([] { return !Mapped("DesktopTrayTestWindow"); }, 3000)) << "the window stayed mapped";
    // Let trayer embed the icon, then double-click it.
    QTest::qWait(500);
    QProcess::execute("xdotool", {"mousemove", "16", "16", "click", "--repeat", "2", "--delay", "60", "1"});
    EXPECT_TRUE(WaitFor([win] { return win->isVisible(); }, 5000)) << "the double click did not restore";
    EXPECT_TRUE(WaitFor([] { return Mapped("DesktopTrayTestWindow"); }, 3000));
    TObject::Free(form);
  }
  trayer.terminate();
  if (!trayer.waitForFinished(3000)) trayer.kill();
  IdlePasses();
  DoneCommonWait();
}

}  // namespace
}  // namespace ny::test
