/*
 * Checks nyModalWait, the wait-cursor levels and deferred freeing of components, driven by a
 * manual clock and a headless main loop so that elapsed time is exact. Between polls nyModalWait
 * advances the clock by 10 and processes main-loop events. It wakes early when a task is posted or
 * nyWakeWaits is called. On the main thread a set ModalWaitHook takes over the wait once. The
 * cursor and deferred-free fixtures pair InitCommonWait with DoneCommonWait.
 */
#include "common/nyCommonWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/loop/HeadlessLoop.h"

using namespace ny;

namespace {

// A manual clock and a main loop for the test's thread.
struct MainThreadFixture : ::testing::Test {
  // The clock is made current before the loop is built on it, and the loop becomes the main loop
  // so waits on this thread process its events.
  ManualClock Clock;
  ScopedClock UseClock{Clock};
  HeadlessLoop Loop{&Clock};
  MainThreadFixture() { SetMainEventLoop(&Loop); }
  // Hooks are global, so clearing them keeps a test's captured lambdas from outliving it.
  ~MainThreadFixture() override {
    SetMainEventLoop(nullptr);
    Hooks().ModalWaitHook = nullptr;
    Hooks().CursorHook = nullptr;
  }
};

struct ModalWait : MainThreadFixture {};

// A poll that answers from a script of (Done, Restart, Result) per call.
struct ScriptedPoll {
  // Answers are used by call index; once they run out, each further call gets Otherwise.
  struct Answer { bool Done, Restart, Result; };
  std::vector<Answer> Answers;
  Answer Otherwise{false, false, false};
  int Calls = 0;
  TNyWaitPoll Poll() {
    return [this](bool Abort, bool& Done, bool& Restart, bool& Result) {
      EXPECT_FALSE(Abort);
      const Answer& a = Calls < static_cast<int>(Answers.size()) ? Answers[Calls] : Otherwise;
      ++Calls;
      Done = a.Done;
      Restart = a.Restart;
      Result = a.Result;
    };
  }
};

}  // namespace

TEST_F(ModalWait, DoneOnTheFirstPollReturnsAtOnce) {
  for (bool result : {true, false}) {
    ScriptedPoll p;
    p.Answers = {{true, false, result}};
    // A poll reporting Done ends the wait before any sleep, and its Result is what nyModalWait
    // returns.
    auto before = Clock.now();
    EXPECT_EQ(nyModalWait("Čekám", false, 1000, p.Poll()), result);
    EXPECT_EQ(p.Calls, 1);
    EXPECT_EQ(Clock.now(), before);  // no sleep
  }
}

TEST_F(ModalWait, TheTimeLimitEndsTheWaitWithTheLastResult) {
  // The wait ends on the first poll made after the limit has passed. A limit of 100 gives polls at
  // 0, 10, ..., 110, which is 12 polls and 110 of sleep. Zero and negative limits both give polls
  // at 0 and 10.
  struct Case { int timeout; int polls; } cases[] = {{0, 2}, {100, 12}, {-5, 2}};
  for (auto c : cases) {
    ScriptedPoll p;
    p.Otherwise = {false, false, true};
    auto before = Clock.now();
    EXPECT_TRUE(nyModalWait("t", false, c.timeout, p.Poll()));
    EXPECT_EQ(p.Calls, c.polls) << c.timeout;
    EXPECT_EQ(Clock.now() - before, 10 * (c.polls - 1)) << c.timeout;
  }
}

TEST_F(ModalWait, RestartPostponesTheLimit) {
  ScriptedPoll p;
  // Each Restart counts the limit again from that poll, so the wait runs far past 30 until the
  // 51st poll reports Done.
  for (int i = 0; i < 50; ++i) p.Answers.push_back({false, true, false});  // 500 ms of restarts
  p.Answers.push_back({true, false, true});
  EXPECT_TRUE(nyModalWait("t", false, 30, p.Poll()));
  EXPECT_EQ(p.Calls, 51);
}

TEST_F(ModalWait, TheLimitHoldsAcrossTheWrapOfThe32BitTick) {
  // Starting 15 below 2^32 puts the 50 limit across the wrap of the low 32 bits. The wait still
  // takes 7 polls (0 to 60) and returns the default Result false.
  Clock.set((std::int64_t{1} << 32) - 15);
  ScriptedPoll p;
  EXPECT_FALSE(nyModalWait("t", false, 50, p.Poll()));
  EXPECT_EQ(p.Calls, 7);
}

TEST_F(ModalWait, PollingProcessesTheMainLoopsEventsBetweenPolls) {
  int handled = 0;
  Loop.post([&] { ++handled; });
  ScriptedPoll p;
  p.Answers = {{false, false, false}, {false, false, false}};
  p.Otherwise = {true, false, true};
  // the poll sees the posted event handled after the first sleep
  std::vector<int> seen;
  auto inner = p.Poll();
  EXPECT_TRUE(nyModalWait("t", false, 1000, [&](bool a, bool& d, bool& r, bool& res) {
    seen.push_back(handled);
    inner(a, d, r, res);
  }));
  // The first poll runs before the posted task. The task runs during the first sleep, so the later
  // polls see it.
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 1}));
}

TEST_F(ModalWait, AnAnswerHandedToTheMainLoopIsPolledForWithoutASleep) {
  // The answer comes from another thread as a task of the main loop (a
  // reader thread's packet) and the wait polls again as soon as it ran.
  bool answered = false;
  int polls = 0;
  const auto before = Clock.now();
  EXPECT_TRUE(nyModalWait("t", false, 1000, [&](bool, bool& Done, bool& Restart, bool& Result) {
    // A post from another thread wakes the wait, so the second poll comes without the clock
    // moving.
    if (polls++ == 0) std::thread([&] { Loop.post([&] { answered = true; }); }).join();
    Done = Result = answered;
    Restart = false;
  }));
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(Clock.now(), before);  // no sleep
}

// A worker thread that sets what a poll looks at wakes a wait of another
// thread without a loop.
TEST(ModalWaitOffTheMainThread, AWakeEndsTheSleepBetweenPolls) {
  ManualClock clock;
  ScopedClock use{clock};
  std::atomic<bool> answered{false};
  int polls = 0;
  const auto before = clock.now();
  bool result = false;
  // No main loop serves this thread, so only nyWakeWaits can cut its sleep short.
  std::thread waiter([&] {
    result = nyModalWait("t", false, 1000, [&](bool, bool& Done, bool& Restart, bool& Result) {
      Done = Result = answered;
      Restart = false;
      if (polls++ == 0)
        std::thread([&] {
          answered = true;
          nyWakeWaits();
        }).join();
    });
  });
  waiter.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(clock.now(), before);  // no sleep
}

TEST_F(ModalWait, TheWindowHookIsUsedOnceAndANestedWaitPolls) {
  int windows = 0;
  bool nestedResult = false;
  Hooks().ModalWaitHook = [&](const std::string& Text, bool Abortable, int Timeout, const TNyWaitPoll& Poll) {
    ++windows;
    EXPECT_EQ(Text, "Načítám"_cp);
    EXPECT_TRUE(Abortable);
    EXPECT_EQ(Timeout, 500);
    // Because the hook is cleared during its own call, the nested wait polls instead of opening a
    // second window; the hook's return value is the outer result.
    EXPECT_FALSE(Hooks().ModalWaitHook);  // cleared while the window shows
    ScriptedPoll nested;
    nested.Answers = {{false, false, false}, {true, false, true}};
    nestedResult = nyModalWait("nested", false, 100, nested.Poll());
    bool d, r, res;
    Poll(false, d, r, res);
    return res;
  };
  ScriptedPoll p;
  p.Otherwise = {true, false, true};
  EXPECT_TRUE(nyModalWait(std::string("Načítám"_cp), true, 500, p.Poll()));
  EXPECT_EQ(windows, 1);
  EXPECT_TRUE(nestedResult);
  EXPECT_TRUE(Hooks().ModalWaitHook);  // restored
}

TEST_F(ModalWait, TheHookIsRestoredWhenItRaisesAndOtherThreadsAlwaysPoll) {
  int windows = 0;
  Hooks().ModalWaitHook = [&](const std::string&, bool, int, const TNyWaitPoll&) -> bool {
    ++windows;
    throw Exception("window failed");
  };
  ScriptedPoll p;
  EXPECT_THROW(nyModalWait("t", false, 10, p.Poll()), Exception);
  // The hook is put back even after it throws.
  EXPECT_TRUE(Hooks().ModalWaitHook);

  bool result = false;
  std::thread worker([&] {
    ScriptedPoll q;
    q.Answers = {{true, false, true}};
    // A wait on another thread never uses the hook, which is why windows stays 1.
    result = nyModalWait("t", false, 10, q.Poll());
  });
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(windows, 1);
}

// ---- wait cursor -----------------------------------------------------------

struct WaitCursor : MainThreadFixture {
  std::vector<TNyCursor> Shown;
  WaitCursor() {
    Hooks().CursorHook = [this](TNyCursor c) { Shown.push_back(c); };
    InitCommonWait();
  }
  ~WaitCursor() override { DoneCommonWait(); }
};

TEST_F(WaitCursor, NestedLevelsShowTheRightCursor) {
  const auto N = TNyCursor::crDefault, B = TNyCursor::crAppStart;
  Shown.clear();
  nyWaitCursorOn();
  nyWaitCursorOn();
  EXPECT_EQ(nyWaitCursorCurrent(), B);
  nyWaitCursorPush();  // a dialog opens
  EXPECT_EQ(nyWaitCursorCurrent(), N);
  nyWaitCursorPop();  // the level below still counts 2
  EXPECT_EQ(nyWaitCursorCurrent(), B);
  nyWaitCursorOff();
  EXPECT_EQ(nyWaitCursorCurrent(), B);
  nyWaitCursorOff();
  EXPECT_EQ(nyWaitCursorCurrent(), N);
  // Only changes between busy and normal reach the hook; a second On, or the first Off from a
  // count of two, shows nothing.
  EXPECT_EQ(Shown, (std::vector<TNyCursor>{B, N, B, N}));
  try {
    nyWaitCursorOff();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Unbalanced nyWaitCursorOn/Off");
  }
  // The failed Off leaves the stack with its one base level.
  EXPECT_EQ(nyWaitCursorDepth(), 1);
  // a pop onto an idle level leaves the cursor alone
  nyWaitCursorPush();
  Shown.clear();
  nyWaitCursorPop();
  EXPECT_TRUE(Shown.empty());
}

TEST_F(WaitCursor, OffOnAFreshDialogLevelIsUnbalanced) {
  nyWaitCursorOn();
  // Push opens a level with its own count of zero, so Off there is unbalanced although the level
  // below counts one.
  nyWaitCursorPush();
  EXPECT_THROW(nyWaitCursorOff(), Exception);
  nyWaitCursorPop();
  EXPECT_NO_THROW(nyWaitCursorOff());
}

// ---- deferred free ---------------------------------------------------------

namespace {
// Points at the running fixture's Freed vector and is null otherwise, so destructors outside a
// fixture record nothing.
std::vector<std::string>* gFreed = nullptr;
class TPiece : public TComponent {
  NY_CLASS(TPiece)
 public:
  TPiece(TComponent* Owner, std::string Label) : TComponent(Owner), Label_(std::move(Label)) {}
  ~TPiece() override {
    if (gFreed) gFreed->push_back(Label_);
  }

 private:
  std::string Label_;
};
const ClassInfo& TPiece::StaticClassInfo() {
  static const ClassInfo info("TPiece", &TComponent::StaticClassInfo());
  return info;
}
}  // namespace

struct DeferredFree : MainThreadFixture {
  std::vector<std::string> Freed;
  TComponent Owner;
  DeferredFree() {
    gFreed = &Freed;
    InitCommonWait();
  }
  ~DeferredFree() override {
    DoneCommonWait();
    gFreed = nullptr;
  }
};

TEST_F(DeferredFree, IdlePassesFreeTheNewestFirstOneAtATime) {
  auto* a = new TPiece(&Owner, "a");
  auto* b = new TPiece(&Owner, "b");
  auto* c = new TPiece(nullptr, "c");  // unowned
  nyDeferFree(a);
  nyDeferFree(b);
  nyDeferFree(c);
  // A component that is already listed is not added again, so the count stays 3.
  nyDeferFree(b);  // listed already
  EXPECT_EQ(DeferredFreeList()->Count(), 3);
  // Each pass frees one component, the most recently listed first. Freeing an owned one also takes
  // it out of Owner's components.
  nyFreeDeferred();
  EXPECT_EQ(Freed, (std::vector<std::string>{"c"}));
  nyFreeDeferred();
  EXPECT_EQ(Freed, (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(Owner.ComponentCount(), 1);
  nyFreeDeferred();
  nyFreeDeferred();  // nothing left
  EXPECT_EQ(Freed, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(Owner.ComponentCount(), 0);
}

TEST_F(DeferredFree, AComponentFreedElsewhereLeavesTheList) {
  auto* a = new TPiece(&Owner, "a");
  auto* b = new TPiece(&Owner, "b");
  nyDeferFree(a);
  nyDeferFree(b);
  // Freeing b outside the list removes it from the list, and its destructor records "b" first.
  TObject::Free(b);  // its owner frees it first
  EXPECT_EQ(DeferredFreeList()->Count(), 1);
  EXPECT_FALSE(DeferredFreeList()->Contains(b));
  nyFreeDeferred();
  EXPECT_EQ(Freed, (std::vector<std::string>{"b", "a"}));
}

TEST_F(DeferredFree, ComponentsBeingDestroyedAreSkippedAndNotListed) {
  auto* a = new TPiece(&Owner, "a");
  auto* b = new TPiece(&Owner, "b");
  nyDeferFree(a);
  nyDeferFree(b);
  // A component marked Destroying is dropped from the list unfreed, and a component already marked
  // is never listed.
  b->Destroying();  // b is on its way out higher up the stack
  nyFreeDeferred();
  EXPECT_EQ(Freed, (std::vector<std::string>{"a"}));
  auto* c = new TPiece(&Owner, "c");
  c->Destroying();
  nyDeferFree(c);
  EXPECT_FALSE(DeferredFreeList()->Contains(c));
}

TEST_F(DeferredFree, FinalisationFreesWhatIsLeft) {
  nyDeferFree(new TPiece(&Owner, "a"));
  nyDeferFree(new TPiece(nullptr, "b"));
  nyDeferFree(new TPiece(nullptr, "c"));
  // Finalisation frees what remains, newest first, and deletes the list itself.
  DoneCommonWait();
  EXPECT_EQ(DeferredFreeList(), nullptr);
  EXPECT_EQ(Freed, (std::vector<std::string>{"c", "b", "a"}));
  nyDeferFree(new TPiece(&Owner, "late"));  // no list: stays with its owner
  nyFreeDeferred();
  EXPECT_EQ(Owner.ComponentCount(), 1);
  // Restores the list so the fixture's destructor finds the same state as after other tests.
  InitCommonWait();
}

TEST_F(DeferredFree, AWorkerThreadHandsTheComponentToTheMainThread) {
  auto* a = new TPiece(&Owner, "a");
  auto* gone = new TPiece(&Owner, "gone");
  std::thread worker([&] {
    nyDeferFree(a);
    nyDeferFree(gone);
  });
  worker.join();
  // From a worker thread, nyDeferFree posts the hand-over to the main loop rather than touching
  // the list.
  EXPECT_EQ(DeferredFreeList()->Count(), 0);  // not touched from the worker
  TObject::Free(gone);                        // freed before the hand-over ran
  // Running the posted tasks lists a but not gone, which was freed before its hand-over ran.
  Loop.processPending();
  EXPECT_EQ(DeferredFreeList()->Count(), 1);
  EXPECT_TRUE(DeferredFreeList()->Contains(a));
}
