// MakeTempImgTag on a 400 x 300 chart of three line series with 2 000
// points each: drawing, the GIF and the file together (the whole of what a
// page's chart costs). bench/graphs.sh puts it beside gnuplot drawing the
// same data as a GIF of the same size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "desktop/charts/nyGraphViewFrames.h"
#include "desktop/charts/nyGraphs.h"
#include "platform/ui/QtApplication.h"

namespace {

constexpr int kPoints = 2000;

// The same values bench/graphs.sh writes for gnuplot.
double Value(int Series, int i) { return std::sin(i * 0.01 * (Series + 1)) * 50 + 60 + Series * 10; }

void BM_MakeTempImgTag(benchmark::State& State) {
  ny::TNyGraph g(ny::NyUnownedOwner);
  g.SetWidth(400);
  g.SetHeight(300);
  g.SetChart3d(0);
  for (int s = 0; s < 3; ++s) {
    g.AddSerie("S" + std::to_string(s), "line", ny::clTeeColor);
    for (int i = 0; i < kPoints; ++i) g.AddXY(s, i, Value(s, i));
  }
  for (auto _ : State) {
    const std::string tag = g.MakeTempImgTag("Graf", 0);
    State.PauseTiming();
    const std::size_t at = tag.find("src=\"") + 5;
    std::remove(tag.substr(at, tag.find('"', at) - at).c_str());
    State.ResumeTiming();
  }
}
BENCHMARK(BM_MakeTempImgTag)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // "--data FILE" writes the series for gnuplot and ends.
  if (argc == 3 && std::string(argv[1]) == "--data") {
    FILE* f = std::fopen(argv[2], "w");
    if (!f) return 1;
    for (int i = 0; i < kPoints; ++i) std::fprintf(f, "%d %.9g %.9g %.9g\n", i, Value(0, i), Value(1, i), Value(2, i));
    std::fclose(f);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  ny::InitGraphViews();
  benchmark::RunSpecifiedBenchmarks();
  ny::DoneGraphViews();
  benchmark::Shutdown();
  return 0;
}
