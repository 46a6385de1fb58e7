// The event loop as the core sees it. Two implementations: HeadlessLoop
// (tests, no display, works with the manual clock) and the Qt one (the
// application); both pass the same contract tests.
//
// - post(task): from any thread; tasks run on the loop thread, in order per
//   producer, never inline inside post().
// - Timers repeat; a stalled timer fires once (coalesced) and then keeps its
//   interval from then on; a timer is never re-entered while its callback runs
//   a nested loop.
// - The idle hook runs once after every burst of events, plus once when the
//   outermost loop starts. The idle observers run in the same passes but
//   one that follows nothing but ticks of quiet timers. processPending() runs no idle pass (modal waits use
//   it); runModal() does. An idle pass that runs a nested loop sees the idle
//   hook called again from inside it; the hook guards itself against that.
// - While a wait for an outside answer holds the loop thread (HoldLoopWork,
//   below), no task, timer or idle pass runs, whatever loop Qt or a test
//   runs meanwhile; what came in the meantime runs once the hold ends, in
//   order.
// - quit(code) ends every running loop, nested ones included; the outermost
//   run() returns the code.
// - Exceptions never cross the loop: a task, timer or idle pass that raises
//   hands the exception to the exception handler.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "platform/core/Clock.h"

namespace ny {

class EventLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;  // 0 is never a timer

  virtual ~EventLoop() = default;

  // Any thread.
  virtual void post(Task T) = 0;

  // Loop thread. A repeating timer every IntervalMs (at least 1) of the
  // loop's clock; the first tick comes one interval from now.
  virtual TimerId addTimer(std::int64_t IntervalMs, Task OnTick) = 0;
  // Stops the timer; harmless for an unknown id, also from inside its tick.
  virtual void removeTimer(TimerId Id) = 0;
  // Changes the interval; the next tick comes one new interval from now.
  virtual void setTimerInterval(TimerId Id, std::int64_t IntervalMs) = 0;
  // Makes the timer housekeeping: an idle pass after its ticks alone runs
  // the idle hook but not the idle observers.
  virtual void setTimerQuiet(TimerId Id) = 0;

  // Loop thread.
  virtual void setIdleHook(Task Idle) = 0;
  // Receives what a task, timer or idle pass raised. Without a handler the
  // exception is written to standard error and the loop goes on.
  virtual void setExceptionHandler(std::function<void(std::exception_ptr)> Handler) = 0;

  // Runs the posted tasks and due timers that are ready now, without an idle
  // pass and without waiting.
  virtual void processPending() = 0;
  // Loop thread. Waits at most MaxMs for a task to be posted: returns at once
  // when one is queued or quit() was called. On a manual clock a loop with
  // nothing queued moves the clock MaxMs on instead of waiting. A loop that
  // cannot tell sleeps MaxMs on its clock.
  virtual void waitForPost(std::int64_t MaxMs) { clock().sleepFor(MaxMs); }
  // Runs the loop until Pred() is true (checked before waiting and after every
  // burst) or quit() is called. Returns true when Pred ended it.
  virtual bool runModal(const std::function<bool()>& Pred) = 0;
  // Runs until quit(); returns its code.
  virtual int run() = 0;
  // Any thread. Ends every running loop.
  virtual void quit(int Code) = 0;
  virtual bool quitRequested() const = 0;

  // True on the thread that runs the loop (the one that created it).
  virtual bool isLoopThread() const = 0;
  virtual Clock& clock() const = 0;
};

// Hands E to Handler; without a handler, or when the handler itself raises,
// writes the exception's class and message to standard error. Every loop
// and every guarded entry from the toolkit ends its exceptions here.
void DeliverLoopException(const std::function<void(std::exception_ptr)>& Handler,
                          std::exception_ptr E) noexcept;

// The main thread's loop (set by the application or a test); nullptr when
// none. The main thread is the loop thread of this loop.
EventLoop* MainEventLoop();
void SetMainEventLoop(EventLoop* Loop);
// True on the main loop's thread; false when there is no main loop.
bool IsMainThread();

// Held while the loop thread waits for an answer from outside that must not
// see the program run meanwhile (a synchronous read of the browser page):
// the loops of this thread run none of the program's own work, neither
// tasks nor timers nor idle passes (so no action update, no script timer,
// no posted script work) until the outermost hold ends; then each loop
// that held work back is woken and runs it, in order. Holds nest. Loop
// thread only.
class HoldLoopWork {
 public:
  HoldLoopWork();
  ~HoldLoopWork();
  HoldLoopWork(const HoldLoopWork&) = delete;
  HoldLoopWork& operator=(const HoldLoopWork&) = delete;
};
// Whether the calling thread's loops are held now.
bool LoopWorkHeld();

// Tasks that every loop runs after its idle hook in every idle pass, nested
// passes included, each guarded like the hook (the class library's idle
// action update). Loop thread. A task added or removed during a pass takes
// effect from the next one.
using IdleObserverId = std::uint64_t;
IdleObserverId AddIdleObserver(EventLoop::Task T);
void RemoveIdleObserver(IdleObserverId Id);
// The idle observers in the order they were added.
std::vector<EventLoop::Task> IdleObservers();

}  // namespace ny
