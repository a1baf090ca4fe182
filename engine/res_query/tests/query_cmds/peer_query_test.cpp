// The peer query: its request as the fake hub's own reader sees it, its replies on the
// pure body parser and through the command, and the exchange with the fake hub and
// through the access client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeAccessClient.h"
#include "FakeHub.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/ProtocolQueryP2pRes.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "fake_hub_cipher.h"
#include "fake_peer_hub.h"
#include "hub_cmd_test_util.h"
#include "hub_test_fixture.h"
#include "runtime/identity/GlobalInfo.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"

namespace {

using fake_hub::FakeHub;
using fake_hub::PeerQueryAnswer;
using fake_hub::PeerQueryRequest;
using fake_hub::PeerRecord;
using fake_hub::PutText;
using fake_hub::PutValue;
using namespace hub_cmd_test;

const std::string kCid(20, 'c');
const std::string kGcid(20, 'g');

class PeerQueryTest : public HubCmdThreadTest {};

// The peer id cannot be emptied once set: it adds its 16 bytes to the 74.
TEST_F(PeerQueryTest, EmptyStringsMakeA74BytePacketWithTheFirstSequences) {
  const size_t peer_id = get_global_info().GetPeerid().size();
  Listener l;
  Stubbed<ProtocolQueryP2pRes> cmd(&seen_, &l);
  QueryP2pResParam p;
  p.partnerId.clear();
  thread_.Run([&] { ASSERT_EQ(cmd.SetQueryParam(&p), 0); });
  uint64_t n = 0;
  const uint8_t* packet = cmd.GetPlainPack(&n);
  ASSERT_EQ(n, 74u + peer_id);
  PeerQueryRequest r;
  ASSERT_TRUE(fake_hub::ReadPeerQuery(std::string(reinterpret_cast<const char*>(packet), n), &r));
  EXPECT_EQ(r.bodyLength, 62u + peer_id);
  EXPECT_EQ(r.partnerId, "");
  EXPECT_EQ(r.querySq, 1u);
  EXPECT_EQ(r.sequence, 16777216u);
}

TEST_F(PeerQueryTest, RequestFieldsAndTransportSettings) {
  Listener l;
  Stubbed<ProtocolQueryP2pRes> cmd(&seen_, &l);
  thread_.Run([&] {
    ASSERT_EQ(cmd.QueryP2pRes(kCid, kGcid, 123456789), 0);
  });
  ASSERT_EQ(seen_.packets.size(), 1u);
  PeerQueryRequest r;
  ASSERT_TRUE(fake_hub::ReadPeerQuery(seen_.packets[0], &r));
  EXPECT_EQ(r.version, 67u);
  EXPECT_EQ(r.sequence, 16777216u);
  EXPECT_EQ(r.bodyLength, seen_.packets[0].size() - 12);
  EXPECT_EQ(r.bodyLength, 62u + 16 + 20 + 20 + 7);
  EXPECT_EQ(r.command, 59);
  EXPECT_EQ(r.peerId, "PEER0123456789AB");
  EXPECT_EQ(r.cid, kCid);
  EXPECT_EQ(r.fileSize, 123456789u);
  EXPECT_EQ(r.gcid, kGcid);
  EXPECT_EQ(r.levelResource, 0);
  EXPECT_EQ(r.resourceCapbility, 4);
  EXPECT_EQ(r.serverResNum, 0u);
  EXPECT_EQ(r.querySq, 1u);
  // Without a UPnP mapping the fields stay 0.
  EXPECT_EQ(r.upnpIp, 0u);
  EXPECT_EQ(r.upnpPort, 0);
  EXPECT_EQ(r.rscType, 1);
  EXPECT_EQ(r.partnerId, "nothing");
  EXPECT_EQ(r.productFlag, 8192u);
  EXPECT_EQ(seen_.params[HUB_PARAM_AES], 1u);
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 67u);
  EXPECT_EQ(seen_.params.count(HUB_PARAM_ZVUAGC_SERVICE), 0u);
  // After the result, the next query takes the next sequence in both places.
  const std::string failed = FakeHub::ClassicReply(fake_hub::Request{}, 60, 3);
  thread_.Run([&] {
    cmd.OnPlainPackage(reinterpret_cast<const uint8_t*>(failed.data()), failed.size());
  });
  ASSERT_TRUE(net_test::WaitUntil([&] {
    int n = 0;
    thread_.Run([&] { n = l.results(); });
    return n == 1;
  }));
  thread_.Run([&] { ASSERT_EQ(cmd.QueryP2pRes(kCid, kGcid, 1), 0); });
  ASSERT_EQ(seen_.packets.size(), 2u);
  ASSERT_TRUE(fake_hub::ReadPeerQuery(seen_.packets[1], &r));
  EXPECT_EQ(r.querySq, 2u);
  EXPECT_EQ(r.sequence, 16777217u);
  EXPECT_EQ(l.codes, std::vector<int32_t>{3});
}

// ---- Replies ----

PeerRecord Rec(const std::string& id, uint16_t port) {
  PeerRecord p;
  p.peerId = id;
  p.extra = "x";
  p.tcpPort = port;
  p.udpPort = static_cast<uint16_t>(port + 1);
  p.attribute1 = 2;
  p.attribute2 = 3;
  p.capability = 0x55;
  return p;
}

PeerQueryAnswer Answer(std::vector<PeerRecord> peers) {
  PeerQueryAnswer a;
  a.cid = kCid;
  a.gcid = kGcid;
  a.fileSize = 99;
  a.levelResource = 5;
  a.peers = std::move(peers);
  a.totalPeers = 77;
  a.reportTime = 300;
  return a;
}

// A body whose n-th string (0 cid, 1 gcid, 2 the peer id, 3 the second string)
// announces more bytes than the body holds.
std::string LongString(int which) {
  std::string b;
  const uint32_t huge = 100000;
  auto text = [&](int index, const std::string& t) {
    if (index == which) {
      PutValue(b, huge);
      b += t;
    } else {
      PutText(b, t);
    }
  };
  text(0, kCid);
  PutValue(b, uint64_t{99});
  text(1, kGcid);
  PutValue(b, uint8_t{5});
  PutValue(b, uint32_t{which >= 2 ? 1u : 0u});
  if (which >= 2) {
    std::string rec;
    auto rtext = [&](int index, const std::string& t) {
      if (index == which) {
        PutValue(rec, huge);
        rec += t;
      } else {
        PutText(rec, t);
      }
    };
    rtext(2, "peer-a");
    rtext(3, "x");
    rec += std::string(4 + 2 + 2 + 1 + 1 + 4, '\0');
    PutValue(b, static_cast<uint32_t>(rec.size()));
    b += rec;
  }
  PutValue(b, uint32_t{1});
  PutValue(b, uint16_t{1});
  return b;
}

struct ReplyCase {
  const char* name;
  std::string body;
  int32_t rc;
  size_t peers;
  uint32_t totalPeers = 77;
  uint16_t reportTime = 300;
};

std::vector<ReplyCase> ReplyCases() {
  std::vector<ReplyCase> v;
  v.push_back({"TwoPeers", PeerQueryBody(Answer({Rec("peer-a", 10), Rec("peer-b", 20)})), 0, 2});
  PeerRecord longer = Rec("peer-a", 10);
  longer.trailing = std::string(10, 'z');
  v.push_back({"RecordTenBytesLonger", PeerQueryBody(Answer({longer, Rec("peer-b", 20)})), 0, 2});
  PeerRecord shorter = Rec("peer-a", 10);
  shorter.lengthDelta = -1;
  v.push_back({"ShortRecordEndsTheList", PeerQueryBody(Answer({shorter})), 0, 1});
  PeerQueryAnswer three = Answer({Rec("peer-a", 10), Rec("peer-b", 20)});
  three.announced = 3;
  v.push_back({"ThreeAnnouncedTwoHeld", PeerQueryBody(three), HUB_ERR_NO_PACKET, 0});
  PeerQueryAnswer over = Answer({});
  over.announced = 1000001;
  v.push_back({"MoreThanAMillion", PeerQueryBody(over), HUB_ERR_NO_PACKET, 0});
  for (int i = 0; i < 4; ++i) {
    static const char* names[] = {"LongCid", "LongGcid", "LongPeerId", "LongSecondString"};
    v.push_back({names[i], LongString(i), HUB_ERR_PACKET_OVERFLOW, 0});
  }
  std::string cut = PeerQueryBody(Answer({Rec("peer-a", 10)}));
  v.push_back({"ReportTimeCut", cut.substr(0, cut.size() - 1), HUB_ERR_PACKET_OVERFLOW, 0});
  v.push_back({"NoPeers", PeerQueryBody(Answer({})), 0, 0});
  return v;
}

class PeerReply : public PeerQueryTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(PeerReply, OnTheParser) {
  const ReplyCase& c = GetParam();
  QueryP2pResResponse out;
  EXPECT_EQ(ParseQueryP2pResBody(reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size(), out), c.rc);
  if (c.rc != 0) {
    if (c.rc == HUB_ERR_NO_PACKET) {
      EXPECT_TRUE(out.peers.empty());
    }
    return;
  }
  ASSERT_EQ(out.peers.size(), c.peers);
  EXPECT_EQ(out.cid, kCid);
  EXPECT_EQ(out.gcid, kGcid);
  EXPECT_EQ(out.fileSize, 99u);
  EXPECT_EQ(out.levelResource, 5);
  EXPECT_EQ(out.totalPeers, c.totalPeers);
  EXPECT_EQ(out.reportTime, c.reportTime);
  if (c.peers > 0) {
    EXPECT_EQ(out.peers[0].peerId, "peer-a");
    EXPECT_EQ(out.peers[0].extra, "x");
    EXPECT_EQ(out.peers[0].ip, 0x0100007fu);
    EXPECT_EQ(out.peers[0].tcpPort, 10);
    EXPECT_EQ(out.peers[0].udpPort, 11);
    EXPECT_EQ(out.peers[0].attribute1, 2);
    EXPECT_EQ(out.peers[0].attribute2, 3);
    EXPECT_EQ(out.peers[0].capability, 0x55u);
    EXPECT_EQ(out.peers[0].value1, 0u);
  }
  if (c.peers > 1) {
    EXPECT_EQ(out.peers[1].peerId, "peer-b");
    EXPECT_EQ(out.peers[1].tcpPort, 20);
  }
}

TEST_P(PeerReply, ThroughTheCommand) {
  const ReplyCase& c = GetParam();
  Listener l;
  Stubbed<ProtocolQueryP2pRes> cmd(&seen_, &l);
  const std::string reply = FakeHub::ClassicReply(fake_hub::Request{}, 60, 0, c.body);
  Exchange(cmd, l, [&] { return cmd.QueryP2pRes(kCid, kGcid, 99); }, reply);
  thread_.Run([&] {
    if (c.rc != 0) {
      EXPECT_EQ(l.codes, std::vector<int32_t>{c.rc});
      return;
    }
    ASSERT_EQ(l.successes, 1);
    auto* r = dynamic_cast<QueryP2pResResponse*>(l.replies[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->peers.size(), c.peers);
    EXPECT_EQ(r->reportTime, c.reportTime);
  });
}
INSTANTIATE_TEST_SUITE_P(Table, PeerReply, ::testing::ValuesIn(ReplyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PeerReplyParser, AMillionRecordsAreAccepted) {
  PeerQueryAnswer a = Answer({});
  a.peers.assign(1000000, Rec("p", 1));
  const std::string body = PeerQueryBody(a);
  QueryP2pResResponse out;
  EXPECT_EQ(ParseQueryP2pResBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(), out), 0);
  EXPECT_EQ(out.peers.size(), 1000000u);
  EXPECT_EQ(out.totalPeers, 77u);
}

struct HeaderCase {
  const char* name;
  std::string reply;
  int32_t code;
};
class PeerReplyHeader : public PeerQueryTest, public ::testing::WithParamInterface<HeaderCase> {};
TEST_P(PeerReplyHeader, FailsWithItsCode) {
  Listener l;
  Stubbed<ProtocolQueryP2pRes> cmd(&seen_, &l);
  Exchange(cmd, l, [&] { return cmd.QueryP2pRes(kCid, kGcid, 99); }, GetParam().reply);
  thread_.Run([&] { EXPECT_EQ(l.codes, std::vector<int32_t>{GetParam().code}); });
}
const std::string kGoodBody = PeerQueryBody(Answer({Rec("peer-a", 10)}));
INSTANTIATE_TEST_SUITE_P(
    Table, PeerReplyHeader,
    ::testing::Values(HeaderCase{"Result2", FakeHub::ClassicReply(fake_hub::Request{}, 60, 2, kGoodBody), 2},
                      HeaderCase{"Command61", FakeHub::ClassicReply(fake_hub::Request{}, 61, 0, kGoodBody),
                                 HUB_ERR_COMMAND_MISMATCH},
                      HeaderCase{"EmptyBody", FakeHub::ClassicReply(fake_hub::Request{}, 60, 0), 0},
                      HeaderCase{"Eleven", FakeHub::ClassicReply(fake_hub::Request{}, 60, 0).substr(0, 11),
                                 HUB_ERR_REPLY_TOO_SHORT}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- With the fake hub ----

class PeerQueryEndToEnd : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    get_global_info().SetSystemInfo("", 0, "app", 3, "1.0.0", 5, "PEER0123456789AB", 16, "", 0, "", 0, "", 0, 5);
    SetSetting("server", "phub_host", "hub.test");
    SetSetting("server", "phub_port", hub_.port());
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
};

TEST_F(PeerQueryEndToEnd, TheHubReadsTheRequestAndItsPeersArrive) {
  hub_.SetPacketHandler(59, [](const fake_hub::Request& r) {
    PeerQueryRequest q;
    if (!fake_hub::ReadPeerQuery(r.plain, &q) || q.cid != kCid)
      return fake_hub::PeerQueryReply(r, 9, "");
    return fake_hub::PeerQueryReply(r, 0, PeerQueryBody(Answer({Rec("peer-a", 10), Rec("peer-b", 20)})));
  });
  Listener l;
  std::unique_ptr<ProtocolQueryP2pRes> cmd;
  OnCaller([&] {
    cmd = std::make_unique<ProtocolQueryP2pRes>(&l);
    ASSERT_EQ(cmd->QueryP2pRes(kCid, kGcid, 99), 0);
  });
  ASSERT_TRUE(Results(l));
  OnCaller([&] {
    ASSERT_EQ(l.successes, 1) << (l.codes.empty() ? 0 : l.codes[0]);
    auto* r = dynamic_cast<QueryP2pResResponse*>(l.replies[0]);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->peers.size(), 2u);
    EXPECT_EQ(r->peers[1].peerId, "peer-b");
    cmd.reset();
  });
  ASSERT_EQ(hub_.Requests().size(), 1u);
  EXPECT_EQ(hub_.Requests()[0].command, 59);
}

TEST_F(PeerQueryEndToEnd, AFailingResultByteIsTheCode) {
  hub_.SetPacketHandler(59, [](const fake_hub::Request& r) { return fake_hub::PeerQueryReply(r, 2, kGoodBody); });
  Listener l;
  std::unique_ptr<ProtocolQueryP2pRes> cmd;
  OnCaller([&] {
    cmd = std::make_unique<ProtocolQueryP2pRes>(&l);
    ASSERT_EQ(cmd->QueryP2pRes(kCid, kGcid, 99), 0);
  });
  ASSERT_TRUE(Results(l));
  OnCaller([&] {
    EXPECT_EQ(l.codes, std::vector<int32_t>{2});
    cmd.reset();
  });
}

// The built-in host with "zvuagc_phub"/"switch" on: the access client carries the
// packet as "phub" / "query".
TEST_F(PeerQueryEndToEnd, BuiltInHostWithThePeerSwitchGoesThroughTheAccessClient) {
  ZvuagcParserContainer::CreateInstance();
  fake_hub::FakeAccessClient client;
  SetSetting("zvuagc_phub", "switch", true);
  SetSetting("server", "phub_host", kPeerHubHost);
  Listener l;
  std::unique_ptr<ProtocolQueryP2pRes> cmd;
  OnCaller([&] {
    cmd = std::make_unique<ProtocolQueryP2pRes>(&l);
    ASSERT_EQ(cmd->QueryP2pRes(kCid, kGcid, 99), 0);
  });
  const auto calls = client.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].host, kPeerHubHost);
  EXPECT_EQ(calls[0].service, "phub");
  EXPECT_EQ(calls[0].interface_name, "query");
  std::string plain;
  ASSERT_TRUE(fake_hub::AesModeDecrypt(calls[0].body, &plain));
  PeerQueryRequest q;
  EXPECT_TRUE(fake_hub::ReadPeerQuery(plain, &q));
  fake_hub::Request r;
  r.plain = plain;
  const std::string answer = fake_hub::AesModeEncrypt(fake_hub::PeerQueryReply(r, 0, kGoodBody), true);
  OnCaller([&] { client.AnswerCommunication(calls[0].task_id, answer, 0); });
  ASSERT_TRUE(Results(l));
  OnCaller([&] {
    EXPECT_EQ(l.successes, 1);
    cmd.reset();
  });
  EXPECT_EQ(hub_.Requests().size(), 0u);
  ZvuagcParserContainer::DestroyInstance();
}

}  // namespace

namespace {

// The other cells of the transport choice: the switch with a host other than the
// built-in one, and the built-in host without the switch, both keep the classic
// transport; the access client carries nothing.
struct RouteCase {
  const char* name;
  bool peerSwitch;
  bool builtInHost;
};
const RouteCase kRoutes[] = {
    {"switch_with_another_host", true, false},
    {"built_in_host_without_the_switch", false, true},
};

class PeerQueryRoute : public PeerQueryEndToEnd, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(PeerQueryRoute, KeepsTheClassicTransport) {
  const RouteCase& c = GetParam();
  ZvuagcParserContainer::CreateInstance();
  fake_hub::FakeAccessClient client;
  SetSetting("zvuagc_phub", "switch", c.peerSwitch);
  if (c.builtInHost)
    SetSetting("server", "phub_host", kPeerHubHost);
  hub_.SetPacketHandler(59, [](const fake_hub::Request& r) { return fake_hub::PeerQueryReply(r, 0, kGoodBody); });
  Listener l;
  std::unique_ptr<ProtocolQueryP2pRes> cmd;
  OnCaller([&] {
    cmd = std::make_unique<ProtocolQueryP2pRes>(&l);
    ASSERT_EQ(cmd->QueryP2pRes(kCid, kGcid, 99), 0);
  });
  if (!c.builtInHost) {
    // The fake hub at the set host answers.
    ASSERT_TRUE(Results(l));
    OnCaller([&] { EXPECT_EQ(l.successes, 1); });
    EXPECT_EQ(hub_.Requests().size(), 1u);
  }
  OnCaller([&] { cmd.reset(); });
  EXPECT_TRUE(client.Calls().empty());
  ZvuagcParserContainer::DestroyInstance();
}

INSTANTIATE_TEST_SUITE_P(All, PeerQueryRoute, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
