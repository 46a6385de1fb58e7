// Naming addresses through the linker map, as the error report does it:
// three recorded stacks of 17 frames (51 addresses) looked up in this
// program's own map (the map text taken anew, as a report reads it), side by
// side with one `addr2line -f -C` run (binutils) over the same 51 addresses of
// this program. The map's size is reported as the counter map_bytes.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics/nyExeMaps.h"
#include "tools/nymap_lib.h"

using namespace ny;

namespace {

template <int N>
[[gnu::noinline]] void Chain() {
  Chain<N - 1>();
  benchmark::ClobberMemory();
}
template <>
[[gnu::noinline]] void Chain<0>() {
  throw std::runtime_error("bench");
}

const std::string& OwnMap() {
  static const std::string map = NyMapText(std::filesystem::read_symlink("/proc/self/exe").string());
  return map;
}

// The innermost 17 frames of three throws from chains of different depths.
const std::vector<std::uint64_t>& Addresses() {
  static const std::vector<std::uint64_t> addresses = [] {
    std::vector<std::uint64_t> out;
    TNyExceptWatcher watcher;
    for (auto f : {&Chain<17>, &Chain<20>, &Chain<24>}) {
      try {
        f();
      } catch (const std::exception&) {
      }
      const TqxExceptionInformation& ei = watcher.LastInformation();
      for (int i = 0; i < 17 && i < ei.FrameCount; ++i) out.push_back(ei.Frames[i]);
    }
    ClearExceptStacks();
    return out;
  }();
  return addresses;
}

void BM_ExeMap51Addresses(benchmark::State& State) {
  const std::vector<std::uint64_t>& addresses = Addresses();
  const std::string& text = OwnMap();
  std::size_t named = 0;
  for (auto _ : State) {
    TExeMap map;
    map.SetMapText(text);
    for (std::uint64_t a : addresses)
      if (map.LoadExeMap(a)) {
        std::string s = map.AddressText();
        benchmark::DoNotOptimize(s.data());
        ++named;
      }
  }
  if (named != addresses.size() * State.iterations()) State.SkipWithError("an address was not named");
  State.counters["map_bytes"] = static_cast<double>(text.size());
  State.counters["addresses"] = static_cast<double>(addresses.size());
}
BENCHMARK(BM_ExeMap51Addresses)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: one addr2line run over the same addresses of this program.
void BM_Addr2line51Addresses(benchmark::State& State) {
  Dl_info self{};
  dladdr(reinterpret_cast<void*>(&OwnMap), &self);
  const auto base = reinterpret_cast<std::uint64_t>(self.dli_fbase);
  std::vector<std::string> args = {"addr2line", "-f", "-C", "-e",
                                   std::filesystem::read_symlink("/proc/self/exe").string()};
  for (std::uint64_t a : Addresses()) {
    std::ostringstream hex;
    hex << "0x" << std::hex << a - base;
    args.push_back(hex.str());
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
  for (auto _ : State) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "addr2line", &fa, nullptr, argv.data(), environ) != 0) {
      State.SkipWithError("addr2line is missing (binutils)");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
}
// Wall time: the work is in the child process.
BENCHMARK(BM_Addr2line51Addresses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
