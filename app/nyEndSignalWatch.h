// The main loop's side of the ending signals (platform/core/EndSignals.h):
// SIGTERM, SIGINT and SIGHUP end the program through its loop, with or
// without a window, as closing the window does when the program is being
// closed (nothing is asked: nyDesktopFormEnd; without a desktop form,
// nyAppTerminate and a quit), after cancelling the database call that
// waits (nyDbEnding). The exit code is 128 + the signal's number,
// as a shell tells a program that the signal ended. The ending runs as the
// loop's work, so never inside a wait that holds it (HoldLoopWork).
#pragma once

#include <memory>

class QSocketNotifier;

namespace ny {

class EventLoop;

// Watches the signals' pipe on the calling (loop) thread while it lives;
// nothing when the signals are not taken (InstallEndSignals failed or was
// not called). Needs the Qt start.
class TNyEndSignalWatch {
 public:
  explicit TNyEndSignalWatch(EventLoop& Loop);
  ~TNyEndSignalWatch();
  TNyEndSignalWatch(const TNyEndSignalWatch&) = delete;
  TNyEndSignalWatch& operator=(const TNyEndSignalWatch&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> Notifier_;
};

}  // namespace ny
