/*
 * Holds one process-wide main loop pointer; IsMainThread is false while none is set and otherwise
 * asks that loop's isLoopThread.
 */
#include "EventLoop.h"

#include <atomic>

namespace ny {

namespace {
std::atomic<EventLoop*> gMainLoop{nullptr};
}

EventLoop* MainEventLoop() { return gMainLoop.load(std::memory_order_acquire); }
void SetMainEventLoop(EventLoop* Loop) { gMainLoop.store(Loop, std::memory_order_release); }

bool IsMainThread() {
  EventLoop* l = MainEventLoop();
  return l && l->isLoopThread();
}

}  // namespace ny
