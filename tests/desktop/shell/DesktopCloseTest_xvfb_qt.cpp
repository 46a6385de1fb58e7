// "Zavřít" in the desktop window on a real X server: picked from the
// package's own menu with the mouse, it clears the desktop, and the
// package's menus, tool bar and status panels go with the script whose
// actions they showed; the window that is left still works.
#include <QMenu>
#include <QTest>
#include <QToolBar>

#include "tests/desktop/shell/DesktopDocumentFixture.h"
#include "tests/support/XvfbShot.h"

namespace ny::test {
namespace {

// The titles of the menu bar that a user sees.
std::vector<std::string> ShownTitles(QMenuBar* Bar) {
  std::vector<std::string> titles;
  for (QAction* a : Bar->actions())
    if (a->isVisible()) titles.push_back(a->text().remove('&').toStdString());
  return titles;
}

// Clicks the item Caption of the menu under the bar's title Title, as a
// user does: the title, then the item of the menu that opens.
bool PickFromMenu(QMenuBar* Bar, const QString& Title, const QString& Caption) {
  QAction* title = nullptr;
  for (QAction* a : Bar->actions())
    if (a->text().remove('&') == Title) title = a;
  if (!title) return false;
  QTest::mouseClick(Bar, Qt::LeftButton, {}, Bar->actionGeometry(title).center());
  QMenu* menu = nullptr;
  for (int i = 0; i < 100 && !menu; ++i) {
    QTest::qWait(20);
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }
  if (!menu) return false;
  for (QAction* a : menu->actions())
    if (a->text().remove('&').section('\t', 0, 0) == Caption) {
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
      return true;
    }
  menu->close();
  return false;
}

TEST_F(DesktopDocumentTest, ZavritTakesThePackagesMenusToolBarAndPanelsWithItsScript) {
  const std::string gui =
      "<interface><actions><action id='act1' caption='Akce' handler='On_Act'/></actions></interface>"
      "<gui><gadget path='menu/Soubor'><gadget action='act1'/><gadget action='FileCloseAction'/></gadget>"
      "<gadget path='menu/Pohledy'><gadget action='act1'/><gadget action='WindowShowTraceAction'/></gadget>"
      "<gadget path='top'><gadget action='act1' caption='Tlačítko'/></gadget></gui>"
      "<statusbar><panel id='s'/></statusbar>";
  const std::string more =
      "procedure On_Act(Sender: TObject); export;\nbegin\n  Desktop.StatusBars['s'] := 'clicked';\n"
      "  Log('act');\nend;\n";
  std::vector<std::string> before, after;
  bool picked = false, barShownBefore = false, barShownAfter = true;
  int drops = -1;
  XvfbShot shot;
  AfterStart = [&] {
    QMainWindow* w = Window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QMenuBar* bar = w->menuBar();
    QToolBar* top = TNyViewFrame::DesktopView()->TopToolBar->Bar();
    before = ShownTitles(bar);
    barShownBefore = top && top->isVisible();
    // The package's item works before.
    ASSERT_TRUE(PickFromMenu(bar, "Soubor", "Akce"));
    QTest::qWait(50);
    EXPECT_EQ(Desktop()->GetStatusBars("s"), "clicked");
    drops = Drops;
    picked = PickFromMenu(bar, "Soubor", QString::fromUtf8("Zavřít"));
    for (int i = 0; i < 10; ++i) QTest::qWait(20);
    after = ShownTitles(bar);
    barShownAfter = top && top->isVisible();
    EXPECT_EQ(Desktop()->StatusPanels().Count(), 2);
    EXPECT_TRUE(Desktop()->StatusPanelIds.empty());
    EXPECT_EQ(Desktop()->GetStatusBars("s"), "");
    EXPECT_EQ(Desktop()->Script(), nullptr);
    EXPECT_EQ(Drops, drops + 1);
    // What is left works: the built-in actions stay, the window closes as
    // before (Run closes it after this).
    EXPECT_NE(Desktop()->FindAction("FileExitAction"), nullptr);
    // The main menu's first item is still the hidden "Konec".
    if (TMenuItem* root = MainMenuRoot(); root && root->Count() > 0) {
      EXPECT_EQ(root->Items(0)->Action(), Desktop()->FindAction("FileExitAction"));
      EXPECT_FALSE(root->Items(0)->GetVisible());
    } else {
      ADD_FAILURE() << "the main menu lost its first item";
    }
    const std::string id = XvfbFindWindow("Tester");
    if (!id.empty()) XvfbGrab(id, "desktop-after-zavrit", shot);
  };
  EXPECT_EQ(Run(DesktopXml(gui, "", more)), 0);
  EXPECT_EQ(gLog, (std::vector<std::string>{"act"}));
  EXPECT_EQ(before, (std::vector<std::string>{"Soubor", "Pohledy"}));
  EXPECT_TRUE(barShownBefore);
  EXPECT_TRUE(picked);
  // No title of the package's menus is left to open an empty menu, and no
  // button of its tool bar is left without its action.
  EXPECT_TRUE(after.empty()) << after.size();
  EXPECT_FALSE(barShownAfter);
  EXPECT_FALSE(shot.Image.isNull());
}

}  // namespace
}  // namespace ny::test
