#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine_thread_harness.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/WyrAsynEventManager.h"
#include "runtime/threads/vt_async_msg.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/threads/wyr_thread_table.h"

using testing_threads::EngineThread;

namespace {

// --- the task memory budget ---

struct BudgetCase {
  const char* name;
  uint32_t held_blocks;  // blocks of 100 bytes the task already holds
  uint32_t max_blocks;
  uint64_t max_bytes;
  bool force;
  int rc;
};
const BudgetCase kBudget[] = {
    {"within_both_limits", 3, 9, 100000, false, SUCCESS},
    {"at_the_block_limit_still_allowed", 9, 9, 100000, false, SUCCESS},
    {"over_the_block_limit", 10, 9, 100000, false, WYR_ERR_TASK_MEMORY_LIMIT},
    {"over_the_byte_limit", 3, 100, 250, false, WYR_ERR_TASK_MEMORY_LIMIT},
    {"forced_past_the_limit", 10, 9, 100000, true, SUCCESS},
};
class TaskMemoryBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(TaskMemoryBudget, RefusesATaskOverItsLimitUnlessForced) {
  const BudgetCase& c = GetParam();
  TaskDataMemroy mem;
  std::vector<char*> held;
  for (uint32_t i = 0; i < c.held_blocks; ++i) {
    char* b = nullptr;
    ASSERT_EQ(mem.AllocMemory(7, 1000, 1000000, &b, 100, false, __FILE__, __LINE__), 0);
    held.push_back(b);
  }
  char* extra = nullptr;
  EXPECT_EQ(mem.AllocMemory(7, c.max_blocks, c.max_bytes, &extra, 100, c.force, __FILE__, __LINE__), c.rc);
  EXPECT_EQ(extra == nullptr, c.rc != SUCCESS);
  // Another task's budget is its own.
  char* other = nullptr;
  EXPECT_EQ(mem.AllocMemory(8, c.max_blocks, c.max_bytes, &other, 100, false, __FILE__, __LINE__), 0);
  EXPECT_EQ(mem.FreeMemory(other), 0);
  if (extra != nullptr)
    held.push_back(extra);
  for (char* b : held)
    EXPECT_EQ(mem.FreeMemory(b), 0);
  EXPECT_EQ(mem.TaskCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(All, TaskMemoryBudget, ::testing::ValuesIn(kBudget),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TaskMemory, CountsBlocksAndBytesAndDropsTheRecordWhenAllAreFreed) {
  TaskDataMemroy mem;
  char* a = nullptr;
  char* b = nullptr;
  ASSERT_EQ(mem.AllocMemory(1, 10, 10000, &a, 300, false, __FILE__, __LINE__), 0);
  ASSERT_EQ(mem.AllocMemory(1, 10, 10000, &b, 200, false, __FILE__, __LINE__), 0);
  a[299] = 'x';  // the whole length is usable
  uint32_t blocks = 0;
  uint64_t bytes = 0;
  ASSERT_TRUE(mem.GetTaskUsage(1, &blocks, &bytes));
  EXPECT_EQ(blocks, 2u);
  EXPECT_EQ(bytes, 500u);
  EXPECT_EQ(mem.FreeMemory(a), 0);
  ASSERT_TRUE(mem.GetTaskUsage(1, &blocks, &bytes));
  EXPECT_EQ(blocks, 1u);
  EXPECT_EQ(bytes, 200u);
  EXPECT_EQ(mem.FreeMemory(b), 0);
  EXPECT_FALSE(mem.GetTaskUsage(1, &blocks, &bytes));
  EXPECT_FALSE(mem.IsUseTooMuchMemory(1, 0, 0));  // an empty record is made
  EXPECT_EQ(mem.TaskCount(), 1u);
}

TEST(TaskMemory, FreeChecksItsArgument) {
  TaskDataMemroy mem;
  EXPECT_EQ(mem.FreeMemory(nullptr), -1);
  // A buffer that did not come from AllocMemory has no marker: refused, not freed.
  std::vector<char> foreign(64, 0);
  EXPECT_EQ(mem.FreeMemory(foreign.data() + 32), WYR_ERR_INVALID_ARG);
}

class TaskMemoryThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(owner.Start(), 0);
    ASSERT_EQ(other.Start(), 0);
  }
  void TearDown() override {
    other.Stop();
    owner.Stop();
    zv_thread_manager_uinit();
  }
  EngineThread owner, other;
};

TEST_F(TaskMemoryThreads, BufferFreedOnAnotherThreadGoesBackToItsOwner) {
  std::vector<char*> buffers(3, nullptr);
  owner.Run([&] {
    ASSERT_EQ(zv_init_thread_task_memory_manager(), 0);
    TaskDataMemroy* mem = zv_get_thread_task_memory_manager();
    for (char*& b : buffers)
      ASSERT_EQ(mem->AllocMemory(42, 2, 1 << 20, &b, 64, false, __FILE__, __LINE__), 0);
    EXPECT_EQ(mem->AllocMemory(42, 2, 1 << 20, &buffers.emplace_back(), 64, false, __FILE__, __LINE__),
              WYR_ERR_TASK_MEMORY_LIMIT);
    buffers.pop_back();
  });
  other.Run([&] {
    ASSERT_EQ(zv_init_thread_task_memory_manager(), 0);
    TaskDataMemroy* mine = zv_get_thread_task_memory_manager();
    for (char* b : buffers)
      EXPECT_EQ(mine->FreeMemory(b), 0);
    EXPECT_EQ(mine->TaskCount(), 0u);  // nothing counted into this thread's budget
    zv_uninit_thread_task_memory_manager();
  });
  // Two loop passes of the owner: the hand-backs have been taken.
  owner.Run([] {});
  owner.Run([&] {
    TaskDataMemroy* mem = zv_get_thread_task_memory_manager();
    uint32_t blocks = 0;
    uint64_t bytes = 0;
    EXPECT_FALSE(mem->GetTaskUsage(42, &blocks, &bytes)) << blocks << " blocks still counted";
    char* again = nullptr;
    EXPECT_EQ(mem->AllocMemory(42, 2, 1 << 20, &again, 64, false, __FILE__, __LINE__), 0);
    mem->FreeMemory(again);
    zv_uninit_thread_task_memory_manager();
  });
}

// --- waiting for memory ---

namespace {

// Counts its wakes; may stop another waiter from inside its own wake.
struct CountingWaiter {
  int woken = 0;
  CountingWaiter* stops = nullptr;
  static void Wake(void* context) {
    auto* self = static_cast<CountingWaiter*>(context);
    ++self->woken;
    if (self->stops != nullptr)
      zv_get_thread_task_memory_manager()->StopWaiting(self->stops);
  }
};

// A 64-byte buffer of task 7 from the thread's manager; nullptr when refused.
char* TakeBuffer(TaskDataMemroy* mem) {
  char* buffer = nullptr;
  return mem->AllocMemory(7, 2, 1 << 20, &buffer, 64, false, __FILE__, __LINE__) == 0 ? buffer : nullptr;
}

}  // namespace

TEST_F(TaskMemoryThreads, AWaiterIsWokenOnceOnALaterTurnAfterABufferCameBack) {
  CountingWaiter w;
  owner.Run([&] {
    ASSERT_EQ(zv_init_thread_task_memory_manager(), 0);
    TaskDataMemroy* mem = zv_get_thread_task_memory_manager();
    char* a = TakeBuffer(mem);
    char* b = TakeBuffer(mem);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    mem->WaitForMemory(&CountingWaiter::Wake, &w);
    mem->WaitForMemory(&CountingWaiter::Wake, &w);  // once only
    EXPECT_EQ(mem->WaiterCount(), 1u);
    EXPECT_EQ(mem->FreeMemory(a), 0);
    EXPECT_EQ(mem->FreeMemory(b), 0);
    EXPECT_EQ(w.woken, 0);  // never inside FreeMemory
  });
  owner.Run([&] {
    EXPECT_EQ(w.woken, 1);  // two buffers, one wake
    TaskDataMemroy* mem = zv_get_thread_task_memory_manager();
    EXPECT_EQ(mem->WaiterCount(), 0u);
    char* c = TakeBuffer(mem);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(mem->FreeMemory(c), 0);  // nobody waits: nothing is posted
  });
  owner.Run([&] {
    EXPECT_EQ(w.woken, 1);
    zv_uninit_thread_task_memory_manager();
  });
}

namespace {

// A waiter that stopped waiting is not woken: stopped before the wake came, or by
// another waiter woken ahead of it in the same wake.
struct StopCase {
  const char* name;
  bool stopped_by_the_other;
};
const StopCase kStops[] = {{"before_the_wake", false}, {"by_a_waiter_woken_first", true}};
class TaskMemoryStopWaiting : public TaskMemoryThreads, public ::testing::WithParamInterface<StopCase> {};

}  // namespace

TEST_P(TaskMemoryStopWaiting, AStoppedWaiterIsNotWoken) {
  CountingWaiter first, second;
  owner.Run([&] {
    ASSERT_EQ(zv_init_thread_task_memory_manager(), 0);
    TaskDataMemroy* mem = zv_get_thread_task_memory_manager();
    mem->WaitForMemory(&CountingWaiter::Wake, &first);
    mem->WaitForMemory(&CountingWaiter::Wake, &second);
    if (GetParam().stopped_by_the_other)
      first.stops = &second;
    else
      mem->StopWaiting(&second);
    char* a = TakeBuffer(mem);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(mem->FreeMemory(a), 0);
  });
  owner.Run([&] {
    EXPECT_EQ(first.woken, 1);
    EXPECT_EQ(second.woken, 0);
    EXPECT_EQ(zv_get_thread_task_memory_manager()->WaiterCount(), 0u);
    zv_uninit_thread_task_memory_manager();
  });
}
INSTANTIATE_TEST_SUITE_P(All, TaskMemoryStopWaiting, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return i.param.name; });

TEST_F(TaskMemoryThreads, ABufferFreedOnAnotherThreadWakesTheOwnersWaiter) {
  CountingWaiter w;
  char* a = nullptr;
  owner.Run([&] {
    ASSERT_EQ(zv_init_thread_task_memory_manager(), 0);
    TaskDataMemroy* mem = zv_get_thread_task_memory_manager();
    a = TakeBuffer(mem);
    ASSERT_NE(a, nullptr);
    mem->WaitForMemory(&CountingWaiter::Wake, &w);
  });
  other.Run([&] {
    ASSERT_EQ(zv_init_thread_task_memory_manager(), 0);
    EXPECT_EQ(zv_get_thread_task_memory_manager()->FreeMemory(a), 0);
    zv_uninit_thread_task_memory_manager();
  });
  // The hand-back comes on one turn, the wake it posts on the next.
  owner.Run([] {});
  owner.Run([] {});
  owner.Run([&] {
    EXPECT_EQ(w.woken, 1);
    zv_uninit_thread_task_memory_manager();
  });
}

TEST_F(TaskMemoryThreads, AWakeForAManagerDestroyedMeanwhileWakesNobody) {
  CountingWaiter w;
  owner.Run([&] {
    ASSERT_EQ(zv_init_thread_task_memory_manager(), 0);
    TaskDataMemroy* mem = zv_get_thread_task_memory_manager();
    char* a = TakeBuffer(mem);
    ASSERT_NE(a, nullptr);
    mem->WaitForMemory(&CountingWaiter::Wake, &w);
    EXPECT_EQ(mem->FreeMemory(a), 0);
    zv_uninit_thread_task_memory_manager();  // the wake is still on its way
  });
  owner.Run([] {});
  EXPECT_EQ(w.woken, 0);
}

// --- deferred events ---

struct EventLog {
  std::vector<int> ran;
  int deleted = 0;
};

class LogEvent : public IAsynEvent {
 public:
  LogEvent(EventLog* log, int tag, std::function<void()> also = nullptr)
      : log_(log), tag_(tag), also_(std::move(also)) {}
  ~LogEvent() override { ++log_->deleted; }
  void Run() override {
    log_->ran.push_back(tag_);
    if (also_)
      also_();
  }

 private:
  EventLog* log_;
  int tag_;
  std::function<void()> also_;
};

class DeferredEvents : public TaskMemoryThreads {};

TEST_F(DeferredEvents, EventRunsOnALaterTurnNeverInsideBind) {
  EventLog log;
  auto mgr = std::make_shared<WyrAsynEventManager>();
  owner.Run([&] {
    ASSERT_EQ(mgr->BindEvent(new LogEvent(&log, 1, [&] {
      // Bound from inside an event: runs on a turn after this one.
      mgr->BindEvent(new LogEvent(&log, 3));
      log.ran.push_back(2);
    })), 0);
    EXPECT_TRUE(log.ran.empty());
    EXPECT_EQ(mgr->EventCount(), 1u);
  });
  owner.Run([] {});
  owner.Run([] {});
  owner.Run([] {});
  owner.Run([&] {
    EXPECT_EQ(log.ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(log.deleted, 2);
    EXPECT_EQ(mgr->EventCount(), 0u);
    mgr.reset();
  });
}

TEST_F(DeferredEvents, ClearedOrOrphanedEventsNeverRun) {
  EventLog log;
  owner.Run([&] {
    WyrAsynEventManager mgr;
    mgr.BindEvent(new LogEvent(&log, 1));
    mgr.Clear();
    EXPECT_EQ(mgr.EventCount(), 0u);
    EXPECT_EQ(log.deleted, 1);
    auto* gone = new WyrAsynEventManager;
    gone->BindEvent(new LogEvent(&log, 2));
    delete gone;  // its message arrives after the manager is gone
  });
  owner.Run([] {});
  owner.Run([&] {
    EXPECT_TRUE(log.ran.empty());
    EXPECT_EQ(log.deleted, 2);
  });
}

// --- the asynchronous function looper ---

struct LooperLog {
  std::vector<int> calls;
};
LooperLog* g_looper_log = nullptr;
void RecordCall(void* data) {
  int* value = static_cast<int*>(data);
  g_looper_log->calls.push_back(*value);
  wyr_free(value);
}
int* Boxed(int v) {
  int* p = nullptr;
  wyr_malloc(sizeof(int), &p);
  *p = v;
  return p;
}

TEST_F(DeferredEvents, LooperRunsPostedFunctionsOnALaterTurn) {
  LooperLog log;
  g_looper_log = &log;
  VT_ASYNC_MSG_QUEUE qa{}, qb{};
  owner.Run([&] {
    ASSERT_EQ(vt_async_msg_new_looper_init(get_wait_container()), 0);
    EXPECT_EQ(vt_async_msg_new_looper_init(get_wait_container()), 0);  // once per process
    ASSERT_EQ(vt_async_msg_new_queue_init(&qa), 0);
    ASSERT_EQ(vt_async_msg_new_queue_init(&qb), 0);
    EXPECT_EQ(qa.queue_id, 10000);
    EXPECT_EQ(qb.queue_id, 10001);
    EXPECT_EQ(vt_async_msg_new_post_function(&qa, RecordCall, Boxed(1)), 0);
    EXPECT_EQ(vt_async_msg_new_post_function(&qb, RecordCall, Boxed(2)), 0);
    EXPECT_EQ(vt_async_msg_new_post_function(&qa, RecordCall, Boxed(3)), 0);
    EXPECT_TRUE(log.calls.empty());
    // b withdraws its message: it is freed with its data, never called.
    vt_async_msg_new_queue_uninit(&qb);
  });
  owner.Run([] {});
  owner.Run([&] {
    EXPECT_EQ(log.calls, (std::vector<int>{1, 3}));
    // Pending at shutdown: freed with its data.
    EXPECT_EQ(vt_async_msg_new_post_function(&qa, RecordCall, Boxed(4)), 0);
    vt_async_msg_new_queue_uninit(&qa);
    EXPECT_EQ(vt_async_msg_new_post_function(&qa, RecordCall, nullptr), WYR_ERR_INVALID_ARG);
    VT_ASYNC_MSG_QUEUE qc{};
    ASSERT_EQ(vt_async_msg_new_queue_init(&qc), 0);
    EXPECT_EQ(qc.queue_id, 10002);
    EXPECT_EQ(vt_async_msg_new_post_function(&qc, RecordCall, Boxed(5)), 0);
    vt_async_msg_new_looper_uninit();
    EXPECT_EQ(vt_async_msg_new_post_function(&qc, RecordCall, nullptr), WYR_ERR_INVALID_ARG);
  });
  EXPECT_EQ(log.calls, (std::vector<int>{1, 3}));
  g_looper_log = nullptr;
}

}  // namespace

namespace {

// A call of the looper's turn withdraws a queue or tears the looper down: what it
// withdrew never runs afterwards, also when the watcher had already taken it for the
// same turn, and its data is freed (the leak check sees it otherwise).
enum class LooperAction { kNothing, kWithdrawOther, kWithdrawOwn, kTearDown };
struct WithdrawCase {
  const char* name;
  LooperAction action;  // done by the first call
  std::vector<int> calls;
};
const WithdrawCase kWithdrawCases[] = {
    {"nothing_withdrawn_all_run", LooperAction::kNothing, {1, 2, 3}},
    {"other_queue_withdrawn_in_the_same_turn", LooperAction::kWithdrawOther, {1, 2}},
    {"own_queue_withdrawn_in_the_same_turn", LooperAction::kWithdrawOwn, {1, 3}},
    {"looper_torn_down_by_a_call", LooperAction::kTearDown, {1}},
};

struct WithdrawState {
  LooperAction action;
  VT_ASYNC_MSG_QUEUE qa{}, qb{};
  std::vector<int> calls;
};
WithdrawState* g_withdraw = nullptr;

void ActingCall(void* data) {
  int* value = static_cast<int*>(data);
  g_withdraw->calls.push_back(*value);
  if (*value == 1) {
    switch (g_withdraw->action) {
      case LooperAction::kNothing:
        break;
      case LooperAction::kWithdrawOther:
        vt_async_msg_new_queue_uninit(&g_withdraw->qb);
        break;
      case LooperAction::kWithdrawOwn:
        vt_async_msg_new_queue_uninit(&g_withdraw->qa);
        break;
      case LooperAction::kTearDown:
        vt_async_msg_new_looper_uninit();
        break;
    }
  }
  wyr_free(value);
}

class LooperWithdraw : public DeferredEvents, public ::testing::WithParamInterface<WithdrawCase> {};

TEST_P(LooperWithdraw, WithdrawnCallsNeverRunLaterInTheSameTurn) {
  const WithdrawCase& c = GetParam();
  WithdrawState state;
  state.action = c.action;
  g_withdraw = &state;
  owner.Run([&] {
    ASSERT_EQ(vt_async_msg_new_looper_init(get_wait_container()), 0);
    ASSERT_EQ(vt_async_msg_new_queue_init(&state.qa), 0);
    ASSERT_EQ(vt_async_msg_new_queue_init(&state.qb), 0);
    // qa: 1 and 2, qb: 3; all three are taken by the same turn of the watcher.
    ASSERT_EQ(vt_async_msg_new_post_function(&state.qa, ActingCall, Boxed(1)), 0);
    ASSERT_EQ(vt_async_msg_new_post_function(&state.qb, ActingCall, Boxed(3)), 0);
    ASSERT_EQ(vt_async_msg_new_post_function(&state.qa, ActingCall, Boxed(2)), 0);
  });
  owner.Run([] {});
  owner.Run([&] {
    std::vector<int> sorted = state.calls;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, c.calls);
    EXPECT_EQ(state.calls.front(), 1);
    vt_async_msg_new_looper_uninit();
  });
  g_withdraw = nullptr;
}

INSTANTIATE_TEST_SUITE_P(All, LooperWithdraw, ::testing::ValuesIn(kWithdrawCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A buffer still out when its manager goes, freed after a new manager took the same
// place (the same address on the same thread): it is freed without touching the new
// manager's budget, whose own blocks stay counted.
struct SuccessorCase {
  const char* name;
  bool predecessor_buffer;  // the freed buffer came from the destroyed manager
  uint32_t blocks_after;    // the new manager's outstanding blocks after the free
};
const SuccessorCase kSuccessor[] = {
    {"predecessor_buffer_leaves_the_new_budget_alone", true, 1},
    {"own_buffer_is_counted_back", false, 0},
};
class TaskMemorySuccessor : public ::testing::TestWithParam<SuccessorCase> {};

TEST_P(TaskMemorySuccessor, BuffersCountOnlyIntoTheManagerThatGaveThemOut) {
  const SuccessorCase& c = GetParam();
  alignas(TaskDataMemroy) unsigned char place[sizeof(TaskDataMemroy)];
  auto* first = new (place) TaskDataMemroy;
  char* old_buffer = nullptr;
  ASSERT_EQ(first->AllocMemory(5, 10, 1 << 20, &old_buffer, 64, false, __FILE__, __LINE__), 0);
  first->~TaskDataMemroy();
  auto* second = new (place) TaskDataMemroy;
  char* own = nullptr;
  ASSERT_EQ(second->AllocMemory(5, 10, 1 << 20, &own, 64, false, __FILE__, __LINE__), 0);
  EXPECT_EQ(second->FreeMemory(c.predecessor_buffer ? old_buffer : own), 0);
  uint32_t blocks = 0;
  uint64_t bytes = 0;
  bool has = second->GetTaskUsage(5, &blocks, &bytes);
  EXPECT_EQ(has ? blocks : 0u, c.blocks_after);
  EXPECT_EQ(has, c.blocks_after > 0);
  EXPECT_EQ(second->FreeMemory(c.predecessor_buffer ? own : old_buffer), 0);
  EXPECT_EQ(second->TaskCount(), 0u);
  second->~TaskDataMemroy();
}

INSTANTIATE_TEST_SUITE_P(All, TaskMemorySuccessor, ::testing::ValuesIn(kSuccessor),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
