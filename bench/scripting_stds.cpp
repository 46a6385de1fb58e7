// What importing the standard unit NyStd costs a script: a ten-line script
// compiled and loaded through the script adapter with and without
// "uses NyStd"; and, as a user sees it, nyscript running a hello script that
// uses NyStd from start to exit against lua5.4 running the same program
// (bench/stds/hello.*), each started as a process.
//
//   bench_scripting_stds [benchmark options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "scripting/nySeScripts.h"
#include "scripting/nyStds.h"

extern char** environ;

namespace ny {
namespace {

const std::filesystem::path gHere = std::filesystem::path(NY_BENCH_DIR) / "stds";

std::string TenLines(bool UsesStd) {
  return std::string("program Ten;\n") + (UsesStd ? "uses NyStd;\n" : "\n") +
         "var I, N: Integer; S: String;\n"
         "function Twice(X: Integer): Integer;\nbegin\n  Result := X * 2;\nend;\n"
         "begin\n  N := 0;\n  for I := 1 to 10 do N := N + Twice(I);\n  S := IntToStr(N);\nend.\n";
}

void CompileAndLoad(benchmark::State& State, bool UsesStd) {
  nyStdsInit();
  InitSeScripts();
  const std::string source = TenLines(UsesStd);
  TComponent owner(nullptr);
  for (auto _ : State) {
    TNyScript* s = nyNewScript(&owner);
    s->SetSource(source);
    s->Compile(true);
    s->Load(true);
    TObject::Free(s);
  }
  DoneSeScripts();
}
BENCHMARK_CAPTURE(CompileAndLoad, without_NyStd, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CompileAndLoad, with_NyStd, true)->Unit(benchmark::kMicrosecond);

// Starts the program with its arguments and waits for it; its output goes
// to /dev/null.
void RunProcess(benchmark::State& State, std::vector<std::string> Args) {
  std::vector<char*> argv;
  for (auto& a : Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : State) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
      State.SkipWithError(("cannot start " + Args[0]).c_str());
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      State.SkipWithError((Args[0] + " failed").c_str());
      break;
    }
  }
  posix_spawn_file_actions_destroy(&fa);
}

void HelloNyscript(benchmark::State& State) { RunProcess(State, {NY_NYSCRIPT, (gHere / "hello.pas").string()}); }
void HelloLua(benchmark::State& State) { RunProcess(State, {"lua5.4", (gHere / "hello.lua").string()}); }
BENCHMARK(HelloNyscript)->Unit(benchmark::kMillisecond);
BENCHMARK(HelloLua)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ny
