/*
 * Runs real threads against the task, lock and condition wrappers and checks stack sizes,
 * detaching, signal handling and waiting. Thread bodies are functions or lambdas without captures,
 * so their data reaches them through the void* argument or static variables. Results are mostly
 * read after a join, which makes the thread's writes visible; a detached thread cannot be joined,
 * so an atomic is polled instead. The waiting tests share a flag that is read and changed only
 * under its lock, with the condition announcing the change.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

#include "runtime/platform/wyr_thread.h"
#include "runtime/platform/wyr_time.h"

namespace {

// Filled by the new thread about itself. The zero it starts with stays if the query fails, and the
// lower bound in the test then fails too.
struct StackProbe {
  size_t stack_size = 0;
};

// Runs inside the created thread, because pthread_self has to name the thread being measured.
void* ReportStackSize(void* arg) {
  auto* probe = static_cast<StackProbe*>(arg);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &probe->stack_size);
    pthread_attr_destroy(&attr);
  }
  return nullptr;
}

struct StackCase {
  const char* name;
  uint32_t requested;
  uint32_t expected;  // before the sanitizer factor
};

// 100000 bytes are a little over 24 pages of 4096, so the request rounds up to 25 pages, 102400
// bytes.
const StackCase kStackCases[] = {
    {"ZeroGivesDefault", 0, 64u * 1024u},
    {"DefaultIs64KiB", WYR_TASK_STACK_DEFAULT, 65536u},
    {"LargeForLookupTlsSqlite", WYR_TASK_STACK_LARGE, WYR_TASK_STACK_LARGE},
    {"OddSizeRoundsToPages", 100000u, 102400u},
};

class TaskStack : public ::testing::TestWithParam<StackCase> {};

TEST_P(TaskStack, ThreadGetsTheRequestedStack) {
  const StackCase& c = GetParam();
  StackProbe probe;
  WYR_TASK_ID id;
  ASSERT_EQ(wyr_create_task(ReportStackSize, c.requested, &probe, &id), 0);
  // The probe lives on this stack frame, so the thread must have ended before it is read or goes
  // out of scope.
  ASSERT_EQ(wyr_join_task(id), 0);
  // The platform may hand out a cached stack up to four times larger than asked for
  // (plus its guard), and ThreadSanitizer raises small stacks to a floor of its own,
  // so only the lower bound says anything.
  size_t asked = static_cast<size_t>(c.expected) * WYR_TASK_STACK_SANITIZER_FACTOR;
  EXPECT_GE(probe.stack_size, asked);
  // The computed size is compared exactly, unlike the size the thread reports.
  EXPECT_EQ(wyr_task_stack_size(c.requested), c.expected * WYR_TASK_STACK_SANITIZER_FACTOR);
}

INSTANTIATE_TEST_SUITE_P(All, TaskStack, ::testing::ValuesIn(kStackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TaskStack, LargeStackHoldsWhatTheDefaultCannot) {
  // The large size must hold at least a 512 KiB frame chain; the default must not
  // pretend to.
  EXPECT_GE(WYR_TASK_STACK_LARGE, 1024u * 1024u);
  EXPECT_LT(WYR_TASK_STACK_DEFAULT, 512u * 1024u);
  WYR_TASK_ID id;
  // Static, because a lambda that captures could not be passed as a thread function.
  static std::atomic<int> done{0};
  auto deep = [](void*) -> void* {
    // Volatile keeps the writes from being optimised away. One write per 4096 bytes touches the
    // whole 512 KiB, so a stack that is too small faults here.
    volatile char buf[512 * 1024];
    for (size_t i = 0; i < sizeof(buf); i += 4096) buf[i] = 1;
    done = buf[0];
    return nullptr;
  };
  ASSERT_EQ(wyr_create_task(deep, WYR_TASK_STACK_LARGE, nullptr, &id), 0);
  ASSERT_EQ(wyr_join_task(id), 0);
  EXPECT_EQ(done.load(), 1);
}

// The return code goes out through the argument, which the creator reads after joining.
void* DetachSelf(void* arg) {
  *static_cast<int*>(arg) = wyr_detach_task(wyr_get_self_taskid());
  return nullptr;
}

TEST(TaskDetach, SelfIsRefusedOthersAreDetached) {
  int self_rc = 0;
  WYR_TASK_ID id;
  ASSERT_EQ(wyr_create_task(DetachSelf, 0, &self_rc, &id), 0);
  // The refused self-detach left the thread joinable.
  ASSERT_EQ(wyr_join_task(id), 0);
  EXPECT_EQ(self_rc, -1);

  // Static also because the detached thread may still be reading it when the test has moved on.
  static std::atomic<bool> release{false};
  auto wait_release = [](void*) -> void* {
    while (!release.load()) wyr_sleep(1);
    return nullptr;
  };
  ASSERT_EQ(wyr_create_task(wait_release, 0, nullptr, &id), 0);
  // The thread is still held in its loop at this point, so its id is sure to be valid.
  EXPECT_EQ(wyr_detach_task(id), 0);
  release = true;
  wyr_sleep(5);

  auto detach_me = [](void* arg) -> void* {
    static_cast<std::atomic<int>*>(arg)->store(wyr_pthread_detach());
    return nullptr;
  };
  // Starts at -1 so that 0 can only come from the thread. It is static since nothing joins that
  // thread, which could store its result after the polling has given up.
  static std::atomic<int> me_rc{-1};
  // The id may be null when the creator has no use for it.
  ASSERT_EQ(wyr_create_task(detach_me, 0, &me_rc, nullptr), 0);
  for (int i = 0; i < 2000 && me_rc.load() != 0; ++i) wyr_sleep(1);
  EXPECT_EQ(me_rc.load(), 0);
}

TEST(Signals, BrokenPipeIsIgnored) {
  // The default action of SIGPIPE ends the process, so the raise below would kill the test run if
  // this call had no effect.
  EXPECT_EQ(wyr_ignore_signal(), 0);
  struct sigaction sa;
  // With a null new action, sigaction only reports the current one.
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);
  EXPECT_EQ(raise(SIGPIPE), 0);  // the process lives on
}

TEST(TaskLock, TryLockFailsWhileAnotherThreadHoldsIt) {
  static TASK_LOCK lock;
  ASSERT_EQ(wyr_init_task_lock(&lock), 0);
  ASSERT_EQ(wyr_task_lock(&lock), 0);
  static int other_rc = 0;
  WYR_TASK_ID id;
  auto try_it = [](void*) -> void* {
    other_rc = wyr_task_trylock(&lock);
    // Unlocks only what it took; after EBUSY the lock belongs to the main thread.
    if (other_rc == 0) wyr_task_unlock(&lock);
    return nullptr;
  };
  ASSERT_EQ(wyr_create_task(try_it, 0, nullptr, &id), 0);
  ASSERT_EQ(wyr_join_task(id), 0);
  EXPECT_EQ(other_rc, EBUSY);
  // The same body runs again with the lock free, which shows that the first failure came from the
  // holder and not from the lock itself.
  ASSERT_EQ(wyr_task_unlock(&lock), 0);
  ASSERT_EQ(wyr_create_task(try_it, 0, nullptr, &id), 0);
  ASSERT_EQ(wyr_join_task(id), 0);
  EXPECT_EQ(other_rc, 0);
  EXPECT_EQ(wyr_uninit_task_lock(&lock), 0);
}

// A flag, its lock and condition: the only correct way to wait.
struct Gate {
  TASK_LOCK lock;
  TASK_COND cond;
  // Read and written only with the lock held while other threads may be running.
  bool open = false;
  Gate() {
    wyr_init_task_lock(&lock);
    wyr_init_task_cond(&cond);
  }
  // No thread may still use the lock or the condition here, so tests that create a Gate locally
  // join their helpers first.
  ~Gate() {
    wyr_uninit_task_cond(&cond);
    wyr_uninit_task_lock(&lock);
  }
};

struct TimedWaitCase {
  const char* name;
  uint32_t limit_ms;
  int open_after_ms;  // -1: nobody opens the gate
  int expected;
};

const TimedWaitCase kTimedWaitCases[] = {
    {"OpenedInTime", 30000, 10, 0},
    {"NobodyOpensTimesOut", 40, -1, ETIMEDOUT},
    {"ZeroLimitTimesOutAtOnce", 0, -1, ETIMEDOUT},
    {"OpenedTooLateTimesOut", 20, 80, ETIMEDOUT},
};

class CondTimedWait : public ::testing::TestWithParam<TimedWaitCase> {};

// The flag is set under the lock. Otherwise the change and its signal could fall between the
// waiter's look at the flag and the start of its wait, and the wake-up would be lost.
void* OpenGateLater(void* arg) {
  auto* pair = static_cast<std::pair<Gate*, int>*>(arg);
  wyr_sleep(static_cast<uint32_t>(pair->second));
  wyr_task_lock(&pair->first->lock);
  pair->first->open = true;
  wyr_task_cond_signal(&pair->first->cond);
  wyr_task_unlock(&pair->first->lock);
  return nullptr;
}

TEST_P(CondTimedWait, WaitsOnTheMonotonicDeadline) {
  const TimedWaitCase& c = GetParam();
  Gate gate;
  std::pair<Gate*, int> arg{&gate, c.open_after_ms};
  WYR_TASK_ID opener;
  if (c.open_after_ms >= 0) {
    ASSERT_EQ(wyr_create_task(OpenGateLater, 0, &arg, &opener), 0);
  }
  // Taken before the deadline is computed, so the measured time covers the full limit.
  uint64_t start = wyr_monotonic_ms();
  // One absolute deadline serves every turn of the loop, so a wake-up without an open gate does
  // not lengthen the total wait.
  uint64_t deadline = wyr_deadline_after_ms(c.limit_ms);
  wyr_task_lock(&gate.lock);
  int rc = 0;
  while (!gate.open && rc == 0) rc = wyr_task_cond_timedwait(&gate.cond, &gate.lock, deadline);
  wyr_task_unlock(&gate.lock);
  uint64_t waited = wyr_monotonic_ms() - start;
  EXPECT_EQ(rc, c.expected);
  if (c.expected == ETIMEDOUT) {
    // A condition on the wall clock would take the monotonic deadline for a moment
    // decades ago and return at once.
    EXPECT_GE(waited + 1, c.limit_ms);
    // Only a wait without end fails: a loaded machine may wake the waiter late.
    EXPECT_LT(waited, c.limit_ms + 60000u);
  }
  // In the late case the wait ends after 20 ms but the opener acts after 80. It must finish before
  // gate and arg are destroyed.
  if (c.open_after_ms >= 0)
    wyr_join_task(opener);
}

INSTANTIATE_TEST_SUITE_P(All, CondTimedWait, ::testing::ValuesIn(kTimedWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CondWait, BroadcastWakesEveryWaiter) {
  static Gate gate;
  // Guarded by the gate's lock while the waiters run, and read without it only after all of them
  // are joined.
  static int woken = 0;
  auto waiter = [](void*) -> void* {
    wyr_task_lock(&gate.lock);
    while (!gate.open) wyr_task_cond_wait(&gate.cond, &gate.lock);
    ++woken;
    wyr_task_unlock(&gate.lock);
    return nullptr;
  };
  std::vector<WYR_TASK_ID> ids(4);
  for (auto& id : ids) ASSERT_EQ(wyr_create_task(waiter, 0, nullptr, &id), 0);
  // Gives the waiters time to block, so that the broadcast has several to wake. The result does
  // not depend on it: a late waiter finds the flag set and skips the wait.
  wyr_sleep(10);
  wyr_task_lock(&gate.lock);
  gate.open = true;
  // A single signal is only bound to wake one waiter; the others could sleep on and the joins
  // below would never return.
  wyr_task_cond_broadcast(&gate.cond);
  wyr_task_unlock(&gate.lock);
  for (auto& id : ids) wyr_join_task(id);
  EXPECT_EQ(woken, 4);
}

}  // namespace
