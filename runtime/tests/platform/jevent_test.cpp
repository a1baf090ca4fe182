#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/platform/jevent.h"
#include "runtime/platform/jmutex.h"
#include "runtime/platform/wyr_thread.h"
#include "runtime/platform/wyr_time.h"

namespace {

// Wakes the event's condition without set(), as the platform may do at any time.
class PokedEvent : public jevent {
 public:
  void wakeWithoutSet() {
    pthread_mutex_lock(&m_mutex);
    pthread_cond_broadcast(&m_cond);
    pthread_mutex_unlock(&m_mutex);
  }
};

struct EventCase {
  const char* name;
  bool init;
  bool auto_reset;
  bool set_before;
  uint32_t limit_ms;
  bool expected_first;
  bool expected_second;  // a second wait(0) right after
};

const EventCase kEventCases[] = {
    {"AutoSetBeforeIsConsumed", true, true, true, 0, true, false},
    {"AutoNoSetTimesOut", true, true, false, 20, false, false},
    {"ManualSetBeforeIsConsumedToo", true, false, true, 0, true, false},
    {"ManualNoSetTimesOut", true, false, false, 20, false, false},
    {"NotInitialisedNeverSignals", false, true, true, 0, false, false},
};

class JeventWait : public ::testing::TestWithParam<EventCase> {};

TEST_P(JeventWait, SignalledStateDecides) {
  const EventCase& c = GetParam();
  jevent ev;
  if (c.init) {
    ASSERT_TRUE(ev.init(c.auto_reset));
  }
  if (c.set_before)
    ev.set();
  uint64_t start = wyr_monotonic_ms();
  EXPECT_EQ(ev.wait(c.limit_ms), c.expected_first);
  if (!c.expected_first && c.init) {
    EXPECT_GE(wyr_monotonic_ms() - start + 1, c.limit_ms);
  }
  EXPECT_EQ(ev.wait(0), c.expected_second);
}

INSTANTIATE_TEST_SUITE_P(All, JeventWait, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Jevent, WaitWithLimitWaitsAboutThatLong) {
  jevent ev;
  ASSERT_TRUE(ev.init());
  uint64_t start = wyr_monotonic_ms();
  EXPECT_FALSE(ev.wait(150));
  uint64_t waited = wyr_monotonic_ms() - start;
  EXPECT_GE(waited, 149u);
  EXPECT_LT(waited, 1000u);
}

TEST(Jevent, SetFromAnotherThreadEndsTheWait) {
  static jevent ev;
  ASSERT_TRUE(ev.init());
  WYR_TASK_ID id;
  auto setter = [](void*) -> void* {
    wyr_sleep(10);
    ev.set();
    return nullptr;
  };
  ASSERT_EQ(wyr_create_task(setter, 0, nullptr, &id), 0);
  EXPECT_TRUE(ev.wait(WYR_WAIT_INFINITE));
  wyr_join_task(id);
  EXPECT_FALSE(ev.wait(0));  // auto reset
  ev.close();
  EXPECT_FALSE(ev.isInited());
}

TEST(Jevent, WakeUpWithoutSetDoesNotEndTheWait) {
  static PokedEvent ev;
  ASSERT_TRUE(ev.init());
  static std::atomic<bool> stop{false};
  WYR_TASK_ID id;
  auto poker = [](void*) -> void* {
    while (!stop.load()) {
      ev.wakeWithoutSet();
      wyr_sleep(2);
    }
    return nullptr;
  };
  ASSERT_EQ(wyr_create_task(poker, 0, nullptr, &id), 0);
  uint64_t start = wyr_monotonic_ms();
  EXPECT_FALSE(ev.wait(80));
  EXPECT_GE(wyr_monotonic_ms() - start, 79u);
  stop = true;
  wyr_join_task(id);
  ev.close();
}

struct WaitersCase {
  const char* name;
  bool auto_reset;
  int waiters;
  int expected_true;
};

const WaitersCase kWaitersCases[] = {
    {"AutoResetWakesOne", true, 3, 1},
    {"ManualResetWakesAll", false, 3, 3},
};

class JeventWaiters : public ::testing::TestWithParam<WaitersCase> {};

// Sees how many threads are blocked inside the event's condition wait. glibc counts a
// waiter in __wrefs (in steps of 8) before the wait lets the mutex go, so a count read
// under the mutex covers only threads that are really waiting: the test sets the event
// once they all are, not after a guessed pause.
class WatchedEvent : public jevent {
 public:
  int Waiters() {
    pthread_mutex_lock(&m_mutex);
    int n = static_cast<int>(m_cond.__data.__wrefs >> 3);
    pthread_mutex_unlock(&m_mutex);
    return n;
  }
  bool WaitForWaiters(int n) {
    uint64_t deadline = wyr_monotonic_ms() + 30000;
    while (Waiters() != n) {
      if (wyr_monotonic_ms() > deadline)
        return false;
      std::this_thread::yield();
    }
    return true;
  }
};

struct WaitersShared {
  WatchedEvent ev;
  std::atomic<int> signalled{0};
  std::atomic<int> returned{0};
};

void* WaitOnce(void* arg) {
  auto* s = static_cast<WaitersShared*>(arg);
  if (s->ev.wait(60000))
    s->signalled++;
  s->returned++;
  return nullptr;
}

// Waits until the count reaches n; false after the deadline.
bool AwaitCount(const std::atomic<int>& count, int n) {
  uint64_t deadline = wyr_monotonic_ms() + 30000;
  while (count.load() < n) {
    if (wyr_monotonic_ms() > deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_P(JeventWaiters, OneSetWakes) {
  const WaitersCase& c = GetParam();
  WaitersShared s;
  ASSERT_TRUE(s.ev.init(c.auto_reset));
  std::vector<WYR_TASK_ID> ids(static_cast<size_t>(c.waiters));
  for (auto& id : ids) ASSERT_EQ(wyr_create_task(WaitOnce, 0, &s, &id), 0);
  ASSERT_TRUE(s.ev.WaitForWaiters(c.waiters));
  s.ev.set();
  ASSERT_TRUE(AwaitCount(s.returned, c.expected_true));
  // The others are still inside the wait: one set woke no more than it should.
  ASSERT_TRUE(s.ev.WaitForWaiters(c.waiters - c.expected_true));
  EXPECT_EQ(s.signalled.load(), c.expected_true);
  // Let the rest go, one set each.
  for (int released = s.returned.load(); released < c.waiters; ++released) {
    s.ev.set();
    ASSERT_TRUE(AwaitCount(s.returned, released + 1));
  }
  for (auto& id : ids) wyr_join_task(id);
  EXPECT_EQ(s.signalled.load(), c.waiters);
}

INSTANTIATE_TEST_SUITE_P(All, JeventWaiters, ::testing::ValuesIn(kWaitersCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Jmutex, TryLockAndCounterUnderThreads) {
  static jmutex m;
  static int counter = 0;
  EXPECT_EQ(m.init(), 0);  // already initialised by the constructor
  ASSERT_TRUE(m.tryLock());
  auto other = [](void* arg) -> void* {
    *static_cast<bool*>(arg) = m.tryLock();
    return nullptr;
  };
  bool got = true;
  WYR_TASK_ID id;
  ASSERT_EQ(wyr_create_task(other, 0, &got, &id), 0);
  wyr_join_task(id);
  EXPECT_FALSE(got);
  m.unlock();

  auto add = [](void*) -> void* {
    for (int i = 0; i < 10000; ++i) {
      m.lock();
      ++counter;
      m.unlock();
    }
    return nullptr;
  };
  std::vector<WYR_TASK_ID> ids(4);
  for (auto& t : ids) ASSERT_EQ(wyr_create_task(add, 0, nullptr, &t), 0);
  for (auto& t : ids) wyr_join_task(t);
  EXPECT_EQ(counter, 40000);
}

}  // namespace
