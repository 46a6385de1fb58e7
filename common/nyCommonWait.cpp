#include "nyCommonWait.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/loop/EventLoop.h"

namespace ny {

// ---- modal wait ------------------------------------------------------------

namespace {
// Clears ModalWaitHook while its target runs and restores it afterwards, also
// when the target raises; a wait nested inside the window therefore polls.
struct HookTaken {
  TNyModalWaitProc Saved;
  HookTaken() : Saved(std::move(Hooks().ModalWaitHook)) { Hooks().ModalWaitHook = nullptr; }
  ~HookTaken() { Hooks().ModalWaitHook = std::move(Saved); }
};

constexpr std::int64_t kPollSleepMs = 10;

// What nyWakeWaits tells the waits of threads without a loop.
struct WakeSignal {
  std::mutex Lock;
  std::condition_variable Cv;
  std::uint64_t Count = 0;  // under Lock
};

WakeSignal& Wakes() {
  static WakeSignal* s = new WakeSignal;  // worker threads may call it at exit
  return *s;
}

std::uint64_t WakeCount() {
  std::lock_guard g(Wakes().Lock);
  return Wakes().Count;
}

// Sleeps MaxMs, or less once nyWakeWaits was called after Seen was taken.
void WaitForWake(Clock& C, std::uint64_t Seen, std::int64_t MaxMs) {
  WakeSignal& w = Wakes();
  std::unique_lock g(w.Lock);
  if (w.Count != Seen) return;
  if (C.isManual()) {
    g.unlock();
    C.sleepFor(MaxMs);
    return;
  }
  w.Cv.wait_for(g, std::chrono::milliseconds(MaxMs), [&] { return w.Count != Seen; });
}
}  // namespace

void nyWakeWaits() {
  WakeSignal& w = Wakes();
  {
    std::lock_guard g(w.Lock);
    ++w.Count;
  }
  w.Cv.notify_all();
  // The main thread waits on its loop: an empty task wakes it.
  if (EventLoop* loop = MainEventLoop()) loop->post([] {});
}

bool nyModalWait(const std::string& Text, bool Abortable, int Timeout, const TNyWaitPoll& Poll) {
  if (Timeout < 0) Timeout = 0;
  bool main = IsMainThread();
  if (main && Hooks().ModalWaitHook) {
    HookTaken taken;
    return taken.Saved(Text, Abortable, Timeout, Poll);
  }
  // Polling loop, on 64-bit time so that the limit holds across the 32-bit
  // tick's wrap.
  Clock& clock = CurrentClock();
  std::int64_t start = clock.now();
  for (;;) {
    const std::uint64_t wakes = main ? 0 : WakeCount();
    bool done = false, restart = false, result = false;
    Poll(false, done, restart, result);
    if (done) return result;
    if (restart) start = clock.now();
    if (clock.now() - start > Timeout) return result;
    if (main) {
      // Wakes as soon as a task is posted (a reader thread's packet), else
      // after the poll interval.
      EventLoop* loop = MainEventLoop();
      loop->waitForPost(kPollSleepMs);
      loop->processPending();
    } else {
      WaitForWake(clock, wakes, kPollSleepMs);
    }
  }
}

// ---- wait cursor -----------------------------------------------------------

namespace {
struct CursorStack {
  std::vector<std::int32_t> Levels;
  TNyCursor Shown = TNyCursor::crDefault;
};

CursorStack& cursors() {
  static CursorStack s;
  return s;
}

void Show(TNyCursor C) {
  cursors().Shown = C;
  if (Hooks().CursorHook) Hooks().CursorHook(C);
}
}  // namespace

void nyWaitCursorPush() {
  cursors().Levels.push_back(0);
  Show(TNyCursor::crDefault);
}

void nyWaitCursorPop() {
  auto& l = cursors().Levels;
  if (l.empty()) return;
  l.pop_back();
  if (!l.empty() && l.back() >= 1) Show(TNyCursor::crAppStart);
}

void nyWaitCursorOn() {
  auto& l = cursors().Levels;
  if (l.empty()) l.push_back(0);
  if (++l.back() == 1) Show(TNyCursor::crAppStart);
}

void nyWaitCursorOff() {
  auto& l = cursors().Levels;
  if (l.empty() || l.back() <= 0) throw Exception("Unbalanced nyWaitCursorOn/Off");
  if (--l.back() == 0) Show(TNyCursor::crDefault);
}

TNyWaitCursorScope::~TNyWaitCursorScope() {
  try {
    Off();
  } catch (...) {
    // Never from a destructor: the level was balanced by someone else.
  }
}

void TNyWaitCursorScope::Off() {
  if (!On_) return;
  On_ = false;
  nyWaitCursorOff();
}

TNyCursor nyWaitCursorCurrent() { return cursors().Shown; }
int nyWaitCursorDepth() { return static_cast<int>(cursors().Levels.size()); }

// ---- deferred free ---------------------------------------------------------

namespace {
TNyDeferredFreeList* gDeferred = nullptr;
}

const ClassInfo& TNyDeferredFreeList::StaticClassInfo() {
  static const ClassInfo info("TNyDeferredFreeList", &TComponent::StaticClassInfo());
  return info;
}

TNyDeferredFreeList::~TNyDeferredFreeList() {
  // Free what is left, newest first; each leaves the list through its free
  // notification.
  while (FreeOne(true)) {
  }
  for (TComponent* c : Items_) RemoveFreeNotification(c);
  Items_.clear();
}

void TNyDeferredFreeList::Add(TComponent* C) {
  if (!C || C == this || C->IsDestroying() || Contains(C)) return;
  Items_.push_back(C);
  FreeNotification(C);
}

bool TNyDeferredFreeList::Contains(const TComponent* C) const {
  for (TComponent* x : Items_)
    if (x == C) return true;
  return false;
}

namespace {
std::function<bool(const TComponent*)> gHeld;
}  // namespace

void SetDeferredFreeHeld(std::function<bool(const TComponent* C)> Held) { gHeld = std::move(Held); }

bool TNyDeferredFreeList::FreeOne(bool EvenHeld) {
  for (std::size_t i = Items_.size(); i-- > 0;) {
    TComponent* c = Items_[i];
    if (c->IsDestroying()) continue;
    if (!EvenHeld && gHeld && gHeld(c)) continue;
    TObject::Free(c);  // its free notification takes it off the list
    return true;
  }
  return false;
}

void TNyDeferredFreeList::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove) {
    for (auto it = Items_.begin(); it != Items_.end(); ++it)
      if (*it == AComponent) {
        Items_.erase(it);
        break;
      }
  }
  TComponent::Notification(AComponent, Operation);
}

TNyDeferredFreeList* DeferredFreeList() { return gDeferred; }

void nyDeferFree(TComponent* C) {
  if (!C) return;
  EventLoop* loop = MainEventLoop();
  if (loop && !loop->isLoopThread()) {
    // Hand it to the main thread by handle: a component freed meanwhile is
    // simply not found.
    Handle h = C->GetHandle();
    loop->post([h] {
      if (auto* c = ObjectFromHandle<TComponent>(h)) nyDeferFree(c);
    });
    return;
  }
  if (gDeferred) gDeferred->Add(C);
}

void nyFreeDeferred() {
  if (gDeferred) gDeferred->FreeOne();
}

void InitCommonWait() {
  if (cursors().Levels.empty()) nyWaitCursorPush();
  if (!gDeferred) gDeferred = new TNyDeferredFreeList;
}

void DoneCommonWait() {
  nyFreeDeferred();
  TNyDeferredFreeList* list = gDeferred;
  gDeferred = nullptr;
  TObject::Free(list);
  cursors().Levels.clear();
  cursors().Shown = TNyCursor::crDefault;
}

}  // namespace ny
