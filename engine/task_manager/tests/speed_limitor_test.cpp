#include "engine/task_manager/SpeedLimitor.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <string>

#include "engine/task_manager/ReportBssid.h"
#include "fake_stat.h"
#include "fsys_temp_dir.h"
#include "runtime/fs/wyr_file_replace.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/zvTimer.h"

namespace {

// A limiter on clocks the test moves, with its history in a temporary folder.
class SpeedLimitorTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_type_ = get_global_info().GetNetWorkType(); }
  void TearDown() override {
    limiter_.reset();
    get_global_info().SetNetWorkType(saved_type_);
    get_global_info().SetWifiBssid("");
    if (setting_)
      Setting::ReleaseInstance();
  }
  SpeedLimitor& Make() {
    SpeedLimitor::Environment env;
    env.monotonic_ms = [this] { return mono_ms_; };
    env.wall_seconds = [this] { return wall_s_; };
    env.timer = &timer_;
    env.history_path = History();
    limiter_ = std::make_unique<SpeedLimitor>(env);
    return *limiter_;
  }
  void Settings(const char* section, const char* key, int64_t value) {
    if (!setting_)
      setting_ = Setting::CreateInstance();
    Json::Value content = setting_->GetSettings()["content"];
    content[section][key] = Json::Int64(value);
    setting_->SetContent(content);
  }
  std::string History() const { return dir_.file("download_stat.bin"); }
  void OnWifi(const std::string& bssid) {
    get_global_info().SetNetWorkType(9);
    get_global_info().SetWifiBssid(bssid);
  }

  FsysTempDir dir_;
  uint64_t mono_ms_ = 5000000;
  int64_t wall_s_ = 1700000000;
  zvTimer timer_{[](void* self) { return static_cast<SpeedLimitorTest*>(self)->mono_ms_; }, this};
  std::unique_ptr<SpeedLimitor> limiter_;
  Setting* setting_ = nullptr;
  int32_t saved_type_ = 5;
};

struct LimitCase {
  int64_t download, upload;
  int32_t rc;
  int64_t want_download, want_upload;  // limits afterwards (start: none)
};
const LimitCase kLimitCases[] = {
    {16383, -1, 9131, -1, -1},      // below the download minimum
    {16384, -1, 9000, 16384, -1},   // the minimum itself; no pure-upload maximum: no upload limit
    {-1, 100, 9131, -1, -1},        // upload below its minimum: nothing changes
    {-1, 16384, 9000, -1, 16384},
    {-2, -1, 9112, -1, -1},         // below -1 is no limit value at all
    {-1, -5, 9112, -1, -1},
    {-1, -1, 9000, -1, -1},
    {1 << 30, 1 << 20, 9000, 1 << 30, 1 << 20},
};

TEST_F(SpeedLimitorTest, SetSpeedLimitCodes) {
  for (const LimitCase& c : kLimitCases) {
    SpeedLimitor& s = Make();
    EXPECT_EQ(s.SetSpeedLimit(c.download, c.upload), c.rc) << c.download << " " << c.upload;
    int64_t d = 0, u = 0;
    s.GetLimitSpeed(d, u);
    EXPECT_EQ(d, c.want_download) << c.download;
    EXPECT_EQ(u, c.want_upload) << c.upload;
    EXPECT_EQ(s.IsLimitSpeed(), c.want_download != -1);
  }
}

TEST_F(SpeedLimitorTest, MinimumsComeFromTheSettings) {
  Settings("speed_limit", "min_download_speed_limit", 1000);
  SpeedLimitor& s = Make();
  EXPECT_EQ(s.SetSpeedLimit(1000, -1), 9000);
  EXPECT_EQ(s.SetSpeedLimit(999, -1), 9131);
}

TEST_F(SpeedLimitorTest, PureUploadMaximumStandsInForNoUploadLimit) {
  SpeedLimitor& s = Make();
  ASSERT_EQ(s.SetSpeedLimit(65536, -1), 9000);
  EXPECT_EQ(s.SetMaxPureUpoadSpeed(20000), 9000);
  int64_t d = 0, u = 0;
  s.GetLimitSpeed(d, u);
  EXPECT_EQ(d, 65536);
  EXPECT_EQ(u, 20000);
  ASSERT_EQ(s.SetSpeedLimit(-1, -1), 9000);
  s.GetLimitSpeed(d, u);
  EXPECT_EQ(u, 20000);
}

TEST_F(SpeedLimitorTest, BudgetRefillsEachSecondWithCarryCappedAt110Percent) {
  SpeedLimitor& s = Make();
  EXPECT_EQ(s.GetDownloadSpeedCache(), -1);
  ASSERT_EQ(s.SetSpeedLimit(100000, -1), 9000);
  // The first read starts a second: limit + the whole budget set, capped.
  EXPECT_EQ(s.GetDownloadSpeedCache(), 110000);
  s.UpdateDownloadCache(-110000);
  EXPECT_EQ(s.GetDownloadSpeedCache(), 0);
  mono_ms_ += 999;  // same second (5000.999 s)
  EXPECT_EQ(s.GetDownloadSpeedCache(), 0);
  mono_ms_ += 1;  // next second, nothing left: the plain limit
  EXPECT_EQ(s.GetDownloadSpeedCache(), 100000);
  s.UpdateDownloadCache(-50000);
  mono_ms_ += 1000;  // 50000 left carries, capped at 110 %
  EXPECT_EQ(s.GetDownloadSpeedCache(), 110000);
  s.UpdateDownloadCache(-100000);
  mono_ms_ += 1000;  // 10000 left: limit + carry
  EXPECT_EQ(s.GetDownloadSpeedCache(), 110000 - 0);
  s.UpdateDownloadCache(-105000);
  mono_ms_ += 1000;
  EXPECT_EQ(s.GetDownloadSpeedCache(), 105000);
  s.UpdateDownloadCache(-1000000);  // never below 0
  EXPECT_EQ(s.GetDownloadSpeedCache(), 0);
}

TEST_F(SpeedLimitorTest, UploadBudgetWorksAlike) {
  SpeedLimitor& s = Make();
  EXPECT_EQ(s.GetUploadSpeedCache(), -1);
  EXPECT_EQ(s.UpdateUploadCache(-10), -1);
  ASSERT_EQ(s.SetSpeedLimit(-1, 20000), 9000);
  EXPECT_EQ(s.GetUploadSpeedCache(), 22000);
  EXPECT_EQ(s.UpdateUploadCache(-22000), 0);
  mono_ms_ += 1000;
  EXPECT_EQ(s.GetUploadSpeedCache(), 20000);
}

TEST_F(SpeedLimitorTest, HugeLimitDoesNotOverflowTheRefill) {
  SpeedLimitor& s = Make();
  ASSERT_EQ(s.SetSpeedLimit(INT64_MAX, -1), 9000);
  EXPECT_EQ(s.GetDownloadSpeedCache(), INT64_MAX);
  EXPECT_EQ(s.GetDownloadCache(1 << 20), 1 << 20);
}

TEST_F(SpeedLimitorTest, DownloadCacheForPipes) {
  SpeedLimitor& s = Make();
  EXPECT_EQ(s.GetDownloadCache(4096), 4096);
  EXPECT_EQ(s.GetDownloadCache(int64_t{1} << 40), INT32_MAX);
  ASSERT_EQ(s.SetSpeedLimit(100000, -1), 9000);
  EXPECT_EQ(s.GetDownloadCache(4096), 4096);
  EXPECT_EQ(s.GetDownloadCache(1 << 20), 110000);
  s.UpdateDownloadCache(-110000);
  EXPECT_EQ(s.GetDownloadCache(4096), 32768);  // exhausted: a pipe still reads a little
  // Under a limit below 32 KiB/s that little is what one refill grants: a larger read
  // would never be granted its buffer.
  ASSERT_EQ(s.SetSpeedLimit(16384, -1), 9000);
  s.UpdateDownloadCache(-(int64_t{1} << 30));
  EXPECT_EQ(s.GetDownloadCache(4096), 16384);
  mono_ms_ += 1000;
  EXPECT_GE(s.GetDownloadSpeedCache(), 16384);
}

// Budget a grant took but no receive used comes back, never past a refill's 110 %.
TEST_F(SpeedLimitorTest, UnusedGrantsComeBackWithinOneRefill) {
  SpeedLimitor& s = Make();
  ASSERT_EQ(s.SetSpeedLimit(100000, -1), 9000);
  EXPECT_EQ(s.GetDownloadSpeedCache(), 110000);
  s.UpdateDownloadCache(-65536);        // a 64 KiB buffer granted
  s.ReturnDownloadCache(65536 - 4096);  // 4 KiB received
  EXPECT_EQ(s.GetDownloadSpeedCache(), 110000 - 4096);
  s.ReturnDownloadCache(1 << 20);
  EXPECT_EQ(s.GetDownloadSpeedCache(), 110000);
  ASSERT_EQ(s.SetSpeedLimit(-1, -1), 9000);
  s.ReturnDownloadCache(4096);  // no limit: nothing to give back
  EXPECT_EQ(s.GetDownloadSpeedCache(), -1);
}

struct BucketCase {
  int64_t speed;
  int32_t bucket;
};
// Both sides of every decade edge, and speeds whose 10 x s leaves 32 bits.
const BucketCase kBucketCases[] = {
    {0, 0},           {1023, 0},          {1024, 0},          {1126, 0},
    {10239, 89},      {10240, 90},        {102399, 179},      {102400, 180},
    {1013759, 268},   {1013760, 269},     {1048575, 269},     {1048576, 270},
    {10485759, 359},  {10485760, 360},    {104857599, 449},   {104857600, 450},
    {214748365, 460}, {1038090239, 538},  {1038090240, 539},  {2000000000, 539},
    {int64_t{1} << 31, 539}, {int64_t{1} << 40, 539}, {-5, 0},
};

TEST(SpeedBuckets, SubscriptBySpeed) {
  for (const BucketCase& c : kBucketCases)
    EXPECT_EQ(SpeedLimitor::CalcSubScriptBySpeed(c.speed), c.bucket) << c.speed;
}

TEST(SpeedBuckets, SpeedBySubscriptAndBack) {
  EXPECT_EQ(SpeedLimitor::CalcSpeedBySubscript(0), 1024);
  EXPECT_EQ(SpeedLimitor::CalcSpeedBySubscript(90), 10240);
  EXPECT_EQ(SpeedLimitor::CalcSpeedBySubscript(180), 102400);
  EXPECT_EQ(SpeedLimitor::CalcSpeedBySubscript(270), 1048576);
  EXPECT_EQ(SpeedLimitor::CalcSpeedBySubscript(360), 10485760);
  EXPECT_EQ(SpeedLimitor::CalcSpeedBySubscript(450), 104857600);
  EXPECT_EQ(SpeedLimitor::CalcSpeedBySubscript(539), 1038090240);
  EXPECT_EQ(SpeedLimitor::CalcSpeedBySubscript(540), 1073741824);
  // Every bucket's own speed falls back into it (within the 1 % rounding of the table).
  for (int32_t b = 0; b < 540; ++b) {
    int32_t back = SpeedLimitor::CalcSubScriptBySpeed(SpeedLimitor::CalcSpeedBySubscript(b));
    EXPECT_LE(std::abs(back - b), 1) << b;
  }
}

TEST_F(SpeedLimitorTest, EmptyHistoryAndMaxSpeedOffWifi) {
  SpeedLimitor& s = Make();
  get_global_info().SetNetWorkType(5);
  EXPECT_EQ(s.GetMaxDownloadSpeed(), -1);
  OnWifi("aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(s.GetMaxDownloadSpeed(), 0);
  EXPECT_EQ(s.CalcMaxSpeed(0), 0);
  EXPECT_EQ(s.CalcStatCount(10), -1);
  EXPECT_EQ(s.CalcStatCount(-1), -1);
}

// Builds a history image by hand: version, then records of BSSID, time, histogram.
std::string HandMadeHistory(int32_t version, const std::string& bssid, int64_t when, int bucket, uint32_t count) {
  std::string img(SpeedLimitor::kFileBytes, '\0');
  std::memcpy(&img[0], &version, 4);
  std::memcpy(&img[4], bssid.data(), std::min<size_t>(bssid.size(), 18));
  for (int i = 0; i < 8; ++i) img[4 + 18 + i] = static_cast<char>((static_cast<uint64_t>(when) >> (8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) img[4 + 26 + 4 * bucket + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  return img;
}

TEST_F(SpeedLimitorTest, LoadCodesFromHandMadeFiles) {
  SpeedLimitor& s = Make();
  std::remove(History().c_str());
  EXPECT_EQ(s.LoadDownloadStat(), -1);
  fsys_write_file(History(), std::string(SpeedLimitor::kFileBytes - 1, '\1'));
  EXPECT_EQ(s.LoadDownloadStat(), -3);
  fsys_write_file(History(), std::string(SpeedLimitor::kFileBytes + 1, '\1'));
  EXPECT_EQ(s.LoadDownloadStat(), -3);
  fsys_write_file(History(), HandMadeHistory(2, "aa:bb:cc:dd:ee:ff", 7, 3, 9));
  EXPECT_EQ(s.LoadDownloadStat(), -6);
  EXPECT_EQ(s.RecordBssid(0), "");  // a refused file leaves an empty history
  EXPECT_EQ(s.BucketCount(0, 3), 0u);
  fsys_write_file(History(), HandMadeHistory(1, "aa:bb:cc:dd:ee:ff", 0x0102030405060708, 3, 9));
  EXPECT_EQ(s.LoadDownloadStat(), 0);
  EXPECT_EQ(s.RecordBssid(0), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(s.RecordLastUsed(0), 0x0102030405060708);  // unaligned, little-endian
  EXPECT_EQ(s.BucketCount(0, 3), 9u);
  EXPECT_EQ(s.CalcStatCount(0), 9);
}

TEST_F(SpeedLimitorTest, ConstructionLoadsAndDestructionSaves) {
  fsys_write_file(History(), HandMadeHistory(1, "aa:bb:cc:dd:ee:ff", 100, 200, 4));
  Make();
  EXPECT_EQ(limiter_->CurrentSampleCount(), 4);
  limiter_.reset();
  std::string img = fsys_read_file(History());
  ASSERT_EQ(img.size(), SpeedLimitor::kFileBytes);
  EXPECT_EQ(img, HandMadeHistory(1, "aa:bb:cc:dd:ee:ff", 100, 200, 4));
}

int g_refuse_rename(const char*, const char*) { return 111128; }

TEST_F(SpeedLimitorTest, InterruptedSaveKeepsTheOldFile) {
  std::string old = HandMadeHistory(1, "aa:bb:cc:dd:ee:ff", 100, 7, 1);
  fsys_write_file(History(), old);
  SpeedLimitor& s = Make();
  OnWifi("11:22:33:44:55:66");
  wyr_set_replace_file_hook(&g_refuse_rename);  // the save stops where a crash would
  s.Update();                                   // a new network: a save
  EXPECT_EQ(s.SaveDownloadStat(), -1);
  wyr_set_replace_file_hook(nullptr);
  EXPECT_EQ(fsys_read_file(History()), old);
  EXPECT_EQ(s.SaveDownloadStat(), 0);
  EXPECT_NE(fsys_read_file(History()), old);
}

TEST_F(SpeedLimitorTest, NetworkSwitchesPickRecords) {
  SpeedLimitor& s = Make();
  get_global_info().SetNetWorkType(5);
  get_global_info().SetWifiBssid("aa:bb:cc:dd:ee:ff");
  s.Update();  // not on Wi-Fi: nothing
  EXPECT_EQ(s.RecordBssid(0), "");
  OnWifi("short");
  s.Update();  // shorter than 11: nothing
  EXPECT_EQ(s.RecordBssid(0), "");
  // Ten networks fill the ten records in order.
  for (int i = 0; i < 10; ++i) {
    wall_s_ = 1000 + i;
    OnWifi("net-" + std::to_string(i) + "-abcdefg");
    s.Update();
    EXPECT_EQ(s.CurrentRecord(), i);
    EXPECT_EQ(s.RecordLastUsed(i), 1000 + i);
  }
  EXPECT_EQ(SpeedLimitor(SpeedLimitor::Environment{[this] { return mono_ms_; }, nullptr, &timer_, History()})
                .RecordBssid(9),
            "net-9-abcdefg");  // each switch saved the file
  // A known network comes back to its record; the one left gets its time.
  wall_s_ = 2000;
  OnWifi("net-3-abcdefg");
  s.Update();
  EXPECT_EQ(s.CurrentRecord(), 3);
  EXPECT_EQ(s.RecordLastUsed(9), 2000);
  // An eleventh network takes the oldest record (net-0, time 1000).
  wall_s_ = 3000;
  OnWifi("net-A-abcdefg");
  s.Update();
  EXPECT_EQ(s.CurrentRecord(), 0);
  EXPECT_EQ(s.RecordBssid(0), "net-A-abcdefg");
  // A record whose time lies in the future is taken before the oldest.
  wall_s_ = 1500;
  OnWifi("net-B-abcdefg");
  s.Update();
  EXPECT_EQ(s.RecordBssid(0), "net-A-abcdefg");
  EXPECT_NE(s.CurrentRecord(), 0);
}

TEST_F(SpeedLimitorTest, SamplesAndWifiStatWithoutRawBssid) {
  FakeStat stat;
  Settings("wifi", "wifi_max_download_speed_stat_count", 20);
  SpeedLimitor& s = Make();
  const std::string bssid = "aa:bb:cc:dd:ee:ff";
  OnWifi(bssid);
  s.Update();  // first sight: the record is taken, no sample yet
  EXPECT_EQ(s.CurrentSampleCount(), 0);
  s.Update();  // no bytes: no sample
  EXPECT_EQ(s.CurrentSampleCount(), 0);
  // Twenty seconds at 500,000 B/s; the first few read lower while the meter's
  // five-second window fills, which the robust maximum looks past.
  for (int i = 0; i < 20; ++i) {
    mono_ms_ += 1000;
    s.AddDownloadBytes(500000);
    s.Update();
  }
  FakeStat::Record r = stat.Get("WifiStat");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.stops, 1);
  EXPECT_EQ(r.texts["Bssid"], GetReportBssid(bssid));
  EXPECT_EQ(r.texts["Bssid"].size(), 32u);
  for (auto& [key, text] : r.texts) EXPECT_EQ(text.find(bssid), std::string::npos) << key;
  uint64_t max_speed = r.values["MaxDownloadSpeed"];
  EXPECT_EQ(static_cast<int64_t>(max_speed),
            SpeedLimitor::CalcSpeedBySubscript(SpeedLimitor::CalcSubScriptBySpeed(500000)));
  // The record restarts with one sample at the maximum.
  EXPECT_EQ(s.CurrentSampleCount(), 1);
  EXPECT_EQ(s.GetMaxDownloadSpeed(), static_cast<int64_t>(max_speed));
}

TEST(SpeedHistory, RobustMaximumIgnoresTheTopFivePercent) {
  FsysTempDir dir;
  std::string img(SpeedLimitor::kFileBytes, '\0');
  int32_t version = 1;
  std::memcpy(&img[0], &version, 4);
  uint32_t nineteen = 19, one = 1;
  std::memcpy(&img[4 + 26 + 4 * 100], &nineteen, 4);
  std::memcpy(&img[4 + 26 + 4 * 500], &one, 4);
  fsys_write_file(dir.file("h.bin"), img);
  SpeedLimitor::Environment env;
  env.history_path = dir.file("h.bin");
  SpeedLimitor s(env);
  EXPECT_EQ(s.CalcMaxSpeed(0), SpeedLimitor::CalcSpeedBySubscript(100));
  EXPECT_EQ(s.CalcStatCount(0), 20);
}

TEST_F(SpeedLimitorTest, UpdateTimerRunsFromTheFirstBytesUntilStop) {
  SpeedLimitor& s = Make();
  EXPECT_EQ(s.UpdateTimerId(), 0u);
  s.AddDownloadBytes(100);
  uint64_t id = s.UpdateTimerId();
  EXPECT_NE(id, 0u);
  s.AddDownloadBytes(100);
  EXPECT_EQ(s.UpdateTimerId(), id);
  OnWifi("aa:bb:cc:dd:ee:ff");
  mono_ms_ += 1100;
  timer_.PollTimer();  // the first tick takes the network's record
  EXPECT_EQ(s.RecordBssid(0), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(s.Stop(), 1);
  EXPECT_EQ(s.UpdateTimerId(), 0u);
  EXPECT_EQ(timer_.GetTimerCount(), 0u);
  s.AddDownloadBytes(1);
  EXPECT_NE(s.UpdateTimerId(), 0u);
}

TEST(ReportBssid, SaltedDigestAndSettingSalt) {
  EXPECT_EQ(GetReportBssid(""), "");
  std::string a = GetReportBssid("aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(a, "F899763E5454009604230617417EB301");  // MD5 of "Qmbtuvarlgpz" + the BSSID
  Setting* setting = Setting::CreateInstance();
  Json::Value content;
  content["stat"]["bssid_salt"] = "another salt";
  setting->SetContent(content);
  EXPECT_NE(GetReportBssid("aa:bb:cc:dd:ee:ff"), a);
  Setting::ReleaseInstance();
  EXPECT_EQ(GetReportBssid("aa:bb:cc:dd:ee:ff"), a);
}

}  // namespace
