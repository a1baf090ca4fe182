// The ed2k hub's query: its request as the hub reads it, its replies through the real
// reply-header check, and one round trip through the hub packet transport and the
// fake hub.
#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/ProtocolQueryVelmoraeInfo.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "fake_hub_reader.h"
#include "fake_stat.h"
#include "hub_cmd_test_util.h"
#include "hub_test_fixture.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Setting.h"
#include "stat/TaskStatModule.h"

namespace {

using fake_hub::FieldReader;
using fake_hub::PutText;
using fake_hub::PutValue;
using namespace hub_cmd_test;

const std::string kHash("0123456789abcdef", 16);
const std::string kCid(20, 'c');
const std::string kGcid(20, 'g');
constexpr uint64_t kSize = 734003200;

class OwnLinkQuery : public HubCmdThreadTest {};

TEST_F(OwnLinkQuery, RequestFieldsAndTheirTwoSequences) {
  Listener l;
  Stubbed<ProtocolQueryVelmoraeInfo> cmd(&seen_, &l);
  RunAndWait([&] {
    ASSERT_EQ(cmd.QueryResInfo(kHash, kSize, "ed2k://|file|a.avi|734003200|HASH|/"), 0);
    cmd.OnQueryFailed(HUB_ERR_TIMEOUT);
  }, l);
  thread_.Run([&] { EXPECT_EQ(cmd.QueryResInfo(kHash, kSize, ""), 0); });
  ASSERT_EQ(seen_.packets.size(), 2u);
  const std::string& pk = seen_.packets[0];
  uint32_t reserve = 0;
  IHubProtocol::BuildReserve6x(&reserve, false);
  // The body length: the reserve, the three texts and 36 bytes; the link text is not sent.
  EXPECT_EQ(pk.size() - 12, reserve + 16 + kHash.size() + 3 + 36);
  FieldReader r(pk);
  ReadHeader(r, pk, 63, 1, 5001);
  EXPECT_EQ(r.Text(), "PEER0123456789AB");
  EXPECT_EQ(r.Text(), kHash);
  EXPECT_EQ(r.Get<uint64_t>(), kSize);
  EXPECT_EQ(r.Get<uint32_t>(), 2u);  // one past the header's
  EXPECT_EQ(r.Text(), "app");
  EXPECT_EQ(r.Get<uint32_t>(), GlobalInfo::GetProductFlag());
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(pk.find("ed2k://"), std::string::npos);
  // The next packet of the command starts two further on.
  FieldReader r2(seen_.packets[1]);
  ReadHeader(r2, seen_.packets[1], 63, 3, 5001);
  r2.Text();
  r2.Text();
  r2.Get<uint64_t>();
  EXPECT_EQ(r2.Get<uint32_t>(), 4u);
  EXPECT_EQ(seen_.params[HUB_PARAM_AES], 1u);
  EXPECT_EQ(seen_.params[HUB_PARAM_RSA], 0u);
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 63u);
}

// A reply body: found, and when found the seven fields (cut after `fields` of them,
// all when -1), then the strategy and the error code when given.
std::string Body(uint32_t found, int fields, bool strategy, bool errcode) {
  std::string b;
  PutValue(b, found);
  if (found != 0) {
    std::vector<std::function<void()>> put = {
        [&] { PutText(b, "first"); },        [&] { PutText(b, "second"); },       [&] { PutText(b, kCid); },
        [&] { PutText(b, kGcid); },          [&] { PutValue(b, uint32_t{11}); }, [&] { PutValue(b, uint32_t{90}); },
        [&] { PutValue(b, uint32_t{13}); }};
    const size_t n = fields < 0 ? put.size() : static_cast<size_t>(fields);
    for (size_t i = 0; i < n; ++i)
      put[i]();
  }
  if (strategy)
    PutValue(b, uint32_t{0x24});
  if (errcode)
    PutValue(b, uint32_t{7});
  return b;
}

struct ReplyCase {
  const char* name;
  std::string reply;
  int32_t code;  // 0: success
  uint32_t found, errcode;
};
const ReplyCase kReplies[] = {
    {"found_whole", ReplyPacket(5002, 1, {}, {}, Body(1, -1, true, true)), 0, 1, 7},
    {"found_without_errcode", ReplyPacket(5002, 1, {}, {}, Body(1, -1, true, false)), 0, 1, 0},
    {"not_found_strategy_and_errcode", ReplyPacket(5002, 1, {}, {}, Body(0, 0, true, true)), 0, 0, 7},
    {"not_found_strategy_only", ReplyPacket(5002, 1, {}, {}, Body(0, 0, true, false)), 0, 0, 0},
    // Fewer than four bytes after the strategy are no error code.
    {"stray_bytes_after_strategy", ReplyPacket(5002, 1, {}, {}, Body(0, 0, true, false) + "xyz"), 0, 0, 0},
    {"no_strategy", ReplyPacket(5002, 1, {}, {}, Body(0, 0, false, false)), HUB_ERR_PACKET_OVERFLOW, 0, 0},
    {"cut_inside_gcid", ReplyPacket(5002, 1, {}, {}, Body(1, 3, false, false) + std::string("\x14\0\0\0ggg", 7)),
     HUB_ERR_PACKET_OVERFLOW, 0, 0},
    {"found_without_values", ReplyPacket(5002, 1, {}, {}, Body(1, 4, false, false)), HUB_ERR_PACKET_OVERFLOW, 0, 0},
    {"control3", ReplyPacket(5002, 0, 3u, {}, ""), -3, 0, 0},
    {"header_without_body", ReplyPacket(5002, 1, {}, {}, ""), 0 /* failure 0, below */, 0, 0},
    {"wrong_command", ReplyPacket(2022, 1, {}, {}, Body(1, -1, true, true)), HUB_ERR_COMMAND_MISMATCH, 0, 0},
};

class OwnLinkReply : public OwnLinkQuery, public ::testing::WithParamInterface<ReplyCase> {};
TEST_P(OwnLinkReply, PostsOneResult) {
  const ReplyCase& c = GetParam();
  Listener l;
  Stubbed<ProtocolQueryVelmoraeInfo> cmd(&seen_, &l);
  Exchange(cmd, l, [&] { return cmd.QueryResInfo(kHash, kSize, "link"); }, c.reply);
  if (std::string(c.name) == "header_without_body") {
    EXPECT_EQ(l.codes, std::vector<int32_t>{0});
    return;
  }
  if (c.code != 0) {
    EXPECT_EQ(l.codes, std::vector<int32_t>{c.code});
    return;
  }
  ASSERT_EQ(l.successes, 1);
  auto* r = static_cast<QueryVelmoraeInfoResponse*>(l.replies[0]);
  EXPECT_EQ(r->found, c.found);
  EXPECT_EQ(r->strategy, 0x24u);
  EXPECT_EQ(r->errcode, c.errcode);
  EXPECT_EQ(r->fileSize, kSize);
  if (c.found != 0) {
    EXPECT_EQ(r->firstText, "first");
    EXPECT_EQ(r->secondText, "second");
    EXPECT_EQ(r->cid, kCid);
    EXPECT_EQ(r->gcid, kGcid);
    EXPECT_EQ(r->firstValue, 11u);
    EXPECT_EQ(r->indexValue, 90u);
    EXPECT_EQ(r->thirdValue, 13u);
  } else {
    EXPECT_TRUE(r->cid.empty());
    EXPECT_TRUE(r->gcid.empty());
    EXPECT_TRUE(r->firstText.empty());
  }
}
INSTANTIATE_TEST_SUITE_P(Table, OwnLinkReply, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// After a success the posted record stays the listener's; the next query gets a new
// one, so an answer without a record never shows the last one's identity.
TEST_F(OwnLinkQuery, EachSuccessGetsItsOwnRecord) {
  Listener l;
  Stubbed<ProtocolQueryVelmoraeInfo> cmd(&seen_, &l);
  const std::string found = ReplyPacket(5002, 1, {}, {}, Body(1, -1, true, true));
  Exchange(cmd, l, [&] { return cmd.QueryResInfo(kHash, kSize, ""); }, found);
  Listener second;
  thread_.Run([&] { cmd.SetCallback(&second); });
  const std::string none = ReplyPacket(5002, 1, {}, {}, Body(0, 0, true, false));
  Exchange(cmd, second, [&] { return cmd.QueryResInfo(kHash, 99, ""); }, none);
  ASSERT_EQ(l.successes, 1);
  ASSERT_EQ(second.successes, 1);
  EXPECT_NE(l.replies[0], second.replies[0]);
  auto* first = static_cast<QueryVelmoraeInfoResponse*>(l.replies[0]);
  auto* next = static_cast<QueryVelmoraeInfoResponse*>(second.replies[0]);
  EXPECT_EQ(first->cid, kCid);
  EXPECT_EQ(first->fileSize, kSize);
  EXPECT_TRUE(next->cid.empty());
  EXPECT_EQ(next->fileSize, 99u);
  thread_.Run([&] { cmd.SetCallback(&l); });
}

// The access client only for the built-in ed2k hub; the host statistic is kept under
// the command's key either way.
TEST(OwnLinkRoute, SwitchOnButAnotherHostGoesOverTheHubTransport) {
  FakeStat stat;
  Setting* setting = Setting::CreateInstance();
  const int32_t report = zvdownloadlib::TaskStat().GenerateReportId("task");
  for (bool built_in : {true, false}) {
    Json::Value content;
    content["zvuagc_hub"]["switch"] = true;
    content["server"]["ed2k_hub_host"] = built_in ? std::string(kEd2kHubHost) : "ed2k.other.invalid";
    setting->SetContent(content);
    Listener l;
    ProtocolQueryVelmoraeInfo cmd(&l);
    cmd.SetReportID(static_cast<uint32_t>(report));
    HubCmdRoute route(ProtocolQueryVelmoraeInfo::kServer);
    delete route.GetHubClient(&cmd);
    EXPECT_EQ(route.UsesAccessClient(), built_in);
    EXPECT_EQ(route.Port(), 80);
    EXPECT_EQ(stat.Get("task").texts["ProtocolQueryEd2kInfoHost"], built_in ? "MSHUB" : "SHUB");
  }
  Setting::ReleaseInstance();
}

class OwnLinkEndToEnd : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    get_global_info().SetSystemInfo("", 0, "app", 3, "1.0.0", 5, "PEER0123456789AB", 16, "", 0, "", 0, "", 0, 5);
    hub_.SetExtendedRequests(true);
    SetSetting("server", "ed2k_hub_host", "hub.test");
    SetSetting("server", "ed2k_hub_port", hub_.port());
  }
  void TearDown() override {
    EXPECT_TRUE(net_test::WaitUntil([] { return HubHttpConnection::LiveCount() == 0; }));
    OnCaller([] { HubClientsManager::ReleaseInstance(); });
    HubFixture::TearDown();
  }
  fake_hub::FakeHub hub_;
};

TEST_F(OwnLinkEndToEnd, TheHubReadsTheHashAndItsAnswerArrives) {
  const std::string body = Body(1, -1, true, true);
  hub_.SetPacketHandler(5001, [&](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, 5002, 1, body);
  });
  Listener l;
  std::unique_ptr<ProtocolQueryVelmoraeInfo> cmd;
  OnCaller([&] {
    cmd = std::make_unique<ProtocolQueryVelmoraeInfo>(&l);
    ASSERT_EQ(cmd->QueryResInfo(kHash, kSize, "ed2k://|file|x|1|h|/"), 0);
  });
  ASSERT_TRUE(net_test::WaitUntil([&] {
    int n = 0;
    OnCaller([&] { n = l.results(); });
    return n > 0;
  }));
  OnCaller([&] {
    ASSERT_EQ(l.successes, 1) << (l.codes.empty() ? 0 : l.codes[0]);
    auto* r = static_cast<QueryVelmoraeInfoResponse*>(l.replies[0]);
    EXPECT_EQ(r->cid, kCid);
    EXPECT_EQ(r->gcid, kGcid);
    EXPECT_EQ(r->indexValue, 90u);
    EXPECT_EQ(r->errcode, 7u);
    cmd.reset();
  });
  const fake_hub::Request req = hub_.LastRequest();
  EXPECT_EQ(req.command, 5001);
  FieldReader f(req.plain);
  f.Skip(12 + 6);
  f.Skip(f.Get<uint32_t>());
  EXPECT_EQ(f.Get<uint16_t>(), 5001);
  EXPECT_EQ(f.Text(), "PEER0123456789AB");
  EXPECT_EQ(f.Text(), kHash);
  EXPECT_EQ(f.Get<uint64_t>(), kSize);
}

}  // namespace
