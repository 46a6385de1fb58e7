// Idle passes with one calculation whose script runs a long loop: how far
// each pass runs past its slice. Every iteration is one pass (IdleAllCalcs)
// timed on the real clock; the counters give the median, the 99th
// percentile and the longest pass as a multiple of the slice. Goal: the
// 99th percentile at most 1.1 at Slice 50, so the window stays responsive.
//
//   bench_calc_idle [benchmark options]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "calc/nyCalcs.h"
#include "documents/nyDocuments.h"
#include "scripting/nyModules.h"
#include "scripting/nyMultiEqus.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"

namespace ny {
namespace {

void StartUnits() {
  static const bool started = [] {
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyMultiEqu::StaticClassInfo()});
    InitSeScripts();
    InitProxys();
    InitModules();
    InitCalcs();
    return true;
  }();
  (void)started;
}

// Loops that never end: plain arithmetic, and text work whose statements
// each take longer.
const char* const kArithmetic =
    "program Arithmetic;\nvar N, M: Integer;\n"
    "begin while True do begin N := N + 1; M := (M + N * 7) mod 1000003; end; end.";
const char* const kText =
    "program Text;\nvar N: Integer; S: String;\n"
    "begin while True do begin N := N + 1; S := S + IntToStr(N); if Length(S) > 20000 then S := ''; end; end.";

double Percentile(std::vector<double> V, double P) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  const std::size_t i = std::min(V.size() - 1, static_cast<std::size_t>(P * static_cast<double>(V.size() - 1) + 0.5));
  return V[i];
}

void IdlePass(benchmark::State& State, const char* Source) {
  StartUnits();
  const int slice = static_cast<int>(State.range(0));
  auto* owner = new TComponent(nullptr);
  auto* calc = new TNyCalc(owner);
  calc->SetSource(Source);
  calc->SetSlice(slice);
  calc->Process();
  IdleAllCalcs();  // the first pass compiles the script
  std::vector<double> ratios;
  for (auto _ : State) {
    const auto start = std::chrono::steady_clock::now();
    IdleAllCalcs();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    State.SetIterationTime(took.count());
    ratios.push_back(took.count() * 1000.0 / slice);
  }
  if (calc->Done()) State.SkipWithError("the calculation ended");
  State.counters["p50"] = Percentile(ratios, 0.50);
  State.counters["p99"] = Percentile(ratios, 0.99);
  State.counters["max"] = Percentile(ratios, 1.0);
  TObject::Free(owner);
}

void BM_IdlePassArithmetic(benchmark::State& State) { IdlePass(State, kArithmetic); }
void BM_IdlePassText(benchmark::State& State) { IdlePass(State, kText); }

BENCHMARK(BM_IdlePassArithmetic)->Arg(50)->Arg(10)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePassText)->Arg(50)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ny
