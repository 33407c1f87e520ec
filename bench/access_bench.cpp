// A login's cost: hashing a password and verifying one, at the station's
// Argon2id limits (to stay well under half a second on a station PC).
#include <benchmark/benchmark.h>

#include <string>

#include "access/password_hash.h"

namespace {

void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(access_control::hash_password("a password"));
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyPassword(benchmark::State& state) {
  const std::string hash = access_control::hash_password("a password");
  for (auto _ : state) benchmark::DoNotOptimize(access_control::verify_password(hash, "a password"));
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
