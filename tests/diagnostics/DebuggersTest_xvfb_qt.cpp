// The debugger window on a real X server (Xvfb): stopped on a breakpoint,
// it is found by its caption and grabbed; NY_SCREENSHOT_DIR keeps the
// picture.
#include <QTest>

#include <string>

#include "tests/diagnostics/DebuggerTestUtil.h"
#include "tests/support/XvfbShot.h"

namespace ny::test {
namespace {

using DebuggerOnX = DebuggerTest;

TEST_F(DebuggerOnX, TheWindowStoppedOnABreakpointIsOnTheScreen) {
  TNySeScript* s = NewScript(kLoop);
  s->SetDebug(true);
  TNyDebuggerForm* f = FindDebugger(s);
  ASSERT_NE(f, nullptr);
  s->SetBreakpoint(7, true);
  f->OnScriptMessage(s, {5, 7}, smkTrace, "Sum begins");
  bool grabbed = false;
  AtStop = [&](TNyDebuggerForm* F) {
    if (QTest::qWaitForWindowExposed(F->Widget())) {
      for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QTest::qWait(10);
      }
      const std::string id = XvfbFindWindow("Script: program Loops");
      EXPECT_FALSE(id.empty()) << "no window titled Script: program Loops";
      if (!id.empty()) {
        XvfbShot shot;
        XvfbGrab(id, "script-debugger", shot);
        EXPECT_FALSE(shot.Image.isNull()) << shot.Path;
        EXPECT_GE(shot.Image.width(), 400);
        EXPECT_TRUE(ManyColours(shot.Image));
        grabbed = true;
      }
    }
    // One stop is enough: the breakpoint goes, the script runs on.
    s->SetBreakpoint(7, false);
    F->DebuggerRunAction->Execute();
  };
  s->RunToEnd();
  EXPECT_EQ(Stops, 1);
  EXPECT_TRUE(grabbed);
}

}  // namespace
}  // namespace ny::test
