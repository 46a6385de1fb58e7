/*
 * Holds the shared loop state: the main loop pointer, the idle observer list, and the fallback
 * that writes exceptions to standard error. DeliverLoopException prefers the caller's handler and
 * falls back to that printer.
 */
#include "platform/loop/EventLoop.h"

#include <atomic>
#include <cstdio>

#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"

namespace ny {

namespace {
// Release store with acquire load lets a thread that sees the pointer also see what was written
// before it was set.
std::atomic<EventLoop*> gMainLoop{nullptr};
}

EventLoop* MainEventLoop() { return gMainLoop.load(std::memory_order_acquire); }
void SetMainEventLoop(EventLoop* Loop) { gMainLoop.store(Loop, std::memory_order_release); }

namespace {
void Report(std::exception_ptr E) noexcept {
  try {
    // Rethrowing is how the exception's type is recovered from the exception_ptr.
    std::rethrow_exception(E);
  } catch (const std::exception& x) {
    std::fprintf(stderr, "Unhandled %s: %s\n", ExceptionClassName(x).c_str(),
                 Cp1250ToUtf8(ExceptionMessage(x)).c_str());
  } catch (...) {
    std::fprintf(stderr, "Unhandled exception\n");
  }
}
}  // namespace

void DeliverLoopException(const std::function<void(std::exception_ptr)>& Handler,
                          std::exception_ptr E) noexcept {
  if (!Handler) return Report(E);
  try {
    Handler(E);
  } catch (...) {
    // A handler that raises is reported, never rethrown, keeping the function noexcept.
    Report(std::current_exception());
  }
}

namespace {
struct IdleObserver {
  IdleObserverId Id;
  EventLoop::Task T;
};
std::vector<IdleObserver>& Observers() {
  static std::vector<IdleObserver> list;
  return list;
}
IdleObserverId gNextObserver = 1;
}  // namespace

IdleObserverId AddIdleObserver(EventLoop::Task T) {
  // Ids start at 1 and only grow, so a removed id is never handed out again.
  IdleObserverId id = gNextObserver++;
  Observers().push_back({id, std::move(T)});
  return id;
}

void RemoveIdleObserver(IdleObserverId Id) {
  auto& list = Observers();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->Id == Id) {
      list.erase(it);
      return;
    }
}

std::vector<EventLoop::Task> IdleObservers() {
  std::vector<EventLoop::Task> out;
  // Returns copies, so observers added or removed during a pass affect only the next pass.
  for (const auto& o : Observers()) out.push_back(o.T);
  return out;
}

bool IsMainThread() {
  EventLoop* l = MainEventLoop();
  return l && l->isLoopThread();
}

}  // namespace ny
