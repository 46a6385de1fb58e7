// What both event loops (HeadlessLoop, QtLoop) share: the task queue that any
// thread fills, the timer table against the loop's clock, the quit request,
// the idle hook and the guard that hands exceptions to the handler. A loop
// adds only how it waits and how it is woken.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/loop/EventLoop.h"

namespace ny {

class LoopCore {
 public:
  using Task = EventLoop::Task;
  using TimerId = EventLoop::TimerId;

  // Uses C (the process-wide clock when nullptr). Made on the loop thread.
  explicit LoopCore(Clock* C);
  ~LoopCore();
  LoopCore(const LoopCore&) = delete;
  LoopCore& operator=(const LoopCore&) = delete;

  Clock& clock() const { return *Clock_; }

  // Any thread. Queues T; true when the queue was empty before.
  bool push(Task T);
  // The tasks queued when it starts, each guarded; stops at a quit request.
  // Returns whether any ran. Runs nothing while the loop work is held
  // (HoldLoopWork); so do runDueTimers and runIdle.
  bool runTasks();

  TimerId addTimer(std::int64_t IntervalMs, Task OnTick);
  void removeTimer(TimerId Id);
  void setTimerInterval(TimerId Id, std::int64_t IntervalMs);
  void setTimerQuiet(TimerId Id);
  // Runs the timers due now, each once (a stalled one fires once and keeps
  // its interval from now on); a timer whose tick is still running (in a
  // nested loop) is skipped. Returns whether any was due, and whether only
  // quiet ones.
  enum class Ticked { None, Quiet, Loud };
  Ticked runDueTimers();
  // When the next timer that is not running is due; kNoTimer when none.
  static constexpr std::int64_t kNoTimer = INT64_MAX;
  std::int64_t nextDue() const;
  // Called whenever the next due time may have changed (a timer added,
  // removed or re-timed, and just before a tick runs).
  std::function<void()> TimersChanged;
  // Called when the outermost hold of the loop work ends and this core held
  // something back meanwhile: the loop wakes up to run it.
  std::function<void()> Resumed;

  void setIdleHook(Task Idle) { Idle_ = std::move(Idle); }
  bool hasIdleHook() const { return static_cast<bool>(Idle_); }
  // The idle hook, then the idle observers unless Observers is false.
  void runIdle(bool Observers = true);
  void setExceptionHandler(std::function<void(std::exception_ptr)> Handler) { OnException_ = std::move(Handler); }
  void handleException(std::exception_ptr E) noexcept { DeliverLoopException(OnException_, E); }
  void guarded(const Task& T);

  // Any thread.
  void requestQuit(int Code);
  bool quitRequested() const;
  int exitCode() const;
  // Forgets the quit request (the outermost run() ended).
  void clearQuit();

  // The lock that guards the queue and the quit request, for a loop that
  // waits on it; the *Locked members need it held.
  std::mutex& mutex() const { return Lock_; }
  bool queueEmptyLocked() const { return Queue_.empty(); }
  bool quitLocked() const { return Quit_; }
  // EventLoop::waitForPost for a loop that notifies Posted (with or without
  // the lock) whenever a task is queued or quit is asked.
  void waitForPost(std::condition_variable& Posted, std::int64_t MaxMs);

 private:
  struct Timer {
    std::int64_t Interval;
    std::int64_t Due;
    Task OnTick;
    bool Running = false;
    bool Quiet = false;
  };

  void Changed() {
    if (TimersChanged) TimersChanged();
  }
  // True (and remembered for the hold's end) while the loop work is held.
  bool Held();
  friend class HoldLoopWork;

  Clock* Clock_;
  mutable std::mutex Lock_;
  std::deque<Task> Queue_;
  bool Quit_ = false;
  int ExitCode_ = 0;

  std::map<TimerId, Timer> Timers_;  // loop thread only
  TimerId NextTimer_ = 1;
  Task Idle_;
  std::function<void(std::exception_ptr)> OnException_;
  bool HeldBack_ = false;  // work was asked for during a hold
};

}  // namespace ny
