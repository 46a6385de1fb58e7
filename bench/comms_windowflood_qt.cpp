// Keep-alives pushed without pause by bench/peers/kurimo_push.py to a
// data-server connection on the program's Qt loop, with a window shown and
// the trace keys bound as the program binds them (Shift, Ctrl and Alt asked
// of the window system): run under xvfb-run with QT_QPA_PLATFORM=xcb for a
// real window system, or with the offscreen platform to compare.
//   WindowKeepAlives/MB  the peer writes MB megabytes of 36-byte keep-alives;
//                        until every packet has arrived
// Counters: seconds (wall time), stall_ms (the longest the loop stood still:
// the largest gap between two ticks of a 10 ms timer), keys (how often the
// window system was asked for the keys).
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "app/nyQtLinks.h"
#include "bench/PushPeer.h"
#include "common/nyCommonTrace.h"
#include "common/nyQtLinks.h"
#include "comms/nyKurimos.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/QtUiServices.h"

namespace {

using namespace ny;

std::int64_t NowMsReal() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void WindowKeepAlives(benchmark::State& State) {
  const long mb = static_cast<long>(State.range(0));
  double seconds = 0, stall = 0, keys = 0;
  for (auto _ : State) {
    QWidget window;
    window.resize(320, 200);
    window.show();
    QtLoop loop;
    SetMainEventLoop(&loop);
    loop.setIdleHook([] { ProcessAllKurimos(); });
    // The program's binding of the keys, counted.
    const auto asked = QtLinks().KurimoTraceKeys;
    int count = 0;
    QtLinks().KurimoTraceKeys = [&] {
      ++count;
      return asked && asked();
    };
    PushPeer peer("push", mb);
    const std::int64_t started = NowMsReal();
    std::int64_t last = started, worst = 0;
    const auto tick = loop.addTimer(10, [&] {
      const std::int64_t now = NowMsReal();
      worst = std::max(worst, now - last);
      last = now;
    });
    auto* k = new TNyKurimo(NyUnownedOwner);
    k->SetAddress("127.0.0.1");
    k->SetPort(std::to_string(peer.Port()));
    k->SetActive(true);
    // Whole 1 MiB blocks of 36-byte packets, as the peer writes them.
    const std::uint32_t packets = static_cast<std::uint32_t>(((mb << 20) / 1048572) * (1048572 / 36));
    loop.runModal([&] { return k->RxBytes() >= packets; });
    seconds = static_cast<double>(NowMsReal() - started) / 1000;
    stall = static_cast<double>(std::max(worst, NowMsReal() - last));
    keys = count;
    if (k->RxBytes() != packets) State.SkipWithError("not every packet arrived");
    loop.removeTimer(tick);
    TObject::Free(k);
    QtLinks().KurimoTraceKeys = asked;
    loop.setIdleHook({});
    SetMainEventLoop(nullptr);
  }
  State.counters["seconds"] = seconds;
  State.counters["stall_ms"] = stall;
  State.counters["keys"] = keys;
}
BENCHMARK(WindowKeepAlives)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  ny::InstallQtUiServices();
  ny::BindQtLinks();
  ny::SetTraceOutputHook([](const std::string&, int) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ny::SetTraceOutputHook({});
  ny::UnbindQtLinks();
  ny::RemoveQtUiServices();
  return 0;
}
