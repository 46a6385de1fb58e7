// QtLoop against raw Qt in the same process (offscreen platform):
// - posted tasks: QtLoop::post against QMetaObject::invokeMethod(...,
//   Qt::QueuedConnection), a batch of tasks run to the end per iteration;
// - a 1 ms timer: the loop's timer against a bare precise QTimer, 100 ticks
//   per iteration (compare the CPU time; the real time is the interval);
// - the idle hook's cost per burst: one task per burst, with and without an
//   idle hook.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/ui/QtApplication.h"
#include "platform/ui/QtLoop.h"

namespace {

// Runs Qt's dispatcher until Done() holds.
template <class F>
void Drive(F Done) {
  while (!Done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_QtLoopPost(benchmark::State& State) {
  ny::QtLoop loop;
  const int n = static_cast<int>(State.range(0));
  for (auto _ : State) {
    int done = 0;
    for (int i = 0; i < n; ++i) loop.post([&] { ++done; });
    loop.runModal([&] { return done == n; });
  }
  State.SetItemsProcessed(State.iterations() * n);
}
BENCHMARK(BM_QtLoopPost)->Arg(1)->Arg(1000);

void BM_RawQtInvokeQueued(benchmark::State& State) {
  QObject target;
  const int n = static_cast<int>(State.range(0));
  for (auto _ : State) {
    int done = 0;
    for (int i = 0; i < n; ++i) QMetaObject::invokeMethod(&target, [&] { ++done; }, Qt::QueuedConnection);
    Drive([&] { return done == n; });
  }
  State.SetItemsProcessed(State.iterations() * n);
}
BENCHMARK(BM_RawQtInvokeQueued)->Arg(1)->Arg(1000);

void BM_QtLoopBurstIdle(benchmark::State& State) {
  ny::QtLoop loop;
  int idle = 0;
  if (State.range(0)) loop.setIdleHook([&] { ++idle; });
  for (auto _ : State) {
    bool done = false;
    loop.post([&] { done = true; });
    loop.runModal([&] { return done; });
  }
  State.counters["idle_passes"] = benchmark::Counter(idle, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_QtLoopBurstIdle)->ArgName("idle_hook")->Arg(0)->Arg(1);

constexpr int kTicks = 100;

void BM_QtLoopTimer1ms(benchmark::State& State) {
  ny::QtLoop loop;
  for (auto _ : State) {
    int ticks = 0;
    auto id = loop.addTimer(1, [&] { ++ticks; });
    loop.runModal([&] { return ticks == kTicks; });
    loop.removeTimer(id);
  }
  State.SetItemsProcessed(State.iterations() * kTicks);
}
BENCHMARK(BM_QtLoopTimer1ms)->Unit(benchmark::kMillisecond);

void BM_RawQTimer1ms(benchmark::State& State) {
  for (auto _ : State) {
    int ticks = 0;
    QTimer t;
    t.setTimerType(Qt::PreciseTimer);
    QObject::connect(&t, &QTimer::timeout, [&] { ++ticks; });
    t.start(1);
    Drive([&] { return ticks == kTicks; });
  }
  State.SetItemsProcessed(State.iterations() * kTicks);
}
BENCHMARK(BM_RawQTimer1ms)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
