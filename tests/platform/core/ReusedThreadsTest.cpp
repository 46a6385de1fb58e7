// Threads that run one task after another: the next task takes a waiting
// thread, a task never waits for a busy one, and an idle thread ends.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/core/ReusedThreads.h"

namespace ny {
namespace {

using namespace std::chrono_literals;

// Waits (in real time, at most 10 s) until Pred holds.
template <class P>
bool Eventually(P Pred) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!Pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Kept for the whole process, as the threads may outlive a test; held from
// a static, so that one whose threads have all ended is no leak.
ReusedThreads& Threads(std::chrono::milliseconds IdleEnd) {
  static auto* const kept = new std::vector<ReusedThreads*>;
  return *kept->emplace_back(new ReusedThreads(IdleEnd));
}

TEST(ReusedThreads, TheNextTaskRunsOnTheThreadThatWaits) {
  ReusedThreads& t = Threads(10s);
  std::promise<std::thread::id> first, second;
  t.Run([&] { first.set_value(std::this_thread::get_id()); });
  std::future<std::thread::id> ran = first.get_future();
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  const std::thread::id a = ran.get();
  ASSERT_TRUE(Eventually([&] { return t.Waiting() == 1; }));
  t.Run([&] { second.set_value(std::this_thread::get_id()); });
  std::future<std::thread::id> next = second.get_future();
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(next.get(), a);
}

// Two tasks of which the first ends only when the second has run: both
// need a thread at once. True when both ran.
bool TwoAtOnce(ReusedThreads& T) {
  auto release = std::make_shared<std::promise<void>>();
  auto done = std::make_shared<std::promise<void>>();
  T.Run([release, done] {
    release->get_future().wait();
    done->set_value();
  });
  T.Run([release] { release->set_value(); });
  return done->get_future().wait_for(10s) == std::future_status::ready;
}

TEST(ReusedThreads, ATaskNeverWaitsForABusyThread) {
  ReusedThreads& t = Threads(10s);
  EXPECT_TRUE(TwoAtOnce(t));
  // Two threads wait now; two tasks at once take both.
  ASSERT_TRUE(Eventually([&] { return t.Waiting() == 2; }));
  EXPECT_TRUE(TwoAtOnce(t));
}

TEST(ReusedThreads, AThreadWithoutWorkEnds) {
  ReusedThreads& t = Threads(20ms);
  std::promise<void> ran;
  t.Run([&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(Eventually([&] { return t.Waiting() == 0; }));
  // A task after that starts a thread again.
  std::promise<void> again;
  t.Run([&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace ny
