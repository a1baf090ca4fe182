// The kit's animation timing: where a basic animation stands at a moment, with its
// curve, autoreverse and repeat count, and the ease curve's shape.
#include <gtest/gtest.h>

#include "Hearthkit/controls/kit/HkAnimation.h"

namespace {

struct TimingRow {
  const char* name;
  HkTiming timing;
  bool autoreverses;
  // Counts whole cycles; with autoreverse a cycle is the way there and back, so it lasts 2 s here.
  double repeatCount;
  double at;  // seconds after the begin of a 1 s animation
  double fraction;
  bool finished;
};

// With autoreverse, 1.25 s is a quarter of the way back, which gives 0.75. With two cycles, 1.5 s
// is the middle of the second. The ease values at 0.25 and 0.75 add up to 1 because the curve is
// symmetric about its middle.
const TimingRow kRows[] = {
    {"linear_start", HkTiming::Linear, false, 1, 0, 0, false},
    {"linear_quarter", HkTiming::Linear, false, 1, 0.25, 0.25, false},
    {"linear_end", HkTiming::Linear, false, 1, 1, 1, true},
    {"before_the_begin_stays_at_the_start", HkTiming::Linear, false, 1, -0.5, 0, false},
    {"ease_quarter_is_slower", HkTiming::EaseInEaseOut, false, 1, 0.25, 0.1291, false},
    {"ease_half_is_half", HkTiming::EaseInEaseOut, false, 1, 0.5, 0.5, false},
    {"ease_three_quarters_is_faster", HkTiming::EaseInEaseOut, false, 1, 0.75, 0.8709, false},
    {"autoreverse_goes_back", HkTiming::Linear, true, 1, 1.25, 0.75, false},
    {"autoreverse_ends_at_the_start", HkTiming::Linear, true, 1, 2, 0, true},
    {"second_cycle_of_two", HkTiming::Linear, false, 2, 1.5, 0.5, false},
    {"two_cycles_end", HkTiming::Linear, false, 2, 2, 1, true},
};

class AnimationTiming : public ::testing::TestWithParam<TimingRow> {};

TEST_P(AnimationTiming, StandsWhereItsCurveCyclesAndRepeatsPutIt) {
  const TimingRow& row = GetParam();
  HkAnimationTiming t;
  // A begin other than 0 makes the test fail if the fraction is taken from the absolute time
  // instead of the time since the begin.
  t.beginTime = 100;
  t.duration = 1;
  t.timing = row.timing;
  t.autoreverses = row.autoreverses;
  t.repeatCount = row.repeatCount;
  bool finished = false;
  // The tolerance covers the ease values, which the table gives to four decimals.
  EXPECT_NEAR(t.fractionAt(100 + row.at, &finished), row.fraction, 0.001);
  EXPECT_EQ(finished, row.finished);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, AnimationTiming, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AnimationTimingEdges, AZeroDurationIsOverAtOnceAndTheEaseCurveOnlyGrows) {
  HkAnimationTiming t;
  t.duration = 0;
  bool finished = false;
  // Elapsed time over a duration of 0 has no usable value, so the end state is expected instead.
  EXPECT_EQ(t.fractionAt(5, &finished), 1);
  EXPECT_TRUE(finished);
  double last = 0;
  for (int i = 1; i <= 100; ++i) {
    const double v = HkTimingValue(HkTiming::EaseInEaseOut, i / 100.0);
    // Equal neighbours pass; only a step backwards fails.
    EXPECT_GE(v, last);
    last = v;
  }
  EXPECT_NEAR(last, 1, 1e-9);
}

}  // namespace
