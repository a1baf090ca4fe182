// Costs of the runtime's containers and pools on their hot paths: a message queue
// push and pop, a timer-list push and pop, a map lookup and a pooled allocation.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "runtime/platform/MemoryPool.h"
#include "runtime/containers/wyr_list.h"
#include "runtime/containers/wyr_map.h"
#include "runtime/containers/wyr_queue.h"

namespace {

void* P(intptr_t v) { return reinterpret_cast<void*>(v); }
int32_t Ascending(void* a, void* b) {
  intptr_t x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void BM_QueuePushPop(benchmark::State& state) {
  QUEUE q;
  queue_init(&q, WYR_QUEUE_MAX_ENTRIES);
  void* out;
  for (auto _ : state) {
    queue_push(&q, P(1));
    queue_pop(&q, &out);
    benchmark::DoNotOptimize(out);
  }
  queue_uninit(&q);
}
BENCHMARK(BM_QueuePushPop);

void BM_ListPushPop(benchmark::State& state) {
  LIST l;
  list_init(&l);
  void* out;
  for (auto _ : state) {
    list_push(&l, P(1));
    list_pop(&l, &out);
    benchmark::DoNotOptimize(out);
  }
  list_clear(&l);
}
BENCHMARK(BM_ListPushPop);

void BM_MapFind(benchmark::State& state) {
  MAP m;
  map_init(&m, Ascending);
  const intptr_t n = state.range(0);
  for (intptr_t i = 0; i < n; ++i) {
    PAIR p{P(i), P(i)};
    map_insert_node(&m, &p);
  }
  intptr_t k = 0;
  void* v;
  for (auto _ : state) {
    map_find_node(&m, P(k), &v);
    benchmark::DoNotOptimize(v);
    k = (k + 7919) % n;
  }
  map_clear(&m);
}
BENCHMARK(BM_MapFind)->Arg(1000)->Arg(100000);

template <class Pool>
void BM_PoolAllocFree(benchmark::State& state) {
  Pool pool;
  pool.SetItemSize(64);
  pool.Init(1024);
  for (auto _ : state) {
    void* p = pool.Allocate();
    benchmark::DoNotOptimize(p);
    MemoryPool::Free(p);
  }
  pool.Uninit();
}
BENCHMARK_TEMPLATE(BM_PoolAllocFree, LiteMemoryPool);
BENCHMARK_TEMPLATE(BM_PoolAllocFree, ThreadSafeMemoryPool);

// One pool shared by every benchmark thread: the contended free-list head.
ThreadSafeMemoryPool* g_shared = nullptr;

void BM_SharedPoolAllocFree(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_shared = new ThreadSafeMemoryPool;
    g_shared->SetItemSize(64);
    g_shared->Init(1024);
  }
  for (auto _ : state) {  // the loop starts on all threads together, after the set-up
    void* p = g_shared->Allocate();
    benchmark::DoNotOptimize(p);
    MemoryPool::Free(p);
  }
  if (state.thread_index() == 0) {
    delete g_shared;
    g_shared = nullptr;
  }
}
BENCHMARK(BM_SharedPoolAllocFree)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
