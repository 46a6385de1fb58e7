// The tree dialog on a real X server (Xvfb): a small catalogue captioned
// "Katalog", found by its caption with xdotool, grabbed with ImageMagick
// and checked to show more than one colour. NY_SCREENSHOT_DIR keeps the
// shot.
#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/nyCommonWait.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "desktop/frames/nyForms.h"
#include "desktop/shell/nyFormDlgs.h"
#include "desktop/tree/nyTreeDlgs.h"
#include "desktop/tree/nyTreeMenuDlgs.h"
#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtUiServices.h"
#include "tests/support/XvfbShot.h"

namespace ny {
namespace {

// SetUp routes the tree dialog and tree menu links to their Qt runners. TearDown resets
// DesktopLinks to defaults before shutting down forms and waits.
class TreeDialogOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallQtUiServices();
    InitCommonWait();
    InitForms();
    DesktopLinks().TreeDialog = &RunTreeDialog;
    DesktopLinks().TreeMenu = &RunTreeMenuDialog;
  }
  void TearDown() override {
    DesktopLinks() = {};
    DoneForms();
    DoneCommonWait();
  }
};

TEST_F(TreeDialogOnX, CatalogueIsFoundByItsCaptionAndShowsItsTree) {
  // The rules make groups branches captioned by @name, and items leaves captioned by @name and
  // valued by @code. Tree selection is on and the size is fixed at 360 by 320.
  std::unique_ptr<TNyDocument> params(new TNyDocument(NyUnownedOwner)), data(new TNyDocument(NyUnownedOwner));
  params->SetXmlString(Utf8ToCp1250(
      "<tree><caption>Katalog</caption><rules><root>group</root><children>item|group</children>"
      "<is-nonterminal>self::group</is-nonterminal><nonterminal-caption>@name</nonterminal-caption>"
      "<terminal-caption>@name</terminal-caption><terminal-value>@code</terminal-value>"
      "<tree-selection>1</tree-selection></rules>"
      "<layout><width>360</width><height>320</height></layout></tree>"));
  // Two items share the name Acylpyrin and differ only by code, A01 and A02.
  data->SetXmlString(Utf8ToCp1250(
      "<cat><group name='Léčiva'><item name='Acylpyrin' code='A01'/><item name='Acylpyrin' code='A02'/>"
      "<item name='Ibalgin' code='I01'/><group name='Masti'><item name='Ichtoxyl' code='M07'/></group></group>"
      "<group name='Obvazy'><item name='Gáza' code='O11'/></group></cat>"));
  test::XvfbShot shot;
  // A zero-delay timer runs the lambda only once dlgModalTree's modal loop is processing events.
  // The ASSERT inside returns from the lambda, not from the test.
  QTimer::singleShot(0, qApp, [&shot] {
    QWidget* w = QApplication::activeModalWidget();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(400);
    // The X window is looked up by its caption. The grab is taken only when a window was found.
    const std::string id = test::XvfbFindWindow("Katalog");
    EXPECT_NE(id, "");
    if (!id.empty()) test::XvfbGrab(id, "dlgModalTree", shot);
    // Closing with mrCancel ends the modal call in the test body.
    static_cast<QDialog*>(w)->done(mrCancel);
  });
  // Path and value point at the second Acylpyrin; a cancelled dialog must leave value at "A02".
  std::string path = "/cat/group/item", value = "A02";
  EXPECT_EQ(dlgModalTree(params.get(), data.get(), path, value), mrCancel);
  EXPECT_EQ(value, "A02");
  // A null image means the grab never took place.
  ASSERT_FALSE(shot.Image.isNull());
  EXPECT_TRUE(test::ManyColours(shot.Image));
}

// Rules without "layout" leave the dialog where it starts: centred on the
// screen (with "layout" it is placed by it).
TEST_F(TreeDialogOnX, WithoutALayoutTheDialogIsCentredOnTheScreen) {
  std::unique_ptr<TNyDocument> params(new TNyDocument(NyUnownedOwner)), data(new TNyDocument(NyUnownedOwner));
  // These rules have no layout element, and no tree-selection either.
  params->SetXmlString(
      "<tree><caption>Bez rozvrzeni</caption><rules><root>item</root><terminal-caption>@name</terminal-caption>"
      "<terminal-value>@code</terminal-value></rules></tree>");
  data->SetXmlString("<cat><item name='A' code='1'/><item name='B' code='2'/></cat>");
  QRect placed;
  // The frame geometry is read after exposure and a 200 ms wait, then the dialog is cancelled.
  QTimer::singleShot(0, qApp, [&placed] {
    QWidget* w = QApplication::activeModalWidget();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(200);
    placed = w->frameGeometry();
    static_cast<QDialog*>(w)->done(mrCancel);
  });
  std::string path, value;
  EXPECT_EQ(dlgModalTree(params.get(), data.get(), path, value), mrCancel);
  ASSERT_FALSE(placed.isNull());
  // The dialog's centre may differ from the primary screen's centre by at most 8 pixels across and
  // 16 down.
  const QRect screen = QApplication::primaryScreen()->geometry();
  EXPECT_LE(std::abs(placed.center().x() - screen.center().x()), 8) << placed.x() << "," << placed.y();
  EXPECT_LE(std::abs(placed.center().y() - screen.center().y()), 16) << placed.x() << "," << placed.y();
}

}  // namespace
}  // namespace ny
