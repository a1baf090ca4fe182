#include <gtest/gtest.h>

#include "runtime/types/speed_calculator.h"
#include "runtime/platform/wyr_time.h"

namespace {

// A meter on a clock the test moves.
class SpeedMeter : public ::testing::Test {
 protected:
  uint64_t now_ = 100000;  // on a slot boundary
  speed_calculator::Clock clock() {
    return [this] { return now_; };
  }
};

TEST_F(SpeedMeter, OneSecondAfterABurstTheWindowHoldsTwentyOneSlots) {
  speed_calculator meter(100, 50, clock());
  meter.add_bytes(5000);
  now_ += 1000;
  EXPECT_EQ(meter.speed_value(), 5000u * 1000 / 1050);  // 4761
  now_ += 5000;
  EXPECT_EQ(meter.speed_value(), 0u);  // the burst has left the 5-second window
}

TEST_F(SpeedMeter, RightAfterConstructionOneSlotIsTheWindow) {
  speed_calculator meter(100, 50, clock());
  meter.add_bytes(1000);
  EXPECT_EQ(meter.speed_value(), 1000u * 1000 / 50);
  now_ += 49;  // still the same slot
  EXPECT_EQ(meter.speed_value(), 1000u * 1000 / 50);
  now_ += 1;
  EXPECT_EQ(meter.speed_value(), 1000u * 1000 / 100);
}

TEST_F(SpeedMeter, FullWindowSteadyRate) {
  speed_calculator meter(100, 40, clock());  // a pipe's 4-second window
  for (int i = 0; i < 400; ++i) {  // 10 KiB every 40 ms for 16 s
    meter.add_bytes(10240);
    now_ += 40;
  }
  EXPECT_EQ(meter.speed_value(), 10240u * 99 * 1000 / 4000);  // the current slot is still empty
  meter.add_bytes(10240);
  EXPECT_EQ(meter.speed_value(), 256000u);
}

TEST_F(SpeedMeter, TheRecentRateReadsOnlyTheLastSlotsOfTheWindow) {
  speed_calculator meter(100, 40, clock());
  for (int i = 0; i < 25; ++i) {  // 1 MiB every 40 ms for a second, then 4 KiB
    meter.add_bytes(1u << 20);
    now_ += 40;
  }
  for (int i = 0; i < 25; ++i) {
    meter.add_bytes(4096);
    now_ += 40;
  }
  meter.add_bytes(4096);
  EXPECT_EQ(meter.recent_value(200), 4096u * 1000 / 40);
  EXPECT_EQ(meter.recent_value(1), 4096u * 1000 / 40);  // the current slot at least
  EXPECT_GT(meter.speed_value(), 10u * 1024 * 1024);    // the burst still fills the window
  // Longer than the window: the window's rate.
  EXPECT_EQ(meter.recent_value(60000), meter.speed_value());
  speed_calculator fresh(100, 40, clock());
  fresh.add_bytes(400);
  EXPECT_EQ(fresh.recent_value(1000), 400u * 1000 / 40);  // a window of one slot so far
}

TEST_F(SpeedMeter, SlotsReusedAfterAWrapAreCleared) {
  speed_calculator meter(10, 10, clock());
  meter.add_bytes(700);
  now_ += 100;  // exactly N slots later: the same array entry, which must start empty
  meter.add_bytes(1);
  EXPECT_EQ(meter.speed_value(), 1u * 1000 / 100);
}

TEST_F(SpeedMeter, ClearEmptiesTheWindow) {
  speed_calculator meter(100, 50, clock());
  meter.add_bytes(5000);
  now_ += 500;
  meter.add_bytes(5000);
  meter.clear();
  EXPECT_EQ(meter.speed_value(), 0u);
  meter.add_bytes(50);
  EXPECT_EQ(meter.speed_value(), 1000u);
}

TEST_F(SpeedMeter, CleanClearsAtMostNSlots) {
  speed_calculator meter(4, 10, clock());
  meter.add_bytes(40);
  meter.clean(5, 5);  // nothing
  EXPECT_EQ(meter.speed_value(), 4000u);
  meter.clean(now_ / 10, now_ / 10 + 1000);
  EXPECT_EQ(meter.speed_value(), 0u);
}

TEST(SpeedMeterClock, DefaultsToTheMonotonicClock) {
  speed_calculator meter(100, 50);
  meter.add_bytes(100);
  EXPECT_GT(meter.speed_value(), 0u);
  speed_calculator degenerate(0, 0);  // taken as one slot of 1 ms, no division by zero
  degenerate.add_bytes(1);
  (void)degenerate.speed_value();
}

}  // namespace
