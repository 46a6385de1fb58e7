/*
 * Runs a LoopCore on one thread with no display. post queues a task and wakes Wake_, and Loop
 * alternates RunBurst with Wait until quit is asked or its predicate holds. Wait blocks under the
 * core's lock until a post, quit or the next timer; with a manual clock it calls the clock's
 * sleepFor for the delay instead of blocking. run and runModal share Loop, and Depth_ counts how
 * deeply it is nested.
 */
#include "platform/loop/HeadlessLoop.h"

#include <chrono>

namespace ny {

HeadlessLoop::HeadlessLoop(Clock* C) : Core_(C), Thread_(std::this_thread::get_id()) {}

HeadlessLoop::~HeadlessLoop() {
  if (MainEventLoop() == this) SetMainEventLoop(nullptr);
}

void HeadlessLoop::post(Task T) {
  Core_.push(std::move(T));
  Wake_.notify_one();
}

LoopCore::Ticked HeadlessLoop::RunBurst() {
  const bool tasks = Core_.runTasks();
  const LoopCore::Ticked timers = Core_.runDueTimers();
  // Tasks that ran count as Loud, so the idle observers run after them; otherwise the timers' own
  // result decides.
  return tasks ? LoopCore::Ticked::Loud : timers;
}

void HeadlessLoop::waitForPost(std::int64_t MaxMs) { Core_.waitForPost(Wake_, MaxMs); }

void HeadlessLoop::Wait() {
  std::unique_lock g(Core_.mutex());
  if (!Core_.queueEmptyLocked() || Core_.quitLocked()) return;
  std::int64_t next = Core_.nextDue();
  auto ready = [this] { return !Core_.queueEmptyLocked() || Core_.quitLocked(); };
  if (next == LoopCore::kNoTimer) {
    Wake_.wait(g, ready);
    return;
  }
  Clock& clock = Core_.clock();
  std::int64_t delay = next - clock.now();
  // A timer that is already due returns at once, so the next RunBurst fires it.
  if (delay <= 0) return;
  if (clock.isManual()) {
    g.unlock();
    clock.sleepFor(delay);
    return;
  }
  Wake_.wait_for(g, std::chrono::milliseconds(delay), ready);
}

bool HeadlessLoop::Loop(const std::function<bool()>* Pred) {
  struct DepthGuard {
    int& d;
    explicit DepthGuard(int& x) : d(x) { ++d; }
    ~DepthGuard() { --d; }
  } depth(Depth_);
  // Only the outermost Loop runs the idle hook on entry; a nested runModal starts straight with
  // work.
  if (Depth_ == 1) Core_.runIdle();
  for (;;) {
    if (quitRequested()) return false;
    if (Pred && (*Pred)()) return true;
    if (const LoopCore::Ticked ran = RunBurst(); ran != LoopCore::Ticked::None) {
      if (quitRequested()) return false;
      if (Pred && (*Pred)()) return true;
      Core_.runIdle(ran == LoopCore::Ticked::Loud);
      continue;
    }
    Wait();
  }
}

int HeadlessLoop::run() {
  Loop(nullptr);
  int code = Core_.exitCode();
  if (Depth_ == 0) Core_.clearQuit();  // the loop may be run again
  return code;
}

void HeadlessLoop::quit(int Code) {
  Core_.requestQuit(Code);
  Wake_.notify_all();
}

}  // namespace ny
