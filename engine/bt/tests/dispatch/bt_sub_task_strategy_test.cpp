// The strategy of a BitTorrent sub-task on fake pipes and resources: special and
// priority ranges before ordinary ones, their lengths, the move to torrent positions
// for BitTorrent pipes, the pipe states that take part and the per-class counting.
#include <gtest/gtest.h>

#include "dispatch_fakes.h"
#include "engine/bt/dispatch/BtSubTaskConnectDispatcher.h"
#include "engine/bt/dispatch/BtSubTaskDispatchStrategy.h"
#include "fake_stat.h"

using namespace dispatch_test;

namespace {

// Typed as 64 bits so that products such as 4 * 1024 * KiB are computed in the width that sizes
// and positions use.
constexpr uint64_t KiB = 1024;
// Both the connect dispatcher and the strategy are built with this id, and the counting tests read
// the figures back from the fake statistics under it.
constexpr uint32_t kReportId = 11;

// Wires the strategy to a real connect dispatcher over fake resources. The members that take
// references are declared after what they refer to (clock before info, info and resources before
// connect, connect before strategy), because C++ constructs members in declaration order and
// destroys them in reverse.
class BtStrategy : public ::testing::Test {
 protected:
  BtStrategy() { info.indexInfo = &index; }
  // A connected pipe on a new resource of class c; BitTorrent classes get BitTorrent
  // resources and pipes. original: what the peer announced (torrent positions).
  FakePipe* Open(ResComeFrom c, uint64_t speed = 0, RangeQueue original = RangeQueue()) {
    // These three classes count as BitTorrent; any other class, such as RCF_MIRROR, becomes an
    // HTTP resource with an HTTP pipe.
    const bool bt = c == RCF_BT_TRACKER || c == RCF_BT_PEX || c == RCF_BT_DHT;
    FakeResource* r = resources.Add(c, bt ? RESOURCE_TYPE_BT : RESOURCE_TYPE_HTTP);
    r->pipeType = bt ? PIPE_TYPE_BT : PIPE_TYPE_HTTP;
    r->original = original;
    IDataPipe* pipe = nullptr;
    // A non-fatal check, because gtest's ASSERT macros return without a value and so can't be used
    // in a function that returns a pointer.
    EXPECT_TRUE(connect.OpenPipe(r, &pipe));
    auto* fake = static_cast<FakePipe*>(pipe);
    fake->SetSpeed(speed);
    return fake;
  }
  // The file's size and missing bytes (file positions); nothing is being fetched.
  void Sized(uint64_t size, const RangeQueue& uncomplete) {
    // Missing and free sets start out equal, so every missing byte can be handed out. A test that
    // wants priority ranges sets them afterwards and subtracts them from the free set itself.
    index.SetSize(size);
    info.UpdateAssignRangeSize();
    info.uncompleteRanges = uncomplete;
    info.unassignedRanges = uncomplete;
  }
  // Returns a reference into the shared dispatch state, so a test can also plant a value in the
  // record before dispatching.
  PipeDispatchInfo& Record(IDataPipe* pipe) { return info.pipeInfos[pipe]; }
  // Gives the first range the pipe was handed, not the latest. A pipe that got nothing yields a
  // default range, so the comparison fails instead of reading the front of an empty container.
  range Handed(FakePipe* pipe) { return pipe->handed.empty() ? range() : pipe->handed.front(); }

  FakeStat stat;
  TestClock clock;
  FakeIndexInfo index;
  DispatchInfo info{clock};
  FakeResources resources;
  BtSubTaskConnectDispatcher connect{info, resources, nullptr, 1, kReportId, nullptr};
  BtSubTaskDispatchStrategy strategy{info, connect, 1, kReportId, nullptr};
};

TEST_F(BtStrategy, NamesItself) { EXPECT_EQ(strategy.GetStrategyName(), "BtSubTaskDispatchStrategy"); }

// Special and priority ranges are a second of the pipe's speed in 32 KiB steps.
struct LengthCase {
  // Also used as the suffix of the generated test name, so it must be unique in its table and
  // consist of letters, digits and underscores, as gtest requires.
  const char* name;
  uint64_t speed;
  uint32_t length;
};
// The length is the number of whole steps in the speed plus one, times 32768. For 100000 that is 3
// + 1 steps, giving 131072; for 32767 it is 0 + 1, giving 32768; exactly 32768 already gives two
// steps. An idle pipe therefore still gets one step.
const LengthCase kLengthCases[] = {
    {"idle", 0, 32768},
    {"just_under_a_step", 32767, 32768},
    {"one_step", 32768, 65536},
    {"100000_bytes_per_second", 100000, 131072},
};
// BtStrategy already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class BtStrategyLength : public BtStrategy, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(BtStrategyLength, SpecialAndPriorityRangesAreASecondOfSpeedIn32KiBSteps) {
  const LengthCase& c = GetParam();
  // The file occupies torrent positions 1000000 to 2000000, so the special range below covers
  // 500000 to 1000000, while the priority range is counted from the start of the file.
  const uint64_t offset = 1000000;
  info.fileOffset = offset;
  Sized(1000000, RangeQueue(range(0, 1000000)));
  // The neighbour's bytes before the file, and the file's head of that crossing piece.
  info.specialUnassignedRanges = RangeQueue(range(offset - 500000, 500000));
  info.priorityUnassignedRanges = RangeQueue(range(0, 500000));
  // Keeps the two free sets disjoint; otherwise the same bytes could be given once as priority and
  // again as ordinary.
  info.unassignedRanges -= info.priorityUnassignedRanges;
  FakePipe* special = Open(RCF_BT_TRACKER, c.speed, RangeQueue(range(0, 4000000)));
  FakePipe* priority = Open(RCF_MIRROR, c.speed);
  EXPECT_EQ(strategy.CalcRangeLengthForSpecialRange(special), c.length);
  ASSERT_TRUE(strategy.DispatchAtPipe(special));
  EXPECT_EQ(Handed(special), range(offset - 500000, c.length));
  EXPECT_EQ(Record(special).level, DRL_SPECIAL);
  // Special bytes are still free at this point, yet the mirror pipe gets a priority range: the
  // special set is not offered to it.
  ASSERT_TRUE(strategy.DispatchAtPipe(priority));
  EXPECT_EQ(Handed(priority), range(0, c.length));
  EXPECT_EQ(Record(priority).level, DRL_PRIORITY);
}
INSTANTIATE_TEST_SUITE_P(Table, BtStrategyLength, ::testing::ValuesIn(kLengthCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct SuitableCase {
  const char* name;
  std::vector<range> ranges;
  uint64_t length;
  range expect;
};
// The first range strictly longer than the wanted length is cut to that length; failing that, the
// last range is given whole, however short. With 32768 wanted, {0, 32768} is passed over because
// it is equal, not longer, and {40000, 100} is returned as the last one.
const SuitableCase kSuitableCases[] = {
    {"first_longer_range_cut", {{0, 10000}, {50000, 150000}}, 32768, {50000, 32768}},
    {"none_longer_gives_the_last_whole", {{0, 10000}}, 32768, {0, 10000}},
    {"none_longer_of_several_gives_the_last", {{0, 10000}, {20000, 30000}}, 32768, {20000, 30000}},
    {"exactly_the_length_is_not_longer", {{0, 32768}, {40000, 100}}, 32768, {40000, 100}},
    {"empty_set_gives_nothing", {}, 32768, {0, 0}},
    {"cut_past_the_largest_position_runs_to_the_end",
     {{range::nlength - 100, 100}},
     50,
     {range::nlength - 100, 50}},
    {"open_range_is_cut", {{4096, range::nlength}}, 32768, {4096, 32768}},
};
// Needs no dispatcher fixture, because the function under test is static and works on its
// arguments alone.
class BtStrategySuitable : public ::testing::TestWithParam<SuitableCase> {};

TEST_P(BtStrategySuitable, ChoosesTheRangeToGive) {
  const SuitableCase& c = GetParam();
  EXPECT_EQ(BtSubTaskDispatchStrategy::GetSuitableFromNeedDownloadRange(RangeQueue(c.ranges), c.length), c.expect);
}
INSTANTIATE_TEST_SUITE_P(Table, BtStrategySuitable, ::testing::ValuesIn(kSuitableCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(BtStrategy, ASpecialRangeIsTakenOutOfTheFreeSetAndIntoTheDownloadingOne) {
  Sized(100000, RangeQueue(range(0, 100000)));
  // The first range is shorter than the 32768 an idle pipe asks for, so the choice falls on the
  // second, which is cut at its front.
  info.specialUnassignedRanges = RangeQueue(std::vector<range>{{0, 10000}, {50000, 150000}});
  info.fileOffset = 200000;  // the neighbours' bytes lie before the file
  FakePipe* pipe = Open(RCF_BT_DHT, 0, RangeQueue(range(0, 300000)));
  ASSERT_TRUE(strategy.DispatchAtPipe(pipe));
  // Already torrent positions: handed over unmoved.
  EXPECT_EQ(Handed(pipe), range(50000, 32768));
  EXPECT_EQ(Record(pipe).assignedRange, range(50000, 32768));
  // The test clock is not advanced between the dispatch and this check, so the times can be
  // compared for equality.
  EXPECT_EQ(Record(pipe).assignTime, clock.NowMs());
  EXPECT_TRUE(info.specialDownloadingRanges.IsInnerRange(range(50000, 32768)));
  EXPECT_FALSE(info.specialUnassignedRanges.IsRangeRelevant(range(50000, 32768)));
  // The dispatcher's refresh finds it among the downloading special ranges by its level.
  EXPECT_TRUE(info.GetDownloadingRangeQueue(DRL_SPECIAL).IsInnerRange(range(50000, 32768)));
  // Levels combine as a bit mask. A special range must not show up under the other two levels,
  // whose ranges are kept in file positions.
  EXPECT_FALSE(info.GetDownloadingRangeQueue(DRL_NORMAL | DRL_PRIORITY).IsRangeRelevant(range(50000, 32768)));
  // The next pipe gets the last free piece whole (none left is longer than its length).
  FakePipe* second = Open(RCF_BT_DHT, 0, RangeQueue(range(0, 300000)));
  ASSERT_TRUE(strategy.DispatchAtPipe(second));
  // The first cut left 0 to 10000 and 117232 bytes from 82768 on. The latter is still longer than
  // 32768, so its front is cut off in turn.
  EXPECT_EQ(Handed(second), range(82768, 32768));
}

TEST_F(BtStrategy, ASpecialRangeComesOnlyFromWhatThePeerAnnounced) {
  Sized(100000, RangeQueue(range(0, 100000)));
  info.fileOffset = 50000;
  info.specialUnassignedRanges = RangeQueue(range(0, 50000));
  // The peer has the file's bytes but none of the neighbour's.
  FakePipe* pipe = Open(RCF_BT_TRACKER, 0, RangeQueue(range(50000, 100000)));
  ASSERT_TRUE(strategy.DispatchAtPipe(pipe));
  EXPECT_EQ(Record(pipe).level, DRL_NORMAL);
  // The special set must stay whole after the strategy falls through to ordinary bytes, so that a
  // peer that does have them can still be given them.
  EXPECT_EQ(info.specialUnassignedRanges.AllRangeLength(), 50000u);
  // It got ordinary file bytes, moved to torrent positions.
  ASSERT_FALSE(pipe->handed.empty());
  // File position 0 lies at torrent position 50000, so a smaller value would mean the offset was
  // not added or a neighbour's byte was given.
  EXPECT_GE(Handed(pipe).pos, 50000u);
}

TEST_F(BtStrategy, AnHttpPipeGetsPriorityRangesInFilePositionsButNoSpecialOnes) {
  Sized(200000, RangeQueue(range(0, 200000)));
  info.fileOffset = 300000;
  info.specialUnassignedRanges = RangeQueue(range(0, 300000));
  info.priorityUnassignedRanges = RangeQueue(range(180000, 20000));
  // Leaves 0 to 180000 as the ordinary free set, which is what the second pipe's range is checked
  // against at the end.
  info.unassignedRanges -= info.priorityUnassignedRanges;
  FakePipe* http = Open(RCF_MIRROR);
  ASSERT_TRUE(strategy.DispatchAtPipe(http));
  // The 20000 bytes are fewer than the 32768 an idle pipe asks for, so the whole range is given
  // and the priority set ends up empty.
  EXPECT_EQ(Handed(http), range(180000, 20000));
  EXPECT_EQ(Record(http).level, DRL_PRIORITY);
  EXPECT_EQ(info.specialUnassignedRanges.AllRangeLength(), 300000u);
  EXPECT_TRUE(info.downloadingRanges.IsInnerRange(range(180000, 20000)));
  EXPECT_EQ(info.priorityUnassignedRanges.RangeQueueSize(), 0u);
  // The next HTTP pipe gets an ordinary range, never the neighbours' bytes.
  FakePipe* next = Open(RCF_MIRROR);
  ASSERT_TRUE(strategy.DispatchAtPipe(next));
  EXPECT_EQ(Record(next).level, DRL_NORMAL);
  // An end of at most 180000 shows that the range does not reach into the priority bytes already
  // being fetched by the first pipe.
  EXPECT_LT(Handed(next).end(), 180001u);
}

TEST_F(BtStrategy, ABitTorrentPipeGetsItsFileRangeInTorrentPositions) {
  info.fileOffset = 1000000;
  Sized(16384, RangeQueue(range(0, 16384)));
  FakePipe* bt = Open(RCF_BT_PEX, 0, RangeQueue(range(0, 4000000)));
  // What the pipe can download is given in file positions, unlike the announced ranges above,
  // which are torrent positions.
  bt->canDownload = RangeQueue(range(0, 16384));
  ASSERT_TRUE(strategy.DispatchAtPipe(bt));
  EXPECT_EQ(Handed(bt), range(1000000, 16384));
  // The dispatcher's own records stay in file positions.
  EXPECT_EQ(Record(bt).assignedRange, range(0, 16384));
  EXPECT_TRUE(info.downloadingRanges.IsInnerRange(range(0, 16384)));
}

// Same offset and size as the BitTorrent case before it, so the pipe's type is what decides
// whether the offset is added.
TEST_F(BtStrategy, AnHttpPipeKeepsFilePositions) {
  info.fileOffset = 1000000;
  Sized(16384, RangeQueue(range(0, 16384)));
  FakePipe* http = Open(RCF_MIRROR);
  ASSERT_TRUE(strategy.DispatchAtPipe(http));
  EXPECT_EQ(Handed(http), range(0, 16384));
}

TEST_F(BtStrategy, ConvertingMovesEveryRangeAndKeepsOpenRangesOpen) {
  info.fileOffset = 1000000;
  // The third range ends exactly at range::nlength, which marks it as open. Its start moves to
  // 6000000 but its end must stay at nlength, so its length shrinks by the offset.
  const RangeQueue moved = strategy.ConvertCommonRangeToBtRange(
      RangeQueue(std::vector<range>{{0, 16384}, {65536, 100}, {5000000, range::nlength - 5000000}}));
  ASSERT_EQ(moved.RangeQueueSize(), 3u);
  EXPECT_EQ(moved.Ranges()[0], range(1000000, 16384));
  EXPECT_EQ(moved.Ranges()[1], range(1065536, 100));
  EXPECT_EQ(moved.Ranges()[2].pos, 6000000u);
  EXPECT_EQ(moved.Ranges()[2].end(), range::nlength);
  // Past 4 GiB nothing wraps at 32 bits.
  info.fileOffset = 5ull << 32;
  // 3 x 2^32 plus 5 x 2^32 is 8 x 2^32; 32-bit arithmetic would lose all of these positions, whose
  // low halves are zero.
  const RangeQueue far = strategy.ConvertCommonRangeToBtRange(RangeQueue(range(3ull << 32, 16384)));
  EXPECT_EQ(far.Ranges().front(), range(8ull << 32, 16384));
}

// Only connected and idle pipes take a range.
struct StateCase {
  const char* name;
  int32_t state;
  bool takes;
};
const StateCase kStateCases[] = {
    {"created", DPS_CREATED, false},     {"connecting", DPS_CONNECTING, false},
    {"connected", DPS_CONNECTED, true},  {"reconnecting", DPS_RECONNECTING, false},
    {"downloading", DPS_DOWNLOADING, false}, {"idle", DPS_IDLE, true},
    {"closed", DPS_CLOSED, false},       {"failed", DPS_FAILED, false},
    {"choked", DPS_CHOKED, false},
};
class BtStrategyState : public BtStrategy, public ::testing::WithParamInterface<StateCase> {};

TEST_P(BtStrategyState, OnlyConnectedOrIdlePipesTakeARange) {
  Sized(1000000, RangeQueue(range(0, 1000000)));
  // The peer announced both these bytes and the file's, so there is work to give and a refusal can
  // come from the state alone.
  info.specialUnassignedRanges = RangeQueue(range(2000000, 100000));
  FakePipe* pipe = Open(RCF_BT_TRACKER, 0, RangeQueue(range(0, 4000000)));
  // Set after opening, to override whatever state the pipe was opened in.
  pipe->state = GetParam().state;
  EXPECT_EQ(strategy.DispatchNormalPipe(pipe), GetParam().takes);
  // A refused pipe must not be touched at all, so the number of range changes is checked as well
  // as the return value.
  EXPECT_EQ(pipe->changes, GetParam().takes ? 1 : 0);
}
INSTANTIATE_TEST_SUITE_P(Table, BtStrategyState, ::testing::ValuesIn(kStateCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct StatCase {
  const char* name;
  ResComeFrom c;
  const char* resKey;
  const char* pipeKey;
};
const StatCase kStatCases[] = {
    {"dht", RCF_BT_DHT, "DHTResRangeCnt", "DHTPipeRangeCnt"},
    {"pex", RCF_BT_PEX, "PEXResRangeCnt", "PEXPipeRangeCnt"},
    {"tracker", RCF_BT_TRACKER, "BtTrackerResAssignedRangeCount", "BtTrackerPipeAssignedRangeCount"},
};
class BtStrategyStat : public BtStrategy, public ::testing::WithParamInterface<StatCase> {};

// Opens its pipes by hand rather than through Open, because it needs the resource itself to put a
// second pipe on the same peer.
TEST_P(BtStrategyStat, CountsTheFirstRangeOfAPeerAndOfEachPipe) {
  const StatCase& c = GetParam();
  Sized(1000000, RangeQueue(range(0, 1000000)));
  FakeResource* r = resources.Add(c.c, RESOURCE_TYPE_BT);
  r->pipeType = PIPE_TYPE_BT;
  IDataPipe* first = nullptr;
  ASSERT_TRUE(connect.OpenPipe(r, &first));
  ASSERT_TRUE(strategy.DispatchAtPipe(first));
  EXPECT_EQ(stat.ById(kReportId).values[c.resKey], 1u);
  EXPECT_EQ(stat.ById(kReportId).values[c.pipeKey], 1u);
  // A second range on the same pipe counts nothing more.
  static_cast<FakePipe*>(first)->state = DPS_IDLE;
  ASSERT_TRUE(strategy.DispatchAtPipe(first));
  EXPECT_EQ(stat.ById(kReportId).values[c.resKey], 1u);
  EXPECT_EQ(stat.ById(kReportId).values[c.pipeKey], 1u);
  // A second pipe on the same peer counts as a pipe only.
  connect.ClosePipe(first);
  IDataPipe* second = nullptr;
  ASSERT_TRUE(connect.OpenPipe(r, &second));
  ASSERT_TRUE(strategy.DispatchAtPipe(second));
  // The peer's own count stays at 1 although its first pipe is closed, so having been counted is a
  // fact of the resource and must outlive the pipe.
  EXPECT_EQ(stat.ById(kReportId).values[c.resKey], 1u);
  EXPECT_EQ(stat.ById(kReportId).values[c.pipeKey], 2u);
}
INSTANTIATE_TEST_SUITE_P(Table, BtStrategyStat, ::testing::ValuesIn(kStatCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(BtStrategy, OtherClassesCountNoBitTorrentFigures) {
  Sized(1000000, RangeQueue(range(0, 1000000)));
  FakePipe* http = Open(RCF_MIRROR);
  ASSERT_TRUE(strategy.DispatchAtPipe(http));
  for (const StatCase& c : kStatCases) {
    // Asks whether the key exists, since reading it with [] would insert a zero and hide the
    // difference between absent and zero.
    EXPECT_EQ(stat.ById(kReportId).values.count(c.resKey), 0u) << c.resKey;
    EXPECT_EQ(stat.ById(kReportId).values.count(c.pipeKey), 0u) << c.pipeKey;
  }
}

TEST_F(BtStrategy, WithNothingSpecialOrPriorityAPipeGetsAnOrdinaryRangeAtLevelOne) {
  Sized(4 * 1024 * KiB, RangeQueue(range(0, 4 * 1024 * KiB)));
  FakePipe* pipe = Open(RCF_BT_TRACKER, 0, RangeQueue(range(0, 4 * 1024 * KiB)));
  // A stale level must be overwritten on each dispatch; otherwise the ordinary range would later
  // be looked up among the special ones.
  Record(pipe).level = DRL_SPECIAL;  // left from its last range
  ASSERT_TRUE(strategy.DispatchAtPipe(pipe));
  EXPECT_EQ(Record(pipe).level, DRL_NORMAL);
  EXPECT_EQ(Handed(pipe).pos, 0u);
}

}  // namespace
