// The dispatcher's DCDN controler: how many DCDN pipes may open and how much longer
// ranges get, over a fake data manager and the task's registry with fake resources.
// No sockets and no engine thread: the controler only reads what it is given.
#include <gtest/gtest.h>

#include <json/json.h>

#include <memory>
#include <string>

#include "dispatch_fakes.h"
#include "engine/res_query/DcdnControler.h"
#include "engine/task_manager/SpeedLimitor.h"
#include "fake_stat.h"
#include "fsys_temp_dir.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Setting.h"
#include "runtime/identity/wyr_engine_hooks.h"

using namespace dispatch_test;

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t GiB = 1024 * MiB;
constexpr uint32_t kReportId = 7;

class DcdnControlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Setting::CreateInstance();
    Setting::GetInstance()->SetContent(Json::Value(Json::objectValue));
  }
  void TearDown() override { Setting::ReleaseInstance(); }
  void Dcdn(const std::string& key, const Json::Value& value) {
    Json::Value content = Setting::GetInstance()->GetSettings()["content"];
    if (!content.isObject())
      content = Json::Value(Json::objectValue);
    content["dcdn"][key] = value;
    Setting::GetInstance()->SetContent(content);
  }
  // The data side knows the size and has received `received` bytes from 0.
  void Sized(uint64_t size, uint64_t received = 0) {
    data_.size = size;
    data_.received = received ? RangeQueue(range(0, received)) : RangeQueue();
  }
  // The controler's limit: the first count it refuses.
  uint32_t Limit() {
    uint32_t n = 0;
    while (n < 1000 && dcdn_.IsCanCreateMorePipe(n))
      ++n;
    return n;
  }

  FakeStat stat_;
  FakeDataManager data_;
  FakeResources resources_;
  DcdnControler dcdn_{&data_, &resources_, kReportId};
};

struct PipeCase {
  const char* name;
  uint64_t left;
  uint32_t pipes;
};
const PipeCase kPipeCases[] = {
    {"TwelveMiB", 12 * MiB, 2},          // two units and a bit: never below 2
    {"FifteenMiB", 15 * MiB, 3},
    {"HundredMiB", 100 * MiB, 20},
    {"OneGiB", GiB, 80},                 // the "max_pipe_count" default
    {"OneByte", 1, 2},
};
class DcdnPipeCount : public DcdnControlerTest, public ::testing::WithParamInterface<PipeCase> {};
TEST_P(DcdnPipeCount, OnePipePerUnitLeftBetweenTwoAndTheSetting) {
  Sized(GetParam().left);
  dcdn_.Init();
  // Below the share: the computed maximum itself.
  resources_.Add(RCF_DCDN)->received = 0;
  EXPECT_EQ(Limit(), GetParam().pipes);
  EXPECT_EQ(dcdn_.CalcMaxDcdnPipeCount(GetParam().left), GetParam().pipes);
}
INSTANTIATE_TEST_SUITE_P(Table, DcdnPipeCount, ::testing::ValuesIn(kPipeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DcdnControlerTest, TheBytesLeftCountNotTheFileSize) {
  Sized(GiB, GiB - 100 * MiB);
  dcdn_.Init();
  EXPECT_EQ(Limit(), 20u);
  EXPECT_EQ(dcdn_.BytesToDownload(), 100 * MiB);
}

struct BoundCase {
  const char* name;
  const char* key;
  Json::Value value;
  uint32_t expectRate, extraRate;
  uint64_t unitSize;
};
const BoundCase kBoundCases[] = {
    {"Defaults", "none", Json::Value(0), 30, 20, 5 * MiB},
    {"UnitOneMiBActsAsTwo", "dcdn_pipe_count_calc_unit_size", Json::Value(1 * MiB), 30, 20, 2 * MiB},
    {"UnitThreeMiBHolds", "dcdn_pipe_count_calc_unit_size", Json::Value(3 * MiB), 30, 20, 3 * MiB},
    {"ExpectRate150ActsAs30", "expect_rate", Json::Value(150), 30, 20, 5 * MiB},
    {"ExpectRate100Holds", "expect_rate", Json::Value(100), 100, 20, 5 * MiB},
    {"ExtraRate500ActsAs20", "res_extra_rate", Json::Value(500), 30, 20, 5 * MiB},
    {"ExtraRate400Holds", "res_extra_rate", Json::Value(400), 30, 400, 5 * MiB},
};
class DcdnBounds : public DcdnControlerTest, public ::testing::WithParamInterface<BoundCase> {};
TEST_P(DcdnBounds, SettingsOutsideTheirBoundsTakeTheDefault) {
  const BoundCase& c = GetParam();
  Dcdn(c.key, c.value);
  Sized(100 * MiB);
  dcdn_.Init();
  dcdn_.UpdateFileSize();
  EXPECT_EQ(dcdn_.ExpectRate(), c.expectRate);
  EXPECT_EQ(dcdn_.ExtraRate(), c.extraRate);
  EXPECT_EQ(dcdn_.UnitSize(), c.unitSize);
  // The limit follows the unit taken: 100 MiB over 2 MiB is 50 pipes, not 100.
  EXPECT_EQ(dcdn_.MaxDcdnPipeCount(), static_cast<uint32_t>(std::min<uint64_t>(80, 100 * MiB / c.unitSize)));
  // The task statistic names the four values in use.
  const std::string want = std::to_string(c.expectRate) + ",80," + std::to_string(c.extraRate) + "," +
                           std::to_string(c.unitSize);
  EXPECT_EQ(stat_.ById(kReportId).texts["DcdnControl"], want);
}
INSTANTIATE_TEST_SUITE_P(Table, DcdnBounds, ::testing::ValuesIn(kBoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DcdnControlerTest, BelowTheShareRangesAreLengthenedByTheExtraRate) {
  Sized(100 * MiB);
  dcdn_.Init();
  EXPECT_EQ(dcdn_.FixAssignLength(1000000), 1200000u);
  EXPECT_FALSE(dcdn_.IsReachedExpectedRate());
  // 30 % of 100 MiB from DCDN peers reaches the share: lengths stay.
  resources_.Add(RCF_DCDN)->received = 30 * MiB;
  EXPECT_TRUE(dcdn_.IsReachedExpectedRate());
  EXPECT_EQ(dcdn_.FixAssignLength(1000000), 1000000u);
}

TEST_F(DcdnControlerTest, OnlyDcdnBytesCountTowardsTheShare) {
  Sized(100 * MiB);
  dcdn_.Init();
  dcdn_.UpdateFileSize();
  resources_.Add(RCF_ORIGIN)->received = 90 * MiB;
  resources_.Add(RCF_DCDN)->received = 30 * MiB - 1;
  EXPECT_FALSE(dcdn_.IsReachedExpectedRate());
  resources_.Add(RCF_DCDN)->received = 1;
  EXPECT_TRUE(dcdn_.IsReachedExpectedRate());
}

// Lengths past 32 bits: the length times the extra rate wraps in 32-bit arithmetic,
// and a range of 4 GiB or more could not be passed at all.
TEST_F(DcdnControlerTest, LongRangesAreLengthenedWithoutWrapping) {
  Sized(8 * GiB);
  dcdn_.Init();
  EXPECT_EQ(dcdn_.FixAssignLength(6 * GiB), 6 * GiB + 6 * GiB / 5);
  // 40 MiB x 120 passes 2^32 on its own.
  EXPECT_EQ(dcdn_.FixAssignLength(40 * MiB), 48 * MiB);
  EXPECT_EQ(dcdn_.FixAssignLength(UINT64_MAX), UINT64_MAX);  // saturates
}

TEST_F(DcdnControlerTest, MaxPipeCountAboveEightyHoldsOnlyBelowTheShare) {
  Dcdn("max_pipe_count", 120);
  Sized(10 * GiB);
  dcdn_.Init();
  FakeResource* peer = resources_.Add(RCF_DCDN);
  EXPECT_EQ(Limit(), 120u);
  peer->received = 3 * GiB;  // the 30 % share
  EXPECT_EQ(Limit(), 80u);
  EXPECT_EQ(dcdn_.GetSettingDcdnPipeCount(), 120u);
}

// Before the size is known (the data file reports all ones): no DCDN pipe, no
// lengthening; the size may come later.
TEST_F(DcdnControlerTest, NoPipeAndNoLengtheningUntilTheSizeIsKnown) {
  data_.size = 0;
  dcdn_.Init();
  EXPECT_FALSE(dcdn_.IsCanCreateMorePipe(0));
  EXPECT_EQ(dcdn_.FixAssignLength(1000000), 1000000u);
  EXPECT_TRUE(dcdn_.IsReachedExpectedRate());
  EXPECT_FALSE(dcdn_.IsInitialised());
  Sized(100 * MiB);
  EXPECT_EQ(Limit(), 20u);
  EXPECT_EQ(dcdn_.FixAssignLength(1000000), 1200000u);
}

TEST_F(DcdnControlerTest, WithoutADataManagerNothingOpens) {
  DcdnControler none(nullptr, nullptr, kReportId);
  none.Init();
  EXPECT_FALSE(none.IsCanCreateMorePipe(0));
  EXPECT_EQ(none.FixAssignLength(5), 5u);
}

TEST_F(DcdnControlerTest, ANewStartRecomputesFromTheBytesFixedAtTheFirst) {
  Sized(100 * MiB);
  dcdn_.Init();
  EXPECT_EQ(Limit(), 20u);
  dcdn_.Uninit();
  EXPECT_FALSE(dcdn_.IsInitialised());
  // Half was received meanwhile and the unit changed: the limit is worked out again
  // with the new unit, over the 100 MiB fixed at the first start.
  Sized(100 * MiB, 50 * MiB);
  Dcdn("dcdn_pipe_count_calc_unit_size", 2 * MiB);
  dcdn_.Init();
  EXPECT_EQ(Limit(), 50u);
  EXPECT_EQ(dcdn_.BytesToDownload(), 100 * MiB);
}

// With a download limit the cap is the engine's share of DCDN pipes per task (400
// over the task count).
class DcdnSpeedLimited : public DcdnControlerTest {
 protected:
  void SetUp() override {
    DcdnControlerTest::SetUp();
    WyrTaskHooks hooks;
    hooks.total_task_count = [] { return s_tasks; };
    wyr_set_task_hooks(&hooks);
    Json::Value content = Setting::GetInstance()->GetSettings()["content"];
    content["speed_limit"]["min_download_speed_limit"] = 0;
    Setting::GetInstance()->SetContent(content);
    // The limiter's history file goes to a folder of the test's.
    const std::string stat_path = dir_.path() + "/";
    get_global_info().SetSystemInfo(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, stat_path.c_str(),
                                    static_cast<uint32_t>(stat_path.size()), nullptr, 0, 5);
    limitor_ = SpeedLimitor::CreateInstance();
    ASSERT_NE(limitor_, nullptr);
  }
  void TearDown() override {
    SpeedLimitor::ReleaseInstance();
    wyr_set_task_hooks(nullptr);
    s_tasks = 1;
    DcdnControlerTest::TearDown();
  }
  static inline uint32_t s_tasks = 1;
  FsysTempDir dir_;
  SpeedLimitor* limitor_ = nullptr;
};

TEST_F(DcdnSpeedLimited, TheEnginesPerTaskShareCapsTheLimit) {
  Sized(GiB);
  dcdn_.Init();
  EXPECT_EQ(Limit(), 80u);
  ASSERT_EQ(limitor_->SetSpeedLimit(100000, -1), 9000);
  s_tasks = 20;  // 400 / 20 = 20 pipes
  EXPECT_EQ(Limit(), 20u);
  s_tasks = 1;   // 400: the computed 80 is smaller
  EXPECT_EQ(Limit(), 80u);
  s_tasks = 0;   // no task counted: no pipe
  EXPECT_EQ(Limit(), 0u);
  ASSERT_EQ(limitor_->SetSpeedLimit(-1, -1), 9000);
  EXPECT_EQ(Limit(), 80u);
}

}  // namespace
