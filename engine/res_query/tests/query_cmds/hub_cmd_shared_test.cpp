// The pieces the binary commands share: the classic request header, the peer hub's
// route, and the reply header read with each command's header flags.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/ProtocolQueryResInfo.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/HubCmdRoute.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "fake_hub_reader.h"
#include "fake_stat.h"
#include "hub_cmd_test_util.h"
#include "runtime/identity/Setting.h"

namespace {

using fake_hub::FieldReader;
using fake_hub::PutValue;
using namespace hub_cmd_test;

// Fill writes `written` bytes of a body announced as `announced`.
struct ClassicCase {
  const char* name;
  uint64_t announced;
  uint64_t written;
  int32_t rc;
};
class ClassicBuild : public ::testing::TestWithParam<ClassicCase> {};
TEST_P(ClassicBuild, SizesTheHeaderExactly) {
  const ClassicCase& c = GetParam();
  std::vector<uint8_t> packet;
  const int32_t rc = hub_cmd_build_classic(packet, 67, 1 + kHubClassicSequenceOffset, 59, c.announced,
                                           [&](PackageHelper& w) {
                                             for (uint64_t i = 0; i < c.written; ++i)
                                               w.PushValue(static_cast<uint8_t>(i));
                                           });
  EXPECT_EQ(rc, c.rc);
  if (rc != 0)
    return;
  ASSERT_EQ(packet.size(), 13 + c.announced);
  FieldReader r(std::string(packet.begin(), packet.end()));
  EXPECT_EQ(r.Get<uint32_t>(), 67u);
  EXPECT_EQ(r.Get<uint32_t>(), 16777216u);
  EXPECT_EQ(r.Get<uint32_t>(), 1 + c.announced);  // the bytes after the length field
  EXPECT_EQ(r.Get<uint8_t>(), 59);
  EXPECT_EQ(r.left(), c.announced);
}
INSTANTIATE_TEST_SUITE_P(Table, ClassicBuild,
                         ::testing::Values(ClassicCase{"Exact", 5, 5, 0}, ClassicCase{"Empty", 0, 0, 0},
                                           ClassicCase{"OneShort", 5, 4, HUB_ERR_PACKET_OVERFLOW},
                                           ClassicCase{"OneOver", 5, 6, HUB_ERR_PACKET_OVERFLOW}),
                         [](const auto& info) { return std::string(info.param.name); });

// The peer hub's route: its own switch section and service, the built-in host only.
struct PeerRouteCase {
  const char* name;
  bool peerSwitch;
  bool hubSwitch;
  bool builtIn;
  bool access;
};
class PeerHubRoute : public ::testing::TestWithParam<PeerRouteCase> {};
TEST_P(PeerHubRoute, ChoosesTheTransport) {
  const PeerRouteCase& c = GetParam();
  FakeStat stat;
  Setting* setting = Setting::CreateInstance();
  Json::Value content;
  content["zvuagc_phub"]["switch"] = c.peerSwitch;
  content["zvuagc_hub"]["switch"] = c.hubSwitch;
  if (!c.builtIn)
    content["server"]["phub_host"] = "peer.other.invalid";
  setting->SetContent(content);
  Listener l;
  ProtocolQueryResInfo cmd(&l, 0, 1);
  HubCmdRoute route(hub_cmd_peer_hub_server(67, HUB_CMD_OP_IS_ONLINE));
  delete route.GetHubClient(&cmd);
  EXPECT_EQ(route.Host(), c.builtIn ? std::string(kPeerHubHost) : "peer.other.invalid");
  EXPECT_EQ(route.Port(), 80);
  EXPECT_EQ(route.UsesAccessClient(), c.access);
  Seen seen;
  StubClient stub(&seen);
  EXPECT_EQ(route.InitSetClient(&stub), 0);
  EXPECT_EQ(seen.params[HUB_PARAM_AES], 1u);
  EXPECT_EQ(seen.params[HUB_PARAM_PROTOCOL_VERSION], 67u);
  EXPECT_EQ(seen.params.count(HUB_PARAM_ZVUAGC_SERVICE), c.access ? 1u : 0u);
  if (c.access) {
    EXPECT_EQ(seen.params[HUB_PARAM_ZVUAGC_SERVICE], HUB_CMD_SERVICE_PHUB);
    EXPECT_EQ(seen.params[HUB_PARAM_ZVUAGC_OPERATION], HUB_CMD_OP_IS_ONLINE);
  }
  Setting::ReleaseInstance();
}
INSTANTIATE_TEST_SUITE_P(
    Table, PeerHubRoute,
    ::testing::Values(PeerRouteCase{"SwitchOnBuiltIn", true, false, true, true},
                      PeerRouteCase{"SwitchOnOtherHost", true, false, false, false},
                      PeerRouteCase{"SwitchOff", false, false, true, false},
                      PeerRouteCase{"OnlyTheResourceHubSwitch", false, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A classic reply: version, sequence, length, u8 command, u8 result, body.
std::string ClassicReply(uint8_t command, uint8_t result, const std::string& body) {
  std::string p;
  PutValue(p, uint32_t{67});
  PutValue(p, uint32_t{1});
  PutValue(p, static_cast<uint32_t>(2 + body.size()));
  PutValue(p, command);
  PutValue(p, result);
  return p + body;
}

struct HeaderCase {
  const char* name;
  std::string reply;
  int32_t rc;
  uint64_t bodyLeft;
};
class ClassicReplyHeader : public ::testing::TestWithParam<HeaderCase> {};
TEST_P(ClassicReplyHeader, ResultByteIsTheCode) {
  const HeaderCase& c = GetParam();
  Seen seen;
  StubClient stub(&seen);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(c.reply.data());
  uint64_t length = c.reply.size();
  EXPECT_EQ(hub_cmd_parse_reply_header(&stub, &data, &length, 60, EXTRA_SPECIAL_ZERO_IS_SUCCESS, false, nullptr),
            c.rc);
  if (c.rc == 0) {
    EXPECT_EQ(length, c.bodyLeft);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Table, ClassicReplyHeader,
    ::testing::Values(HeaderCase{"Success", ClassicReply(60, 0, "abc"), 0, 3},
                      HeaderCase{"Result2", ClassicReply(60, 2, "abc"), 2, 0},
                      HeaderCase{"Result255", ClassicReply(60, 255, ""), 255, 0},
                      HeaderCase{"Command61", ClassicReply(61, 0, "abc"), HUB_ERR_COMMAND_MISMATCH, 0},
                      HeaderCase{"Eleven", ClassicReply(60, 0, "").substr(0, 11), HUB_ERR_REPLY_TOO_SHORT, 0},
                      HeaderCase{"NoResult", ClassicReply(60, 0, "").substr(0, 13), HUB_ERR_REPLY_TOO_SHORT, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
