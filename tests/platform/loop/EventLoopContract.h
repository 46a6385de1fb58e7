// The contract every event loop keeps. An implementation instantiates it with
// a maker type that has
//   static std::unique_ptr<ny::EventLoop> Make(ny::Clock& C);
// for example:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Headless, EventLoopContract, HeadlessMaker);
// Every test but the one of waitForPost runs on a manual clock, so none of
// them waits in real time for a timer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/loop/EventLoop.h"

template <class Maker>
class EventLoopContract : public ::testing::Test {
 protected:
  ny::ManualClock Clock;
  std::unique_ptr<ny::EventLoop> Loop = Maker::Make(Clock);
};

TYPED_TEST_SUITE_P(EventLoopContract);

TYPED_TEST_P(EventLoopContract, PostsFromManyThreadsRunOnTheLoopThreadInOrderPerProducer) {
  auto& loop = *this->Loop;
  constexpr int kThreads = 8, kPerThread = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> offThread{0};
  int total = 0;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        loop.post([&, t, i] {
          if (!loop.isLoopThread()) ++offThread;
          seen[t].push_back(i);
          ++total;
        });
    });
  EXPECT_TRUE(loop.runModal([&] { return total == kThreads * kPerThread; }));
  for (auto& p : producers) p.join();
  EXPECT_EQ(offThread.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "producer " << t;
  }
}

TYPED_TEST_P(EventLoopContract, PostNeverRunsInlineAndProcessPendingRunsNoIdle) {
  auto& loop = *this->Loop;
  int ran = 0, idle = 0;
  loop.setIdleHook([&] { ++idle; });
  loop.post([&] {
    ++ran;
    loop.post([&] { ++ran; });
    EXPECT_EQ(ran, 1);  // not inline
  });
  EXPECT_EQ(ran, 0);
  loop.processPending();
  loop.processPending();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(idle, 0);
}

TYPED_TEST_P(EventLoopContract, IdleRunsOnceAtStartAndOncePerBurst) {
  auto& loop = *this->Loop;
  int idle = 0, step = 0;
  std::vector<int> idleAtStep;
  loop.setIdleHook([&] {
    ++idle;
    idleAtStep.push_back(step);
    if (step == 0) {
      // a burst of three events posted together
      step = 1;
      for (int i = 0; i < 3; ++i) loop.post([&] { ++step; });
    } else if (step == 4) {
      step = 5;
      loop.post([&] { step = 6; });
    }
  });
  EXPECT_TRUE(loop.runModal([&] { return step == 6 && idle == 3; }));
  // start, after the burst of three, after the single event
  EXPECT_EQ(idleAtStep, (std::vector<int>{0, 4, 6}));
}

// The observers (the actions' update) follow activity, not a quiet timer's
// ticks; the idle hook follows both.
TYPED_TEST_P(EventLoopContract, AQuietTimersTicksRunTheIdleHookButNotTheObservers) {
  auto& loop = *this->Loop;
  int hook = 0, observed = 0, quiet = 0, loud = 0;
  loop.setIdleHook([&] { ++hook; });
  const ny::IdleObserverId observer = ny::AddIdleObserver([&] { ++observed; });
  const auto q = loop.addTimer(10, [&] { ++quiet; });
  loop.setTimerQuiet(q);
  EXPECT_TRUE(loop.runModal([&] { return quiet == 5; }));
  EXPECT_EQ(observed, 1);  // the start's pass only
  EXPECT_GE(hook, 5);      // the start's and one after each tick but the last
  loop.addTimer(25, [&] { ++loud; });
  EXPECT_TRUE(loop.runModal([&] { return loud == 3; }));
  EXPECT_GE(observed, 4);  // the start's and one after each loud tick but the last
  ny::RemoveIdleObserver(observer);
  loop.removeTimer(q);
}

TYPED_TEST_P(EventLoopContract, TimerFiresOncePerIntervalAndCoalescesAStall) {
  auto& loop = *this->Loop;
  int ticks = 0;
  auto id = loop.addTimer(50, [&] { ++ticks; });
  for (int i = 0; i < 20; ++i) {
    this->Clock.advance(50);
    loop.processPending();
  }
  EXPECT_EQ(ticks, 20);  // 1 s in 50 ms steps
  this->Clock.advance(1000);
  loop.processPending();
  loop.processPending();
  EXPECT_EQ(ticks, 21);  // a stall gives one tick
  this->Clock.advance(49);
  loop.processPending();
  EXPECT_EQ(ticks, 21);  // the interval starts afresh after the stall
  this->Clock.advance(1);
  loop.processPending();
  EXPECT_EQ(ticks, 22);
  loop.removeTimer(id);
  this->Clock.advance(500);
  loop.processPending();
  EXPECT_EQ(ticks, 22);
}

TYPED_TEST_P(EventLoopContract, RunModalWaitsForTimersOnTheManualClock) {
  auto& loop = *this->Loop;
  int ticks = 0;
  auto start = this->Clock.now();
  loop.addTimer(100, [&] { ++ticks; });
  EXPECT_TRUE(loop.runModal([&] { return ticks == 3; }));
  EXPECT_EQ(this->Clock.now() - start, 300);
}

TYPED_TEST_P(EventLoopContract, ATimerIsNotReenteredByANestedLoop) {
  auto& loop = *this->Loop;
  int entered = 0, maxDepth = 0, depth = 0, other = 0;
  ny::EventLoop::TimerId id = 0;
  id = loop.addTimer(10, [&] {
    ++entered;
    maxDepth = std::max(maxDepth, ++depth);
    if (entered == 1) loop.runModal([&] { return other >= 5; });  // a modal dialog
    --depth;
    if (entered == 2) loop.removeTimer(id);  // from inside its own tick
  });
  loop.addTimer(10, [&] { ++other; });
  EXPECT_TRUE(loop.runModal([&] { return entered == 2 && depth == 0; }));
  EXPECT_EQ(maxDepth, 1);
  EXPECT_GE(other, 5);
}

TYPED_TEST_P(EventLoopContract, QuitInsideANestedLoopEndsEveryLoop) {
  auto& loop = *this->Loop;
  bool innerEnded = false, innerResult = true;
  loop.post([&] {
    loop.post([&] { loop.quit(7); });
    innerResult = loop.runModal([] { return false; });
    innerEnded = true;
  });
  EXPECT_EQ(loop.run(), 7);
  EXPECT_TRUE(innerEnded);
  EXPECT_FALSE(innerResult);
}

TYPED_TEST_P(EventLoopContract, QuitFromAnotherThreadEndsAWaitingLoop) {
  auto& loop = *this->Loop;
  std::thread t([&] { loop.quit(3); });
  EXPECT_EQ(loop.run(), 3);
  t.join();
}

TYPED_TEST_P(EventLoopContract, ExceptionsNeverLeaveTheLoop) {
  auto& loop = *this->Loop;
  std::vector<std::string> caught;
  loop.setExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      caught.push_back(x.what());
    }
  });
  int after = 0;
  loop.post([] { throw std::runtime_error("from a task"); });
  loop.post([&] { ++after; });
  loop.addTimer(5, [] { throw std::runtime_error("from a timer"); });
  this->Clock.advance(5);
  EXPECT_NO_THROW(loop.processPending());
  EXPECT_EQ(after, 1);
  EXPECT_EQ(caught, (std::vector<std::string>{"from a task", "from a timer"}));
}

// On the real clock a post from another thread ends the wait, not its bound
// of a minute; a task queued already and a quit end it at once.
TYPED_TEST_P(EventLoopContract, WaitForPostEndsWithThePostNotItsBound) {
  this->Loop.reset();
  ny::RealClock real;
  auto loop = TypeParam::Make(real);
  constexpr std::int64_t kBound = 60000;
  auto waited = [&] {
    const std::int64_t start = real.now();
    loop->waitForPost(kBound);
    return real.now() - start;
  };
  int ran = 0;
  loop->post([&] { ++ran; });
  EXPECT_LT(waited(), kBound / 2);
  loop->processPending();
  std::thread poster([&] { loop->post([&] { ++ran; }); });
  EXPECT_LT(waited(), kBound / 2);
  poster.join();
  loop->processPending();
  EXPECT_EQ(ran, 2);
  std::thread quitter([&] { loop->quit(0); });
  EXPECT_LT(waited(), kBound / 2);
  quitter.join();
}

// A wait that holds the loop's work: tasks posted before and during it and
// a timer due meanwhile run only after it, in order; no idle pass runs
// while it lasts.
TYPED_TEST_P(EventLoopContract, HeldWorkRunsAfterTheHoldInOrder) {
  auto& loop = *this->Loop;
  std::vector<std::string> seen;
  int idleHeld = 0, idle = 0;
  auto idleRan = [&] { ny::LoopWorkHeld() ? ++idleHeld : ++idle; };
  loop.setIdleHook(idleRan);
  const ny::IdleObserverId observer = ny::AddIdleObserver(idleRan);
  loop.post([&] { seen.push_back("a"); });
  const ny::EventLoop::TimerId timer = loop.addTimer(10, [&] { seen.push_back("tick"); });
  {
    ny::HoldLoopWork hold;
    {
      ny::HoldLoopWork nested;
      EXPECT_TRUE(ny::LoopWorkHeld());
    }
    EXPECT_TRUE(ny::LoopWorkHeld());
    loop.post([&] { seen.push_back("b"); });
    this->Clock.advance(10);
    loop.processPending();
    EXPECT_TRUE(seen.empty()) << seen.front();
  }
  EXPECT_FALSE(ny::LoopWorkHeld());
  EXPECT_TRUE(loop.runModal([&] { return seen.size() >= 3 && idle >= 2; }));
  loop.removeTimer(timer);
  ny::RemoveIdleObserver(observer);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3), (std::vector<std::string>{"a", "b", "tick"}));
  EXPECT_EQ(idleHeld, 0);
}

REGISTER_TYPED_TEST_SUITE_P(EventLoopContract, PostsFromManyThreadsRunOnTheLoopThreadInOrderPerProducer,
                            PostNeverRunsInlineAndProcessPendingRunsNoIdle, IdleRunsOnceAtStartAndOncePerBurst,
                            AQuietTimersTicksRunTheIdleHookButNotTheObservers,
                            TimerFiresOncePerIntervalAndCoalescesAStall, RunModalWaitsForTimersOnTheManualClock,
                            ATimerIsNotReenteredByANestedLoop, QuitInsideANestedLoopEndsEveryLoop,
                            QuitFromAnotherThreadEndsAWaitingLoop, ExceptionsNeverLeaveTheLoop,
                            WaitForPostEndsWithThePostNotItsBound, HeldWorkRunsAfterTheHoldInOrder);
