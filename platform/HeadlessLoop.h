// The event loop without a display, for tests and tools. With a manual clock
// a loop that has nothing to do moves the clock on to its next timer instead
// of waiting; with nothing due at all it waits for a post.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/EventLoop.h"

namespace ny {

class HeadlessLoop final : public EventLoop {
 public:
  // Uses C (the process-wide clock when nullptr); C must outlive the loop.
  explicit HeadlessLoop(Clock* C = nullptr);
  ~HeadlessLoop() override;

  void post(Task T) override;
  TimerId addTimer(std::int64_t IntervalMs, Task OnTick) override;
  void removeTimer(TimerId Id) override;
  void setTimerInterval(TimerId Id, std::int64_t IntervalMs) override;
  void setIdleHook(Task Idle) override;
  void setExceptionHandler(std::function<void(std::exception_ptr)> Handler) override;
  void processPending() override;
  bool runModal(const std::function<bool()>& Pred) override;
  int run() override;
  void quit(int Code) override;
  bool quitRequested() const override;
  bool isLoopThread() const override;
  Clock& clock() const override { return *Clock_; }

 private:
  struct Timer {
    std::int64_t Interval;
    std::int64_t Due;
    Task OnTick;
    bool Running = false;
  };

  // One burst: the tasks queued when it starts and the timers due now.
  // Returns whether anything ran.
  bool RunBurst();
  bool RunDueTimers();
  void RunIdle();
  void Guarded(const Task& T);
  // Waits for a post, the next timer or quit.
  void Wait();
  bool Loop(const std::function<bool()>* Pred);

  Clock* Clock_;
  std::thread::id Thread_;
  mutable std::mutex Lock_;
  std::condition_variable Wake_;
  std::deque<Task> Queue_;
  bool Quit_ = false;
  int ExitCode_ = 0;

  std::map<TimerId, Timer> Timers_;  // loop thread only
  TimerId NextTimer_ = 1;
  Task Idle_;
  std::function<void(std::exception_ptr)> OnException_;
  int Depth_ = 0;
};

}  // namespace ny
