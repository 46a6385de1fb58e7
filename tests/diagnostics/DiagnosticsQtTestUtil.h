// Helpers of the diagnostics' widget tests: the units the trace window and
// the error dialog need, a fake screen, and the idle pass.
#pragma once

#include <QApplication>

#include <gtest/gtest.h>

#include "common/nyCommonWait.h"
#include "desktop/frames/nyForms.h"
#include "desktop/frames/nyFrames.h"
#include "diagnostics/nyErrorForms.h"
#include "diagnostics/nyTraceFrames.h"
#include "diagnostics/nyTraceWindows.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/UiFakes.h"

namespace ny::test {

// Frees every deferred component and runs what was posted.
inline void IdlePasses() {
  for (int i = 0; i < 100 && DeferredFreeList() && DeferredFreeList()->Count() > 0; ++i) nyFreeDeferred();
  QApplication::processEvents();
  if (QtLoop* loop = QtLoop::current()) loop->processPending();
}

// The trace log, the forms, the trace window's and the error dialog's units
// on a screen of 1280 × 800; no frame is left over afterwards.
struct DiagnosticsWidgetTest : ::testing::Test {
  DiagnosticsWidgetTest() {
    InitCommonWait();
    Screen.Bounds = {0, 0, 1280, 800};
    Screen.WorkArea = {0, 0, 1280, 760};
    InitTraceFrames();
    InitForms();
    InitTraceWindow();
    InitErrorForms();
  }
  ~DiagnosticsWidgetTest() override {
    DoneErrorForms();
    DoneTraceWindow();
    IdlePasses();
    DoneForms();
    EXPECT_TRUE(FrameList().empty()) << FrameList().size() << " frames left";
    DoneTraceFrames();
    DoneCommonWait();
  }
  FakeScreen Screen;
  ScopedUiServices Services{UiServices{&Screen, nullptr, nullptr, nullptr, nullptr}};
  QtLoop Loop;
};

}  // namespace ny::test
