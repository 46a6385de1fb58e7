// The main loop's watch of the ending signals, on a loop of the test's own
// and with a real signal: one that comes while a wait holds the loop's work
// (a read of the page does) ends the program once that wait is over, never
// inside it, with the code 128 + the signal's number.
#include <poll.h>
#include <signal.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "app/nyEndSignalWatch.h"
#include "common/nyCommonSystem.h"
#include "platform/core/EndSignals.h"
#include "platform/loop/EventLoop.h"
#include "platform/ui/QtLoop.h"

namespace ny {
namespace {

// Delivers Qt's events until the watch has read the signals' pipe.
void DeliverUntilTaken() {
  const int fd = EndSignalDescriptor();
  for (int i = 0; i < 100000; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    QCoreApplication::processEvents();
  }
}

TEST(EndSignalWatch, ASignalDuringAHeldWaitEndsTheProgramAfterTheWait) {
  ASSERT_GE(InstallEndSignals(), 0);
  QtLoop loop;
  TNyEndSignalWatch watch(loop);
  {
    HoldLoopWork hold;
    ASSERT_EQ(::raise(SIGTERM), 0);
    DeliverUntilTaken();
    // Nothing of the program ran inside the wait: no ending, no quit.
    EXPECT_FALSE(nyAppTerminateRequested());
    EXPECT_FALSE(loop.quitRequested());
  }
  // After it the ending runs through the loop.
  EXPECT_EQ(loop.run(), 128 + SIGTERM);
  EXPECT_TRUE(nyAppTerminateRequested());
}

}  // namespace
}  // namespace ny
