// The tray on a real X server with trayer as the notification area: hiding
// docks an icon and unmaps the window; a double click on the icon (through
// xdotool) brings the window back.
#include <QApplication>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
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

// Whether the tray icon's window is mapped over the point X, Y of the
// screen: the tray has embedded it there. (Qt's tray icon on X is a
// top-level widget of its own, the only one beside Win that is not a popup.)
bool IconAt(const QWidget* Win, int X, int Y) {
  for (QWidget* t : QApplication::topLevelWidgets()) {
    if (t == Win || !t->isVisible() || t->windowType() == Qt::Popup) continue;
    QProcess info;
    info.start("xwininfo", {"-id", QString::number(t->winId())});
    if (!info.waitForFinished(10000)) continue;
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    auto field = [&](const QString& Name) {
      const QRegularExpressionMatch m = QRegularExpression(Name + ":\\s*(-?\\d+)").match(text);
      return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    const int left = field("Absolute upper-left X"), top = field("Absolute upper-left Y");
    if (text.contains("Map State: IsViewable") && left >= 0 && top >= 0 && X >= left &&
        X < left + field("Width") && Y >= top && Y < top + field("Height"))
      return true;
  }
  return false;
}

TEST(TrayOnX, HidingDocksAnIconAndADoubleClickOnItRestores) {
  if (QStandardPaths::findExecutable("trayer").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty() ||
      QStandardPaths::findExecutable("xwininfo").isEmpty())
    GTEST_SKIP() << "trayer, xdotool or xwininfo missing";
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
    // Once trayer has embedded the icon (a slow start on a loaded machine
    // takes its time), double-click it.
    EXPECT_TRUE(WaitFor([win] { return IconAt(win, 16, 16); }, 5000)) << "the icon was not embedded";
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
