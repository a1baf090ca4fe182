#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "loop_poster.h"
#include "stat/report/looper/LooperRunner.h"
#include "stat/report/looper/Timer.h"

using namespace zvstat;

namespace {

struct Recorder : ITimerHandler {
  std::atomic<int> fired{0};
  std::vector<std::chrono::steady_clock::time_point> at;
  void on_timer(uint32_t) override {
    at.push_back(std::chrono::steady_clock::now());
    ++fired;
  }
};

}  // namespace

TEST(LooperRunner, RunsOnceAndExitJoinsAlsoAStoppedLoop) {
  LooperRunner runner;
  EXPECT_FALSE(runner.run());  // no loop yet
  ASSERT_TRUE(runner.init());
  LoopPoster poster(runner.get_ev_loop());
  ASSERT_TRUE(runner.run());
  EXPECT_TRUE(runner.is_running());
  EXPECT_TRUE(runner.init());   // already running: true at once
  EXPECT_FALSE(runner.run());   // a thread exists: nothing more starts
  // The loop stops by itself; exit still joins the thread.
  struct ev_loop* loop = runner.get_ev_loop();
  poster.Run([loop] { ev_break(loop, EVBREAK_ONE); });
  while (runner.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  runner.exit();
  EXPECT_FALSE(runner.is_running());
  runner.exit();  // twice is harmless
}

// A period changed in place: the timer fires on the new period, once per expiry.
TEST(Timer, StartOnARunningIdChangesItsPeriod) {
  LooperRunner runner;
  ASSERT_TRUE(runner.init());
  Recorder rec;
  Timer timer;
  timer.init(runner.get_ev_loop(), &rec);
  ASSERT_TRUE(timer.start(7, 30.0, 30.0));  // far away
  LoopPoster poster(runner.get_ev_loop());
  ASSERT_TRUE(runner.run());
  const auto t0 = std::chrono::steady_clock::now();
  poster.Run([&] { timer.start(7, 0.05, 0.05); });
  while (rec.fired.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  poster.Run([&] { EXPECT_TRUE(timer.stop(7)); EXPECT_FALSE(timer.stop(7)); });
  runner.exit();
  ASSERT_GE(rec.at.size(), 3u);
  // Three expiries took at least three new periods (and far less than the old one).
  EXPECT_GE(rec.at[2] - t0, std::chrono::milliseconds(150));
  EXPECT_LT(rec.at[0] - t0, std::chrono::seconds(30));
  // Expiries keep to the new period's schedule: a late one does not push the next back,
  // so only the count of periods since the change bounds each from below.
  for (size_t i = 0; i < rec.at.size(); ++i)
    EXPECT_GE(rec.at[i] - t0, std::chrono::milliseconds(45) * static_cast<int>(i + 1));
  timer.uninit();
}

// After uninit a due timer calls no handler.
TEST(Timer, AnExpiryDueAfterUninitCallsNothing) {
  LooperRunner runner;
  ASSERT_TRUE(runner.init());
  Recorder rec;
  Timer timer;
  timer.init(runner.get_ev_loop(), &rec);
  timer.start(1, 0.0, 0.0);
  timer.start(2, 0.0, 0.01);
  timer.uninit();
  ASSERT_TRUE(runner.run());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  runner.exit();
  EXPECT_EQ(0, rec.fired.load());
}
