// The debugger window's profile sink: bench/cases/fib.pas run plain, run
// profiled with a bare sink on the script (the adapter's hook alone: the
// time taken per instruction and one call of the sink), and run profiled
// through the debugger window's own sink (per line and per procedure
// figures). bench/debugger.sh sets these beside Lua 5.4 with a line hook.
//
//   bench_diagnostics_debugger_qt --cases=DIR [benchmark flags]
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/nyCommonWait.h"
#include "desktop/frames/nyForms.h"
#include "diagnostics/nyDebuggers.h"
#include "documents/nyDocuments.h"
#include "platform/ui/QtApplication.h"
#include "scripting/nySeScripts.h"

namespace {

std::string gSource;

// A loaded fib script, owned by Owner.
ny::TNySeScript* NewFib(ny::TComponent* Owner) {
  auto* s = static_cast<ny::TNySeScript*>(ny::nyNewScript(Owner));
  s->SetSource(gSource);
  s->Prepare();
  return s;
}

void Run(benchmark::State& State, ny::TNySeScript* S) {
  for (auto _ : State) {
    S->Reset();
    S->Prepare();
    S->RunToEnd();
  }
}

void BM_FibPlain(benchmark::State& State) {
  ny::TComponent owner(nullptr);
  Run(State, NewFib(&owner));
}
BENCHMARK(BM_FibPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FibProfiledBareSink(benchmark::State& State) {
  ny::TComponent owner(nullptr);
  ny::TNySeScript* s = NewFib(&owner);
  double total = 0;
  s->OnProfile = [&total](ny::TNyScript*, int, int, double Elapsed) { total += Elapsed; };
  s->SetProfiled(true);
  Run(State, s);
  benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_FibProfiledBareSink)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FibProfiledWindowSink(benchmark::State& State) {
  ny::TComponent owner(nullptr);
  ny::TNySeScript* s = NewFib(&owner);
  ny::TNyDebuggerForm* f = ny::GetScriptDebugger(s);
  f->SetProfiling(true);
  Run(State, s);
  f->ProfileTick();
  benchmark::DoNotOptimize(f->TotalTime());
}
BENCHMARK(BM_FibProfiledWindowSink)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::string cases = "bench/cases";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--cases=", 8) == 0) cases = argv[i] + 8;
  std::ifstream in(cases + "/fib.pas", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  gSource = text.str();
  if (gSource.empty()) {
    std::fprintf(stderr, "no %s/fib.pas\n", cases.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  ny::InitCommonWait();
  ny::InitForms();
  ny::RegisterNyClasses({&ny::TNyDocument::StaticClassInfo()});
  ny::InitSeScripts();
  benchmark::RunSpecifiedBenchmarks();
  ny::DoneSeScripts();
  ny::DoneForms();
  ny::DoneCommonWait();
  benchmark::Shutdown();
  return 0;
}
