#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <vector>

#include "runtime/platform/MemoryPool.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_thread.h"

namespace {

// The two pools behind one face, so that the same table runs on both.
struct AnyPool {
  virtual ~AnyPool() = default;
  virtual int Init(uint32_t count) = 0;
  virtual void* Allocate() = 0;
  virtual bool IsPooled(const void* p) const = 0;
  virtual void Uninit() = 0;
};

template <class Pool>
struct PoolOf : AnyPool {
  explicit PoolOf(uint32_t item_size) { pool.SetItemSize(item_size); }
  int Init(uint32_t count) override { return pool.Init(count); }
  void* Allocate() override { return pool.Allocate(); }
  bool IsPooled(const void* p) const override { return pool.IsPooled(p); }
  void Uninit() override { pool.Uninit(); }
  Pool pool;
};

struct PoolCase {
  const char* name;
  bool thread_safe;
  uint32_t item_size;
  uint32_t count;
  int allocations;
  int expected_pooled;  // the rest come from the system
};

const PoolCase kPoolCases[] = {
    {"LiteWithinCount", false, 24, 4, 3, 3},
    {"LiteExhaustedFallsBackToSystem", false, 24, 2, 5, 2},
    {"LiteEmptyPoolOnlySystem", false, 13, 0, 2, 0},
    {"SafeWithinCount", true, 24, 4, 3, 3},
    {"SafeExhaustedFallsBackToSystem", true, 24, 2, 5, 2},
    {"SafeEmptyPoolOnlySystem", true, 13, 0, 2, 0},
};

class Pools : public ::testing::TestWithParam<PoolCase> {
 protected:
  std::unique_ptr<AnyPool> Make(const PoolCase& c) {
    if (c.thread_safe)
      return std::make_unique<PoolOf<ThreadSafeMemoryPool>>(c.item_size);
    return std::make_unique<PoolOf<LiteMemoryPool>>(c.item_size);
  }
};

TEST_P(Pools, HandOutDistinctItemsAndTakeThemBack) {
  const PoolCase& c = GetParam();
  auto pool = Make(c);
  ASSERT_EQ(pool->Init(c.count), SUCCESS);
  std::vector<void*> items;
  int pooled = 0;
  for (int i = 0; i < c.allocations; ++i) {
    void* p = pool->Allocate();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    std::memset(p, 0xA5, c.item_size);  // ASan checks the size of every item
    if (pool->IsPooled(p)) ++pooled;
    items.push_back(p);
  }
  EXPECT_EQ(pooled, c.expected_pooled);
  EXPECT_EQ(std::set<void*>(items.begin(), items.end()).size(), items.size());
  // Whoever frees, each item goes back where it came from: pooled ones to the list,
  // system ones to the system (ASan would report a leak or a bad free otherwise).
  for (void* p : items) MemoryPool::Free(p);
  std::set<void*> again;
  for (int i = 0; i < c.expected_pooled; ++i) {
    void* p = pool->Allocate();
    EXPECT_TRUE(pool->IsPooled(p));
    again.insert(p);
  }
  for (void* p : again) MemoryPool::Free(p);
  MemoryPool::Free(nullptr);
  pool->Uninit();
}

INSTANTIATE_TEST_SUITE_P(All, Pools, ::testing::ValuesIn(kPoolCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryPool, InitLinksEveryItemLastFirst) {
  MemoryPool pool;
  pool.SetItemSize(10);
  int context = 0;
  auto release = [](void*, void*) {};
  MemoryPool::ItemHeader* head = pool.Init(3, release, &context);
  ASSERT_NE(head, nullptr);
  std::vector<MemoryPool::ItemHeader*> chain;
  for (auto* h = head; h; h = h->next) {
    EXPECT_EQ(h->release, static_cast<MemoryPool::ReleaseFunc>(release));
    EXPECT_EQ(h->context, &context);
    chain.push_back(h);
  }
  ASSERT_EQ(chain.size(), 3u);
  // The last item of the block is the first free one; items are 24 + 16 bytes apart.
  EXPECT_GT(chain[0], chain[1]);
  EXPECT_EQ(reinterpret_cast<char*>(chain[0]) - reinterpret_cast<char*>(chain[1]), 40);
  pool.Uninit();
  EXPECT_EQ(pool.Init(0, release, nullptr), nullptr);
}

TEST(MemoryPool, SystemItemIsFreedThroughFree) {
  LiteMemoryPool pool;
  pool.SetItemSize(32);
  ASSERT_EQ(pool.Init(1), SUCCESS);
  void* pooled = pool.Allocate();
  void* sys = pool.Allocate();
  ASSERT_TRUE(pool.IsPooled(pooled));
  ASSERT_FALSE(pool.IsPooled(sys));
  MemoryPool::Free(sys);  // must not enter the pool's list
  MemoryPool::Free(pooled);
  EXPECT_EQ(pool.Allocate(), pooled);
  void* next_sys = pool.Allocate();
  EXPECT_FALSE(pool.IsPooled(next_sys));
  MemoryPool::Free(next_sys);
  MemoryPool::Free(pooled);
}

struct StressArg {
  ThreadSafeMemoryPool* pool;
  uint64_t tag;
  std::atomic<int>* doubled;
  std::atomic<int>* from_system;
};

void* Stress(void* arg) {
  auto* a = static_cast<StressArg*>(arg);
  for (uint64_t round = 0; round < 20000; ++round) {
    void* held[3];
    for (int k = 0; k < 3; ++k) {
      held[k] = a->pool->Allocate();
      if (!a->pool->IsPooled(held[k])) a->from_system->fetch_add(1);
      // Stamp the item as ours; another holder of the same item would overwrite it.
      std::atomic_ref<uint64_t>(*static_cast<uint64_t*>(held[k])).store(a->tag << 32 | round,
                                                                        std::memory_order_relaxed);
    }
    for (int k = 0; k < 3; ++k) {
      uint64_t seen = std::atomic_ref<uint64_t>(*static_cast<uint64_t*>(held[k])).load(std::memory_order_relaxed);
      if (seen != (a->tag << 32 | round)) a->doubled->fetch_add(1);
      MemoryPool::Free(held[k]);
    }
  }
  return nullptr;
}

TEST(ThreadSafeMemoryPool, NoItemIsHandedOutTwiceUnderThreads) {
  ThreadSafeMemoryPool pool;
  pool.SetItemSize(16);
  // Few items and many threads: the free-list head changes hands constantly, the
  // situation in which a plain-pointer swap hands one item to two threads.
  ASSERT_EQ(pool.Init(8), SUCCESS);
  std::atomic<int> doubled{0}, from_system{0};
  constexpr int kThreads = 4;
  StressArg args[kThreads];
  WYR_TASK_ID ids[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    args[t] = {&pool, static_cast<uint64_t>(t + 1), &doubled, &from_system};
    ASSERT_EQ(wyr_create_task(Stress, 0, &args[t], &ids[t]), SUCCESS);
  }
  for (auto id : ids) wyr_join_task(id);
  EXPECT_EQ(doubled.load(), 0);
  // Every pooled item is back: 8 allocations now come from the block, the 9th not.
  std::set<void*> all;
  for (int i = 0; i < 8; ++i) {
    void* p = pool.Allocate();
    EXPECT_TRUE(pool.IsPooled(p));
    all.insert(p);
  }
  EXPECT_EQ(all.size(), 8u);
  void* extra = pool.Allocate();
  EXPECT_FALSE(pool.IsPooled(extra));
  MemoryPool::Free(extra);
  for (void* p : all) MemoryPool::Free(p);
}

}  // namespace
