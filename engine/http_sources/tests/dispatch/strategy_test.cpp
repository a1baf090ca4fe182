#include <gtest/gtest.h>

#include <map>
#include <random>

#include "dispatch_fakes.h"
#include "engine/http_sources/dispatch/BrowserDispatchStrategy.h"
#include "engine/http_sources/dispatch/CommonConnectDispatcher.h"
#include "engine/http_sources/dispatch/CommonDispatchStrategy.h"
#include "engine/http_sources/dispatch/PrefetchDispatchStrategy.h"

using namespace dispatch_test;

namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * 1024;

class Strategy : public ::testing::Test {
 protected:
  Strategy() { info.indexInfo = &index; }
  // A pipe of a new resource of class c, opened through the connect dispatcher.
  FakePipe* Open(ResComeFrom c, uint64_t speed = 0) {
    FakeResource* r = resources.Add(c);
    IDataPipe* pipe = nullptr;
    EXPECT_TRUE(connect.OpenPipe(r, &pipe));
    auto* fake = static_cast<FakePipe*>(pipe);
    fake->SetSpeed(speed);
    return fake;
  }
  void Sized(uint64_t size, const RangeQueue& uncomplete) {
    index.SetSize(size);
    info.UpdateAssignRangeSize();
    info.uncompleteRanges = uncomplete;
    info.unassignedRanges = uncomplete;
  }
  range Assigned(IDataPipe* pipe) { return info.pipeInfos[pipe].assignedRange; }

  TestClock clock;
  FakeIndexInfo index;
  DispatchInfo info{clock};
  FakeResources resources;
  CommonConnectDispatcher connect{info, resources, nullptr, 1, 0, nullptr};
  CommonDispatchStrategy strategy{info, connect, 1, 0, nullptr, false};
};

TEST_F(Strategy, FirstOriginPipeTakesTheWholeFileOthersTwoMiBWhileSizeUnknown) {
  FakePipe* first = Open(RCF_ORIGIN);
  info.originFirstPipe = first;
  FakePipe* second = Open(RCF_ORIGIN);
  strategy.CycleDispatch();
  EXPECT_EQ(Assigned(first), kWholeFile);
  bool large = false;
  EXPECT_EQ(strategy.CalcRangeLengthForAssign(second, large), 2 * MiB);
  EXPECT_EQ(Assigned(second), kNoRange);  // nothing is unassigned before the size is known
}

TEST_F(Strategy, ContinuedRangedTaskGivesTheFirstPipeANormalRange) {
  Sized(10 * MiB, RangeQueue(range(4 * MiB, 6 * MiB)));
  info.continueTask = true;
  FakePipe* first = Open(RCF_ORIGIN);
  info.originFirstPipe = first;
  strategy.CycleDispatch();
  EXPECT_EQ(info.originFirstPipe, nullptr);
  EXPECT_EQ(Assigned(first).pos, 4 * MiB);
  EXPECT_LE(Assigned(first).end(), 10 * MiB);
}

struct LengthCase {
  const char* name;
  ResComeFrom c;
  uint64_t speed;
  uint64_t left;     // unassigned bytes
  uint64_t expect;   // CalcRangeLengthForAssign
  bool large;
};

const LengthCase kLengthCases[] = {
    {"mirror 100 KiB/s, 10 MiB left: 128 KiB doubled", RCF_MIRROR, 100 * KiB, 10 * MiB, 256 * KiB, false},
    {"mirror idle: class floor", RCF_MIRROR, 0, 1 * MiB, 64 * KiB, false},
    {"origin idle: class floor, large", RCF_ORIGIN, 0, 1 * MiB, 256 * KiB, true},
    {"peer idle: 32 KiB", RCF_PHUB, 0, 1 * MiB, 32 * KiB, false},
    {"origin 3 GB/s: no 32-bit wrap", RCF_ORIGIN, 3000000000ull, 100 * MiB, 2 * ((3000000000ull + 0x8000) & ~0x7FFFull), true},
};

class RangeLength : public Strategy, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(RangeLength, ByClassAndSpeed) {
  const LengthCase& c = GetParam();
  Sized(1ull << 33, RangeQueue(range(0, c.left)));
  FakePipe* pipe = Open(c.c, c.speed);
  // The candidates are read from the last normal dispatch.
  strategy.DispatchNormalRange(pipe);
  bool large = false;
  EXPECT_EQ(strategy.CalcRangeLengthForAssign(pipe, large), c.expect) << c.name;
  EXPECT_EQ(large, c.large) << c.name;
}

INSTANTIATE_TEST_SUITE_P(All, RangeLength, ::testing::ValuesIn(kLengthCases));

// Each range of an FTP pipe costs a data connection (and over TLS a handshake): its
// ranges are four times an HTTP pipe's at the same speed and class.
TEST_F(Strategy, FtpPipesTakeRangesFourTimesAsLong) {
  Sized(1ull << 33, RangeQueue(range(0, 1ull << 33)));
  struct Row {
    ResComeFrom c;
    uint64_t speed;
  };
  for (const Row& row : {Row{RCF_ORIGIN, 0}, Row{RCF_ORIGIN, 3 * MiB}, Row{RCF_MIRROR, 100 * KiB}}) {
    FakePipe* http = Open(row.c, row.speed);
    FakePipe* ftp = Open(row.c, row.speed);
    ftp->type = PIPE_TYPE_FTP;
    strategy.DispatchNormalRange(http);
    bool large = false;
    const uint64_t httpLength = strategy.CalcRangeLengthForAssign(http, large);
    EXPECT_EQ(strategy.CalcRangeLengthForAssign(ftp, large), 4 * httpLength) << row.speed;
    ASSERT_TRUE(strategy.DispatchNormalRange(ftp));
    EXPECT_EQ(Assigned(ftp).length, 4 * Assigned(http).length) << row.speed;
  }
}

TEST_F(Strategy, AssignLengthIsTwoSecondsInSixtyFourBits) {
  Sized(1ull << 34, RangeQueue(range(0, 1ull << 34)));
  FakePipe* fast = Open(RCF_ORIGIN, 3000000000ull);
  FakePipe* idle = Open(RCF_MIRROR, 0);
  FakePipe* slow = Open(RCF_MIRROR, 1000);
  EXPECT_EQ(strategy.CalcAssginRangeLength(fast), 6000000000ull);
  EXPECT_EQ(strategy.CalcAssginRangeLength(idle), 0x10000u);
  EXPECT_EQ(strategy.CalcAssginRangeLength(slow), 0x10000u);  // at least 64 KiB
  FakePipe stranger;
  EXPECT_EQ(strategy.CalcAssginRangeLength(&stranger), 0u);
}

TEST_F(Strategy, FastPipeRangeIsClippedAtTheRangeEnd) {
  // A 5 GiB file, 4.5 GiB of it left, a pipe at 3 GB/s: the range ends at the file's end.
  const uint64_t size = 5ull << 30;
  Sized(size, RangeQueue(range(size - (size - (512 * MiB)), size - 512 * MiB)));
  FakePipe* fast = Open(RCF_ORIGIN, 3000000000ull);
  ASSERT_TRUE(strategy.DispatchNormalRange(fast));
  range r = Assigned(fast);
  EXPECT_EQ(r.pos, 512 * MiB);
  EXPECT_EQ(r.end(), std::min<uint64_t>(size, 512 * MiB + ((2 * (3000000000ull + 0x4000) + 0x7FFF) & ~0x7FFFull)));
  EXPECT_LE(r.end(), size);
}

TEST_F(Strategy, StepsOverShortRangesToALongerNearbyOne) {
  // Starts 100 KiB apart, the last at a multiple of 32 KiB.
  Sized(10 * MiB, RangeQueue(std::vector<range>{{56 * KiB, 16 * KiB}, {156 * KiB, 40 * KiB}, {256 * KiB, 1 * MiB}}));
  FakePipe* origin = Open(RCF_ORIGIN);
  ASSERT_TRUE(strategy.DispatchNormalRange(origin));
  EXPECT_EQ(Assigned(origin), range(256 * KiB, 256 * KiB));
  EXPECT_FALSE(info.unassignedRanges.IsRangeRelevant(range(256 * KiB, 256 * KiB)));
  EXPECT_TRUE(info.downloadingRanges.IsInnerRange(range(256 * KiB, 256 * KiB)));
}

TEST_F(Strategy, OverlapAtTheEndGivesNoByteToAThirdPipe) {
  Sized(10 * MiB, RangeQueue(range(9 * MiB, 1 * MiB)));
  FakePipe* owner = Open(RCF_ORIGIN);
  info.pipeInfos[owner].assignedRange = range(9 * MiB, 1 * MiB);
  info.unassignedRanges.Clear();
  info.downloadingRanges = RangeQueue(range(9 * MiB, 1 * MiB));
  FakePipe* second = Open(RCF_MIRROR, 200 * KiB);
  FakePipe* third = Open(RCF_MIRROR, 200 * KiB);
  FakePipe* slow = Open(RCF_MIRROR, 4 * KiB);

  strategy.UpdateDispatchInfo();
  // Half a second's worth from the end of what is missing: the owner works from the front.
  ASSERT_TRUE(strategy.DispatchNormalRange(second));
  EXPECT_EQ(Assigned(second), range(10 * MiB - 128 * KiB, 128 * KiB));
  ASSERT_TRUE(strategy.DispatchNormalRange(third));
  EXPECT_EQ(Assigned(third), range(10 * MiB - 256 * KiB, 128 * KiB));
  EXPECT_TRUE(strategy.DispatchNormalRange(slow));  // dealt with: nothing for a pipe below 8 KiB/s
  EXPECT_EQ(Assigned(slow), kNoRange);
}

// A fast pipe once every byte is assigned, against the longest piece still missing
// (which its owner fetches from the front): a piece longer than half a second of the
// helper's speed gives it that much of its tail; a shorter one gives it the back half,
// so that the two meet in the middle rather than fetch the same bytes side by side; a
// piece too short to halve on the 32 KiB grid goes whole.
struct EndGameCase {
  const char* name;
  uint64_t missing;  // the owner's piece still missing, ending at 10 MiB
  uint64_t speed;    // the helper's
  range expect;
};

const EndGameCase kEndGame[] = {
    {"LongPieceTailOfHalfASecond", 4 * MiB, 2 * MiB - 64 * KiB, range(9 * MiB, 1 * MiB)},
    {"PieceShorterThanTheStepBackHalf", 1 * MiB, 8 * MiB, range(9 * MiB + 512 * KiB, 512 * KiB)},
    {"OddPieceBackHalfOnTheGrid", 1 * MiB - 100, 8 * MiB, range(9 * MiB + 544 * KiB, 480 * KiB)},
    {"TooShortToHalfGoesWhole", 40 * KiB, 8 * MiB, range(10 * MiB - 40 * KiB, 40 * KiB)},
};

class EndGameShare : public Strategy, public ::testing::WithParamInterface<EndGameCase> {};

TEST_P(EndGameShare, TakesTheTailOrTheBackHalfOfTheLongestPiece) {
  const EndGameCase& c = GetParam();
  const range piece(10 * MiB - c.missing, c.missing);
  Sized(10 * MiB, RangeQueue(piece));
  FakePipe* owner = Open(RCF_ORIGIN, 8 * MiB);
  info.pipeInfos[owner].assignedRange = range(5 * MiB, 5 * MiB);
  info.unassignedRanges.Clear();
  info.downloadingRanges = RangeQueue(range(5 * MiB, 5 * MiB));
  FakePipe* helper = Open(RCF_ORIGIN, c.speed);
  strategy.UpdateDispatchInfo();
  ASSERT_TRUE(strategy.DispatchNormalRange(helper));
  EXPECT_EQ(Assigned(helper), c.expect);
}

INSTANTIATE_TEST_SUITE_P(All, EndGameShare, ::testing::ValuesIn(kEndGame),
                         [](const ::testing::TestParamInfo<EndGameCase>& i) { return std::string(i.param.name); });

// Once every byte is assigned, the bytes just ahead of a pipe that fetches its range
// (half a second of its speed) are already on their way to it: a share of them would
// make it run into the helper's bytes at once and close with everything it has in
// flight. Only what lies beyond is shared. A pipe that asks piece by piece has on its
// way only what its requests asked for, whatever its speed, and its range is cut where
// the share begins, so the two never fetch a byte twice; one that asks its whole
// range at once keeps it.
//
// A pipe eight times slower than the helper over its last quarter second (a server
// that holds each connection back sends a burst, then nothing for most of a second)
// keeps only that rate's half second, once it has had its range for that quarter
// second: what it asked for beyond comes sooner from the helper. One that is not as
// slow keeps what it asked for.
struct OnTheirWayCase {
  const char* name;
  uint64_t ownerSpeed;         // the pipe fetching [9 MiB, 10 MiB) from its front
  range expect;                // what a helper at 2 MiB/s gets
  uint64_t ownerRequestedEnd;  // 0: it asks for its range at once
  range ownerAfter;            // its range after the share
  uint64_t ageMs = 0;          // how long the owner has had its range
  uint64_t recentSpeed = 0;    // what it fetched over the last of those ms (0: nothing)
};

const OnTheirWayCase kOnTheirWay[] = {
    {"AllOfTheRestInFlightSharesNothing", 8 * MiB, kNoRange, 0, range(9 * MiB, 1 * MiB)},
    {"SlowOwnerSharesWhatLiesBeyondItsHalfSecond", 512 * KiB, range(9 * MiB + 640 * KiB, 384 * KiB), 0,
     range(9 * MiB, 1 * MiB)},
    {"OwnerWithoutSpeedSharesTheBackHalf", 0, range(9 * MiB + 512 * KiB, 512 * KiB), 0, range(9 * MiB, 1 * MiB)},
    {"FastOwnerAskingInPiecesSharesBeyondItsRequestsAndIsCut", 8 * MiB, range(9 * MiB + 640 * KiB, 384 * KiB),
     9 * MiB + 256 * KiB, range(9 * MiB, 640 * KiB)},
    {"OwnerWhoseRequestsReachTheEndSharesNothing", 512 * KiB, kNoRange, 10 * MiB, range(9 * MiB, 1 * MiB)},
    {"MuchSlowerOwnerAskingInPiecesKeepsItsRecentHalfSecond", 512 * KiB, range(9 * MiB + 576 * KiB, 448 * KiB),
     10 * MiB, range(9 * MiB, 1 * MiB), 300, 256 * KiB},
    {"OwnerSilentSinceItsBurstKeepsNothing", 8 * MiB, range(9 * MiB + 512 * KiB, 512 * KiB), 10 * MiB,
     range(9 * MiB, 1 * MiB), 300, 0},
    {"MuchSlowerOwnerAskingAtOnceKeepsItsRecentHalfSecond", 8 * MiB, range(9 * MiB + 544 * KiB, 480 * KiB), 0,
     range(9 * MiB, 1 * MiB), 300, 128 * KiB},
    {"OwnerAsFastAsTheHelperKeepsWhatItAskedFor", 512 * KiB, kNoRange, 10 * MiB, range(9 * MiB, 1 * MiB), 300,
     1 * MiB},
    {"OwnerJustGivenItsRangeKeepsWhatItAskedFor", 512 * KiB, kNoRange, 10 * MiB, range(9 * MiB, 1 * MiB), 200, 0},
};

class OnTheirWay : public Strategy, public ::testing::WithParamInterface<OnTheirWayCase> {};

TEST_P(OnTheirWay, BytesAheadOfAFetchingPipeAreNotShared) {
  const OnTheirWayCase& c = GetParam();
  Sized(10 * MiB, RangeQueue(range(9 * MiB, 1 * MiB)));
  FakePipe* owner = Open(RCF_ORIGIN, c.ownerSpeed);
  ASSERT_TRUE(strategy.AssignRangeToPipe(range(9 * MiB, 1 * MiB), owner));
  owner->requestedEnd = c.ownerRequestedEnd;
  if (c.ageMs != 0) {
    clock.Advance(c.ageMs);
    owner->SetRecentSpeed(c.recentSpeed);
  }
  FakePipe* helper = Open(RCF_ORIGIN, 2 * MiB);
  strategy.UpdateDispatchInfo();
  EXPECT_EQ(strategy.DispatchNormalRange(helper), c.expect != kNoRange);
  EXPECT_EQ(Assigned(helper), c.expect);
  EXPECT_EQ(Assigned(owner), c.ownerAfter);
  range rest;
  owner->UncompleteRanges(&rest);
  EXPECT_EQ(rest, c.ownerAfter) << "the pipe and the dispatcher disagree on its range";
}

INSTANTIATE_TEST_SUITE_P(All, OnTheirWay, ::testing::ValuesIn(kOnTheirWay),
                         [](const ::testing::TestParamInfo<OnTheirWayCase>& i) { return std::string(i.param.name); });

// A pipe opened after the tick that measured the speeds has 0 as its last speed when
// it finishes its first range: it reads its own meter then, and shares another pipe's
// range at once rather than at the next tick.
TEST_F(Strategy, APipeThatFetchedSinceTheTickReadsItsMeterForAShare) {
  Sized(10 * MiB, RangeQueue(range(4 * MiB, 6 * MiB)));
  FakePipe* owner = Open(RCF_ORIGIN, 1 * MiB);
  ASSERT_TRUE(strategy.AssignRangeToPipe(range(4 * MiB, 6 * MiB), owner));
  FakePipe* helper = Open(RCF_OFFLINE);
  helper->recvBytes = 4 * MiB;
  helper->SetRecentSpeed(40 * MiB);  // its meter; the tick's figure stays 0
  ASSERT_EQ(helper->GetLastSpeed(), 0u);
  strategy.UpdateDispatchInfo();
  EXPECT_TRUE(strategy.DispatchNormalRange(helper));
  const range got = Assigned(helper);
  ASSERT_NE(got, kNoRange);
  EXPECT_EQ(got.end(), 10 * MiB) << "the tail of the owner's range";
  EXPECT_GE(got.pos, 4 * MiB + 512 * KiB) << "clear of the owner's half second";
}

TEST_F(Strategy, APipeJoiningOnceAllIsAssignedSharesTheSlowestPipesRest) {
  Sized(10 * MiB, RangeQueue(range(8 * MiB, 2 * MiB)));
  FakePipe* slow = Open(RCF_ORIGIN, 20 * KiB);
  FakePipe* fast = Open(RCF_ORIGIN, 500 * KiB);
  info.pipeInfos[slow].assignedRange = range(8 * MiB, 1 * MiB);
  info.pipeInfos[fast].assignedRange = range(9 * MiB, 1 * MiB);
  info.unassignedRanges.Clear();
  info.downloadingRanges = RangeQueue(range(8 * MiB, 2 * MiB));
  FakePipe* mirror = Open(RCF_MIRROR);
  FakePipe* late = Open(RCF_MIRROR);

  strategy.UpdateDispatchInfo();
  ASSERT_TRUE(strategy.DispatchNormalRange(mirror));
  EXPECT_EQ(Assigned(mirror), range(8 * MiB + 512 * KiB, 512 * KiB));
  // The next one shares what the slow pipe alone still holds: no byte goes to three pipes.
  ASSERT_TRUE(strategy.DispatchNormalRange(late));
  EXPECT_EQ(Assigned(late), range(8 * MiB + 256 * KiB, 256 * KiB));
  EXPECT_TRUE(strategy.OverlapRanges().IsInnerRange(range(8 * MiB + 256 * KiB, 768 * KiB)));

  // Once it had a range, a pipe still without speed is not served again.
  info.pipeInfos[mirror].assignedRange = kNoRange;
  EXPECT_TRUE(strategy.DispatchNormalRange(mirror));
  EXPECT_EQ(Assigned(mirror), kNoRange);
}

TEST_F(Strategy, AJoiningPipeLeavesTheFirstPipesOpenEndedRangeAlone) {
  Sized(1 * MiB, RangeQueue(range(0, 1 * MiB)));
  FakePipe* first = Open(RCF_ORIGIN, 20 * KiB);
  info.originFirstPipe = first;
  strategy.CycleDispatch();
  ASSERT_EQ(Assigned(first), kWholeFile);
  FakePipe* second = Open(RCF_ORIGIN);
  strategy.UpdateDispatchInfo();
  EXPECT_TRUE(strategy.DispatchNormalRange(second));
  EXPECT_EQ(Assigned(second), kNoRange);
}

TEST_F(Strategy, PriorityWindowRangesAreSmallAndPipesWithoutPriorityBytesWait) {
  Sized(100 * MiB, RangeQueue(range(0, 100 * MiB)));
  info.priorRanges = RangeQueue(range(50 * MiB, 1 * MiB));
  info.priorState = 2;
  FakePipe* origin = Open(RCF_ORIGIN, 1 * MiB);
  FakePipe* blind = Open(RCF_MIRROR);
  blind->canDownload = RangeQueue(range(0, 10 * MiB));

  EXPECT_EQ(strategy.DispatchPriorRange(blind), -2);
  EXPECT_FALSE(strategy.DispatchNormalPipe(blind));
  EXPECT_EQ(Assigned(blind), kNoRange);

  EXPECT_TRUE(strategy.DispatchNormalPipe(origin));
  EXPECT_EQ(Assigned(origin), range(50 * MiB, 64 * KiB));  // inside the 192 KiB window
  EXPECT_EQ(info.priorPipes.count(origin->m_serial), 1u);

  info.priorState = 1;  // a new request waits for the connect dispatcher
  FakePipe* other = Open(RCF_ORIGIN);
  EXPECT_EQ(strategy.DispatchPriorRange(other), -1);
  info.priorState = 4;  // stalled: the assignment buys an allowance
  EXPECT_EQ(strategy.DispatchPriorRange(other), 1);
  EXPECT_EQ(info.priorState, 2);
  EXPECT_EQ(info.priorRoundCount, 1u);
}

TEST_F(Strategy, ExternalStorageLooksThirtyMiBAhead) {
  RangeQueue left(range(10 * MiB, 90 * MiB));
  Sized(100 * MiB, left);
  info.recvedRanges = RangeQueue(range(0, 10 * MiB));
  CommonDispatchStrategy external(info, connect, 1, 0, nullptr, true);
  for (int i = 0; i < 200; ++i) {
    FakePipe* pipe = Open(RCF_ORIGIN, 4 * MiB);
    if (!external.DispatchNormalRange(pipe))
      break;
    EXPECT_LE(Assigned(pipe).end(), 40 * MiB);
  }
  EXPECT_TRUE(info.unassignedRanges.IsRangeRelevant(range(40 * MiB, 60 * MiB)));
  EXPECT_FALSE(info.unassignedRanges.IsRangeRelevant(range(10 * MiB, 30 * MiB)));
}

TEST_F(Strategy, ErrorBlockGoesToAPipeWhoseResourceDidNotSpoilIt) {
  Sized(10 * MiB, RangeQueue(range(0, 10 * MiB)));
  ErrorRangeMap errors;
  errors[range(1 * MiB, 256 * KiB)] = ErrorCorrectInfo{};
  info.errorRangeMap = &errors;
  FakePipe* spoiler = Open(RCF_MIRROR);
  info.GetPipeResourcePtr(spoiler)->m_errorBlocks += range(1 * MiB, 256 * KiB);
  FakePipe* good = Open(RCF_MIRROR);
  ASSERT_TRUE(strategy.DispatchNormalRange(spoiler));
  EXPECT_NE(Assigned(spoiler), range(1 * MiB, 256 * KiB));
  ASSERT_TRUE(strategy.DispatchNormalRange(good));
  EXPECT_EQ(Assigned(good), range(1 * MiB, 256 * KiB));
  EXPECT_EQ(errors.begin()->second.m_assignedRes, info.GetPipeResourcePtr(good));
}

TEST_F(Strategy, BrowserFetchesFromTheFirstMissingByteToTheEnd) {
  BrowserDispatchStrategy browser(info, connect);
  FakePipe* pipe = Open(RCF_ORIGIN);
  info.originFirstPipe = pipe;
  browser.CycleDispatch();
  EXPECT_EQ(Assigned(pipe), kWholeFile);  // a new download

  Sized(10 * MiB, RangeQueue(range(3 * MiB, 7 * MiB)));
  ErrorRangeMap errors;
  errors[range(1 * MiB, 1 * MiB)] = ErrorCorrectInfo{};
  info.errorRangeMap = &errors;
  info.pipeInfos[pipe].assignedRange = kNoRange;
  info.originFirstPipe = nullptr;
  browser.CycleDispatch();
  EXPECT_EQ(Assigned(pipe), range(1 * MiB, 9 * MiB));
}

TEST_F(Strategy, PrefetchAsksFourResourcesWithAnEmptyRange) {
  PrefetchDispatchStrategy prefetch(info, connect, 1, 0);
  std::vector<FakePipe*> pipes;
  for (int i = 0; i < 6; ++i) pipes.push_back(Open(i == 0 ? RCF_ORIGIN : RCF_MIRROR));
  prefetch.CycleDispatch();
  EXPECT_EQ(prefetch.PrefetchedCount(), 4u);
  int asked = 0;
  for (FakePipe* p : pipes)
    if (Assigned(p) == range(0, 0)) {
      asked++;
      EXPECT_EQ(p->changes, 1);
      EXPECT_TRUE(p->m_uncompleteRange.empty());
      // The empty range itself, which an HTTP pipe takes as "the head only".
      EXPECT_EQ(p->handed, std::vector<range>{range(0, 0)});
    }
  EXPECT_EQ(asked, 4);
}

// Pipes finish, fail and change speed at random; after every step each assigned range
// lies in the uncomplete bytes the pipe can serve, no byte is held by more than two
// pipes, and the download ends.
TEST_F(Strategy, RandomisedPipesFinishTheDownload) {
  std::mt19937_64 rng(17);
  const uint64_t size = 64 * MiB + 12345;
  RangeQueue received;
  Sized(size, RangeQueue(range(0, size)));
  FakeResource* origin = resources.Add(RCF_ORIGIN);
  std::vector<FakeResource*> mirrors;
  for (int i = 0; i < 4; ++i) {
    mirrors.push_back(resources.Add(RCF_MIRROR));
    if (i == 3)
      mirrors.back()->canDownload = RangeQueue(range(0, size / 2));
  }
  auto refresh = [&] {
    info.UpdateAssignRangeSize();
    info.uncompleteRanges = RangeQueue(range(0, size));
    info.uncompleteRanges -= received;
    info.recvedRanges = received;
    info.downloadingRanges = info.GetDownloadingRangeQueue(DRL_NORMAL | DRL_PRIORITY);
    info.unassignedRanges = info.uncompleteRanges;
    info.unassignedRanges -= info.downloadingRanges;
  };
  int steps = 0, assigned = 0;
  for (; steps < 20000 && received.AllRangeLength() < size; ++steps) {
    // Keep up to one pipe per resource (two on the origin).
    for (FakeResource* r : std::vector<FakeResource*>{origin, origin, mirrors[0], mirrors[1], mirrors[2], mirrors[3]})
      if (r->m_pipeCount < (r == origin ? 2 : 1) && rng() % 3 == 0) {
        IDataPipe* p = nullptr;
        connect.OpenPipe(r, &p);
      }
    refresh();
    std::map<IDataPipe*, range> before;
    for (auto& [pipe, pinfo] : info.pipeInfos) before[pipe] = pinfo.assignedRange;
    const RangeQueue uncomplete = info.uncompleteRanges;
    strategy.CycleDispatch();

    std::map<uint64_t, int> holders;  // boundary sweep of the assigned ranges
    for (auto& [pipe, pinfo] : info.pipeInfos) {
      const range a = pinfo.assignedRange;
      if (a == kNoRange || a.empty())
        continue;
      if (a != before[pipe]) {
        RangeQueue can = pipe->GetCanDownloadRange();
        can.Same(uncomplete);
        EXPECT_TRUE(can.IsInnerRange(a)) << "step " << steps << " assigned " << a.pos << "+" << a.length;
        assigned++;
      }
      holders[a.pos]++;
      holders[a.end()]--;
    }
    int depth = 0;
    for (auto& [pos, d] : holders) {
      depth += d;
      ASSERT_LE(depth, 2) << "a byte at " << pos << " went to more than two pipes, step " << steps;
    }

    // Every pipe with a range moves: it receives part of it, finishes, or fails.
    std::vector<IDataPipe*> live;
    for (auto& [pipe, pinfo] : info.pipeInfos) live.push_back(pipe);
    for (IDataPipe* pipe : live) {
      auto* fake = static_cast<FakePipe*>(pipe);
      PipeDispatchInfo& pinfo = info.pipeInfos[pipe];
      if (pinfo.assignedRange == kNoRange || pinfo.assignedRange.empty())
        continue;
      const uint64_t roll = rng() % 100;
      if (roll < 3) {
        connect.ClosePipe(pipe);  // failed
        continue;
      }
      fake->SetSpeed((rng() % 8) * 64 * KiB);
      range rest = fake->m_uncompleteRange;
      if (rest.end() > size)
        rest = range::from_to(rest.pos, size);
      uint64_t chunk = std::min<uint64_t>(rest.length, (rng() % 4 + 1) * 256 * KiB);
      received += range(rest.pos, chunk);
      fake->m_uncompleteRange = range(rest.pos + chunk, rest.length - chunk);
      if (fake->m_uncompleteRange.empty() || received.IsInnerRange(pinfo.assignedRange.end() > size
                                                                       ? range::from_to(pinfo.assignedRange.pos, size)
                                                                       : pinfo.assignedRange)) {
        pinfo.assignedRange = kNoRange;
        fake->state = DPS_IDLE;
        if (pipe == info.originFirstPipe)
          info.originFirstPipe = nullptr;
      }
    }
  }
  EXPECT_EQ(received.AllRangeLength(), size) << "not finished after " << steps << " steps";
  EXPECT_GT(assigned, 64) << "the model hardly assigned anything";
}

}  // namespace
