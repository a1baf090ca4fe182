#include "unified_access_sdk/src/common/StatHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unified_access_sdk/src/common/GlobalInfo.h"
#include "unified_access_sdk/src/common/StringHelper.h"
#include "unified_access_sdk/zvuagc.h"
#include "fake_stat_library.h"

namespace zvuagc {
namespace {

class StatHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeLibrary::events.clear();
    FakeLibrary::net_types.clear();
    FakeLibrary::refuse = false;
    StatLibrary t = FakeLibrary::Table();
    StatHelper::SetLibrary(&t);
    ASSERT_EQ(stat_.Init(), 0);
  }
  void TearDown() override {
    stat_.Uninit();
    EXPECT_EQ(FakeLibrary::live, 0);
    StatHelper::SetLibrary(nullptr);
  }
  StatHelper& stat_ = g_zvuagc_stat_module;
};

TEST_F(StatHelperTest, ExtensionTextInKeyOrder) {
  int64_t id = stat_.GenerateReportId("http_dns");
  ASSERT_GE(id, 1000);
  stat_.AddStatInfo(id, "b", int64_t{2}, false);
  stat_.AddStatInfo(id, "a", int64_t{1}, false);
  stat_.AddStatInfo(id, "c", "x y");
  stat_.AddStatInfo(id, "d", "");
  stat_.AddAvgStatInfo(id, "e", 10, false);
  stat_.AddAvgStatInfo(id, "e", 20, false);
  stat_.AddAvgStatInfo(id, "e", 31, false);
  stat_.AddAvgStatInfo(id, "f", 5, true);  // a count of 0 writes 0
  stat_.AddStatInfo(id, "b", int64_t{3}, true);
  stat_.StartTrackEventId(id, StatHelper::E_TRACK_NORMAL);
  // Open reports stay until they are finished.
  stat_.ReportFinishTrackEventId();
  EXPECT_TRUE(FakeLibrary::events.empty());
  stat_.FinishTrackEventId(id, StatHelper::E_TRACK_NORMAL);
  stat_.ReportFinishTrackEventId();
  ASSERT_EQ(FakeLibrary::events.size(), 1u);
  EXPECT_EQ(FakeLibrary::events[0].key, "http_dns");
  EXPECT_EQ(FakeLibrary::events[0].attribute1, "normal");
  EXPECT_EQ(FakeLibrary::events[0].ext, "a=1,b=5,c=x+y,d=null,e=20,f=0");
  // Sent once: the figures are gone.
  EXPECT_TRUE(stat_.IsEmpty(id));
}

TEST_F(StatHelperTest, IdsBelowOneAndUnknownIdsRecordNothing) {
  for (int64_t id : {int64_t{0}, int64_t{-1}, int64_t{5}}) {
    stat_.AddStatInfo(id, "k", int64_t{1}, true);
    stat_.AddStatInfo(id, "t", "v");
    std::string out;
    EXPECT_FALSE(stat_.GetStatInfo(id, "k", &out)) << id;
  }
  stat_.ReportTrackEvent(0, "", "");
  EXPECT_TRUE(FakeLibrary::events.empty());
}

TEST_F(StatHelperTest, IpQualityReportPerAddressAndWindow) {
  IPQualityStat::AddStatInfo("10.1.2.3", true);
  IPQualityStat::AddStatInfo("10.1.2.3", false);
  IPQualityStat::AddStatInfo("10.1.2.3", false);
  IPQualityStat::AddStatInfo("10.9.9.9", true);
  stat_.ReportFinishTrackEventId();
  ASSERT_EQ(FakeLibrary::events.size(), 2u);
  EXPECT_EQ(FakeLibrary::events[0].key, "ip_quality");
  EXPECT_EQ(FakeLibrary::events[0].attribute1, "");
  const std::string version = StringHelper::UrlEncode(g_zvuagc_global_info.GetSDKVersion());
  EXPECT_EQ(FakeLibrary::events[0].ext,
            "ConnectFailCount=2,ConnectSuccessCount=1,ReportIP=10.1.2.3,SDKVersion=" + version);
  EXPECT_EQ(FakeLibrary::events[1].ext, "ConnectSuccessCount=1,ReportIP=10.9.9.9,SDKVersion=" + version);
  // The next window starts a new report id for the same address.
  IPQualityStat::AddStatInfo("10.1.2.3", true);
  stat_.ReportFinishTrackEventId();
  ASSERT_EQ(FakeLibrary::events.size(), 3u);
  EXPECT_EQ(FakeLibrary::events[2].ext, "ConnectSuccessCount=1,ReportIP=10.1.2.3,SDKVersion=" + version);
}

TEST_F(StatHelperTest, NetworkTypeMapping) {
  FakeLibrary::net_types.clear();
  for (int t : {0, 5, 1, 4, 9, 6, -1})
    stat_.SetNetworkType(t);
  EXPECT_EQ(FakeLibrary::net_types, (std::vector<uint32_t>{1, 1, 3, 3, 2}));
}

TEST(StatHelperInit, WithoutALibraryOrRefusedInitIs3800) {
  StatLibrary none;
  StatHelper::SetLibrary(&none);
  StatHelper s;
  EXPECT_EQ(s.Init(), ZVUAGC_ERR_STAT_HELPER_INIT_FAIL);
  EXPECT_EQ(s.GenerateReportId("http_dns"), 0);
  StatLibrary t = FakeLibrary::Table();
  StatHelper::SetLibrary(&t);
  FakeLibrary::refuse = true;
  EXPECT_EQ(s.Init(), ZVUAGC_ERR_STAT_HELPER_INIT_FAIL);
  FakeLibrary::refuse = false;
  s.SetCollector("collector.example", 8081, 30);
  ASSERT_EQ(s.Init(), 0);
  const StatInitParams& p = FakeLibrary::last_init;
  EXPECT_EQ(p.config_file_name, "zvuagc_stat_config.xml");
  EXPECT_EQ(p.report_interval_s, 30u);
  EXPECT_FALSE(p.report_switch);
  EXPECT_NE(p.config_xml.find("<tcp host=\"collector.example\" port=\"8081\"/>"), std::string::npos);
  EXPECT_NE(p.config_xml.find("key=\"ip_quality\" priority=\"2\""), std::string::npos);
  EXPECT_EQ(p.product_key, g_zvuagc_global_info.GetAppKey());
  s.Uninit();
  StatHelper::SetLibrary(nullptr);
}

TEST(GlobalInfo, DefaultsAndSetters) {
  GlobalInfo g;
  EXPECT_EQ(g.GetSDKVersion(), "1.18.0907.9");
  EXPECT_EQ(g.GetSDKVersion(), "1.18.0907.9");
  EXPECT_EQ(g.GetProductChannel(), "android_morvik");
  EXPECT_EQ(g.GetNetworkType(), 5);
  g.SetPeerId("");
  g.SetProductChannel("app");
  EXPECT_EQ(g.GetProductChannel(), "app");
  const std::string default_key = g.GetAppKey();
  // A key that does not decode is not taken, nor are its companions.
  g.SetProductInfo("Qm9vTGFrZVJpdmVyQQ01", "name", "1.0");
  EXPECT_EQ(g.GetAppKey(), default_key);
  EXPECT_EQ(g.GetProductName(), "zv_dl_sdk_ios");
  g.SetProductInfo(default_key, "", "1.0");
  EXPECT_EQ(g.GetProductVersion(), "");
  g.SetProductInfo(default_key, "name", "1.0");
  EXPECT_EQ(g.GetProductName(), "name");
  EXPECT_EQ(g.GetProductVersion(), "1.0");
  g.SetSDKInfo("", "/save");
  EXPECT_EQ(g.GetStatConfigPath(), ".");
  EXPECT_EQ(g.GetStatSavePath(), "/save");
}

}  // namespace
}  // namespace zvuagc
