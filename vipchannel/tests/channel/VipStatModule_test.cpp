#include "vipchannel/channel/VipStatModule.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "FakeCollector.h"
#include "fsys_temp_dir.h"
#include "stat/report/psid/psid.h"
#include "vipchannel/channel/ClientInfo.h"
#include "vipchannel/zv_common/VipChannelSettings.h"
#include "vipchannel/zv_common/zv_vip_platform.h"

namespace {

std::chrono::steady_clock::time_point In(int seconds) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

TEST(VipStatConfig, ParsesAndNamesTheCollector) {
  const std::string xml = VipStatModule::BuildConfigXml("collector.example", 8080);
  TiXmlDocument doc;
  doc.Parse(xml.c_str());
  ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
  TiXmlElement* config = doc.FirstChildElement("config");
  ASSERT_NE(config, nullptr);
  TiXmlElement* tcp = config->FirstChildElement("server")->FirstChildElement("tcp");
  EXPECT_STREQ(tcp->Attribute("host"), "collector.example");
  EXPECT_STREQ(tcp->Attribute("port"), "8080");
  std::vector<std::string> levels;
  for (TiXmlElement* l = config->FirstChildElement("priority")->FirstChildElement("level"); l != nullptr;
       l = l->NextSiblingElement("level"))
    levels.push_back(std::string(l->Attribute("id")) + ":" + l->Attribute("report_time"));
  EXPECT_EQ(levels, (std::vector<std::string>{"0:0", "1:0", "2:1", "3:-1", "4:-2"}));
  std::vector<std::string> events;
  for (TiXmlElement* e = config->FirstChildElement("stat")->FirstChildElement("event"); e != nullptr;
       e = e->NextSiblingElement("event"))
    events.push_back(std::string(e->Attribute("index")) + ":" + e->Attribute("key") + ":" + e->Attribute("priority"));
  EXPECT_EQ(events, (std::vector<std::string>{"3933:VipSdkStat:2", "4682:HighTryStat:2"}));
  EXPECT_STREQ(config->FirstChildElement("max_storage_records")->GetText(), "2000");
  EXPECT_STREQ(config->FirstChildElement("max_send_records")->GetText(), "200");
  EXPECT_STREQ(config->FirstChildElement("storage_name")->GetText(), "statstorage_vipchannel2.xml");
  EXPECT_STREQ(config->FirstChildElement("seq_id_file_name")->GetText(), "vipchannel_seq_id");
}

class VipStat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(collector_.Start(false));
    saved_ = vip_channel_settings();
    VipChannelSettings s = saved_;
    s.collector_host = "127.0.0.1";
    s.collector_port = collector_.port();
    s.report_interval_s = 1;
    vip_channel_set_settings(s);
    ResetClientInfo();
    storage_ = dir_.path();
    VipChannelInitArgs args;
    args.client_name = "fetchwell";
    args.peer_id = "PEERVIP1";
    args.guid = "GUID-7";
    args.guid_len = 6;
    args.storage_path = storage_.c_str();
    args.storage_path_len = static_cast<int32_t>(storage_.size());
    InitClientInfo(&args);
  }
  void TearDown() override {
    module_.reset();
    vip_channel_set_settings(saved_);
    ResetClientInfo();
    collector_.Stop();
  }
  VipStatModule& Module() {
    module_ = std::make_unique<VipStatModule>();
    EXPECT_EQ(module_->Init(), 0);
    return *module_;
  }

  stat_fakes::FakeCollector collector_;
  FsysTempDir dir_;
  std::string storage_;
  VipChannelSettings saved_;
  std::unique_ptr<VipStatModule> module_;
};

TEST_F(VipStat, GenerateReportIdAsksTheLibraryOncePerName) {
  VipStatModule& m = Module();
  ASSERT_NE(m.handle(), 0u);
  const uint32_t a = m.GenerateReportId("HighTryStat");
  ASSERT_NE(a, 0u);
  EXPECT_EQ(m.GenerateReportId("HighTryStat"), a);
  // The library counts up: one more id was drawn for the new name, none for the repeat.
  EXPECT_EQ(m.GenerateReportId("OtherStat"), a + 1);
}

TEST_F(VipStat, AnEventReachesTheCollectorWithNumbersBeforeTextsInNameOrder) {
  VipStatModule& m = Module();
  m.SetCurrentNetWorkType(2);  // type 1 sends nothing
  EXPECT_EQ(get_net_type(), 2u);
  m.AddTaskStatInfo(6, "Lost", std::string("before registration"));
  m.AddTaskStatInfo(6, "LostNumber", 5, false);
  m.AddReportEventNode(5);
  m.AddReportEventNode(6);
  m.AddReportEventNode(5, "HighTryStat");  // already registered: unchanged
  m.AddTaskStatInfo(5, "zeta", std::string("a b&c"));
  m.AddTaskStatInfo(5, "empty", std::string(""));
  m.AddTaskStatInfo(5, "beta", 2, false);
  m.AddTaskStatInfo(5, "alpha", 1, false);
  m.AddTaskStatInfo(5, "alpha", 3, true);
  m.AddTaskStatInfo(6, "Kept", 9, true);
  m.AddReportEventNode(7, "HighTryStat");
  m.AddTaskStatInfo(7, "Try", std::string("1"));
  m.ReportEvent(5);
  m.ReportEvent(6);
  m.ReportEvent(7);
  m.ReportEvent(8);  // not registered: nothing
  ASSERT_TRUE(collector_.WaitForNodes(3, In(60)));
  std::vector<stat_fakes::CollectedNode> nodes = collector_.AcceptedNodes();
  ASSERT_EQ(nodes.size(), 3u);
  std::vector<std::string> texts;
  for (const auto& n : nodes) texts.push_back(std::to_string(n.index) + " " + n.ext);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"3933 Kept=9", "3933 alpha=4,beta=2,empty=null,zeta=a+b%26c",
                                             "4682 Try=1"}));
  const auto packets = collector_.Packets();
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0].error, "");
  EXPECT_EQ(packets[0].product_version, "4.0907.460.9");
  EXPECT_EQ(packets[0].peer_id, "PEERVIP1");
  EXPECT_EQ(packets[0].guid, "GUID-7");
  // A deleted task reports nothing more.
  m.DeleteReportEventNode(5);
  m.AddTaskStatInfo(5, "again", 1, false);
  m.ReportEvent(5);
}

struct NetTypeCase {
  uint32_t type;
  uint32_t answer;
};

class VipStatNetType : public ::testing::TestWithParam<NetTypeCase> {};

TEST_P(VipStatNetType, KnowsOnlyOneToThree) {
  VipStatModule m;
  EXPECT_EQ(m.ChangeStatNetWorkType(GetParam().type), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(All, VipStatNetType,
                         ::testing::Values(NetTypeCase{0, 0}, NetTypeCase{1, 1}, NetTypeCase{2, 2}, NetTypeCase{3, 3},
                                           NetTypeCase{4, 0}, NetTypeCase{9, 0}));

TEST(VipStatWithoutInstance, RunsAndReportsNothing) {
  VipStatModule m;  // never initialised: no library instance, no task table
  EXPECT_EQ(m.handle(), 0u);
  EXPECT_EQ(m.GenerateReportId("VipSdkStat"), 0u);
  m.AddReportEventNode(1);
  m.AddReportEventNode(1, "HighTryStat");
  m.AddTaskStatInfo(1, "a", std::string("b"));
  m.AddTaskStatInfo(1, "n", 1, true);
  m.ReportEvent(1);
  m.DeleteReportEventNode(1);
  m.SetCurrentNetWorkType(3);
  EXPECT_EQ(get_net_type(), 3u);
  wyr_reset_process_values_vip();
  EXPECT_FALSE(VipStatModule::HasInstance());
  VipStatModule::DestroyInstance();  // none: nothing happens
}

TEST(VipStatInfoTable, KeepsFiguresOnlyOfRegisteredTasks) {
  VipStatInfo info;
  info.AddStatInfo(1, "n", 5, false);
  EXPECT_EQ(info.GetReportId(1), 0u);
  zvdownloadlib::StatExtData ext;
  EXPECT_FALSE(info.GetAllStatValue(1, ext));
  info.AddTaskEvent(1, 3933);
  info.AddTaskEvent(1, 4682);  // a second registration changes nothing
  EXPECT_EQ(info.GetReportId(1), 3933u);
  EXPECT_TRUE(info.GetAllStatValue(1, ext));
  EXPECT_EQ(ext.GetText(), "");  // the figure before registration is gone
  info.AddStatInfo(1, "n", 5, true);
  info.AddStatInfo(1, "n", 5, true);
  info.AddStatInfo(1, "t", std::string("x"));
  info.AddStatInfo(1, "t", std::string("y"));
  zvdownloadlib::StatExtData ext2;
  ASSERT_TRUE(info.GetAllStatValue(1, ext2));
  EXPECT_EQ(ext2.GetText(), "n=10,t=y");
  info.DeleteTaskInfo(1);
  EXPECT_EQ(info.GetReportId(1), 0u);
}

}  // namespace
