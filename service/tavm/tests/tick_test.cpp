// The manager's tick on a clock of the test's own: it runs while a task runs or a
// loaded task waits for its rewrite, stops after a tick that finds neither, and starts
// again when a task is created, started or queued tasks are let run. What the tick
// does (finishing tasks, starting queued ones, saving them) still happens across a
// stop and a restart.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "manager_fixture.h"
#include "service/tavm/store/tavmSqlite.h"
#include "service/tavm/task/tavm_task_state.h"

namespace tavm_test {
namespace {

// A ticker on a clock that moves only when the test advances it; each tick due on
// the way runs the manager's update, as the loop's timer would.
class ManualTicker : public tavmTicker {
 public:
  explicit ManualTicker(tavmTaskManager* manager) : m_manager(manager) {}
  void start(double first_s, double repeat_s) override {
    m_armed = true;
    m_due = m_now + first_s;
    m_repeat = repeat_s;
    ++starts;
  }
  void stop() override { m_armed = false; }
  bool running() const override { return m_armed; }
  // Moves the clock on by seconds, running every tick that falls due meanwhile.
  void advance(double seconds) {
    const double end = m_now + seconds;
    while (m_armed && m_due <= end) {
      m_now = m_due;
      m_due += m_repeat;
      ++ticks;
      m_manager->update();
    }
    m_now = end;
  }
  int ticks = 0;
  int starts = 0;

 private:
  tavmTaskManager* m_manager;
  double m_now = 0, m_due = 0, m_repeat = 1;
  bool m_armed = false;
};

class TickTest : public ManagerTest {
 protected:
  void BeforeInit() override {
    auto ticker = std::make_unique<ManualTicker>(m_manager.get());
    m_ticker = ticker.get();
    m_manager->setTicker(std::move(ticker));
  }
  ManualTicker& T() { return *m_ticker; }
  // What the store holds for a task now (-1: no row), read through a second handle
  // as a new process would.
  int32_t StoredState(uint64_t id) {
    tavmSqlite store(nullptr);
    if (store.createOrOpen(m_cfg + "/tavm_map.db") != 1)
      return -2;
    std::map<uint64_t, tavmTask*> tasks;
    std::map<uint64_t, std::vector<tavmTask*>> groups;
    uint64_t highest = 0;
    store.loadAllTask(tasks, groups, &highest);
    int32_t state = -1;
    for (auto& [i, t] : tasks) {
      if (i == id)
        state = t->m_state;
      delete t;
    }
    for (auto& [g, members] : groups)
      for (tavmTask* m : members) delete m;
    store.close();
    return state;
  }

  ManualTicker* m_ticker = nullptr;
};

TEST_F(TickTest, StopsWhenNothingRunsAndACreateStartsItAgain) {
  // The first tick comes right after init; with nothing to do it is the last.
  T().advance(0);
  EXPECT_EQ(T().ticks, 1);
  EXPECT_FALSE(T().running());
  T().advance(60);
  EXPECT_EQ(T().ticks, 1);

  const uint64_t a = Url("http://h/a", "a.bin");
  ASSERT_EQ(State(a), TAVM_STATE_RUNNING);
  EXPECT_TRUE(T().running());
  T().advance(3);
  EXPECT_EQ(T().ticks, 4);
  // The engine finishes: the tick that sees it saves the task and stops.
  E().SetStatus(a, 2, 10, 10);
  T().advance(1);
  EXPECT_EQ(State(a), TAVM_STATE_COMPLETED);
  EXPECT_EQ(StoredState(a), TAVM_STATE_COMPLETED);
  EXPECT_FALSE(T().running());
  const int ticks = T().ticks;
  T().advance(60);
  EXPECT_EQ(T().ticks, ticks);
}

TEST_F(TickTest, AQueuedTaskStartsWhenTheRunningOneEndsAndBothAreSaved) {
  m_manager->setMaxRunning(1);
  const uint64_t a = Url("http://h/a", "a.bin"), b = Url("http://h/b", "b.bin");
  ASSERT_EQ(State(b), TAVM_STATE_QUEUED);
  E().SetStatus(a, 2, 10, 10);
  T().advance(0);
  EXPECT_EQ(State(a), TAVM_STATE_COMPLETED);
  EXPECT_EQ(State(b), TAVM_STATE_RUNNING);
  EXPECT_TRUE(T().running());  // the task it started keeps it going
  E().SetStatus(b, 2, 20, 20);
  T().advance(1);
  EXPECT_EQ(State(b), TAVM_STATE_COMPLETED);
  EXPECT_EQ(StoredState(a), TAVM_STATE_COMPLETED);
  EXPECT_EQ(StoredState(b), TAVM_STATE_COMPLETED);
  EXPECT_FALSE(T().running());
}

// With the tick stopped, the paths that make a task run start it again: a start of a
// paused task, a raised running limit over a queued one, and any client call.
TEST_F(TickTest, AStartARaisedLimitOrAClientCallRestartsTheStoppedTick) {
  const uint64_t paused = Url("http://h/p", "p.bin");
  ASSERT_EQ(m_manager->stopTask(paused), 0);
  m_manager->setMaxRunning(0);
  const uint64_t queued = Url("http://h/q", "q.bin");
  ASSERT_EQ(State(queued), TAVM_STATE_QUEUED);
  T().advance(0);
  ASSERT_FALSE(T().running());  // a queued task alone gives the tick nothing to do

  m_manager->setMaxRunning(2);
  m_manager->autoStartOrStop();  // as the running-limit call does
  EXPECT_EQ(State(queued), TAVM_STATE_RUNNING);
  EXPECT_TRUE(T().running());
  E().SetStatus(queued, 2, 10, 10);
  T().advance(1);
  EXPECT_EQ(StoredState(queued), TAVM_STATE_COMPLETED);
  EXPECT_FALSE(T().running());

  ASSERT_EQ(m_manager->startTask(paused), 0);
  EXPECT_TRUE(T().running());
  E().SetStatus(paused, 2, 10, 10);
  T().advance(1);
  EXPECT_EQ(StoredState(paused), TAVM_STATE_COMPLETED);
  EXPECT_FALSE(T().running());

  // A call that changes nothing runs one tick, which stops it again.
  const int ticks = T().ticks;
  m_manager->wakeTick();
  EXPECT_TRUE(T().running());
  T().advance(5);
  EXPECT_EQ(T().ticks, ticks + 1);
  EXPECT_FALSE(T().running());
}

TEST_F(TickTest, RunsUntilEveryLoadedTaskIsWrittenBack) {
  for (int i = 0; i < 25; ++i) {
    const uint64_t id = Url("http://h/q" + std::to_string(i));
    ASSERT_EQ(m_manager->stopTask(id), 0);
  }
  Restart();  // 25 loaded tasks, none rewritten yet, none running
  T().advance(0);  // quota 10
  EXPECT_TRUE(T().running());
  T().advance(1);  // quota 20: the last 15 go
  for (const auto& [id, t] : m_manager->tasks()) EXPECT_TRUE(t->m_stored) << id;
  EXPECT_FALSE(T().running());
}

}  // namespace
}  // namespace tavm_test
