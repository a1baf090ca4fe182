#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/ProtocolQueryResInfo.h"
#include "engine/res_query/query_cmds/ProtocolReportRcQuality.h"
#include "engine/res_query/query_cmds/ProtocolReports.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "fake_stat.h"
#include "hub_cmd_test_util.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Setting.h"
#include "stat/TaskStatModule.h"
#include "stat/zv_stat_appid.h"

namespace {

using fake_hub::FieldReader;
using namespace hub_cmd_test;

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
const std::string kCid(20, 'c');
const std::string kGcid(20, 'g');

class ReportCommandTest : public HubCmdThreadTest {};

TEST_F(ReportCommandTest, InsertReportFields) {
  Listener l;
  Stubbed<ProtocolReportInsertRes> cmd(&seen_, &l, 3u);
  Exchange(cmd, l, [&] {
    return cmd.ReportInsertRes("http://u:p@o.example/f.iso", "http://ref/", "http://x:y@redir.example/f", "iso", kGcid,
                               kCid, 1u << 30, 262144, "", 2, 90, 1);
  }, ReplyPacket(2006, 1, {}, {}, "whatever follows"));
  EXPECT_EQ(l.successes, 1);
  EXPECT_EQ(l.replies, std::vector<ProtocolResponse*>{nullptr});
  const std::string& pk = seen_.packets.at(0);
  uint32_t reserve = 0;
  IHubProtocol::BuildReserve6x(&reserve, false);
  FieldReader r(pk);
  ReadHeader(r, pk, 61, 1, 2005);
  EXPECT_EQ(r.Text(), "PEER0123456789AB");
  EXPECT_EQ(r.Text(), "http://o.example/f.iso");
  EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
  EXPECT_EQ(r.Text(), "http://ref/");
  EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
  EXPECT_EQ(r.Text(), "http://redir.example/f");
  EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
  EXPECT_EQ(r.Get<uint64_t>(), 1u << 30);
  EXPECT_EQ(r.Text(), kCid);
  EXPECT_EQ(r.Text(), kGcid);
  EXPECT_EQ(r.Get<uint32_t>(), 90u);
  EXPECT_EQ(r.Get<uint32_t>(), 262144u);
  EXPECT_EQ(r.Text(), "");  // no BCID
  EXPECT_EQ(r.Text(), "iso");
  EXPECT_EQ(r.Get<uint32_t>(), 1u);
  EXPECT_EQ(r.Get<uint8_t>(), 0);
  r.Get<uint32_t>();
  EXPECT_EQ(r.Get<uint32_t>(), 0u);
  EXPECT_EQ(r.Get<uint32_t>(), 2u);
  EXPECT_TRUE(r.Done());
  const size_t strings = 16 + 22 + 11 + 22 + 20 + 20 + 0 + 3;
  EXPECT_EQ(pk.size() - 12, 85 + reserve + strings);
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 61u);
}

TEST_F(ReportCommandTest, VoteCarriesTheUrlTwice) {
  Listener l;
  Stubbed<ProtocolVoteUrlInfo> cmd(&seen_, &l);
  Exchange(cmd, l, [&] { return cmd.VoteUrlInfo("http://a:b@v.example/f", kGcid, kCid, 42, 10); },
           ReplyPacket(2008, 0, 3u, {}, ""));
  EXPECT_EQ(l.codes, std::vector<int32_t>{-3});
  const std::string& pk = seen_.packets.at(0);
  FieldReader r(pk);
  ReadHeader(r, pk, 61, 1, 2007);
  EXPECT_EQ(r.Text(), "PEER0123456789AB");
  EXPECT_EQ(r.Text(), "http://v.example/f");
  EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
  EXPECT_EQ(r.Get<uint64_t>(), 42u);
  EXPECT_EQ(r.Text(), kCid);
  EXPECT_EQ(r.Text(), kGcid);
  EXPECT_EQ(r.Get<uint32_t>(), 10u);
  EXPECT_EQ(r.Text(), "http://v.example/f");
  EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
  EXPECT_EQ(r.Text(), "app");
  EXPECT_EQ(r.Get<uint32_t>(), GlobalInfo::GetProductFlag());
  EXPECT_TRUE(r.Done());
}

TEST_F(ReportCommandTest, ChangeReportSendsTenOfTwelveInOrder) {
  Listener l;
  Stubbed<ProtocolReportChg2> cmd(&seen_, &l);
  std::vector<UrlChangeInfo> list(12);
  for (size_t i = 0; i < list.size(); ++i) {
    list[i].firstUrl = "http://u:p@h" + std::to_string(i) + "/";
    list[i].changeFlag = static_cast<uint8_t>(i + 1);
  }
  list[1].firstUrl.clear();  // three empty URLs: record length 25
  Exchange(cmd, l, [&] { return cmd.ReportChg2(list, kCid, 99, kGcid); }, ReplyPacket(2010, 1, {}, {}, ""));
  EXPECT_EQ(l.successes, 1);
  const std::string& pk = seen_.packets.at(0);
  FieldReader r(pk);
  ReadHeader(r, pk, 61, 1, 2009);
  EXPECT_EQ(r.Text(), "PEER0123456789AB");
  ASSERT_EQ(r.Get<uint32_t>(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    const std::string first = i == 1 ? "" : "http://h" + std::to_string(i) + "/";
    EXPECT_EQ(r.Get<uint32_t>(), 25 + first.size()) << i;
    EXPECT_EQ(r.Text(), first);
    EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
    EXPECT_EQ(r.Text(), "");
    EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
    EXPECT_EQ(r.Get<uint8_t>(), i + 1);
    EXPECT_EQ(r.Text(), "");
    EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
  }
  EXPECT_EQ(r.Text(), kCid);
  EXPECT_EQ(r.Get<uint64_t>(), 99u);
  EXPECT_EQ(r.Text(), kGcid);
  EXPECT_EQ(r.Text(), std::to_string(zv_stat_get_appid(get_global_info().GetAppKey().c_str())));
  EXPECT_EQ(r.Get<uint32_t>(), GlobalInfo::GetProductFlag());
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(pk.find("u:p@"), std::string::npos);
}

TEST_F(ReportCommandTest, QualityReportSendsFiveOfSevenWithoutLogins) {
  Listener l;
  Stubbed<ProtocolReportRcQuality> cmd(&seen_, &l);
  std::vector<UseUrlInfo> used(7);
  for (size_t i = 0; i < used.size(); ++i) {
    used[i].url1 = "http://u:p@m" + std::to_string(i) + "/f";
    used[i].url3 = "http://m" + std::to_string(i) + "/";
    used[i].recvBytes = 1000 + i;
    used[i].figure1 = static_cast<uint32_t>(i);
    used[i].figure2 = 7;
  }
  used[2] = UseUrlInfo{};  // three empty texts: record length 40
  // A reply of the hub's control code 3 reaches the listener as minus that code.
  Exchange(cmd, l, [&] { return cmd.ReportRcQuality(321, 4096, kCid, kGcid, used, 0); },
           ReplyPacket(3020, 0, 3u, {}, ""));
  EXPECT_EQ(l.codes, std::vector<int32_t>{-3});
  const std::string& pk = seen_.packets.at(0);
  FieldReader r(pk);
  ReadHeader(r, pk, 61, 1, 3019);
  EXPECT_EQ(r.Text(), "PEER0123456789AB");
  EXPECT_EQ(r.Get<uint32_t>(), 321u);
  EXPECT_EQ(r.Get<uint64_t>(), 4096u);
  EXPECT_EQ(r.Text(), kCid);
  EXPECT_EQ(r.Text(), kGcid);
  ASSERT_EQ(r.Get<uint32_t>(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const std::string first = i == 2 ? "" : "http://m" + std::to_string(i) + "/f";
    const std::string third = i == 2 ? "" : "http://m" + std::to_string(i) + "/";
    EXPECT_EQ(r.Get<uint32_t>(), 40 + first.size() + third.size()) << i;
    EXPECT_EQ(r.Text(), first);
    EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
    EXPECT_EQ(r.Text(), "");
    EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
    EXPECT_EQ(r.Text(), third);
    EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
    EXPECT_EQ(r.Get<uint64_t>(), i == 2 ? 0u : 1000 + i);
    EXPECT_EQ(r.Get<uint32_t>(), i == 2 ? 0u : i);
    EXPECT_EQ(r.Get<uint32_t>(), i == 2 ? 0u : 7u);
  }
  EXPECT_EQ(r.Get<uint32_t>(), 0u);
  EXPECT_EQ(r.Text(), std::to_string(zv_stat_get_appid(get_global_info().GetAppKey().c_str()) & 0xFFFF));
  EXPECT_EQ(r.Get<uint32_t>(), GlobalInfo::GetProductFlag());
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(pk.find("u:p@"), std::string::npos);
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 61u);
}

TEST_F(ReportCommandTest, DelegatedReportsAreDestroyedAfterTheirResult) {
  HubClientsManager* manager = HubClientsManager::CreateInstance();
  auto* vote = new Stubbed<ProtocolVoteUrlInfo>(&seen_, nullptr);
  auto* chg = new Stubbed<ProtocolReportChg2>(&seen_, nullptr);
  const std::string fail = ReplyPacket(2008, 0, 3u, {}, "");
  const std::string ok = ReplyPacket(2010, 1, {}, {}, "");
  thread_.Run([&] {
    manager->delegate(vote);
    ASSERT_EQ(vote->VoteUrlInfo("http://v/", kGcid, kCid, 1, 90), 0);
    vote->OnPlainPackage(reinterpret_cast<const uint8_t*>(fail.data()), fail.size());
    ASSERT_EQ(chg->ReportChg2({UrlChangeInfo{}}, kCid, 1, kGcid), 0);
    manager->delegate(chg);  // after Query: the queued result is re-addressed
    chg->OnPlainPackage(reinterpret_cast<const uint8_t*>(ok.data()), ok.size());
  });
  ASSERT_TRUE(net_test::WaitUntil([&] {
    size_t n = 1;
    thread_.Run([&] { n = manager->DelegatedCount(); });
    return n == 0;
  })) << "a delegated report was kept";
  thread_.Run([] { HubClientsManager::ReleaseInstance(); });
}

// Transport choice: the access client only for the exact built-in host with the
// switch on; the host statistic names the hub kind either way.
struct RouteCase {
  bool accessSwitch;
  bool builtIn;
};
class Route : public ::testing::TestWithParam<RouteCase> {};
TEST_P(Route, ChoosesTheTransport) {
  FakeStat stat;
  Setting* setting = Setting::CreateInstance();
  Json::Value content;
  content["zvuagc_hub"]["switch"] = GetParam().accessSwitch;
  content["server"]["query_res_info_host"] = GetParam().builtIn ? std::string(kIndexHubHost) : "hub.other.invalid";
  setting->SetContent(content);
  const int32_t report = zvdownloadlib::TaskStat().GenerateReportId("task");
  Listener l;
  ProtocolQueryResInfo cmd(&l, static_cast<uint32_t>(report), 1);
  HubCmdRoute route(ProtocolQueryResInfo::kServer);
  delete route.GetHubClient(&cmd);
  EXPECT_EQ(route.UsesAccessClient(), GetParam().accessSwitch && GetParam().builtIn);
  EXPECT_EQ(route.Port(), 80);
  Seen seen;
  StubClient stub(&seen);
  EXPECT_EQ(route.InitSetClient(&stub), 0);
  EXPECT_EQ(seen.params.count(HUB_PARAM_ZVUAGC_SERVICE), route.UsesAccessClient() ? 1u : 0u);
  if (route.UsesAccessClient()) {
    EXPECT_EQ(seen.params[HUB_PARAM_ZVUAGC_SERVICE], 0u);
    EXPECT_EQ(seen.params[HUB_PARAM_ZVUAGC_OPERATION], 0u);
  }
  EXPECT_EQ(stat.Get("task").texts["ProtocolQueryResInfoHost"], GetParam().builtIn ? "MSHUB" : "SHUB");
  // Reports ask the access client for operation 1, "report".
  content["server"]["report_insert_res_host"] = GetParam().builtIn ? std::string(kReportHubHost) : "r.other.invalid";
  setting->SetContent(content);
  for (const HubCmdServer* server : {&ProtocolReportInsertRes::kServer, &ProtocolReportRcQuality::kServer}) {
    HubCmdRoute report_route(*server);
    delete report_route.GetHubClient(&cmd);
    EXPECT_EQ(report_route.UsesAccessClient(), GetParam().accessSwitch && GetParam().builtIn);
    seen.params.clear();
    EXPECT_EQ(report_route.InitSetClient(&stub), 0);
    if (report_route.UsesAccessClient()) {
      EXPECT_EQ(seen.params[HUB_PARAM_ZVUAGC_SERVICE], 0u);
      EXPECT_EQ(seen.params[HUB_PARAM_ZVUAGC_OPERATION], 1u);
    }
  }
  Setting::ReleaseInstance();
}
INSTANTIATE_TEST_SUITE_P(Table, Route,
                         ::testing::Values(RouteCase{false, true}, RouteCase{true, true}, RouteCase{true, false},
                                           RouteCase{false, false}));

struct PortCase {
  int64_t port;
  bool usable;
};
class RoutePort : public ::testing::TestWithParam<PortCase> {};
TEST_P(RoutePort, OutsideTheRangeGivesNoTransport) {
  Setting* setting = Setting::CreateInstance();
  Json::Value content;
  content["server"]["query_bcid_port"] = static_cast<Json::Int64>(GetParam().port);
  setting->SetContent(content);
  Listener l;
  ProtocolQueryResInfo cmd(&l, 0, 1);
  HubCmdServer bcid = ProtocolQueryResInfo::kServer;
  bcid.portKey = "query_bcid_port";
  HubCmdRoute bcid_route(bcid);
  delete bcid_route.GetHubClient(&cmd);
  EXPECT_EQ(bcid_route.Port(), GetParam().usable ? GetParam().port : 0);
  Setting::ReleaseInstance();
}
INSTANTIATE_TEST_SUITE_P(Table, RoutePort,
                         ::testing::Values(PortCase{1, true}, PortCase{65535, true}, PortCase{0, false},
                                           PortCase{65536, false}, PortCase{65616, false}, PortCase{-1, false}));

TEST(RouteQuery, PortOutsideTheRangeFailsTheQueryWith115002) {
  Setting* setting = Setting::CreateInstance();
  Json::Value content;
  content["server"]["query_res_info_port"] = 70000;
  setting->SetContent(content);
  Listener l;
  ProtocolQueryResInfo cmd(&l, 0, 1);
  EXPECT_EQ(cmd.QueryByUrl("http://a/", ""), HUB_ERR_NO_CLIENT);
  Setting::ReleaseInstance();
}

}  // namespace
