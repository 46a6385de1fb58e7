// A view frame on a real X server (Xvfb): its menu and tool bar built from a
// gui document with Czech captions, in a main window with a menu bar. The
// bars lay out with real geometry: the buttons show their text beside the
// icon, and the hidden edge bars take no room. NY_VIEWFRAME_SHOT names a PNG
// file that receives a picture of the window (to look at it).
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>

#include "desktop/views/nyViewFrames.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "platform/text/Cp1250.h"
#include "tests/desktop/DesktopTestUtil.h"

namespace ny::test {
namespace {

const char* kGui = R"(<gui>
  <gadget path="menu/&amp;Soubor"><gadget action="ViewPrintAction"/><break/><gadget action="ViewCloseAction"/></gadget>
  <gadget path="menu/Ú&amp;pravy"><gadget action="ViewDummyAction" caption="Vyjmout"/></gadget>
  <gadget path="menu/Ú&amp;pravy/Vložit jako"><gadget action="ViewDummyAction" caption="Čistý text"/></gadget>
  <gadget path="top">
    <gadget action="ViewPrintAction" caption="Tisk"/>
    <gadget caption="-"/>
    <gadget action="ViewDummyAction" caption="Účty" image="Default">
      <gadget action="ViewDummyAction" caption="Přehled"/>
    </gadget>
    <gadget action="ViewDummyAction" type="edit" width="140" param="Hledaný řetězec"/>
    <gadget action="ViewDummyAction" type="combo" param="Čeština=1|Slovenština=2"/>
    <gadget action="ViewDummyAction" type="date" param="20240101"/>
  </gadget>
</gui>)";

TEST(ViewFrameOnX, MenuAndToolBarFromTheDefinition) {
  InitCommonWait();
  InitImages();
  QtLoop loop;
  {
    auto* main = new QMainWindow;
    auto* form = new TNyForm(nullptr, main);
    form->SetCaption(Utf8ToCp1250("raZorure – pohled"));
    main->menuBar();
    auto* view = new TNyViewFrame(form);
    view->SetCaption(Utf8ToCp1250("Přehled účtů"));
    main->setCentralWidget(view->Widget());
    auto* layout = new QVBoxLayout(view->ClientArea());
    layout->addWidget(new QLabel(QString::fromUtf8("Klientská oblast pohledu"), view->ClientArea()));
    main->setGeometry(0, 0, 900, 360);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));

    auto* doc = new TNyDocument(NyUnownedOwner);
    doc->SetXmlString(Utf8ToCp1250(kGui));
    doc->DocAccessPath("/gui");
    view->LoadGui(doc);
    TObject::Free(doc);
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents();
      QTest::qWait(10);
    }

    QMenuBar* bar = main->menuBar();
    ASSERT_EQ(bar->actions().size(), 2);
    EXPECT_EQ(bar->actions()[1]->text(), QString::fromUtf8("Ú&pravy"));
    EXPECT_GT(bar->actionGeometry(bar->actions()[1]).width(), 0);
    QToolBar* top = view->TopToolBar->Bar();
    EXPECT_TRUE(top->isVisible());
    EXPECT_FALSE(view->LeftToolBar->Bar()->isVisible());
    EXPECT_FALSE(view->MenuToolBar->GetVisible()) << "the main menu took the menu gadgets";
    auto* button = dynamic_cast<TNyToolButton*>(view->TopToolBar->Controls(0));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->Button()->text(), QString::fromUtf8("Tisk"));
    // Text beside the icon: wider than tall.
    EXPECT_GT(button->Button()->width(), button->Button()->height());
    // The client area starts below the bar.
    EXPECT_GE(view->ClientArea()->mapTo(main, QPoint(0, 0)).y(), top->mapTo(main, QPoint(0, top->height())).y());

    if (const char* shot = std::getenv("NY_VIEWFRAME_SHOT")) {
      QScreen* screen = main->screen();
      QPixmap p = screen->grabWindow(0, 0, 0, 900, 400);
      EXPECT_TRUE(p.save(QString::fromLocal8Bit(shot), "PNG"));
    }
    TObject::Free(form);
  }
  IdlePasses();
  EXPECT_TRUE(FrameList().empty());
  DoneImages();
  DoneCommonWait();
}

}  // namespace
}  // namespace ny::test
