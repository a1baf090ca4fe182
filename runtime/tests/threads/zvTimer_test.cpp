#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "runtime/threads/zvTimer.h"

namespace {

struct FakeClock {
  uint64_t now = 0;
  static uint64_t Read(void* ctx) { return static_cast<FakeClock*>(ctx)->now; }
};

struct Fired {
  std::vector<uint64_t> ids;
  std::vector<uint64_t> times;
  FakeClock* clock = nullptr;
};

void RecordFire(uint64_t id, void* u1, void*) {
  auto* f = static_cast<Fired*>(u1);
  f->ids.push_back(id);
  f->times.push_back(f->clock != nullptr ? f->clock->now : 0);
}

class TimerWheel : public ::testing::Test {
 protected:
  FakeClock clock;
  zvTimer wheel{FakeClock::Read, &clock};
  Fired fired;
  void SetUp() override { fired.clock = &clock; }
  void PollAt(uint64_t t) {
    clock.now = t;
    ASSERT_EQ(wheel.PollTimer(), 0);
  }
};

// When a timer placed at clock L with interval ms fires, given polls at the listed times.
struct DueCase {
  const char* name;
  uint64_t start;       // clock of the poll just before the timer is started
  uint64_t late;        // ms the clock moved on, unpolled, before the start
  uint32_t interval;
  std::vector<uint64_t> polls;
  int fires_at_poll;    // index into polls, -1: never within them
};

const DueCase kDueCases[] = {
    {"zero_ms_fires_at_next_poll", 100, 0, 0, {100}, 0},
    {"five_ms_after_clock_ending_in_7_counts_one_tick", 7, 0, 5, {9, 10}, 1},
    {"thousand_ms_from_a_boundary", 0, 0, 1000, {500, 990, 999, 1000}, 3},
    {"due_on_the_10ms_grid", 15, 0, 20, {29, 30}, 1},
    // A start refreshes the wheel's time: the interval counts from the call (27 ms).
    {"interval_counts_from_the_call_not_the_last_poll", 15, 12, 20, {30, 39, 40}, 2},
    // No poll for five minutes (no timer was live): the first time-out is not due at once.
    {"start_after_an_idle_stretch_is_not_due_at_once", 0, 300000, 1000, {300010, 300990, 301000}, 2},
    {"twenty_ms_is_not_due_at_19", 0, 0, 20, {10, 19}, -1},  // must not fire early
    {"long_interval_over_several_turns", 3, 0, 2500, {1000, 2000, 2499, 2500}, 3},
};

class TimerDue : public TimerWheel, public ::testing::WithParamInterface<DueCase> {};

TEST_P(TimerDue, FiresAtTheFirstPollPastItsTick) {
  const DueCase& c = GetParam();
  PollAt(c.start);
  clock.now += c.late;
  uint64_t id = wheel.StartTimer(c.interval, 0, RecordFire, &fired, nullptr);
  ASSERT_NE(id, 0u);
  int fired_at = -1;
  for (size_t i = 0; i < c.polls.size(); ++i) {
    PollAt(c.polls[i]);
    if (!fired.ids.empty() && fired_at < 0)
      fired_at = static_cast<int>(i);
  }
  EXPECT_EQ(fired_at, c.fires_at_poll);
  EXPECT_LE(fired.ids.size(), 1u);
  EXPECT_EQ(wheel.GetTimerCount(), fired.ids.empty() ? 1u : 0u);
  wheel.CancelTimer(id);
}

INSTANTIATE_TEST_SUITE_P(All, TimerDue, ::testing::ValuesIn(kDueCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerWheel, IdsCountUpAndAreNeverReused) {
  uint64_t a = wheel.StartTimer(10, 0, RecordFire, &fired, nullptr);
  uint64_t b = 0;
  ASSERT_EQ(wheel.start_timer([](void*, void*) {}, nullptr, nullptr, 10, &b), 0);
  uint64_t c = wheel.StartTimer(10, 1, RecordFire, &fired, nullptr);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(c, 3u);
  EXPECT_EQ(wheel.GetTimerCount(), 3u);
  EXPECT_TRUE(wheel.CancelTimer(c));
  PollAt(10);
  EXPECT_EQ(wheel.GetTimerCount(), 0u);
  EXPECT_EQ(wheel.StartTimer(10, 0, RecordFire, &fired, nullptr), 4u);
}

// Against a simple model: with polls less than a wheel turn apart, a timer placed at
// the poll of clock L fires at the first poll whose clock reaches (L + ms) rounded
// down to the 10-ms grid.
TEST_F(TimerWheel, RandomTimersFireWhereTheModelSays) {
  std::mt19937 rng(12345);
  struct Expect {
    uint64_t due;
    bool fired = false;
    uint64_t fired_at = 0;
  };
  std::vector<Expect> expect(1);  // index by id; id 0 unused
  struct Ctx {
    std::vector<Expect>* expect;
    FakeClock* clock;
  } ctx{&expect, &clock};
  auto on_fire = [](uint64_t id, void* u1, void*) {
    auto* c = static_cast<Ctx*>(u1);
    Expect& e = (*c->expect)[id];
    EXPECT_FALSE(e.fired) << "one-shot timer " << id << " fired twice";
    e.fired = true;
    e.fired_at = c->clock->now;
  };
  uint64_t t = 5;
  PollAt(t);
  for (int round = 0; round < 400; ++round) {
    int starts = static_cast<int>(rng() % 5);
    for (int i = 0; i < starts; ++i) {
      uint32_t ms = rng() % 3000;
      uint64_t id = wheel.StartTimer(ms, 0, on_fire, &ctx, nullptr);
      ASSERT_EQ(id, expect.size());
      expect.push_back({(t + ms) / 10 * 10});
    }
    t += 1 + rng() % 40;
    PollAt(t);
  }
  for (int i = 0; i < 400; ++i) {
    t += 10;
    PollAt(t);
  }
  for (size_t id = 1; id < expect.size(); ++id) {
    ASSERT_TRUE(expect[id].fired) << id;
    // The first poll at or after the due time.
    EXPECT_GE(expect[id].fired_at, expect[id].due) << id;
    EXPECT_LT(expect[id].fired_at, expect[id].due + 41) << id;
  }
  EXPECT_EQ(wheel.GetTimerCount(), 0u);
}

// An owner that sleeps for MsUntilDue between polls fires every timer at the time a
// poller that looks every millisecond does, with a poll per firing or two at most
// (a bucket one turn ahead becomes due in the poll after the one that reaches it).
TEST(TimerWheelSleep, SleepingUntilDueFiresWhatAPollerEveryMsFires) {
  struct Run {
    FakeClock clock;
    zvTimer wheel{FakeClock::Read, &clock};
    Fired fired;
    int polls = 0;
  };
  Run sleeper, poller;
  const uint32_t kOneShots[] = {0, 5, 20, 999, 1000, 2500, 2505, 4321};
  for (Run* r : {&sleeper, &poller}) {
    r->fired.clock = &r->clock;
    r->clock.now = 3;
    r->wheel.PollTimer();
    for (uint32_t ms : kOneShots)
      r->wheel.StartTimer(ms, 0, RecordFire, &r->fired, nullptr);
    r->wheel.StartTimer(1500, 1, RecordFire, &r->fired, nullptr);  // repeating
  }
  while (poller.clock.now < 6000) {
    poller.wheel.PollTimer();
    ++poller.clock.now;
  }
  while (sleeper.clock.now < 6100) {
    uint32_t wait = sleeper.wheel.MsUntilDue();
    ASSERT_NE(wait, ~0u) << "the repeating timer is live";
    sleeper.clock.now += wait;
    sleeper.wheel.PollTimer();
    ++sleeper.polls;
  }
  // What both fired before 6000.
  size_t n = 0, m = 0;
  while (n < poller.fired.times.size() && poller.fired.times[n] < 6000) ++n;
  while (m < sleeper.fired.times.size() && sleeper.fired.times[m] < 6000) ++m;
  ASSERT_EQ(m, n);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(sleeper.fired.ids[i], poller.fired.ids[i]) << i;
    EXPECT_EQ(sleeper.fired.times[i], poller.fired.times[i]) << "firing " << i << " of timer " << poller.fired.ids[i];
  }
  EXPECT_LE(sleeper.polls, 2 * static_cast<int>(sleeper.fired.ids.size()) + 2);
}

TEST_F(TimerWheel, NothingLiveMeansNoWakeUp) {
  PollAt(7);
  EXPECT_EQ(wheel.MsUntilDue(), ~0u);
  uint64_t id = wheel.StartTimer(30, 0, RecordFire, &fired, nullptr);
  EXPECT_EQ(wheel.MsUntilDue(), 23u) << "30 ms from 7 is the tick at 30";
  clock.now = 12;
  EXPECT_EQ(wheel.MsUntilDue(), 23u) << "counted from the last refresh, not the clock";
  PollAt(12);
  EXPECT_EQ(wheel.MsUntilDue(), 18u);
  wheel.CancelTimer(id);
  EXPECT_EQ(wheel.MsUntilDue(), ~0u);
  wheel.StartTimer(0, 0, RecordFire, &fired, nullptr);
  EXPECT_EQ(wheel.MsUntilDue(), 0u);
}

TEST_F(TimerWheel, RepeatingTimerKeepsItsIdAndFiresOncePerInterval) {
  PollAt(0);
  uint64_t id = wheel.StartTimer(1000, 1, RecordFire, &fired, nullptr);
  for (uint64_t t = 10; t <= 5000; t += 10)
    PollAt(t);
  ASSERT_EQ(fired.ids.size(), 5u);
  for (size_t i = 0; i < fired.ids.size(); ++i) {
    EXPECT_EQ(fired.ids[i], id);
    EXPECT_EQ(fired.times[i], 1000 * (i + 1));
  }
  EXPECT_EQ(wheel.GetTimerCount(), 1u);
  EXPECT_TRUE(wheel.CancelTimer(id));
  EXPECT_EQ(wheel.GetTimerCount(), 0u);
}

// The callback cancels the timer that is firing. The repeating record went back into
// the wheel before the callback, so the cancel frees it and the poll must leave it be.
struct SelfCancel {
  zvTimer* wheel;
  int fires = 0;
  int stop_after;
};
void CancelSelf(uint64_t id, void* u1, void*) {
  auto* s = static_cast<SelfCancel*>(u1);
  if (++s->fires == s->stop_after)
    s->wheel->CancelTimer(id);
}

TEST_F(TimerWheel, CallbackCancellingItsOwnTimerStopsIt) {
  const int kinds[] = {1, 0};  // repeating, one-shot
  for (int repeat : kinds) {
    SelfCancel s{&wheel, 0, repeat ? 3 : 1};
    wheel.StartTimer(20, repeat, CancelSelf, &s, nullptr);
    for (int i = 0; i < 30; ++i)
      PollAt(clock.now + 10);
    EXPECT_EQ(s.fires, s.stop_after) << "repeat=" << repeat;
    EXPECT_EQ(wheel.GetTimerCount(), 0u);
  }
}

struct Pair {
  zvTimer* wheel;
  uint64_t other = 0;
  int fires = 0;
};
void CancelOther(uint64_t, void* u1, void*) {
  auto* p = static_cast<Pair*>(u1);
  ++p->fires;
  p->wheel->CancelTimer(p->other);
}

TEST_F(TimerWheel, CancelFromACallbackStopsAnotherTimerDueInTheSamePoll) {
  PollAt(0);
  Pair a{&wheel}, b{&wheel};
  uint64_t ida = wheel.StartTimer(50, 0, CancelOther, &a, nullptr);
  uint64_t idb = wheel.StartTimer(50, 1, CancelOther, &b, nullptr);
  a.other = idb;
  b.other = ida;
  PollAt(50);
  EXPECT_EQ(a.fires + b.fires, 1);  // whichever fired first withdrew the other
  PollAt(2000);
  EXPECT_EQ(a.fires + b.fires, 1);
  EXPECT_EQ(wheel.GetTimerCount(), 0u);
}

TEST_F(TimerWheel, CallbackMayStartTimersThatFireInALaterPoll) {
  struct Chain {
    zvTimer* wheel;
    Fired* fired;
  } chain{&wheel, &fired};
  PollAt(0);
  wheel.StartTimer(0, 0, [](uint64_t, void* u1, void*) {
    auto* c = static_cast<Chain*>(u1);
    c->wheel->StartTimer(0, 0, RecordFire, c->fired, nullptr);
  }, &chain, nullptr);
  PollAt(0);
  EXPECT_TRUE(fired.ids.empty());
  PollAt(0);
  EXPECT_EQ(fired.ids.size(), 1u);
}

TEST_F(TimerWheel, CancellingAnIdThatIsNotLiveChangesNothing) {
  uint64_t id = wheel.StartTimer(30, 0, RecordFire, &fired, nullptr);
  EXPECT_TRUE(wheel.CancelTimer(999));
  EXPECT_TRUE(wheel.CancelTimer(0));
  EXPECT_EQ(wheel.GetTimerCount(), 1u);
  PollAt(30);
  EXPECT_EQ(fired.ids.size(), 1u);
  EXPECT_TRUE(wheel.CancelTimer(id));  // already fired
  EXPECT_EQ(wheel.GetTimerCount(), 0u);
}

TEST_F(TimerWheel, CancelRemovesOnlyThatRecordFromASharedBucket) {
  PollAt(0);
  uint64_t a = wheel.StartTimer(1500, 0, RecordFire, &fired, nullptr);
  uint64_t b = wheel.StartTimer(1500, 0, RecordFire, &fired, nullptr);
  uint64_t c = wheel.StartTimer(500, 0, RecordFire, &fired, nullptr);  // same slot, earlier round
  uint64_t d = wheel.StartTimer(2500, 0, RecordFire, &fired, nullptr); // same slot, later round
  wheel.CancelTimer(b);
  wheel.CancelTimer(c);
  for (uint64_t t = 10; t <= 3000; t += 10)
    PollAt(t);
  ASSERT_EQ(fired.ids.size(), 2u);
  EXPECT_EQ(fired.ids[0], a);
  EXPECT_EQ(fired.times[0], 1500u);
  EXPECT_EQ(fired.ids[1], d);
  EXPECT_EQ(fired.times[1], 2500u);
}

// Cancelling the only timer of a bucket hands its rounds on to the next bucket of the
// slot: the later timer still fires at its own time, not one turn early.
TEST_F(TimerWheel, CancellingTheOnlyTimerOfABucketKeepsTheLaterRounds) {
  PollAt(0);
  uint64_t first = wheel.StartTimer(1500, 0, RecordFire, &fired, nullptr);
  uint64_t second = wheel.StartTimer(2500, 0, RecordFire, &fired, nullptr);
  wheel.CancelTimer(first);
  for (uint64_t t = 10; t <= 3000; t += 10)
    PollAt(t);
  ASSERT_EQ(fired.ids.size(), 1u);
  EXPECT_EQ(fired.ids[0], second);
  EXPECT_EQ(fired.times[0], 2500u);
}

TEST_F(TimerWheel, BackwardsClockAddsNoTicks) {
  PollAt(1000);
  wheel.StartTimer(50, 0, RecordFire, &fired, nullptr);
  PollAt(1030);
  PollAt(200);  // the clock stepped back 830 ms
  PollAt(215);
  EXPECT_TRUE(fired.ids.empty());
  PollAt(220);  // 30 + 20 ms counted
  EXPECT_EQ(fired.ids.size(), 1u);
}

TEST_F(TimerWheel, LongGapBetweenPollsFiresEveryDueTimer) {
  PollAt(0);
  for (uint32_t ms : {10u, 990u, 1000u, 1010u, 2990u})
    wheel.StartTimer(ms, 0, RecordFire, &fired, nullptr);
  PollAt(3000);  // three whole turns in one poll
  PollAt(3010);  // a timer on the turn boundary may need one more poll
  EXPECT_EQ(fired.ids.size(), 5u);
  EXPECT_EQ(wheel.GetTimerCount(), 0u);
}

TEST(TimerWheelClock, DefaultsToTheMonotonicClock) {
  zvTimer wheel;
  int fires = 0;
  uint64_t id = 0;
  ASSERT_EQ(wheel.start_timer([](void* u1, void*) { ++*static_cast<int*>(u1); }, &fires, nullptr,
                              0, &id),
            0);
  EXPECT_EQ(wheel.PollTimer(), 0);
  EXPECT_EQ(fires, 1);
}

}  // namespace
