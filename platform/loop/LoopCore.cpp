#include "platform/loop/LoopCore.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace ny {

namespace {
// The loop work holds of this thread and the cores made on it.
thread_local int tHolds = 0;
thread_local std::vector<LoopCore*> tCores;
}  // namespace

HoldLoopWork::HoldLoopWork() { ++tHolds; }

HoldLoopWork::~HoldLoopWork() {
  if (--tHolds > 0) return;
  // Copied: a resumed loop may make or end a loop.
  const std::vector<LoopCore*> cores = tCores;
  for (LoopCore* c : cores)
    if (std::find(tCores.begin(), tCores.end(), c) != tCores.end() && c->HeldBack_) {
      c->HeldBack_ = false;
      if (c->Resumed) c->Resumed();
    }
}

bool LoopWorkHeld() { return tHolds > 0; }

LoopCore::LoopCore(Clock* C) : Clock_(C ? C : &CurrentClock()) { tCores.push_back(this); }

LoopCore::~LoopCore() {
  // Made and ended on the loop thread.
  tCores.erase(std::remove(tCores.begin(), tCores.end(), this), tCores.end());
}

bool LoopCore::Held() {
  if (tHolds == 0) return false;
  HeldBack_ = true;
  return true;
}

bool LoopCore::push(Task T) {
  std::lock_guard g(Lock_);
  bool wasEmpty = Queue_.empty();
  Queue_.push_back(std::move(T));
  return wasEmpty;
}

bool LoopCore::runTasks() {
  if (Held()) return false;
  std::size_t n;
  {
    std::lock_guard g(Lock_);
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
    guarded(t);
  }
  return ran;
}

EventLoop::TimerId LoopCore::addTimer(std::int64_t IntervalMs, Task OnTick) {
  if (IntervalMs < 1) IntervalMs = 1;
  TimerId id = NextTimer_++;
  Timers_.emplace(id, Timer{IntervalMs, Clock_->now() + IntervalMs, std::move(OnTick)});
  Changed();
  return id;
}

void LoopCore::removeTimer(TimerId Id) {
  Timers_.erase(Id);
  Changed();
}

void LoopCore::setTimerInterval(TimerId Id, std::int64_t IntervalMs) {
  auto it = Timers_.find(Id);
  if (it == Timers_.end()) return;
  if (IntervalMs < 1) IntervalMs = 1;
  it->second.Interval = IntervalMs;
  it->second.Due = Clock_->now() + IntervalMs;
  Changed();
}

void LoopCore::setTimerQuiet(TimerId Id) {
  auto it = Timers_.find(Id);
  if (it != Timers_.end()) it->second.Quiet = true;
}

LoopCore::Ticked LoopCore::runDueTimers() {
  if (Held()) return Ticked::None;
  std::int64_t now = Clock_->now();
  std::vector<TimerId> due;
  bool loud = false;
  for (auto& [id, t] : Timers_)
    if (!t.Running && t.Due <= now) {
      due.push_back(id);
      loud = loud || !t.Quiet;
    }
  for (TimerId id : due) {
    if (quitRequested()) break;
    auto it = Timers_.find(id);
    // a nested loop inside an earlier tick may have run or removed it
    if (it == Timers_.end() || it->second.Running || it->second.Due > Clock_->now()) continue;
    Timer& t = it->second;
    // Keep the cadence; after a stall fire once and start afresh from now.
    t.Due += t.Interval;
    if (t.Due <= now) t.Due = now + t.Interval;
    t.Running = true;
    Task tick = t.OnTick;  // the callback may remove its own timer
    Changed();             // the other timers go on inside a nested loop
    guarded(tick);
    it = Timers_.find(id);
    if (it != Timers_.end()) it->second.Running = false;
  }
  if (due.empty()) return Ticked::None;
  Changed();
  return loud ? Ticked::Loud : Ticked::Quiet;
}

std::int64_t LoopCore::nextDue() const {
  std::int64_t next = kNoTimer;
  for (auto& [id, t] : Timers_)
    if (!t.Running && t.Due < next) next = t.Due;
  return next;
}

void LoopCore::runIdle(bool Observers) {
  if (Held()) return;
  if (Idle_) {
    Task idle = Idle_;  // the hook may replace itself
    guarded(idle);
  }
  if (!Observers) return;
  // Copied: an observer may add or remove observers.
  for (const Task& t : IdleObservers()) guarded(t);
}

void LoopCore::guarded(const Task& T) {
  try {
    T();
  } catch (...) {
    handleException(std::current_exception());
  }
}

void LoopCore::requestQuit(int Code) {
  std::lock_guard g(Lock_);
  Quit_ = true;
  ExitCode_ = Code;
}

bool LoopCore::quitRequested() const {
  std::lock_guard g(Lock_);
  return Quit_;
}

int LoopCore::exitCode() const {
  std::lock_guard g(Lock_);
  return ExitCode_;
}

void LoopCore::clearQuit() {
  std::lock_guard g(Lock_);
  Quit_ = false;
}

void LoopCore::waitForPost(std::condition_variable& Posted, std::int64_t MaxMs) {
  std::unique_lock g(Lock_);
  if (!Queue_.empty() || Quit_) return;
  if (Clock_->isManual()) {
    g.unlock();
    Clock_->sleepFor(MaxMs);
    return;
  }
  Posted.wait_for(g, std::chrono::milliseconds(MaxMs > 0 ? MaxMs : 0), [this] { return !Queue_.empty() || Quit_; });
}

}  // namespace ny
