// RangeQueue under the load of a large task: 50,000 disjoint blocks added in random
// order, then subtracted again, and the two-set operations between two such sets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "runtime/types/RangeQueue.h"

namespace {

constexpr size_t kRanges = 50000;

// Blocks of 16 KiB with 16 KiB gaps, shuffled so inserts land all over the array.
std::vector<range> Blocks(uint32_t seed, uint64_t shift) {
  std::vector<range> v;
  v.reserve(kRanges);
  for (size_t i = 0; i < kRanges; ++i) v.emplace_back(i * 32768 + shift, 16384);
  std::shuffle(v.begin(), v.end(), std::mt19937(seed));
  return v;
}

void BM_RangeQueueInsert(benchmark::State& state) {
  const std::vector<range> blocks = Blocks(1, 0);
  for (auto _ : state) {
    RangeQueue q;
    for (const range& r : blocks) q += r;
    benchmark::DoNotOptimize(q.Ranges().data());
  }
  state.SetItemsProcessed(state.iterations() * kRanges);
}
BENCHMARK(BM_RangeQueueInsert)->Unit(benchmark::kMillisecond);

void BM_RangeQueueSubtract(benchmark::State& state) {
  const std::vector<range> blocks = Blocks(2, 0);
  RangeQueue full;
  for (const range& r : blocks) full += r;
  for (auto _ : state) {
    state.PauseTiming();
    RangeQueue q = full;
    state.ResumeTiming();
    for (const range& r : blocks) q -= range(r.pos + 4096, 8192);  // splits every block
    benchmark::DoNotOptimize(q.Ranges().data());
  }
  state.SetItemsProcessed(state.iterations() * kRanges);
}
BENCHMARK(BM_RangeQueueSubtract)->Unit(benchmark::kMillisecond);

void BM_RangeQueueSetAlgebra(benchmark::State& state) {
  RangeQueue a, b;
  for (const range& r : Blocks(3, 0)) a += r;
  for (const range& r : Blocks(4, 8192)) b += r;
  for (auto _ : state) {
    RangeQueue u = a, d = a, s;
    u += b;
    d -= b;
    a.SameTo(b, s);
    benchmark::DoNotOptimize(s.Ranges().data());
  }
  state.SetItemsProcessed(state.iterations() * kRanges * 3);
}
BENCHMARK(BM_RangeQueueSetAlgebra)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
