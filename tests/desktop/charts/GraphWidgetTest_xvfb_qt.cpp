// The chart widget in a floating window on a real X server, and the graph
// view opened by nyViewGraph floating: each found by its caption "Graf",
// grabbed, and not of one colour.
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "desktop/charts/nyGraphViewFrames.h"
#include "desktop/charts/nyGraphs.h"
#include "desktop/frames/nyFrameLayout.h"
#include "desktop/views/nyInterfaces.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"
#include "tests/desktop/DesktopTestUtil.h"
#include "tests/support/XvfbShot.h"

namespace ny::test {
namespace {

TEST(GraphOnX, FloatingChartIsDrawn) {
  // InitCommonWait here is paired with DoneCommonWait at the very end, after the inner block has
  // destroyed the graph and IdlePasses has run the deferred frees.
  InitCommonWait();
  QtLoop loop;
  {
    // The graph lives on the stack of the inner block, so the chart widget must be detached from
    // it before the block ends.
    TNyGraph graph(NyUnownedOwner);
    graph.SetWidth(400);
    graph.SetHeight(300);
    graph.SetCaption("Tlak");
    const int s = graph.AddSerie("A", "bar", 0x0000FF);
    // Five points at X 0..4 with Y = 2 + i % 3, that is 2, 3, 4, 2, 3, so the bars differ in
    // height and the picture cannot be one colour.
    for (int i = 0; i < 5; ++i) graph.AddXY(s, i, 2 + i % 3);

    auto* frame = new TNyFrame(nullptr);
    frame->SetCaption("Graf");
    // caFree makes closing free the frame, which is why the test never deletes it and can expect
    // an empty FrameList after IdlePasses.
    frame->CloseAction = TCloseAction::caFree;
    auto* layout = new QVBoxLayout(frame->Widget());
    // Zero margins let the chart fill the frame's widget, so the grab shows the chart rather than
    // frame background.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* chart = new TNyChartWidget(&graph, frame->Widget());
    layout->addWidget(chart);
    FloatFrame(frame, TRect{100, 100, 500, 400}, false);
    // Twenty event passes with short waits give the floating window time to be mapped and painted
    // before the X server is asked for it.
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents();
      QTest::qWait(10);
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chart));
    // The window is looked up on the X server by its title; an empty id means no such window
    // exists.
    const std::string id = XvfbFindWindow("Graf");
    ASSERT_FALSE(id.empty()) << "no window titled Graf";
    XvfbShot shot;
    XvfbGrab(id, "graph-floating", shot);
    ASSERT_FALSE(shot.Image.isNull()) << shot.Path;
    // A lower bound on width shows that the whole floating window was grabbed rather than a
    // fragment.
    EXPECT_GE(shot.Image.width(), 300);
    EXPECT_TRUE(ManyColours(shot.Image));
    // Detaching the graph first keeps the widget from holding a pointer to the graph that is
    // destroyed when the block closes.
    chart->SetGraph(nullptr);
    CloseFrame(frame);
  }
  IdlePasses();
  EXPECT_TRUE(FrameList().empty());
  DoneCommonWait();
}

// The graph view floating: its definition gives the chart, the view's
// caption written afterwards titles the floating window.
TEST(GraphOnX, FloatingGraphViewIsDrawn) {
  InitCommonWait();
  QtLoop loop;
  // The Init calls below are undone in reverse order at the end of the test, after the view's
  // frame is gone.
  RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyGraph::StaticClassInfo()});
  InitImages();
  InitProxys();
  InitSeScripts();
  InitModules();
  InitInterfaces();
  InitGraphViews();
  {
    TNyDocument params(NyUnownedOwner);
    // The view caption and graph caption are both "Tlak"; the graph has one bar series in colour
    // $0000FF whose points come from the four "v" nodes, with X from their attribute and Y from
    // their text.
    params.SetXmlString(
        "<view><caption>Tlak</caption><graph><caption>Tlak</caption><chart3d>0</chart3d>"
        "<serie><caption>A</caption><type>bar</type><color>$0000FF</color><inlinepath>../v</inlinepath>"
        "<x>@x</x><y>.</y></serie><v x='1'>3</v><v x='2'>5</v><v x='3'>4</v><v x='4'>2</v></graph></view>");
    // The rectangle string places the view, and nyViewGraph builds it from the definition; a null
    // result would mean the definition was refused.
    TNyGraphView* view = nyViewGraph("[100,100,600,500]", &params, nullptr);
    ASSERT_NE(view, nullptr);
    // Setting the caption after creation must retitle the floating window, since the lookup below
    // searches for "Graf" and not the definition's "Tlak".
    view->SetCaption("Graf");
    TNyGraphViewFrame* frame = view->Frame();
    ASSERT_NE(frame->FloatingHost(), nullptr);
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents();
      QTest::qWait(10);
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame->Chart()));
    const std::string id = XvfbFindWindow("Graf");
    ASSERT_FALSE(id.empty()) << "no window titled Graf";
    XvfbShot shot;
    XvfbGrab(id, "graph-view-floating", shot);
    ASSERT_FALSE(shot.Image.isNull()) << shot.Path;
    EXPECT_GE(shot.Image.width(), 400);
    EXPECT_TRUE(ManyColours(shot.Image));
    // Counts pixels that are exactly 0xFF0000 in the grab; the series colour $0000FF from the
    // definition is expected to show up as that RGB value, so these pixels are the bars.
    int red = 0;
    for (int y = 0; y < shot.Image.height(); ++y)
      for (int x = 0; x < shot.Image.width(); ++x) red += (shot.Image.pixel(x, y) & 0xFFFFFF) == 0xFF0000;
    // More than 400 such pixels means the bars were actually drawn, not just the axes or the
    // frame.
    EXPECT_GT(red, 4 * 100) << "the bars are not on the picture";
    CloseFrame(frame);
  }
  IdlePasses();
  EXPECT_TRUE(FrameList().empty());
  // Teardown runs in the reverse order of the Init calls at the top of the test.
  DoneGraphViews();
  DoneInterfaces();
  DoneModules();
  DoneSeScripts();
  DoneImages();
  DoneCommonWait();
}

}  // namespace
}  // namespace ny::test
