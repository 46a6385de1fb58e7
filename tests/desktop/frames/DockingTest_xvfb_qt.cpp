// Docking and floating on a real X server (Xvfb): window positions come from
// the server, so the title strip's drag is tested against real geometry.
// NY_DESKTOP_SHOW_MS keeps the scene on the screen that long before it is
// taken down (to look at it).
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>

#include "platform/text/Cp1250.h"
#include "tests/desktop/DesktopTestUtil.h"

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

}  // namespace
}  // namespace ny::test
