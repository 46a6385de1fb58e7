// Blank normalisation and previews over long texts: both run in one pass,
// so the time per byte stays flat as the text grows.
#include <benchmark/benchmark.h>

#include <string>

#include "common/nyCommonText.h"

namespace {

std::string Sample(std::size_t n) {
  const std::string piece = "a  ( b ) ,, c .;\r\n  [ d ]   ";
  std::string s;
  while (s.size() < n) s += piece;
  s.resize(n);
  return s;
}

void BM_NormalizeSpaces(benchmark::State& state) {
  std::string s = Sample(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ny::nyNormalizeSpaces(s));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_NormalizeSpaces)->RangeMultiplier(8)->Range(1 << 10, 1 << 22);

void BM_StringPreview(benchmark::State& state) {
  std::string s = Sample(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ny::nyStringPreview(s, 80));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StringPreview)->RangeMultiplier(8)->Range(1 << 10, 1 << 22);

}  // namespace
