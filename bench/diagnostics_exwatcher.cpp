// The exception watcher's cost: a throw caught 5 and 30 calls up, as the C++
// run time does it alone (the reference), through the interposer with no
// watcher, and with the program's watcher recording; and making the frame
// lines of 64 recorded stacks, against one eu-addr2line run over the same
// addresses.
#include <benchmark/benchmark.h>
#include <cxxabi.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics/nyExeMaps.h"

using namespace ny;

namespace {

enum class How { Plain, Interposed };

[[noreturn, gnu::noinline]] void Raise(How H) {
  if (H == How::Interposed) throw std::runtime_error("bench");
  // What "throw" compiles to, sent straight to the run time.
  void* object = abi::__cxa_allocate_exception(sizeof(std::runtime_error));
  new (object) std::runtime_error("bench");
  qxPlainThrow(object, const_cast<std::type_info*>(&typeid(std::runtime_error)),
               [](void* P) { static_cast<std::runtime_error*>(P)->~runtime_error(); });
}

[[gnu::noinline]] int Nest(int Depth, How H) {
  if (Depth <= 1) Raise(H);
  int r = Nest(Depth - 1, H);
  benchmark::DoNotOptimize(r);
  return r + 1;
}

void ThrowAndCatch(int Depth, How H) {
  try {
    Nest(Depth, H);
  } catch (const std::exception& e) {
    benchmark::DoNotOptimize(&e);
  }
}

void BM_ThrowPlain(benchmark::State& State) {
  for (auto _ : State) ThrowAndCatch(static_cast<int>(State.range(0)), How::Plain);
}
BENCHMARK(BM_ThrowPlain)->Arg(5)->Arg(30);

void BM_ThrowWatcherOff(benchmark::State& State) {
  for (auto _ : State) ThrowAndCatch(static_cast<int>(State.range(0)), How::Interposed);
}
BENCHMARK(BM_ThrowWatcherOff)->Arg(5)->Arg(30);

void BM_ThrowWatcherOn(benchmark::State& State) {
  TNyExceptWatcher watcher;
  for (auto _ : State) ThrowAndCatch(static_cast<int>(State.range(0)), How::Interposed);
  ClearExceptStacks();
}
BENCHMARK(BM_ThrowWatcherOn)->Arg(5)->Arg(30);

// 64 stacks recorded at depth 30 (the recording is not timed).
void Record64() {
  ClearExceptStacks();
  TNyExceptWatcher watcher;
  for (std::size_t i = 0; i < kMaxExceptStacks; ++i) ThrowAndCatch(30, How::Interposed);
}

// Every read starts cold: the records are made anew and, with no program
// watcher started, each read uses a fresh tracer.
void BM_Format64Stacks(benchmark::State& State) {
  for (auto _ : State) {
    State.PauseTiming();
    Record64();
    State.ResumeTiming();
    auto stacks = ExceptStacks();
    benchmark::DoNotOptimize(stacks.data());
  }
  ClearExceptStacks();
}
BENCHMARK(BM_Format64Stacks)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: one eu-addr2line run that names the same addresses in this
// process.
void BM_EuAddr2line64Stacks(benchmark::State& State) {
  std::vector<std::string> args = {"eu-addr2line", "--pid=" + std::to_string(getpid()), "-f", "-C"};
  {
    TNyExceptWatcher probe;
    for (std::size_t i = 0; i < kMaxExceptStacks; ++i) {
      ThrowAndCatch(30, How::Interposed);
      const TqxExceptionInformation& ei = probe.LastInformation();
      for (int f = 0; f < ei.FrameCount; ++f) {
        std::ostringstream hex;
        hex << "0x" << std::hex << ei.Frames[f];
        args.push_back(hex.str());
      }
    }
  }
  ClearExceptStacks();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
  for (auto _ : State) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "eu-addr2line", &fa, nullptr, argv.data(), environ) != 0) {
      State.SkipWithError("eu-addr2line is missing (elfutils)");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
}
// Wall time: the work is in the child process.
BENCHMARK(BM_EuAddr2line64Stacks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
