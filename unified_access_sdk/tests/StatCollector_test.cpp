// The access client's statistics through the real report library to a collector on
// loopback: the "http_dns" reports of the three tracked kinds and an "ip_quality"
// report arrive as events and decode to the figures recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "FakeCollector.h"
#include "fsys_temp_dir.h"
#include "unified_access_sdk/src/common/GlobalInfo.h"
#include "unified_access_sdk/src/common/StatHelper.h"

namespace zvuagc {
namespace {

class StatCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(collector_.Start(false));
    g_zvuagc_global_info.Reset();
    g_zvuagc_global_info.SetSDKInfo(dir_.path(), dir_.path());
    StatHelper::SetLibrary(nullptr);  // the report library itself
    stat_.SetCollector("127.0.0.1", collector_.port(), 2);
  }
  void TearDown() override {
    stat_.Uninit();
    g_zvuagc_global_info.Reset();
  }

  stat_fakes::FakeCollector collector_;
  FsysTempDir dir_;
  StatHelper& stat_ = g_zvuagc_stat_module;
};

TEST_F(StatCollectorTest, EventsOfEveryKindArriveDecoded) {
  g_zvuagc_global_info.SetNetworkType(9);  // everything queued goes out
  ASSERT_EQ(stat_.Init(), 0);
  stat_.SetReportSwitch(true);
  const int kinds[] = {StatHelper::E_TRACK_GSLB_SERVER, StatHelper::E_TRACK_NORMAL, StatHelper::E_TRACK_GATEWAY};
  for (int kind : kinds) {
    int64_t id = stat_.GenerateReportId("http_dns");
    ASSERT_GE(id, 1000);
    stat_.StartTrackEventId(id, kind);
    stat_.AddStatInfo(id, "Kind", int64_t{kind}, false);
    stat_.AddStatInfo(id, "Host", std::string("a b&c"));
    stat_.FinishTrackEventId(id, kind);
  }
  IPQualityStat::AddStatInfo("10.1.2.3", false);
  IPQualityStat::AddStatInfo("10.1.2.3", true);
  stat_.ReportFinishTrackEventId();
  ASSERT_TRUE(collector_.WaitForNodes(4, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  std::vector<stat_fakes::CollectedNode> nodes = collector_.AcceptedNodes();
  std::vector<std::string> seen;
  for (const stat_fakes::CollectedNode& n : nodes) {
    EXPECT_EQ(n.class_type, 0);  // events
    if (n.Value("ReportIP").empty()) {
      seen.push_back(n.attribute1);
      EXPECT_EQ(n.Value("Host"), "a b&c");
      EXPECT_EQ(n.index, 5082u);  // "http_dns"
    } else {
      EXPECT_EQ(n.index, 5083u);  // "ip_quality"
      EXPECT_EQ(n.attribute1, "");
      EXPECT_EQ(n.Value("ReportIP"), "10.1.2.3");
      EXPECT_EQ(n.Value("ConnectFailCount"), "1");
      EXPECT_EQ(n.Value("ConnectSuccessCount"), "1");
      EXPECT_EQ(n.Value("SDKVersion"), g_zvuagc_global_info.GetSDKVersion());
      seen.push_back("ip_quality");
    }
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"gateway", "gslb_server", "ip_quality", "normal"}));
  std::vector<stat_fakes::CollectedPacket> packets = collector_.Packets();
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0].product_version, g_zvuagc_global_info.GetSDKVersion());
}

// The client's default network type sends nothing: the reports wait in storage.
TEST_F(StatCollectorTest, DefaultNetworkTypeSendsNothing) {
  ASSERT_EQ(stat_.Init(), 0);
  stat_.SetReportSwitch(true);
  IPQualityStat::AddStatInfo("10.9.9.9", true);
  stat_.ReportFinishTrackEventId();
  EXPECT_FALSE(collector_.WaitForNodes(1, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
}

}  // namespace
}  // namespace zvuagc
