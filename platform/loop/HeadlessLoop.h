// The event loop without a display, for tests and tools. With a manual clock
// a loop that has nothing to do moves the clock on to its next timer instead
// of waiting; with nothing due at all it waits for a post.
#pragma once

#include <condition_variable>
#include <thread>

#include "platform/loop/EventLoop.h"
#include "platform/loop/LoopCore.h"

namespace ny {

class HeadlessLoop final : public EventLoop {
 public:
  // Uses C (the process-wide clock when nullptr); C must outlive the loop.
  explicit HeadlessLoop(Clock* C = nullptr);
  ~HeadlessLoop() override;

  void post(Task T) override;
  TimerId addTimer(std::int64_t IntervalMs, Task OnTick) override { return Core_.addTimer(IntervalMs, std::move(OnTick)); }
  void removeTimer(TimerId Id) override { Core_.removeTimer(Id); }
  void setTimerInterval(TimerId Id, std::int64_t IntervalMs) override { Core_.setTimerInterval(Id, IntervalMs); }
  void setTimerQuiet(TimerId Id) override { Core_.setTimerQuiet(Id); }
  void setIdleHook(Task Idle) override { Core_.setIdleHook(std::move(Idle)); }
  void setExceptionHandler(std::function<void(std::exception_ptr)> Handler) override {
    Core_.setExceptionHandler(std::move(Handler));
  }
  void processPending() override { RunBurst(); }
  void waitForPost(std::int64_t MaxMs) override;
  bool runModal(const std::function<bool()>& Pred) override { return Loop(&Pred); }
  int run() override;
  void quit(int Code) override;
  bool quitRequested() const override { return Core_.quitRequested(); }
  bool isLoopThread() const override { return std::this_thread::get_id() == Thread_; }
  Clock& clock() const override { return Core_.clock(); }

 private:
  // One burst: the tasks queued when it starts and the timers due now.
  // Returns whether anything ran.
  LoopCore::Ticked RunBurst();
  // Waits for a post, the next timer or quit.
  void Wait();
  bool Loop(const std::function<bool()>* Pred);

  LoopCore Core_;
  std::thread::id Thread_;
  std::condition_variable Wake_;
  int Depth_ = 0;
};

}  // namespace ny
