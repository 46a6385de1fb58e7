// Docking and floating on a real X server (Xvfb): window positions come from
// the server, so the title strip's drag is tested against real geometry.
// NY_DESKTOP_SHOW_MS keeps the scene on the screen that long before it is
// taken down (to look at it).
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>
#include <functional>

#include "platform/text/Cp1250.h"
#include "tests/desktop/DesktopTestUtil.h"
#include "tests/support/XvfbWindowManager.h"

namespace ny::test {
namespace {

TestFrame* ContentFrame(TComponent* Owner, const char* Caption, const char* Text) {
  auto* f = new TestFrame(Owner, Utf8ToCp1250(Caption));
  auto* layout = new QVBoxLayout(f->Widget());
  auto* label = new QLabel(QString::fromUtf8(Text), f->Widget());
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  layout->addWidget(label);
  return f;
}

void Settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QTest::qWait(10);
  }
}

TEST(DockingOnX, FloatingFramesDockByTheirTitleStripAndPagesFloatByTheirTab) {
  InitCommonWait();
  QtLoop loop;
  {
    MainWindow main;
    main.Form->Widget()->setGeometry(0, 0, 1280, 560);
    main.Form->Widget()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.Form->Widget()));
    auto* tree = ContentFrame(main.Form, "Strom", "Levý pořadač: strom dokumentů");
    auto* view = ContentFrame(main.Form, "Pohled", "Klientský pořadač: první pohled");
    auto* form = ContentFrame(main.Form, "Formulář", "Klientský pořadač: druhý pohled");
    auto* trace = ContentFrame(main.Form, "Trasování", "Plovoucí okno s vlastním pruhem titulku");
    auto* tip = ContentFrame(main.Form, "Bez okraje", "Plovoucí bez okraje: <…>");
    PlaceInDockSite("left", tree);
    PlaceInDockSite("client", view);
    PlaceInDockSite("client", form);
    PlaceInDockSite("[700,590,-40,-20]", trace);
    PlaceInDockSite("<40,600,400,780>", tip);
    Settle();
    ASSERT_NE(trace->FloatingHost(), nullptr);
    EXPECT_EQ(main.Client->PageCount(), 2);
    EXPECT_EQ(main.Left->PageCount(), 1);

    // The client's first page, dragged out by its tab, floats.
    QWidget* viewWidget = view->Widget();
    QTabBar* bar = main.Client->DockPageControl()->tabBar();
    const QPoint tab = bar->tabRect(0).center();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, tab);
    QTest::mouseMove(bar, tab + QPoint(0, 200));
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, tab + QPoint(0, 200));
    Settle();
    ASSERT_NE(view->FloatingHost(), nullptr);
    EXPECT_EQ(view->Widget(), viewWidget);
    EXPECT_EQ(main.Client->PageCount(), 1);

    // Dragged by its title strip onto the right site, it docks there.
    QWidget* strip = view->FloatingHost()->TitleStrip();
    const QPoint target = main.Right->DockPageControl()->mapToGlobal(QPoint(20, 60));
    QTest::mousePress(strip, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
    QTest::mouseMove(strip, strip->mapFromGlobal(target));
    QTest::mouseRelease(strip, Qt::LeftButton, Qt::NoModifier, strip->mapFromGlobal(target));
    Settle();
    EXPECT_EQ(view->DockSite(), main.Right);
    EXPECT_EQ(view->Widget(), viewWidget);
    IdlePasses();
    Settle();
    EXPECT_GE(main.Right->Width(), 400);

    if (const char* ms = std::getenv("NY_DESKTOP_SHOW_MS")) QTest::qWait(std::atoi(ms));
  }
  IdlePasses();
  EXPECT_TRUE(FrameList().empty());
  DoneCommonWait();
}

// How high Window stands among the X server's windows (the window
// manager's frames hold the windows): xwininfo lists the tree topmost
// first, so a smaller number is higher up; -1 when it is not listed.
int StackIndex(const QWidget* Window) {
  QProcess p;
  p.start("xwininfo", {"-root", "-tree"});
  if (!p.waitForFinished(20000)) return -1;
  const QStringList lines = QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n');
  const QString id = QString("0x%1 ").arg(static_cast<qulonglong>(Window->winId()), 0, 16);
  for (int i = 0; i < lines.size(); ++i)
    if (lines[i].trimmed().startsWith(id)) return i;
  return -1;
}

// Whether Upper stands above Lower.
bool Above(const QWidget* Upper, const QWidget* Lower) {
  const int u = StackIndex(Upper), l = StackIndex(Lower);
  return u >= 0 && l >= 0 && u < l;
}

// Waits (settling Qt meanwhile) until Done, at most Seconds.
bool WaitUntil(const std::function<bool()>& Done, int Seconds = 20) {
  for (int i = 0; i < Seconds * 20; ++i) {
    if (Done()) return true;
    Settle();
  }
  return Done();
}

// A floating frame is a tool window of the maximised main window: a click
// into the main window leaves it above (the manager keeps it there); hidden
// by its close button, the dock sites' menu lists it and brings it back
// above the main window.
TEST(DockingOnX, FloatingFramesStayAboveTheMainWindowAndTheSitesMenuBringsThemBack) {
  for (const char* tool : {"xdotool", "xwininfo", "xprop", "icewm"})
    ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " not found";
  InitCommonWait();
  XvfbWindowManager wm([] { Settle(); });
  ASSERT_TRUE(wm.Running()) << "icewm (scripts/deps.txt) did not start";
  QtLoop loop;
  {
    MainWindow main;
    QWidget* mainWindow = main.Form->Widget();
    mainWindow->showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow));
    auto* view = ContentFrame(main.Form, "Plovoucí pohled", "Plovoucí pohled nad hlavním oknem");
    PlaceInDockSite("[700,500,1100,800]", view);
    ASSERT_NE(view->FloatingHost(), nullptr);
    QWidget* floating = view->FloatingHost()->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(floating));
    ASSERT_TRUE(WaitUntil([&] { return StackIndex(mainWindow) >= 0 && StackIndex(floating) >= 0; }));

    // Real clicks: into the floating window, then into the main window
    // away from it.
    auto clickAt = [&](QWidget* W, QPoint P) {
      const QPoint at = W->mapToGlobal(P);
      const QString args = QString("mousemove %1 %2 click 1").arg(at.x()).arg(at.y());
      EXPECT_EQ(QProcess::execute("xdotool", args.split(' ')), 0);
      WaitUntil([&] { return W->isActiveWindow(); }, 5);
      Settle();
    };
    auto clickMain = [&] { clickAt(mainWindow, QPoint(200, 300)); };
    clickAt(floating, QPoint(100, 100));
    EXPECT_TRUE(Above(floating, mainWindow)) << "a click into the floating view put it behind";
    clickMain();
    EXPECT_TRUE(Above(floating, mainWindow)) << "the floating view went behind the main window";

    // Hidden by its close button, it is listed in the sites' menu.
    floating->close();
    ASSERT_TRUE(WaitUntil([&] { return !floating->isVisible(); }));
    clickMain();
    QMenu* menu = main.Client->DockPopupMenu();
    emit menu->aboutToShow();
    QAction* item = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == QString::fromUtf8("Plovoucí pohled")) item = a;
    ASSERT_NE(item, nullptr) << "the hidden view is not listed";
    EXPECT_FALSE(item->isChecked());
    item->trigger();
    ASSERT_TRUE(WaitUntil([&] { return floating->isVisible() && StackIndex(floating) >= 0; }));
    EXPECT_TRUE(Above(floating, mainWindow));
    clickMain();
    EXPECT_TRUE(Above(floating, mainWindow)) << "the view shown again went behind";
    IdlePasses();
  }
  IdlePasses();
  DoneCommonWait();
}

}  // namespace
}  // namespace ny::test
