// The chart widget in a floating window on a real X server: found by its
// caption, grabbed, and not of one colour.
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "DesktopTestUtil.h"
#include "desktop/nyFrameLayout.h"
#include "desktop/nyGraphViewFrames.h"
#include "desktop/nyGraphs.h"
#include "tests/support/XvfbShot.h"

namespace ny::test {
namespace {

TEST(GraphOnX, FloatingChartIsDrawn) {
  InitCommonWait();
  QtLoop loop;
  {
    // The graph lives in this inner scope, so it is destroyed before the idle passes and the check
    // that no frame is left open.
    TNyGraph graph(NyUnownedOwner);
    graph.SetWidth(400);
    graph.SetHeight(300);
    graph.SetCaption("Tlak");
    const int s = graph.AddSerie("A", "bar", 0x0000FF);
    for (int i = 0; i < 5; ++i) graph.AddXY(s, i, 2 + i % 3);

    auto* frame = new TNyFrame(nullptr);
    frame->SetCaption("Graf");
    frame->CloseAction = TCloseAction::caFree;
    auto* layout = new QVBoxLayout(frame->Widget());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* chart = new TNyChartWidget(&graph, frame->Widget());
    layout->addWidget(chart);
    FloatFrame(frame, TRect{100, 100, 500, 400}, false);
    // Twenty passes of about 10 ms each give the floating window time to be mapped and painted
    // before it is checked and grabbed.
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents();
      QTest::qWait(10);
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chart));
    // The window is looked up on the X server by its title, which is the frame's caption.
    const std::string id = XvfbFindWindow("Graf");
    ASSERT_FALSE(id.empty()) << "no window titled Graf";
    XvfbShot shot;
    XvfbGrab(id, "graph-floating", shot);
    ASSERT_FALSE(shot.Image.isNull()) << shot.Path;
    EXPECT_GE(shot.Image.width(), 300);
    // A grab of only one colour would mean the chart drew nothing.
    EXPECT_TRUE(ManyColours(shot.Image));
    // The chart drops the graph before the graph goes out of scope.
    chart->SetGraph(nullptr);
    CloseFrame(frame);
  }
  // The frame closes with caFree, and the idle passes let it be freed; then the frame list is
  // empty.
  IdlePasses();
  EXPECT_TRUE(FrameList().empty());
  DoneCommonWait();
}

}  // namespace
}  // namespace ny::test
