/*
 * Runs the shared event loop contract on the headless loop, then checks that registering a loop as
 * main marks its thread as the main one, that timers wait in real time on a real clock, and that
 * destroying the registered loop clears it.
 */
#include "platform/loop/HeadlessLoop.h"

#include "tests/platform/loop/EventLoopContract.h"

namespace {
struct HeadlessMaker {
  static std::unique_ptr<ny::EventLoop> Make(ny::Clock& C) { return std::make_unique<ny::HeadlessLoop>(&C); }
};
}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Headless, EventLoopContract, HeadlessMaker);

TEST(HeadlessLoop, MainLoopNamesTheMainThread) {
  ny::HeadlessLoop loop;
  EXPECT_FALSE(ny::IsMainThread());
  ny::SetMainEventLoop(&loop);
  EXPECT_TRUE(ny::IsMainThread());
  bool other = true;
  std::thread([&] { other = ny::IsMainThread(); }).join();
  EXPECT_FALSE(other);
  ny::SetMainEventLoop(nullptr);
}

TEST(HeadlessLoop, WaitsInRealTimeOnTheRealClock) {
  ny::RealClock clock;
  ny::HeadlessLoop loop(&clock);
  int ticks = 0;
  auto start = clock.now();
  loop.addTimer(2, [&] { ++ticks; });
  EXPECT_TRUE(loop.runModal([&] { return ticks == 2; }));
  // Two ticks of a 2 ms timer take at least 4 ms.
  EXPECT_GE(clock.now() - start, 4);
}

TEST(HeadlessLoop, ALoopThatGoesAwayStopsBeingTheMainLoop) {
  {
    ny::HeadlessLoop loop;
    ny::SetMainEventLoop(&loop);
  }
  EXPECT_EQ(ny::MainEventLoop(), nullptr);
}
