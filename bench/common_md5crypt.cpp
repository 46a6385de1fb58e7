// The login's password hash side by side with the system's: Md5Crypt against
// libcrypt's crypt_r with the same "$1$" salt (target: at most 1.5x).
#include <benchmark/benchmark.h>
#include <crypt.h>

#include <cstring>
#include <string>

#include "common/md5unit.h"

namespace {

void BM_Md5Crypt(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ny::Md5Crypt("Ab12Cd34", "a password of some length"));
}
BENCHMARK(BM_Md5Crypt);

void BM_LibcryptMd5(benchmark::State& state) {
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  for (auto _ : state) benchmark::DoNotOptimize(crypt_r("a password of some length", "$1$Ab12Cd34$", &data));
}
BENCHMARK(BM_LibcryptMd5);

// Both give the same text (checked once, outside the timing).
const bool kSame = [] {
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char* c = crypt_r("pw", "$1$Ab12Cd34$", &data);
  if (!c || ny::Md5Crypt("Ab12Cd34", "pw") != c) std::abort();
  return true;
}();

}  // namespace
