#include <gtest/gtest.h>

#include "dispatch_fakes.h"
#include "engine/http_sources/dispatch/DispatchInfo.h"

using namespace dispatch_test;

namespace {

struct UnitCase {
  bool hasSize;
  uint64_t size;
  uint32_t unit;
};

const UnitCase kUnitCases[] = {
    {false, 0, 2u << 20},                // unknown size keeps 2 MiB
    {true, 1, 512u << 10},
    {true, (1u << 20) - 1, 512u << 10},
    {true, 1u << 20, 1u << 20},          // exactly 1 MiB
    {true, 10u << 20, 2u << 20},         // 10 MiB
    {true, (50u << 20) - 1, 2u << 20},
    {true, 50u << 20, 4u << 20},         // 50 MiB
    {true, 1ull << 40, 4u << 20},
};

class AssignRangeSize : public ::testing::TestWithParam<UnitCase> {};

TEST_P(AssignRangeSize, FollowsFileSize) {
  TestClock clock;
  FakeIndexInfo index;
  index.hasSize = GetParam().hasSize;
  index.size = GetParam().size;
  DispatchInfo info(clock);
  info.indexInfo = &index;
  info.UpdateAssignRangeSize();
  EXPECT_EQ(info.assignRangeSize, GetParam().unit);
}

INSTANTIATE_TEST_SUITE_P(All, AssignRangeSize, ::testing::ValuesIn(kUnitCases));

TEST(DispatchInfoTest, DownloadingSetLeavesOutOpenEndedChokedAndOtherLevels) {
  TestClock clock;
  DispatchInfo info(clock);
  FakeResources resources;
  FakeResource* r = resources.Add(RCF_ORIGIN);
  FakePipe a, b, c, d, e;
  info.pipeInfos[&a] = PipeDispatchInfo(r, 0);
  info.pipeInfos[&a].assignedRange = range(0, 100);
  info.pipeInfos[&b] = PipeDispatchInfo(r, 0);
  info.pipeInfos[&b].assignedRange = kWholeFile;  // the first origin pipe
  info.pipeInfos[&c] = PipeDispatchInfo(r, 0);
  info.pipeInfos[&c].assignedRange = range(200, 100);
  c.state = DPS_CHOKED;
  info.pipeInfos[&d] = PipeDispatchInfo(r, 0);
  info.pipeInfos[&d].assignedRange = range(400, 100);
  info.pipeInfos[&d].level = DRL_SPECIAL;
  info.pipeInfos[&e] = PipeDispatchInfo(r, 0);  // no range
  EXPECT_EQ(info.GetDownloadingRangeQueue(DRL_NORMAL | DRL_PRIORITY).ToString(9), "[0, 100]");
  EXPECT_EQ(info.GetDownloadingRangeQueue(DRL_SPECIAL).ToString(9), "[400, 100]");
  EXPECT_EQ(info.GetPipeResourcePtr(&a), r);
  FakePipe stranger;
  EXPECT_EQ(info.GetPipeResourcePtr(&stranger), nullptr);
}

TEST(DispatchInfoTest, PriorityRequestsStartRepeatAndEndFiveSecondsLater) {
  TestClock clock;
  DispatchInfo info(clock);
  RangeQueue want(range(1000, 500));
  EXPECT_EQ(info.SetPriorInfo(-1, RangeQueue()), 2);
  EXPECT_EQ(info.priorState, 0);

  EXPECT_EQ(info.SetPriorInfo(7, want), 1);  // a new request with ranges
  EXPECT_EQ(info.priorState, 1);
  EXPECT_TRUE(info.priorFirstDispatch);
  EXPECT_EQ(info.priorStartTime, g_ms);
  const uint64_t changed = info.priorChangeTime;

  clock.Advance(100);
  EXPECT_EQ(info.SetPriorInfo(7, want), 3);  // same id and ranges: nothing new
  EXPECT_EQ(info.priorChangeTime, changed);
  EXPECT_EQ(info.SetPriorInfo(8, want), 3);  // a new id while state 1 is current

  info.priorState = 3;  // the connect dispatcher moved on
  info.priorRoundCount = 4;
  EXPECT_EQ(info.SetPriorInfo(8, RangeQueue(range(0, 10))), 3);
  EXPECT_EQ(info.priorRoundCount, 0u);  // the ranges changed
  EXPECT_EQ(info.priorChangeTime, g_ms);

  clock.Advance(1000);
  EXPECT_EQ(info.SetPriorInfo(-1, RangeQueue()), 2);  // the request went away
  EXPECT_EQ(info.priorEndTime, g_ms);
  EXPECT_EQ(info.priorState, 3);
  clock.Advance(4999);
  EXPECT_EQ(info.SetPriorInfo(-1, RangeQueue()), 2);
  EXPECT_EQ(info.priorState, 3);  // not yet 5000 ms
  clock.Advance(1);
  EXPECT_EQ(info.SetPriorInfo(-1, RangeQueue()), 2);
  EXPECT_EQ(info.priorState, 0);
}

}  // namespace
