#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/platform/wyr_errno.h"
#include "runtime/containers/wyr_queue.h"
#include "runtime/platform/wyr_thread.h"
#include "runtime/platform/wyr_time.h"

namespace {

void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

// Each queue case runs on a locked queue and on an unlocked one: the two modes share
// one ring and differ only in taking the mutex.
int InitQueue(QUEUE* q, int32_t limit, bool unlocked) {
  return unlocked ? queue_init_unlocked(q, limit) : queue_init(q, limit);
}

std::string ModeName(bool unlocked) { return unlocked ? "Unlocked" : "Locked"; }

class Queue : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ASSERT_EQ(queue_alloctor_init(), SUCCESS); }
  void TearDown() override { queue_uninit(&q); }
  int Init(int32_t limit) { return InitQueue(&q, limit, GetParam()); }
  QUEUE q{};
};

INSTANTIATE_TEST_SUITE_P(Modes, Queue, ::testing::Bool(), [](const auto& info) { return ModeName(info.param); });

class LockedQueue : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(queue_alloctor_init(), SUCCESS); }
  void TearDown() override { queue_uninit(&q); }
  QUEUE q{};
};

TEST_P(Queue, FifoOrderAcrossTheRing) {
  ASSERT_EQ(Init(4), SUCCESS);
  uintptr_t next_in = 1, next_out = 1;
  // Interleaved pushes and pops walk the entries round the ring many times.
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(queue_push(&q, P(next_in++)), SUCCESS);
    void* peeked = nullptr;
    ASSERT_EQ(queue_peek(&q, &peeked), SUCCESS);
    EXPECT_EQ(peeked, P(next_out));
    for (int i = 0; i < 2; ++i) {
      void* out = nullptr;
      ASSERT_EQ(queue_pop(&q, &out), SUCCESS);
      EXPECT_EQ(out, P(next_out++));
    }
  }
  EXPECT_EQ(queue_size(&q), 50);
  QUEUE_NODE* tail = nullptr;
  ASSERT_EQ(queue_get_tail_ptr(&q, &tail), SUCCESS);
  EXPECT_EQ(tail->data, P(next_in - 1));
}

TEST_P(Queue, PopAndPeekOnEmptyGiveNull) {
  ASSERT_EQ(Init(10), SUCCESS);
  void* out = P(1);
  EXPECT_EQ(queue_pop(&q, &out), SUCCESS);
  EXPECT_EQ(out, nullptr);
  out = P(1);
  EXPECT_EQ(queue_peek(&q, &out), SUCCESS);
  EXPECT_EQ(out, nullptr);
  out = P(1);
  EXPECT_EQ(queue_pop_without_dealloc(&q, &out), SUCCESS);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(queue_size(&q), 0);
}

TEST_P(Queue, LargeLimitKeepsEveryNodeForReuse) {
  ASSERT_EQ(Init(WYR_QUEUE_MAX_ENTRIES), SUCCESS);
  void* out;
  for (uintptr_t i = 1; i <= 100; ++i) ASSERT_EQ(queue_push(&q, P(i)), SUCCESS);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(queue_pop(&q, &out), SUCCESS);
  EXPECT_EQ(queue_node_count(&q), 100);
  for (uintptr_t i = 1; i <= 100; ++i) ASSERT_EQ(queue_push(&q, P(i)), SUCCESS);
  EXPECT_EQ(queue_node_count(&q), 100);
  // Every one of them is spare now only after popping; none may be added.
  EXPECT_EQ(queue_push_without_alloc(&q, P(1)), WYR_ERR_QUEUE_NO_FREE_NODE);
}

struct ReleaseCase {
  const char* name;
  int32_t limit;
  int pushes;
  bool without_dealloc;
  int32_t nodes_after_pops;
};

const ReleaseCase kReleaseCases[] = {
    {"SmallLimitReleasesDownToIt", 2, 6, false, 2},
    {"LimitBelowThreeMeansTwo", 0, 6, false, 2},
    {"LimitFourKeepsFour", 4, 6, false, 4},
    {"WithoutDeallocKeepsAll", 2, 6, true, 6},
    {"LimitAboveMaxIsClamped", 100000, 6, false, 6},
};

class QueueRelease : public ::testing::TestWithParam<std::tuple<ReleaseCase, bool>> {
 protected:
  void TearDown() override { queue_uninit(&q); }
  QUEUE q{};
};

TEST_P(QueueRelease, PopReleasesNodesAboveTheLimit) {
  const ReleaseCase& c = std::get<0>(GetParam());
  ASSERT_EQ(InitQueue(&q, c.limit, std::get<1>(GetParam())), SUCCESS);
  for (int i = 0; i < c.pushes; ++i) ASSERT_EQ(queue_push(&q, P(static_cast<uintptr_t>(i + 1))), SUCCESS);
  EXPECT_EQ(queue_node_count(&q), c.pushes);
  for (int i = 0; i < c.pushes; ++i) {
    void* out = nullptr;
    ASSERT_EQ(c.without_dealloc ? queue_pop_without_dealloc(&q, &out) : queue_pop(&q, &out), SUCCESS);
    ASSERT_EQ(out, P(static_cast<uintptr_t>(i + 1)));
  }
  EXPECT_EQ(queue_node_count(&q), c.nodes_after_pops);
  EXPECT_EQ(queue_size(&q), 0);
}

INSTANTIATE_TEST_SUITE_P(All, QueueRelease, ::testing::Combine(::testing::ValuesIn(kReleaseCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + ModeName(std::get<1>(info.param));
                         });

TEST_P(Queue, PushWithoutAllocUsesOnlySpares) {
  ASSERT_EQ(Init(10), SUCCESS);
  EXPECT_EQ(queue_push_without_alloc(&q, P(1)), WYR_ERR_QUEUE_NO_FREE_NODE);
  EXPECT_EQ(queue_size(&q), 0);
  ASSERT_EQ(queue_reserved(&q, 3), SUCCESS);
  EXPECT_EQ(queue_node_count(&q), 3);
  for (uintptr_t i = 1; i <= 3; ++i) EXPECT_EQ(queue_push_without_alloc(&q, P(i)), SUCCESS);
  EXPECT_EQ(queue_push_without_alloc(&q, P(4)), WYR_ERR_QUEUE_NO_FREE_NODE);
  void* out = nullptr;
  ASSERT_EQ(queue_pop(&q, &out), SUCCESS);
  EXPECT_EQ(out, P(1));
  EXPECT_EQ(queue_push_without_alloc(&q, P(4)), SUCCESS);
  for (uintptr_t i = 2; i <= 4; ++i) {
    ASSERT_EQ(queue_pop(&q, &out), SUCCESS);
    EXPECT_EQ(out, P(i));
  }
}

TEST_P(Queue, RefusesThePushPastTheCounterRange) {
  ASSERT_EQ(Init(WYR_QUEUE_MAX_ENTRIES), SUCCESS);
  for (int i = 0; i < WYR_QUEUE_MAX_ENTRIES; ++i) ASSERT_EQ(queue_push(&q, P(static_cast<uintptr_t>(i + 1))), SUCCESS);
  EXPECT_EQ(queue_size(&q), WYR_QUEUE_MAX_ENTRIES);
  // 16-bit counters would wrap the size to -32,768 here and lose every entry.
  EXPECT_EQ(queue_push(&q, P(1)), WYR_ERR_QUEUE_NO_FREE_NODE);
  EXPECT_EQ(queue_push_without_alloc(&q, P(1)), WYR_ERR_QUEUE_NO_FREE_NODE);
  EXPECT_EQ(queue_size(&q), WYR_QUEUE_MAX_ENTRIES);
  void* out = nullptr;
  ASSERT_EQ(queue_pop(&q, &out), SUCCESS);
  EXPECT_EQ(out, P(1));
  EXPECT_EQ(queue_push(&q, P(99)), SUCCESS);
  for (int i = 1; i < WYR_QUEUE_MAX_ENTRIES; ++i) {
    ASSERT_EQ(queue_pop(&q, &out), SUCCESS);
    ASSERT_EQ(out, P(static_cast<uintptr_t>(i + 1)));
  }
  ASSERT_EQ(queue_pop(&q, &out), SUCCESS);
  EXPECT_EQ(out, P(99));
  // The counters wrapped past 65,535 on the way; the size is still right.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 30000; ++i) ASSERT_EQ(queue_push(&q, P(1)), SUCCESS);
    for (int i = 0; i < 30000; ++i) ASSERT_EQ(queue_pop(&q, &out), SUCCESS);
  }
  EXPECT_EQ(queue_size(&q), 0);
}

TEST_P(Queue, CheckEmptyShrinksASparseQueue) {
  ASSERT_EQ(Init(10), SUCCESS);
  ASSERT_EQ(queue_reserved(&q, 20), SUCCESS);
  EXPECT_EQ(queue_node_count(&q), 20);
  for (int i = 0; i < 11; ++i) ASSERT_EQ(queue_check_empty(&q), SUCCESS);
  EXPECT_EQ(queue_node_count(&q), 20);
  ASSERT_EQ(queue_check_empty(&q), SUCCESS);  // the 12th in a row
  EXPECT_EQ(queue_node_count(&q), 10);
}

TEST_P(Queue, CheckEmptyNeedsTwelveInARow) {
  ASSERT_EQ(Init(10), SUCCESS);
  ASSERT_EQ(queue_reserved(&q, 4), SUCCESS);
  for (int i = 0; i < 11; ++i) ASSERT_EQ(queue_check_empty(&q), SUCCESS);
  // A busy moment (size not below half the nodes) breaks the run.
  ASSERT_EQ(queue_push(&q, P(1)), SUCCESS);
  ASSERT_EQ(queue_push(&q, P(2)), SUCCESS);
  ASSERT_EQ(queue_check_empty(&q), SUCCESS);
  void* out;
  ASSERT_EQ(queue_pop_without_dealloc(&q, &out), SUCCESS);
  ASSERT_EQ(queue_pop_without_dealloc(&q, &out), SUCCESS);
  for (int i = 0; i < 11; ++i) ASSERT_EQ(queue_check_empty(&q), SUCCESS);
  EXPECT_EQ(queue_node_count(&q), 4);
  ASSERT_EQ(queue_check_empty(&q), SUCCESS);
  EXPECT_EQ(queue_node_count(&q), 2);
}

TEST_P(Queue, CheckFullGrowsAFullQueue) {
  ASSERT_EQ(Init(4), SUCCESS);
  for (uintptr_t i = 1; i <= 4; ++i) ASSERT_EQ(queue_push(&q, P(i)), SUCCESS);
  EXPECT_EQ(queue_node_count(&q), 4);
  for (int i = 0; i < 11; ++i) ASSERT_EQ(queue_check_full(&q), SUCCESS);
  EXPECT_EQ(queue_node_count(&q), 4);
  ASSERT_EQ(queue_check_full(&q), SUCCESS);
  EXPECT_EQ(queue_node_count(&q), 6);  // max(4 * 3 / 2, 4 + 1)
  for (uintptr_t i = 5; i <= 6; ++i) EXPECT_EQ(queue_push_without_alloc(&q, P(i)), SUCCESS);
  // The raised limit keeps the grown nodes through the pops.
  void* out;
  for (uintptr_t i = 1; i <= 6; ++i) {
    ASSERT_EQ(queue_pop(&q, &out), SUCCESS);
    EXPECT_EQ(out, P(i));
  }
  EXPECT_EQ(queue_node_count(&q), 6);
}

TEST_P(Queue, CheckFullLowersTheThresholdOfASparseQueue) {
  ASSERT_EQ(Init(20), SUCCESS);
  for (uintptr_t i = 1; i <= 20; ++i) ASSERT_EQ(queue_push(&q, P(i)), SUCCESS);
  void* out;
  for (int i = 0; i < 19; ++i) ASSERT_EQ(queue_pop(&q, &out), SUCCESS);
  EXPECT_EQ(queue_node_count(&q), 20);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(queue_check_full(&q), SUCCESS);
  // Nodes above max(20 / 2, 2) are now released as entries are popped.
  ASSERT_EQ(queue_pop(&q, &out), SUCCESS);
  EXPECT_EQ(out, P(20));
  EXPECT_EQ(queue_node_count(&q), 19);
  ASSERT_EQ(queue_recycle(&q), SUCCESS);
  EXPECT_EQ(queue_node_count(&q), 10);
}

struct ProducerArg {
  QUEUE* q;
  uintptr_t first;
  int count;
};

void* Produce(void* arg) {
  auto* a = static_cast<ProducerArg*>(arg);
  for (int i = 0; i < a->count;) {
    int rc = queue_push(a->q, P(a->first + static_cast<uintptr_t>(i)));
    if (rc == SUCCESS)
      ++i;
    else
      wyr_sleep(0);
  }
  return nullptr;
}

TEST_F(LockedQueue, ProducersPushWhileTheOwnerPops) {
  ASSERT_EQ(queue_init(&q, 64), SUCCESS);
  constexpr int kPerProducer = 20000;
  constexpr int kProducers = 3;
  ProducerArg args[kProducers];
  WYR_TASK_ID ids[kProducers];
  for (int p = 0; p < kProducers; ++p) {
    args[p] = {&q, static_cast<uintptr_t>(p + 1) << 32, kPerProducer};
    ASSERT_EQ(wyr_create_task(Produce, 0, &args[p], &ids[p]), SUCCESS);
  }
  std::vector<uint32_t> next(kProducers, 0);
  int got = 0;
  bool in_order = true;
  while (got < kPerProducer * kProducers) {
    void* out = nullptr;
    ASSERT_EQ(queue_pop(&q, &out), SUCCESS);
    if (!out) {
      queue_check_empty(&q);
      continue;
    }
    uintptr_t v = reinterpret_cast<uintptr_t>(out);
    size_t producer = static_cast<size_t>((v >> 32) - 1);
    ASSERT_LT(producer, next.size());
    if (static_cast<uint32_t>(v) != next[producer]) in_order = false;
    next[producer] = static_cast<uint32_t>(v) + 1;
    ++got;
  }
  for (auto id : ids) wyr_join_task(id);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(queue_size(&q), 0);
}

}  // namespace
