// A sorted TStringList used as a dictionary: 20 000 distinct Czech words
// (Windows-1250, with and without accents, some with "ch"), then 400 000
// rounds of Find followed by Add (dupIgnore) over a fixed random sequence of
// those words; the list ends with all 20 000. Beside it the same rounds with
// a Lua table (t[w] looked up, set when missing) over the same words, when
// Lua's library is there. A sorted, collated list does more than a hash: every Find is a
// binary search whose steps compare in the Czech order.
//
// Instruction counts (the machine is shared): run one case under callgrind,
//   valgrind --tool=callgrind --toggle-collect='*BM_SortedList_FindAdd*'
//     build/bench/bench/bench_platform_core_stringlists
//     --benchmark_filter='BM_SortedList_FindAdd$' --benchmark_min_time=0.001
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/core/Collation.h"
#include "platform/core/StringLists.h"

#ifdef NY_BENCH_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace ny {
namespace {

constexpr int kWords = 20000;
constexpr int kRounds = 400000;

struct Fixture {
  std::vector<std::string> Words;  // distinct
  std::vector<std::uint32_t> Sequence;
};

// Syllables in Windows-1250: plain letters, accented ones (0xE8 "č", 0xF8
// "ř", 0x9E "ž", 0xE1 "á", 0xED "í", 0xE9 "é", 0xF9 "ů", 0x9A "š") and "ch".
const Fixture& Get() {
  static const Fixture f = [] {
    static const char* const kSyl[] = {
        "ka", "po", "ne", "ch", "mi", "\xE8\x65", "\xF8\x61", "\x9Eiv", "st", "v\xE1",
        "l\xED", "dr", "\xE9ho", "d\xF9m", "\x9Ak", "pr", "cha", "to", "Ro", "z",
    };
    Fixture r;
    std::uint32_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) & 0xFFFFFF;
    };
    // Distinct words: a number of syllables from a pseudo-random stream,
    // kept when new.
    std::set<std::string> words;
    std::string w;
    while (static_cast<int>(words.size()) < kWords) {
      w.clear();
      const int n = 2 + static_cast<int>(next() % 4);
      for (int i = 0; i < n; ++i) w += kSyl[next() % (sizeof kSyl / sizeof *kSyl)];
      words.insert(w);
    }
    // A fixed shuffle so that the list is not filled in order.
    r.Words.assign(words.begin(), words.end());
    for (std::size_t i = r.Words.size(); i > 1; --i) std::swap(r.Words[i - 1], r.Words[next() % i]);
    r.Sequence.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
      // The first pass brings every word once; later ones repeat them.
      r.Sequence.push_back(i < kWords ? static_cast<std::uint32_t>(i) : next() % kWords);
    }
    return r;
  }();
  return f;
}

// Made before the benchmarks run, so that an instruction count of one of them
// (callgrind --toggle-collect) leaves it out.
const Fixture& kMadeEarly = Get();

void BM_SortedList_FindAdd(benchmark::State& State) {
  const Fixture& f = Get();
  for (auto _ : State) {
    TStringList l;
    l.SetSorted(true);
    std::int32_t found = 0;
    for (std::uint32_t k : f.Sequence) {
      const std::string& w = f.Words[k];
      std::int32_t i;
      if (l.Find(w, i)) ++found;
      l.Add(w);
    }
    if (l.GetCount() != kWords) State.SkipWithError("wrong count");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_SortedList_FindAdd)->Unit(benchmark::kMillisecond);

// Adding to an unsorted list and sorting it once.
void BM_List_AddSort(benchmark::State& State) {
  const Fixture& f = Get();
  for (auto _ : State) {
    TStringList l;
    for (const std::string& w : f.Words) l.Add(w);
    l.SetSorted(true);
    benchmark::DoNotOptimize(l.GetCount());
  }
}
BENCHMARK(BM_List_AddSort)->Unit(benchmark::kMillisecond);

void BM_LocaleCompareText(benchmark::State& State) {
  const Fixture& f = Get();
  std::int64_t sum = 0;
  for (auto _ : State) {
    for (int i = 1; i < kWords; ++i) sum += LocaleCompareText(f.Words[i - 1], f.Words[i]);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_LocaleCompareText)->Unit(benchmark::kMillisecond);

#ifdef NY_BENCH_LUA
void BM_LuaTable_FindAdd(benchmark::State& State) {
  const Fixture& f = Get();
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // The words and the sequence go in once, outside the count.
  lua_createtable(L, kWords, 0);
  for (int i = 0; i < kWords; ++i) {
    lua_pushlstring(L, f.Words[static_cast<std::size_t>(i)].data(), f.Words[static_cast<std::size_t>(i)].size());
    lua_rawseti(L, -2, i + 1);
  }
  lua_setglobal(L, "words");
  lua_createtable(L, kRounds, 0);
  for (int i = 0; i < kRounds; ++i) {
    lua_pushinteger(L, f.Sequence[static_cast<std::size_t>(i)] + 1);
    lua_rawseti(L, -2, i + 1);
  }
  lua_setglobal(L, "seq");
  luaL_dostring(L,
                "function run()\n"
                "  local t, n, found, words = {}, 0, 0, words\n"
                "  for i = 1, #seq do\n"
                "    local w = words[seq[i]]\n"
                "    if t[w] then found = found + 1 else t[w] = true; n = n + 1 end\n"
                "  end\n"
                "  return n\n"
                "end");
  for (auto _ : State) {
    lua_getglobal(L, "run");
    lua_call(L, 0, 1);
    if (lua_tointeger(L, -1) != kWords) State.SkipWithError("wrong count");
    lua_pop(L, 1);
  }
  lua_close(L);
}
BENCHMARK(BM_LuaTable_FindAdd)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace ny
