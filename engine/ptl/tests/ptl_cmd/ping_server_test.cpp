// The ping server client against FakePingServer on the fake clock: when it may ping,
// the resolution before every ping, pending pings aged at each tick, answers and
// where they may come from, the logout.
#include <gtest/gtest.h>

#include "FakeAccessClient.h"
#include "FakePingServer.h"
#include "engine/ptl/connect/PtlNewDirectly.h"
#include "engine/ptl/ptl_cmd/PtlNewPingServer.h"
#include "ptl_cmd/ptl_cmd_fixture.h"
#include "runtime/identity/wyr_engine_hooks.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"

namespace {

using namespace ptl;
using namespace ptl_cmd_test;
using fake_servers::FakePingServer;

// The task count the engine hook reports. It is a global because the hook is a plain function
// pointer and cannot carry a fixture.
uint32_t g_tasks = 0;
uint32_t TaskCount() { return g_tasks; }

// Sets up the case in which a ping is allowed with no tasks at all: network type 9 and pure upload
// switched on. Starting the layer therefore already begins the first ping.
class PingServer : public PtlCmdFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    g_tasks = 0;
    WyrTaskHooks tasks;
    tasks.total_task_count = &TaskCount;
    wyr_set_task_hooks(&tasks);
    FakeResolver::Get().Install();
    content()["server"]["ping_host"] = "ping.test";
    content()["server"]["ping_port"] = server_.port();
    content()["upload"]["pure_upload_switch"] = true;
    Apply();
    get_global_info().SetNetWorkType(9);
  }
  // The hook is removed only after the base TearDown, so it stays available while the layer is
  // taken down and does not reach into the next test.
  void TearDown() override {
    PtlCmdFixture::TearDown();
    wyr_set_task_hooks(nullptr);
  }
  // The resolutions the ping server client started.
  std::vector<FakeResolver::Request> Resolutions() {
    std::vector<FakeResolver::Request> out;
    for (const auto& r : FakeResolver::Get().requests)
      if (r.host == "ping.test")
        out.push_back(r);
    return out;
  }
  // Gives an index into the resolver's full list, not into Resolutions(), because that is what
  // Answer() takes.
  size_t LastResolution() {
    const auto& rs = FakeResolver::Get().requests;
    for (size_t i = rs.size(); i-- > 0;)
      if (rs[i].host == "ping.test")
        return i;
    return ~size_t{0};
  }
  // Answers the last resolution with the fake's address.
  void Resolve() { FakeResolver::Get().Answer({server_.ip()}, LastResolution()); }

  FakePingServer server_{relay_, Addr("127.0.4.30")};
};

struct ConditionCase {
  const char* name;
  int32_t network_type;
  int32_t level;  // 1 no upload permission, 2 phone mode, 3 desktop
  uint32_t tasks;
  bool tracker_switch;
  bool pure_switch;
  bool ping;
};
// Network type 9 is always required. A desktop pings with pure upload on, or with tasks and the
// tracker switch together; phone mode accepts only the latter pair; without upload permission
// nothing helps.
const ConditionCase kConditions[] = {
    {"desktop_pure_upload_alone", 9, 3, 0, false, true, true},
    {"desktop_tasks_and_tracker_switch", 9, 3, 2, true, false, true},
    {"desktop_tasks_without_a_switch", 9, 3, 2, false, false, false},
    {"desktop_tracker_switch_without_tasks", 9, 3, 0, true, false, false},
    {"other_network_type", 5, 3, 2, true, true, false},
    {"phone_tasks_and_tracker_switch", 9, 2, 1, true, false, true},
    {"phone_pure_upload_does_not_help", 9, 2, 1, false, true, false},
    {"phone_without_tasks", 9, 2, 0, true, true, false},
    {"no_upload_permission", 9, 1, 2, true, true, false},
};
class PingConditions : public PingServer, public ::testing::WithParamInterface<ConditionCase> {};

// Starts from a running module and then changes the conditions, so what is tested is the decision
// at each ping and not the one at init.
TEST_P(PingConditions, DecideWhetherAPingGoesOut) {
  const ConditionCase& c = GetParam();
  StartLayer();  // the desktop level: the module runs
  get_global_info().SetNetWorkType(c.network_type);
  get_permission_ctrl().SetPermissionLevel(c.level);
  g_tasks = c.tasks;
  content()["upload"]["tracker_upload_switch"] = c.tracker_switch;
  content()["upload"]["pure_upload_switch"] = c.pure_switch;
  Apply();
  // Leaves out the resolution made at the start, so that the difference of 1 or 0 belongs to the
  // call under test.
  const size_t before = Resolutions().size();
  EXPECT_EQ(c.ping, PtlNewPingServer_may_ping());
  EXPECT_EQ(c.ping ? 0 : 1, PtlNewPingServer_send_ping_cmd());
  ASSERT_EQ(before + (c.ping ? 1 : 0), Resolutions().size());
  if (!c.ping)
    return;
  Resolve();
  // The start's resolution was never answered, so the ping that arrives comes from the explicit
  // call.
  ASSERT_TRUE(WaitFor([&] { return server_.count(12) >= 1; }));
  const FakePingServer::Ping p = server_.pings().back();
  EXPECT_EQ(kPeer, p.peer_id);
  EXPECT_EQ(108u, p.length);
  EXPECT_EQ(PtlNewPassiveTcpDirectly_get_local_port(), p.tcp_port);
  EXPECT_EQ(VodNewUdtInterface_get_local_udp_port(), p.udp_port);
}
INSTANTIATE_TEST_SUITE_P(All, PingConditions, ::testing::ValuesIn(kConditions),
                         [](const auto& info) { return std::string(info.param.name); });

// The permission is taken away before the layer starts. Init then refuses with 1 and leaves no
// timer, and a later explicit ping is refused too.
TEST_F(PingServer, InitWithoutTheUploadPermissionGivesOneAndStartsNothing) {
  get_permission_ctrl().SetPermissionLevel(1);
  StartLayer();
  EXPECT_FALSE(PtlNewPingServer_view().started);
  EXPECT_FALSE(PtlNewPingServer_view().timer_running);
  EXPECT_TRUE(Resolutions().empty());
  EXPECT_EQ(1, PtlNewPingServer_init(harness_.loop()));
  EXPECT_EQ(1, PtlNewPingServer_send_ping_cmd());
}

// Answers are not matched to single pings: one answer shows that the server is alive and clears
// all that are pending.
TEST_F(PingServer, EveryPingIsResolvedFirstAndAnAnswerClearsEveryPendingPing) {
  server_.set_silent(true);
  StartLayer();
  ASSERT_EQ(1u, Resolutions().size());  // the first ping at the start
  Resolve();
  ASSERT_TRUE(WaitFor([&] { return server_.count(12) == 1; }));
  EXPECT_EQ(1u, PtlNewPingServer_view().pending_pings);
  EXPECT_EQ("127.0.4.30", PtlNewPingServer_view().ping_address);
  Advance(60000);
  ASSERT_EQ(0, PtlNewPingServer_send_ping_cmd());
  ASSERT_EQ(2u, Resolutions().size());
  Resolve();
  ASSERT_TRUE(WaitFor([&] { return server_.count(12) == 2; }));
  EXPECT_EQ(2u, PtlNewPingServer_view().pending_pings);
  server_.set_silent(false);
  // 60 + 60 s keeps the oldest ping below the 180 s at which it would be failed, so only the
  // answer can empty the list.
  Advance(60000);
  ASSERT_EQ(0, PtlNewPingServer_send_ping_cmd());
  Resolve();
  ASSERT_TRUE(WaitFor([&] { return stat().Dns("SuccessConnectCount", "ping.test") == 1; }));
  EXPECT_EQ(0u, PtlNewPingServer_view().pending_pings);
}

// Ages are checked at the 180 s tick, and a ping fails when it is at least that old. 100 + 179900
// ms gives 180000 for the first and 179900 for the second, which stays pending.
TEST_F(PingServer, APingIsFailedAtTheTickOnlyOnceItsAgeReachesTheInterval) {
  server_.set_silent(true);
  StartLayer();
  Resolve();  // the ping of the start: 0 ms old now
  ASSERT_TRUE(WaitFor([&] { return server_.count(12) == 1; }));
  Advance(100);
  ASSERT_EQ(0, PtlNewPingServer_send_ping_cmd());  // resolved 100 ms later: a second entry
  Resolve();
  ASSERT_TRUE(WaitFor([&] { return server_.count(12) == 2; }));
  ASSERT_EQ(2u, PtlNewPingServer_view().pending_pings);
  // The tick at 180 s: the first is 180 s old and has failed, the second 179.9 s.
  Advance(179900);
  EXPECT_EQ(1u, stat().Dns("FailConnectCount", "ping.test"));
  EXPECT_EQ(1u, PtlNewPingServer_view().pending_pings);
}

// The ping is given up before it becomes pending or an address is stored, and the resolver gets
// one vote against the answer.
TEST_F(PingServer, AFirstAddressThatIsIpv6SendsNothing) {
  StartLayer();
  FakeResolver::Get().Answer({server_.ip()}, LastResolution(), 0, true);
  EXPECT_EQ(0u, PtlNewPingServer_view().pending_pings);
  EXPECT_EQ("", PtlNewPingServer_view().ping_address);
  EXPECT_EQ(1u, FakeResolver::Get().votes);
}

// The foreign reply must not clear the pending ping, or the server would seem alive without having
// answered.
TEST_F(PingServer, AnAnswerFromAnotherEndpointIsDroppedAndCounted) {
  server_.set_answer_from_other(true);
  StartLayer();
  Resolve();
  ASSERT_TRUE(WaitFor([] { return PtlNewCmdHandler_foreign_count(15) == 1; }));
  EXPECT_EQ(1u, PtlNewPingServer_view().pending_pings);
  EXPECT_EQ(0u, stat().Dns("SuccessConnectCount", "ping.test"));
}

// Logout is a request of its own with its own resolution, and its address is kept apart from the
// ping's. Uninit sends none, and a second uninit or a logout after it returns 1.
TEST_F(PingServer, TheLogoutGoesToTheResolvedAddressButNeverAtUninit) {
  StartLayer();
  Resolve();
  ASSERT_EQ(0, PtlNewPingServer_send_logout_cmd());
  Resolve();
  ASSERT_TRUE(WaitFor([&] { return server_.count(13) == 1; }));
  EXPECT_EQ("127.0.4.30", PtlNewPingServer_view().logout_address);
  const size_t before = Resolutions().size();
  EXPECT_EQ(0, PtlNewPingServer_uninit());
  EXPECT_EQ(before, Resolutions().size());  // no logout resolution at uninit
  EXPECT_EQ(1, PtlNewPingServer_uninit());
  EXPECT_EQ(1, PtlNewPingServer_send_logout_cmd());
}

}  // namespace

namespace {

// The container and the access client must both exist before StartLayer(), since the first ping
// looks the host up at once.
TEST_F(PingServer, ThroughHttpDnsThePingGoesToTheAnswerAndReachabilityIsReported) {
  ZvuagcParserContainer::CreateInstance();
  fake_hub::FakeAccessClient access;
  content()["http_dns"]["switch"] = true;
  Apply();
  StartLayer();
  auto lookups = [&] {
    std::vector<fake_hub::FakeAccessClient::Call> out;
    for (const auto& c : access.Calls())
      if (c.dns && c.host == "ping.test")
        out.push_back(c);
    return out;
  };
  ASSERT_EQ(1u, lookups().size());
  access.AnswerDns(lookups()[0].task_id, "127.0.4.30", 0);
  ASSERT_TRUE(WaitFor([&] { return stat().Dns("SuccessConnectCount", "ping.test") == 1; }));
  EXPECT_EQ(1u, stat().Dns("SuccessParseCount", "ping.test"));
  bool reported = false;
  // Other clients may report addresses as well, so the whole list is searched for the ping server
  // marked reachable (1).
  for (const auto& r : access.Reports())
    reported = reported || (r.first == "127.0.4.30" && r.second == 1);
  EXPECT_TRUE(reported);
  // A lookup still pending at uninit is cancelled and counted.
  ASSERT_EQ(0, PtlNewPingServer_send_ping_cmd());
  ASSERT_EQ(2u, lookups().size());
  EXPECT_EQ(0, PtlNewPingServer_uninit());
  EXPECT_EQ(1u, stat().Dns("CancelCount", "ping.test"));
  EXPECT_TRUE(lookups()[1].cancelled);
  // TearDown runs only after this body, when the container and the local access client are gone,
  // so the layer is shut down here first.
  P2pTransferLayerNew_uninit();
  ZvuagcParserContainer::DestroyInstance();
}

}  // namespace
