/*
 * Runs posted tasks, timers and an idle hook on the thread that built the loop. post and quit take
 * Lock_ and notify Wake_, so other threads may call them; timers and hooks are used without the
 * lock. Loop alternates bursts with Wait and runs the idle hook after each burst that ran
 * anything. Every callback goes through Guarded, which hands a throw to DeliverLoopException.
 */
#include "HeadlessLoop.h"

#include <chrono>
#include <limits>
#include <vector>

namespace ny {

HeadlessLoop::HeadlessLoop(Clock* C)
    : Clock_(C ? C : &CurrentClock()), Thread_(std::this_thread::get_id()) {}

HeadlessLoop::~HeadlessLoop() {
  // Clears the main-loop pointer only if it names this loop, so it does not keep pointing at a
  // destroyed loop.
  if (MainEventLoop() == this) SetMainEventLoop(nullptr);
}

void HeadlessLoop::post(Task T) {
  {
    std::lock_guard g(Lock_);
    Queue_.push_back(std::move(T));
  }
  Wake_.notify_one();
}

EventLoop::TimerId HeadlessLoop::addTimer(std::int64_t IntervalMs, Task OnTick) {
  if (IntervalMs < 1) IntervalMs = 1;
  TimerId id = NextTimer_++;
  Timers_.emplace(id, Timer{IntervalMs, Clock_->now() + IntervalMs, std::move(OnTick)});
  return id;
}

void HeadlessLoop::removeTimer(TimerId Id) { Timers_.erase(Id); }

void HeadlessLoop::setTimerInterval(TimerId Id, std::int64_t IntervalMs) {
  auto it = Timers_.find(Id);
  if (it == Timers_.end()) return;
  if (IntervalMs < 1) IntervalMs = 1;
  it->second.Interval = IntervalMs;
  it->second.Due = Clock_->now() + IntervalMs;
}

void HeadlessLoop::setIdleHook(Task Idle) { Idle_ = std::move(Idle); }

void HeadlessLoop::setExceptionHandler(std::function<void(std::exception_ptr)> Handler) {
  OnException_ = std::move(Handler);
}

void HeadlessLoop::Guarded(const Task& T) {
  try {
    T();
  } catch (...) {
    DeliverLoopException(OnException_, std::current_exception());
  }
}

bool HeadlessLoop::RunDueTimers() {
  std::int64_t now = Clock_->now();
  std::vector<TimerId> due;
  // Due ids are gathered first because a tick may add or erase timers, which would disturb
  // iterating the map directly.
  for (auto& [id, t] : Timers_)
    if (!t.Running && t.Due <= now) due.push_back(id);
  for (TimerId id : due) {
    if (quitRequested()) break;
    auto it = Timers_.find(id);
    // Skips a timer erased by an earlier tick, or one still running in an outer call whose tick
    // entered a nested loop.
    if (it == Timers_.end() || it->second.Running) continue;
    Timer& t = it->second;
    // Keep the cadence; after a stall fire once and start afresh from now.
    t.Due += t.Interval;
    // With interval 100 and due 1000: at now 1050 Due becomes 1100; at now 1350, 1100 is already
    // past, so Due becomes 1450.
    if (t.Due <= now) t.Due = now + t.Interval;
    t.Running = true;
    Task tick = t.OnTick;  // the callback may remove its own timer
    Guarded(tick);
    it = Timers_.find(id);
    if (it != Timers_.end()) it->second.Running = false;
  }
  return !due.empty();
}

bool HeadlessLoop::RunBurst() {
  std::size_t n;
  {
    std::lock_guard g(Lock_);
    // The count is taken once, so tasks posted by these tasks wait for the next burst.
    n = Queue_.size();
  }
  bool ran = false;
  for (std::size_t i = 0; i < n; ++i) {
    Task t;
    {
      std::lock_guard g(Lock_);
      if (Quit_ || Queue_.empty()) break;
      t = std::move(Queue_.front());
      Queue_.pop_front();
    }
    ran = true;
    Guarded(t);
  }
  if (RunDueTimers()) ran = true;
  return ran;
}

void HeadlessLoop::RunIdle() {
  if (!Idle_) return;
  Task idle = Idle_;  // the hook may replace itself
  Guarded(idle);
}

void HeadlessLoop::processPending() { RunBurst(); }

void HeadlessLoop::Wait() {
  std::unique_lock g(Lock_);
  if (!Queue_.empty() || Quit_) return;
  std::int64_t next = std::numeric_limits<std::int64_t>::max();
  for (auto& [id, t] : Timers_)
    if (!t.Running && t.Due < next) next = t.Due;
  auto ready = [this] { return !Queue_.empty() || Quit_; };
  bool hasTimer = next != std::numeric_limits<std::int64_t>::max();
  if (!hasTimer) {
    Wake_.wait(g, ready);
    return;
  }
  std::int64_t delay = next - Clock_->now();
  if (delay <= 0) return;
  if (Clock_->isManual()) {
    // The lock is dropped before sleepFor so other threads can post meanwhile.
    g.unlock();
    Clock_->sleepFor(delay);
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
  // Only the outermost run or runModal calls the idle hook on entry.
  if (Depth_ == 1) RunIdle();
  for (;;) {
    if (quitRequested()) return false;
    if (Pred && (*Pred)()) return true;
    if (RunBurst()) {
      if (quitRequested()) return false;
      if (Pred && (*Pred)()) return true;
      RunIdle();
      continue;
    }
    Wait();
  }
}

bool HeadlessLoop::runModal(const std::function<bool()>& Pred) { return Loop(&Pred); }

int HeadlessLoop::run() {
  Loop(nullptr);
  std::lock_guard g(Lock_);
  int code = ExitCode_;
  // Quit_ stays set while an outer loop runs, so a quit also ends the enclosing loops.
  if (Depth_ == 0) Quit_ = false;  // the loop may be run again
  return code;
}

void HeadlessLoop::quit(int Code) {
  {
    std::lock_guard g(Lock_);
    Quit_ = true;
    ExitCode_ = Code;
  }
  Wake_.notify_all();
}

bool HeadlessLoop::quitRequested() const {
  std::lock_guard g(Lock_);
  return Quit_;
}

bool HeadlessLoop::isLoopThread() const { return std::this_thread::get_id() == Thread_; }

}  // namespace ny
