// The DCDN hub's commands: the peer query's request as the fake hub's own reader
// sees it (with and without a range), its replies on the pure body parser and
// through the command, the byte accounts report's request and replies, and both
// against the fake hub with the host each one chooses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include <chrono>
#include <thread>

#include "FakeHub.h"
#include "engine/ptl/PtlHooks.h"
#include "fakes/FakeIgd.h"
#include "runtime/identity/Upnpc.h"
#include "runtime/threads/zvTimer.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/dcdn/ProtocolDcdnPeerQuery.h"
#include "engine/res_query/dcdn/ProtocolDcdnUploadStat.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "fake_dcdn_hub.h"
#include "query_cmds/hub_cmd_test_util.h"
#include "hub_test_fixture.h"
#include "runtime/identity/GlobalInfo.h"

namespace {

using fake_hub::DcdnPeerItem;
using fake_hub::DcdnQueryAnswer;
using fake_hub::DcdnUploadRequest;
using fake_hub::FakeHub;
using fake_hub::PutText;
using fake_hub::PutValue;
using namespace hub_cmd_test;

const std::string kCid(20, 'c');
const std::string kGcid(20, 'g');

class DcdnCommandsTest : public HubCmdThreadTest {
 protected:
  void SetUp() override {
    HubCmdThreadTest::SetUp();
    get_global_info().SetUserId("user-42", 7);
  }
  void TearDown() override {
    get_global_info().SetUserId(nullptr, 0);
    HubCmdThreadTest::TearDown();
  }
};

DcdnPeerQueryParam Param(uint64_t start, uint64_t length) {
  DcdnPeerQueryParam p;
  p.cid = kCid;
  p.gcid = kGcid;
  p.fileSize = 123456789;
  p.rangeStart = start;
  p.rangeLength = length;
  p.account1 = "acc1";
  p.account2 = "acc-2";
  p.account3 = "a3";
  p.url = "http://origin.test/file.bin";
  p.fileName = "file.bin";
  return p;
}

// ---- Peer query request ----

struct QueryRequestCase {
  const char* name;
  uint64_t start, length;
  std::string typeCode;  // as the task set it
  uint8_t flag;
  std::string sentType;
};
class DcdnQueryRequestFields : public DcdnCommandsTest, public ::testing::WithParamInterface<QueryRequestCase> {};
TEST_P(DcdnQueryRequestFields, InWireOrder) {
  const QueryRequestCase& c = GetParam();
  Listener l;
  Stubbed<ProtocolDcdnPeerQuery> cmd(&seen_, &l);
  DcdnPeerQueryParam p = Param(c.start, c.length);
  p.typeCode = c.typeCode;
  thread_.Run([&] { ASSERT_EQ(cmd.PeerQuery(p), 0); });
  ASSERT_EQ(seen_.packets.size(), 1u);
  fake_hub::DcdnQueryRequest r;
  ASSERT_TRUE(fake_hub::ReadDcdnQuery(seen_.packets[0], &r));
  EXPECT_EQ(r.version, 73u);
  EXPECT_EQ(r.sequence, 1u);
  EXPECT_EQ(r.command, 91);
  // 102 and the 13 strings' bytes.
  const size_t strings = 16 + 20 + 20 + 7 + 0 + 12 + c.sentType.size() + 0 + 4 + 5 + 2 + 27 + 8;
  EXPECT_EQ(r.bodyLength, 102u + strings);
  EXPECT_EQ(r.bodyLength, seen_.packets[0].size() - 12);
  EXPECT_EQ(r.peerId, "PEER0123456789AB");
  EXPECT_EQ(r.cid, kCid);
  EXPECT_EQ(r.fileSize, 123456789u);
  EXPECT_EQ(r.gcid, kGcid);
  EXPECT_EQ(r.userId, "user-42");
  EXPECT_EQ(r.engineVersion, "4.0907.460.9");
  EXPECT_EQ(r.typeCode, c.sentType);
  EXPECT_EQ(r.rangeStart, c.start);
  EXPECT_EQ(r.rangeLength, c.length);
  EXPECT_EQ(r.rangeFlag, c.flag);
  EXPECT_EQ(r.texts[0], "acc1");
  EXPECT_EQ(r.texts[1], "acc-2");
  EXPECT_EQ(r.texts[2], "a3");
  EXPECT_EQ(r.texts[3], "http://origin.test/file.bin");
  EXPECT_EQ(r.texts[4], "file.bin");
  // Without a UPnP mapping the fields stay 0.
  EXPECT_EQ(r.upnpIp, 0u);
  EXPECT_EQ(r.upnpPort, 0u);
  EXPECT_EQ(seen_.params[HUB_PARAM_AES], 1u);
  EXPECT_EQ(seen_.params[HUB_PARAM_RSA], 0u);
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 73u);
  EXPECT_EQ(seen_.params.count(HUB_PARAM_ZVUAGC_SERVICE), 0u);
  thread_.Run([&] { EXPECT_EQ(cmd.HasRange(), c.length != 0); });
}
INSTANTIATE_TEST_SUITE_P(
    Table, DcdnQueryRequestFields,
    ::testing::Values(QueryRequestCase{"WholeFile", 0, 0, "17", 0, "17"},
                      QueryRequestCase{"ARange", 5000000, 20971520, "17", 1, "17"},
                      QueryRequestCase{"RangeAtZero", 0, 1, "17", 1, "17"},
                      QueryRequestCase{"EmptyTypeCodeGoesAs17", 0, 0, "", 0, "17"},
                      QueryRequestCase{"OtherTypeCodeStays", 0, 0, "23", 0, "23"}),
    [](const auto& info) { return std::string(info.param.name); });

// The UPnP step: with the router's mapping of all three ports the query carries its
// external address and port, and this peer's capability word, read after the step,
// its UPnP bit; without a mapping (the rows above) the fields stay 0.
namespace upnp_case {
uint32_t g_capability = 0x100;
uint32_t Capability() { return g_capability; }
void SetUpnp(int32_t on) { g_capability = on ? (g_capability | 0x40) : (g_capability & ~0x40u); }
uint32_t LocalIp() { return inet_addr("127.0.0.1"); }
}  // namespace upnp_case

TEST_F(DcdnCommandsTest, TheUpnpMappingGoesIntoTheQuery) {
  FakeIgd igd;
  ASSERT_TRUE(igd.Start());
  PtlHooks ptl;
  ptl.get_peer_capability = &upnp_case::Capability;
  ptl.set_upnp = &upnp_case::SetUpnp;
  ptl_set_hooks(&ptl);
  upnp_case::g_capability = 0x100;
  zvTimer wheel;
  Upnpc* upnp = Upnpc::CreateInstance();
  upnp->SetDiscoveryUrl(igd.DescriptionUrl());
  upnp->SetTimerWheel(&wheel);
  upnp->SetLocalIpSource({&upnp_case::LocalIp, &upnp_case::LocalIp});
  upnp->SetAllowRunUpnp(true);
  ASSERT_EQ(upnp->CreateAndStart(4001, 4002, 4003), 0);
  // The worker's run against the loopback gateway; the bound is far beyond it.
  UpnpTaskInfo info;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    upnp->GetTaskInfo(&info);
    if (!upnp->IsWorkerBusy() && info.state == UPNP_STATE_FINISHED)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(info.state, UPNP_STATE_FINISHED);
  ASSERT_NE(info.externalIp, 0u);
  Listener l;
  Stubbed<ProtocolDcdnPeerQuery> cmd(&seen_, &l);
  thread_.Run([&] { ASSERT_EQ(cmd.PeerQuery(Param(0, 0)), 0); });
  ASSERT_EQ(seen_.packets.size(), 1u);
  fake_hub::DcdnQueryRequest r;
  ASSERT_TRUE(fake_hub::ReadDcdnQuery(seen_.packets[0], &r));
  EXPECT_EQ(r.upnpIp, inet_addr("203.0.113.7"));
  EXPECT_EQ(r.upnpPort, info.externalPortA);
  EXPECT_NE(r.upnpPort, 0u);
  EXPECT_EQ(r.peerCapability, 0x140u);
  Upnpc::ReleaseInstance();
  ptl_set_hooks(nullptr);
}

// ---- Peer query replies ----

DcdnPeerItem Item(const std::string& id, uint16_t port, uint64_t start = 0, uint64_t length = 0) {
  DcdnPeerItem p;
  p.peerId = id;
  p.tcpPort = port;
  p.udpPort = static_cast<uint16_t>(port + 1);
  p.attribute1 = 2;
  p.attribute2 = 3;
  p.capability = 0x55;
  p.rangeStart = start;
  p.rangeLength = length;
  return p;
}

DcdnQueryAnswer Answer(bool withRange, std::vector<DcdnPeerItem> peers) {
  DcdnQueryAnswer a;
  a.cid = kCid;
  a.gcid = kGcid;
  a.fileSize = 99;
  a.withRange = withRange;
  a.peers = std::move(peers);
  a.dcdnId = 0x1122334455667788ull;
  a.trailing = 300;
  return a;
}

// A body whose n-th string (0 cid, 1 gcid, 2 the peer id) announces more bytes than
// the body holds.
std::string LongString(int which) {
  std::string b;
  auto text = [&](std::string& out, int index, const std::string& t) {
    if (index == which) {
      PutValue(out, uint32_t{100000});
      out += t;
    } else {
      PutText(out, t);
    }
  };
  text(b, 0, kCid);
  PutValue(b, uint64_t{99});
  text(b, 1, kGcid);
  PutValue(b, uint32_t{1});
  std::string item;
  text(item, 2, "peer-a");
  item += std::string(4 + 2 + 2 + 1 + 1 + 4, '\0');
  PutValue(b, static_cast<uint32_t>(item.size()));
  b += item;
  PutValue(b, uint64_t{1});
  PutValue(b, uint16_t{1});
  return b;
}

struct ReplyCase {
  const char* name;
  bool withRange;
  std::string body;
  int32_t rc;
  size_t peers;
  bool tailRead = true;  // the trailing fields are the answer's own
};

std::vector<ReplyCase> ReplyCases() {
  std::vector<ReplyCase> v;
  v.push_back({"WholeFilePeers", false, DcdnQueryBody(Answer(false, {Item("peer-a", 10), Item("peer-b", 20)})), 0, 2});
  v.push_back({"RangePeers", true,
               DcdnQueryBody(Answer(true, {Item("peer-a", 10, 1000, 5000), Item("peer-b", 20, 7000, 1)})), 0, 2});
  DcdnPeerItem longer = Item("peer-a", 10, 1000, 5000);
  longer.trailing = std::string(10, 'z');
  v.push_back({"ItemLongerThanItsFields", true, DcdnQueryBody(Answer(true, {longer, Item("peer-b", 20, 7000, 1)})), 0,
               2});
  DcdnPeerItem shorter = Item("peer-a", 10);
  shorter.lengthDelta = -1;
  // The list ends after the short item; the tail is then read from what follows it.
  v.push_back({"ShortItemEndsTheList", false, DcdnQueryBody(Answer(false, {shorter, Item("peer-b", 20)})), 0, 1,
               false});
  DcdnQueryAnswer shortLast = Answer(false, {Item("peer-a", 10), shorter});
  shortLast.peers[1].peerId = "peer-b";
  shortLast.peers[1].tcpPort = 20;
  v.push_back({"ShortLastItemKeepsItAndTheTail", false, DcdnQueryBody(shortLast), 0, 2});
  // Read without the range values a range answer's items look longer: skipped right.
  v.push_back({"RangeItemsReadAsWholeFile", false, DcdnQueryBody(Answer(true, {Item("peer-a", 10, 1, 2)})), 0, 1});
  DcdnQueryAnswer three = Answer(false, {Item("peer-a", 10), Item("peer-b", 20)});
  three.announced = 3;
  v.push_back({"ThreeAnnouncedTwoHeld", false, DcdnQueryBody(three), HUB_ERR_PACKET_OVERFLOW, 0});
  DcdnQueryAnswer huge = Answer(false, {Item("peer-a", 10)});
  huge.announced = 0xFFFFFFFF;
  v.push_back({"FourBillionAnnounced", false, DcdnQueryBody(huge), HUB_ERR_PACKET_OVERFLOW, 0});
  static const char* names[] = {"LongCid", "LongGcid", "LongPeerId"};
  for (int i = 0; i < 3; ++i)
    v.push_back({names[i], false, LongString(i), HUB_ERR_PACKET_OVERFLOW, 0});
  std::string cut = DcdnQueryBody(Answer(false, {Item("peer-a", 10)}));
  v.push_back({"TrailingCut", false, cut.substr(0, cut.size() - 1), HUB_ERR_PACKET_OVERFLOW, 0});
  v.push_back({"NoPeers", false, DcdnQueryBody(Answer(false, {})), 0, 0});
  return v;
}

class DcdnQueryReplies : public DcdnCommandsTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(DcdnQueryReplies, OnTheParser) {
  const ReplyCase& c = GetParam();
  DcdnPeerQueryResponse out;
  ASSERT_EQ(ParseDcdnPeerQueryBody(reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size(), c.withRange, out),
            c.rc);
  if (c.rc != 0)
    return;
  ASSERT_EQ(out.peers.size(), c.peers);
  EXPECT_EQ(out.cid, kCid);
  EXPECT_EQ(out.gcid, kGcid);
  EXPECT_EQ(out.fileSize, 99u);
  if (c.tailRead) {
    EXPECT_EQ(out.dcdnId, 0x1122334455667788ull);
    EXPECT_EQ(out.trailing, 300);
  }
  if (c.peers > 0) {
    const P2PResourceInfo& p = out.peers[0];
    EXPECT_EQ(p.peerId, "peer-a");
    EXPECT_EQ(p.ip, 0x0100007fu);
    EXPECT_EQ(p.tcpPort, 10);
    EXPECT_EQ(p.udpPort, 11);
    EXPECT_EQ(p.attribute1, 2);
    EXPECT_EQ(p.attribute2, 3);
    EXPECT_EQ(p.capability, 0x55u);
    EXPECT_EQ(p.value1, c.withRange ? 1000u : 0u);
    EXPECT_EQ(p.value2, c.withRange ? 5000u : 0u);
  }
  if (c.peers > 1) {
    EXPECT_EQ(out.peers[1].peerId, "peer-b");
    EXPECT_EQ(out.peers[1].tcpPort, 20);
    EXPECT_EQ(out.peers[1].value1, c.withRange ? 7000u : 0u);
  }
}

TEST_P(DcdnQueryReplies, ThroughTheCommand) {
  const ReplyCase& c = GetParam();
  Listener l;
  Stubbed<ProtocolDcdnPeerQuery> cmd(&seen_, &l);
  const std::string reply = FakeHub::ClassicReply(fake_hub::Request{}, 92, 0, c.body);
  const DcdnPeerQueryParam p = c.withRange ? Param(1000, 100000) : Param(0, 0);
  Exchange(cmd, l, [&] { return cmd.PeerQuery(p); }, reply);
  thread_.Run([&] {
    if (c.rc != 0) {
      EXPECT_EQ(l.codes, std::vector<int32_t>{c.rc});
      return;
    }
    ASSERT_EQ(l.successes, 1);
    auto* r = dynamic_cast<DcdnPeerQueryResponse*>(l.replies[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->peers.size(), c.peers);
  });
}
INSTANTIATE_TEST_SUITE_P(Table, DcdnQueryReplies, ::testing::ValuesIn(ReplyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct HeaderCase {
  const char* name;
  std::string reply;
  int32_t code;
};
class DcdnQueryReplyHeader : public DcdnCommandsTest, public ::testing::WithParamInterface<HeaderCase> {};
TEST_P(DcdnQueryReplyHeader, FailsWithItsCode) {
  Listener l;
  Stubbed<ProtocolDcdnPeerQuery> cmd(&seen_, &l);
  Exchange(cmd, l, [&] { return cmd.PeerQuery(Param(0, 0)); }, GetParam().reply);
  thread_.Run([&] { EXPECT_EQ(l.codes, std::vector<int32_t>{GetParam().code}); });
}
const std::string kGoodBody = DcdnQueryBody(Answer(false, {Item("peer-a", 10)}));
INSTANTIATE_TEST_SUITE_P(
    Table, DcdnQueryReplyHeader,
    ::testing::Values(HeaderCase{"Result1", FakeHub::ClassicReply(fake_hub::Request{}, 92, 1, kGoodBody), 1},
                      HeaderCase{"Command93", FakeHub::ClassicReply(fake_hub::Request{}, 93, 0, kGoodBody),
                                 HUB_ERR_COMMAND_MISMATCH},
                      HeaderCase{"EmptyBody", FakeHub::ClassicReply(fake_hub::Request{}, 92, 0), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Byte accounts report ----

DownBytesRecordMap Records(size_t n) {
  DownBytesRecordMap m;
  for (size_t i = 0; i < n; ++i) {
    char id[24];
    std::snprintf(id, sizeof(id), "account-%05zu", i);
    m[id] = DownBytesRecord{i + 1, 1000 + i, kGcid};
  }
  return m;
}

TEST_F(DcdnCommandsTest, UploadStatSendsTheRecordsInAscendingIdOrder) {
  Listener l;
  Stubbed<ProtocolDcdnUploadStat> cmd(&seen_, &l);
  DownBytesRecordMap m;
  // Byte order: "a..." < "b..." < "\xc3..." (an id above 0x7f sorts last).
  m["bravo"] = DownBytesRecord{200, 2, kGcid};
  m["\xc3\xa9t\xc3\xa9-20-characters!!"] = DownBytesRecord{300, 3, kGcid};
  m["alpha"] = DownBytesRecord{100, 1, kGcid};
  thread_.Run([&] { ASSERT_EQ(cmd.UploadStat(m), 0); });
  ASSERT_EQ(seen_.packets.size(), 1u);
  DcdnUploadRequest r;
  ASSERT_TRUE(fake_hub::ReadDcdnUpload(seen_.packets[0], &r));
  EXPECT_EQ(r.version, 68u);
  EXPECT_EQ(r.sequence, 1u);
  EXPECT_EQ(r.command, 93);
  EXPECT_EQ(r.bodyLength, seen_.packets[0].size() - 12);
  EXPECT_EQ(r.zero, 0);
  EXPECT_EQ(r.channelId, "59166624");
  EXPECT_EQ(r.peerId, "PEER0123456789AB");
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.engineVersion, "4.0907.460.9");
  ASSERT_EQ(r.count, 3u);
  ASSERT_EQ(r.records.size(), 3u);
  // 5 characters and 11 zero bytes; the 22-byte id cut to its first 16.
  EXPECT_EQ(r.records[0].peerId, std::string("alpha") + std::string(11, '\0'));
  EXPECT_EQ(r.records[1].peerId, std::string("bravo") + std::string(11, '\0'));
  EXPECT_EQ(r.records[2].peerId, std::string("\xc3\xa9t\xc3\xa9-20-characters!!").substr(0, 16));
  for (size_t i = 0; i < 3; ++i) {
    const fake_hub::DcdnUploadRecord& rec = r.records[i];
    EXPECT_EQ(rec.length, 75u);  // 73 and the type code "17"
    EXPECT_TRUE(rec.lengthTrue);
    EXPECT_EQ(rec.p2pId, i + 1);
    EXPECT_EQ(rec.bytes, 100 * (i + 1));
    EXPECT_EQ(rec.gcid, kGcid);
    EXPECT_EQ(rec.typeCode, "17");
    EXPECT_EQ(rec.zero32 | rec.zero16a | rec.zero16b | rec.zero8, 0u);
  }
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 68u);
  EXPECT_EQ(seen_.params[HUB_PARAM_AES], 1u);
}

TEST_F(DcdnCommandsTest, UploadStatTakes1024RecordsAndRefuses1025) {
  Listener l;
  Stubbed<ProtocolDcdnUploadStat> cmd(&seen_, &l);
  thread_.Run([&] { EXPECT_EQ(cmd.UploadStat(Records(1025)), HUB_ERR_TOO_LONG); });
  EXPECT_TRUE(seen_.packets.empty());
  thread_.Run([&] { ASSERT_EQ(cmd.UploadStat(Records(1024)), 0); });
  ASSERT_EQ(seen_.packets.size(), 1u);
  DcdnUploadRequest r;
  ASSERT_TRUE(fake_hub::ReadDcdnUpload(seen_.packets[0], &r));
  EXPECT_EQ(r.records.size(), 1024u);
  EXPECT_EQ(fake_hub::DcdnUploadBytes(r)["account-01023"], 1024u);
}

struct UploadReplyCase {
  const char* name;
  std::string reply;
  bool success;
  int32_t code;
};
class DcdnUploadReplies : public DcdnCommandsTest, public ::testing::WithParamInterface<UploadReplyCase> {};
TEST_P(DcdnUploadReplies, EndsTheReport) {
  Listener l;
  Stubbed<ProtocolDcdnUploadStat> cmd(&seen_, &l);
  Exchange(cmd, l, [&] { return cmd.UploadStat(Records(2)); }, GetParam().reply);
  thread_.Run([&] {
    if (GetParam().success) {
      EXPECT_EQ(l.successes, 1);
      EXPECT_EQ(l.replies, std::vector<ProtocolResponse*>{nullptr});
    } else {
      EXPECT_EQ(l.codes, std::vector<int32_t>{GetParam().code});
    }
  });
}
INSTANTIATE_TEST_SUITE_P(
    Table, DcdnUploadReplies,
    ::testing::Values(UploadReplyCase{"Accepted", FakeHub::ClassicReply(fake_hub::Request{}, 94, 0), true, 0},
                      UploadReplyCase{"Result3", FakeHub::ClassicReply(fake_hub::Request{}, 94, 3), false, 3},
                      UploadReplyCase{"Command92", FakeHub::ClassicReply(fake_hub::Request{}, 92, 0), false,
                                      HUB_ERR_COMMAND_MISMATCH}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- With the fake hub ----

class DcdnCommandsEndToEnd : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    get_global_info().SetSystemInfo("", 0, "app", 3, "1.0.0", 5, "PEER0123456789AB", 16, "", 0, "", 0, "", 0, 5);
    SetSetting("server", "dcdn_host", "dcdn.test");
    SetSetting("server", "dcdn_port", hub_.port());
    SetSetting("server", "dcdn_range_host", "dcdn-range.test");
    SetSetting("server", "dcdn_range_port", rangeHub_.port());
    for (FakeHub* h : {&hub_, &rangeHub_})
      h->SetPacketHandler(91, [h](const fake_hub::Request& r) {
        fake_hub::DcdnQueryRequest q;
        if (!fake_hub::ReadDcdnQuery(r.plain, &q))
          return fake_hub::DcdnQueryReply(r, 9, "");
        return fake_hub::DcdnQueryReply(r, 0, DcdnQueryBody(Answer(q.rangeFlag != 0, {Item("peer-a", 10, 5, 6)})));
      });
    OnCaller([] { HubClientsManager::CreateInstance(); });
  }
  void TearDown() override {
    OnCaller([] { HubClientsManager::ReleaseInstance(); });
    EXPECT_TRUE(net_test::WaitUntil([] { return HubHttpConnection::LiveCount() == 0; }));
    HubFixture::TearDown();
  }
  bool Results(Listener& l) {
    return net_test::WaitUntil([&] {
      int n = 0;
      OnCaller([&] { n = l.results(); });
      return n > 0;
    });
  }
  FakeHub hub_;
  FakeHub rangeHub_;
};

TEST_F(DcdnCommandsEndToEnd, ARangeAsksTheRangeHubAndItsPeersCarryTheirRanges) {
  for (bool range : {false, true}) {
    SCOPED_TRACE(range);
    Listener l;
    std::unique_ptr<ProtocolDcdnPeerQuery> cmd;
    OnCaller([&] {
      cmd = std::make_unique<ProtocolDcdnPeerQuery>(&l);
      ASSERT_EQ(cmd->PeerQuery(range ? Param(1000, 100000) : Param(0, 0)), 0);
      EXPECT_EQ(cmd->Host(), range ? "dcdn-range.test" : "dcdn.test");
    });
    ASSERT_TRUE(Results(l));
    OnCaller([&] {
      ASSERT_EQ(l.successes, 1) << (l.codes.empty() ? 0 : l.codes[0]);
      auto* r = dynamic_cast<DcdnPeerQueryResponse*>(l.replies[0]);
      ASSERT_NE(r, nullptr);
      ASSERT_EQ(r->peers.size(), 1u);
      EXPECT_EQ(r->peers[0].value1, range ? 5u : 0u);
      EXPECT_EQ(r->peers[0].value2, range ? 6u : 0u);
      cmd.reset();
    });
  }
  ASSERT_EQ(hub_.Requests().size(), 1u);
  ASSERT_EQ(rangeHub_.Requests().size(), 1u);
  EXPECT_EQ(hub_.Requests()[0].command, 91);
}

TEST_F(DcdnCommandsEndToEnd, TheReportReachesTheDcdnHost) {
  hub_.SetPacketHandler(93, [](const fake_hub::Request& r) {
    DcdnUploadRequest u;
    return fake_hub::DcdnUploadReply(r, fake_hub::ReadDcdnUpload(r.plain, &u) ? 0 : 7);
  });
  Listener l;
  std::unique_ptr<ProtocolDcdnUploadStat> cmd;
  OnCaller([&] {
    cmd = std::make_unique<ProtocolDcdnUploadStat>(&l);
    ASSERT_EQ(cmd->UploadStat(Records(3)), 0);
  });
  ASSERT_TRUE(Results(l));
  OnCaller([&] {
    EXPECT_EQ(l.successes, 1) << (l.codes.empty() ? 0 : l.codes[0]);
    cmd.reset();
  });
  EXPECT_EQ(rangeHub_.Requests().size(), 0u);
}

}  // namespace
