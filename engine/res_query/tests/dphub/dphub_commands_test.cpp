// The DPhub commands: their requests as the fake hub's own reader sees them, the
// DPhub reply header, and their replies on the pure body parsers and through the
// commands.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "engine/res_query/dphub/DPhubManager.h"
#include "engine/res_query/dphub/ProtocolDPhubNodeQuery.h"
#include "engine/res_query/dphub/ProtocolDPhubOwnerQuery.h"
#include "engine/res_query/dphub/ProtocolDPhubRcQuery.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "runtime/identity/Setting.h"
#include "engine/res_query/transport/HubClientDPHUB.h"
#include "engine/res_query/transport/hub_transport_factory.h"
#include "fake_peer_hub.h"
#include "query_cmds/hub_cmd_test_util.h"
#include "runtime/identity/GlobalInfo.h"

namespace {

using fake_hub::DphubFileAnswer;
using fake_hub::DphubFileRequest;
using fake_hub::DphubNode;
using fake_hub::DphubOwnerRequest;
using fake_hub::DphubPeer;
using fake_hub::FakeHub;
using fake_hub::PutText;
using fake_hub::PutValue;
using namespace hub_cmd_test;

// Both ids are 20 bytes of one letter each, so a swapped cid and gcid shows up in the field
// checks, and the size sums below can count 40 bytes for the pair.
const std::string kCid(20, 'c');
const std::string kGcid(20, 'g');
// With the 16-byte peer id this makes the request header exactly 100 bytes.
const std::string kApp(36, 'a');

// A transport that keeps the packets and reads replies with the DPhub header check.
struct DphubStub : StubClient {
  using StubClient::StubClient;
  // Without this override a reply would go through StubClient's own header check. With it, a
  // command on the stub strips and judges the DPhub header before its body parser sees the rest.
  int32_t ParsePlainPackCommonField(const uint8_t** data, uint64_t* length, uint16_t expected,
                                    PlainPackCommonField*, uint32_t) override {
    return hub_parse_dphub_reply_header(data, length, expected);
  }
};
// Puts any DPhub command on the stub by overriding only the choice of transport, so request
// building and reply handling stay the command's own.
template <class Cmd>
struct OnStub : Cmd {
  OnStub(Seen* seen, IQueryHubEvent* l) : Cmd(l), seen_(seen) {}
  // A fresh client is made for each call and handed over to the caller. What it records goes to
  // the Seen object, which belongs to the fixture and so outlives the client.
  IHubClient* GetHubClient() override { return new DphubStub(seen_); }
  Seen* seen_;
};

// Shared base of the command tests and of the parameterised reply fixtures below. It keeps one
// DPhubManager alive for the length of each test, because the commands send the manager's request
// header.
class DphubCommandTest : public HubCmdThreadTest {
 protected:
  void SetUp() override {
    HubCmdThreadTest::SetUp();
    // The identity is set before the manager is created, so that requests carry these values. The
    // numbers after the strings are their lengths: 36 for kApp, 5 for the version, 16 for the peer
    // id. Changing a string means changing its length and the byte counts expected below.
    get_global_info().SetSystemInfo("", 0, kApp.c_str(), 36, "1.0.0", 5, "PEER0123456789AB", 16, "", 0, "", 0, "",
                                    0, 5);
    thread_.Run([] { DPhubManager::CreateInstance(); });
  }
  void TearDown() override {
    // The reverse order of SetUp: the manager is released on the thread that created it, while the
    // base fixture is still up to run the call.
    thread_.Run([] { DPhubManager::ReleaseInstance(); });
    HubCmdThreadTest::TearDown();
  }
};

TEST_F(DphubCommandTest, TheRequestHeaderIsTheManagers) {
  uint32_t n = 0;
  thread_.Run([&] { DPhubManager::GetInstance()->GetDPhubRequestHeader(&n); });
  EXPECT_EQ(n, 100u);
}

TEST_F(DphubCommandTest, OwnerRequestWithAHundredByteHeader) {
  Listener l;
  OnStub<ProtocolDPhubOwnerQuery> cmd(&seen_, &l);
  // A failed ASSERT inside a lambda leaves only the lambda, not the test. The packet count
  // asserted next is what stops the test before packets[0] is read.
  thread_.Run([&] { ASSERT_EQ(cmd.QueryOwnerNode(0x1234), 0); });
  ASSERT_EQ(seen_.packets.size(), 1u);
  ASSERT_EQ(seen_.packets[0].size(), 124u);
  DphubOwnerRequest r;
  ASSERT_TRUE(fake_hub::ReadDphubOwner(seen_.packets[0], &r));
  EXPECT_EQ(r.head.version, 1u);
  EXPECT_EQ(r.head.sequence, 1u);  // no offset
  // The length does not count the first 12 bytes of the packet: 124 - 12 = 112. The resource
  // request keeps the same rule with 232 - 12 = 220.
  EXPECT_EQ(r.head.bodyLength, 112u);
  EXPECT_EQ(r.head.command, 21);
  EXPECT_EQ(r.head.zero1, 0u);
  EXPECT_EQ(r.head.zero2, 0);
  EXPECT_EQ(r.head.header.size, 100u);
  EXPECT_EQ(r.head.header.peerId, "PEER0123456789AB");
  // No owner reply has reached the manager in this test, so the region and owner ids in the header
  // are still 0.
  EXPECT_EQ(r.head.header.regionId, 0u);
  EXPECT_EQ(r.head.header.ownerId, 0u);
  // 36 bytes of app name, 12 characters of engine version and 16 further bytes, 64 in all. A
  // longer version string moves this sum and every packet size in these tests.
  EXPECT_EQ(r.head.header.clientLength, 36u + 12 + 16);
  EXPECT_EQ(r.head.header.appName, kApp);
  EXPECT_EQ(r.head.header.build, 339967u);
  EXPECT_EQ(r.head.header.productFlag, GlobalInfo::GetProductFlag());
  EXPECT_EQ(r.head.header.engineVersion, "4.0907.460.9");
  EXPECT_EQ(r.lastQueryStamp, 0x1234u);
  EXPECT_EQ(seen_.params[HUB_PARAM_AES], 1u);
  EXPECT_EQ(seen_.params[HUB_PARAM_RSA], 0u);
  // The transport is told the same version that stands in the packet head: 1 for the owner and
  // node queries, 3 for the resource query.
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 1u);
}

TEST_F(DphubCommandTest, ResourceRequestFieldsAndDefaults) {
  Listener l;
  OnStub<ProtocolDPhubRcQuery> cmd(&seen_, &l);
  // The arguments mostly differ so that a mix-up is caught: 55 must arrive as introducerNode, 3 as
  // totalQueryTimes, 4 as nodeQueryTimes and 2 as requestFrom.
  thread_.Run([&] { ASSERT_EQ(cmd.QueryResource("node-a.test", 8001, 55, kCid, kGcid, 777, 3, 4, 2), 0); });
  ASSERT_EQ(seen_.packets.size(), 1u);
  EXPECT_EQ(cmd.Host(), "node-a.test");
  DphubFileRequest r;
  ASSERT_TRUE(fake_hub::ReadDphubFile(seen_.packets[0], &r));
  EXPECT_EQ(r.head.version, 3u);
  EXPECT_EQ(r.head.command, 71);
  EXPECT_EQ(r.head.bodyLength, 220u);
  EXPECT_EQ(seen_.packets[0].size(), 232u);
  EXPECT_EQ(r.fileRcLength, 69u);
  EXPECT_EQ(r.cid, kCid);
  EXPECT_EQ(r.gcid, kGcid);
  EXPECT_EQ(r.fileSize, 777u);
  EXPECT_EQ(r.fileValue1, 0u);
  EXPECT_EQ(r.fileValue2, 0);
  EXPECT_EQ(r.fileValue3, 2);
  EXPECT_EQ(r.fileValue4, 0);
  EXPECT_EQ(r.fileText, "");
  EXPECT_EQ(r.resourceCapbility, 4u);
  EXPECT_EQ(r.maxRes, 40);
  EXPECT_EQ(r.levelResource, 0);
  EXPECT_EQ(r.speedUp, 0);
  EXPECT_EQ(r.upnpIp, 0u);
  EXPECT_EQ(r.upnpPort, 0);
  EXPECT_EQ(r.introducerNode, 55u);
  EXPECT_EQ(r.curPeer, 0);
  EXPECT_EQ(r.totalQueryTimes, 3);
  EXPECT_EQ(r.nodeQueryTimes, 4);
  EXPECT_EQ(r.requestFrom, 2);
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 3u);
  // After the result the next query goes to the node of its own call.
  const std::string failed = FakeHub::DphubReply(fake_hub::Request{}, 72, 1);
  // A reply's command is the request's plus one, so 72 answers 71. Result 1 makes it a failure,
  // which still ends the first query and leaves the command free for another.
  thread_.Run([&] { cmd.OnPlainPackage(reinterpret_cast<const uint8_t*>(failed.data()), failed.size()); });
  // The result may come after OnPlainPackage has returned, so the test polls. The count is read on
  // thread_, where the listener is called, which avoids a data race.
  ASSERT_TRUE(net_test::WaitUntil([&] {
    int n = 0;
    thread_.Run([&] { n = l.results(); });
    return n == 1;
  }));
  thread_.Run([&] { ASSERT_EQ(cmd.QueryResource("node-b.test", 8002, 0, kCid, kGcid, 777, 0, 0, 0), 0); });
  EXPECT_EQ(cmd.Host(), "node-b.test");
  ASSERT_TRUE(fake_hub::ReadDphubFile(seen_.packets.at(1), &r));
  // The sequence belongs to the command object and goes on counting across its queries: 1 for the
  // first packet, 2 for this one.
  EXPECT_EQ(r.head.sequence, 2u);
}

// The hosts the transport is made for: the one of each call.
TEST_F(DphubCommandTest, EachResourceQueryDialsTheNodeOfItsCall) {
  Listener l;
  // The plain command is used here instead of OnStub, because the stub's override would hide the
  // real GetHubClient and the host and port it picks.
  ProtocolDPhubRcQuery cmd(&l);
  thread_.Run([&] {
    cmd.QueryResource("node-a.test", 8001, 0, kCid, kGcid, 1, 0, 0, 0);
    // GetHubClient gives its caller ownership, so a client that the test asks for itself must be
    // deleted here.
    delete cmd.GetHubClient();
    EXPECT_EQ(cmd.Host(), "node-a.test");
    EXPECT_EQ(cmd.Port(), 8001);
  });
}

TEST_F(DphubCommandTest, NodeRequestFieldsAndDefaults) {
  Listener l;
  OnStub<ProtocolDPhubNodeQuery> cmd(&seen_, &l);
  thread_.Run([&] { ASSERT_EQ(cmd.QueryRcNode("idx.test", 8003, 0, kCid, kGcid, 777, 0, 0, 1), 0); });
  ASSERT_EQ(seen_.packets.size(), 1u);
  // 100 bytes are the request header and 40 the two 20-byte ids, which leaves 92 for the fixed
  // fields and length words.
  EXPECT_EQ(seen_.packets[0].size(), 92u + 100 + 40);
  DphubFileRequest r;
  ASSERT_TRUE(fake_hub::ReadDphubFile(seen_.packets[0], &r));
  EXPECT_EQ(r.head.version, 1u);
  EXPECT_EQ(r.head.command, 73);
  EXPECT_EQ(r.fileRcLength, 69u);
  // The node query shares its layout with the resource query but has its own defaults: 10000
  // results at most instead of 40, and speedUp 1 instead of 0.
  EXPECT_EQ(r.maxRes, 10000);
  EXPECT_EQ(r.speedUp, 1);
  EXPECT_EQ(r.fileValue3, 2);
  EXPECT_EQ(r.requestFrom, 1);
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 1u);
}

// The owner query's host and port come from their settings; the built-in host and
// port 80 without them; a port outside 1-65535 gives no transport.
TEST_F(DphubCommandTest, OwnerQueryHostAndPortSettings) {
  Setting::CreateInstance();
  Listener l;
  ProtocolDPhubOwnerQuery cmd(&l);
  thread_.Run([&] {
    // Host and port are worked out anew on each GetHubClient call, so each step calls it before it
    // reads Host() and Port(). This first call runs before any content is set and shows the
    // fallback.
    delete cmd.GetHubClient();
    EXPECT_EQ(cmd.Host(), kDphubOwnerQueryHost);
    EXPECT_EQ(cmd.Port(), 80);
    Json::Value content;
    content["server"]["dphub_owner_query_host"] = "owner.example.test";
    content["server"]["dphub_owner_query_port"] = 8123;
    Setting::GetInstance()->SetContent(content);
    IHubClient* client = cmd.GetHubClient();
    // dynamic_cast gives null both for a null client and for another transport type, so this one
    // check covers both.
    EXPECT_NE(dynamic_cast<HubClientDPHUB*>(client), nullptr);
    delete client;
    EXPECT_EQ(cmd.Host(), "owner.example.test");
    EXPECT_EQ(cmd.Port(), 8123);
    content["server"]["dphub_owner_query_port"] = 70000;
    Setting::GetInstance()->SetContent(content);
    // The range has to be checked before the value is narrowed: cut to 16 bits, 70000 would become
    // 4464, a port that looks valid. The rejected value also leaves Port() at 0 and not at the
    // earlier 8123.
    EXPECT_EQ(cmd.GetHubClient(), nullptr);
    EXPECT_EQ(cmd.Port(), 0);
  });
  Setting::ReleaseInstance();
}

TEST(DphubTransport, TheFactoryMakesItForType2) {
  IHubClient* client = hub_make_transport(HUB_TYPE_DPHUB, "node.test", 80, 1);
  EXPECT_NE(dynamic_cast<HubClientDPHUB*>(client), nullptr);
  delete client;
}

// ---- The DPhub reply header ----

struct HeaderCase {
  // One reply with the code that the header check must return for it. A rc of 0 also means that
  // the header has been consumed.
  const char* name;
  std::string reply;
  int32_t rc;
};
// Builds a whole reply, header and body, for an empty request. Tests cut it with substr to get
// truncated headers.
std::string Reply(uint16_t command, uint16_t result, const std::string& body = "") {
  return FakeHub::DphubReply(fake_hub::Request{}, command, result, body);
}
class DphubReplyHeader : public ::testing::TestWithParam<HeaderCase> {};
TEST_P(DphubReplyHeader, Codes) {
  const HeaderCase& c = GetParam();
  const uint8_t* data = reinterpret_cast<const uint8_t*>(c.reply.data());
  uint64_t length = c.reply.size();
  // data and length are both input and output: on success the parser moves them past the header,
  // so the body parser can start right there.
  EXPECT_EQ(hub_parse_dphub_reply_header(&data, &length, 72), c.rc);
  if (c.rc == 0) {
    // The header is 22 bytes. For the "abc" row the reply has 25, so 3 remain and data points at
    // the 'a'.
    EXPECT_EQ(length, c.reply.size() - 22);
    EXPECT_EQ(data, reinterpret_cast<const uint8_t*>(c.reply.data()) + 22);
  } else {
    // A rejected reply leaves the length untouched, even when the header was complete and only its
    // result or command was wrong.
    EXPECT_EQ(length, c.reply.size());
  }
}
// The rows cover each result code, a reply to another query (74 answers the node request 73, not
// 71), and cuts up to 21 bytes, one short of a full header. A header with no body is still a
// success at this level.
INSTANTIATE_TEST_SUITE_P(
    Table, DphubReplyHeader,
    ::testing::Values(HeaderCase{"Success", Reply(72, 0, "abc"), 0}, HeaderCase{"NoBody", Reply(72, 0), 0},
                      HeaderCase{"Result1", Reply(72, 1), HUB_ERR_SERVER_FAILED},
                      HeaderCase{"Result2", Reply(72, 2), HUB_ERR_CONTROL_CODE},
                      HeaderCase{"Result3", Reply(72, 3), HUB_ERR_BAD_REPLY},
                      HeaderCase{"OtherCommand", Reply(74, 0), HUB_ERR_COMMAND_MISMATCH},
                      HeaderCase{"Eleven", Reply(72, 0).substr(0, 11), HUB_ERR_REPLY_TOO_SHORT},
                      HeaderCase{"Twelve", Reply(72, 0).substr(0, 12), HUB_ERR_REPLY_TOO_SHORT},
                      HeaderCase{"TwentyOne", Reply(72, 0).substr(0, 21), HUB_ERR_REPLY_TOO_SHORT}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Resource replies ----

DphubPeer Peer(const std::string& id, uint16_t port) {
  DphubPeer p;
  p.peerId = id;
  p.tcpPort = port;
  // The UDP port is one above the TCP port so that the two cannot be confused: port 10 gives 10
  // and 11. The cast is needed because the addition is done in int.
  p.udpPort = static_cast<uint16_t>(port + 1);
  p.capability = 0x77;
  return p;
}
DphubFileAnswer Rc(std::vector<DphubPeer> peers) {
  DphubFileAnswer a;
  a.cid = kCid;
  a.gcid = kGcid;
  a.fileSize = 777;
  a.up = DphubNode{5, 0, "up.test", 9000};
  a.peers = std::move(peers);
  return a;
}

// A resource body whose string number `which` (0 cid, 1 gcid, 2 up host, 3 peer id,
// 4 the peer's last string) announces more bytes than the body holds.
std::string RcLongString(int which) {
  // Far more than any body built here holds, so the announced string must run past the end
  // wherever it stands.
  const uint32_t huge = 100000;
  std::string b;
  // Writes a string either properly or, for the chosen index, with the huge length word in front
  // of its real bytes. All the rest of the body stays well formed, so only that one length can
  // cause the failure.
  auto text = [&](std::string& out, int index, const std::string& t) {
    if (index == which) {
      PutValue(out, huge);
      out += t;
    } else {
      PutText(out, t);
    }
  };
  text(b, 0, kCid);
  text(b, 1, kGcid);
  PutValue(b, uint64_t{777});
  // 14 zero bytes for the fixed fields between the file size and the up block. They must match the
  // layout the parser reads, or the later strings would be read from the wrong place.
  b += std::string(4 + 2 + 4 + 4, '\0');
  std::string up;
  PutValue(up, uint32_t{5});
  PutValue(up, uint8_t{0});
  text(up, 2, "up.test");
  PutValue(up, uint16_t{9000});
  // The block length is taken from the bytes actually written, so it is right even when the host
  // inside lies about its own length. The peer record below is treated the same way.
  PutValue(b, static_cast<uint32_t>(up.size()));
  b += up;
  PutValue(b, uint32_t{1});
  std::string rec;
  text(rec, 3, "peer-a");
  // 19 zero bytes stand for the fixed fields between the peer id and the record's last string.
  rec += std::string(4 + 4 + 2 + 2 + 1 + 1 + 2 + 2 + 1, '\0');
  text(rec, 4, "t");
  PutValue(b, static_cast<uint32_t>(rec.size()));
  return b + rec;
}

// The same rows run twice, on the parser alone and through the command. The peer count is compared
// only when rc is 0.
struct RcCase {
  const char* name;
  std::string body;
  int32_t rc;
  size_t peers;
};
std::vector<RcCase> RcCases() {
  std::vector<RcCase> v;
  v.push_back({"TwoPeers", DphubRcBody(Rc({Peer("peer-a", 10), Peer("peer-b", 20)})), 0, 2});
  DphubFileAnswer empty = Rc({});
  empty.up = DphubNode{};
  v.push_back({"EmptyUpNoPeers", DphubRcBody(empty), 0, 0});
  DphubFileAnswer longer = Rc({});
  // The up block must fit its fields exactly, so one byte more or less is refused. Peer records
  // are treated more leniently, as the rows further down show.
  longer.upDelta = 1;
  v.push_back({"UpBlockOneLonger", DphubRcBody(longer), HUB_ERR_NO_PACKET, 0});
  DphubFileAnswer shorter = Rc({});
  shorter.upDelta = -1;
  v.push_back({"UpBlockOneShorter", DphubRcBody(shorter), HUB_ERR_NO_PACKET, 0});
  DphubFileAnswer past = Rc({});
  past.upDelta = 1000;
  v.push_back({"UpBlockPastTheBody", DphubRcBody(past), HUB_ERR_NO_PACKET, 0});
  DphubPeer extra = Peer("peer-a", 10);
  // Extra bytes at the end of a record are skipped by its announced length. The second peer proves
  // it, since it could not be read if the parser went on right after the known fields.
  extra.trailing = std::string(10, 'z');
  v.push_back({"RecordTenBytesLonger", DphubRcBody(Rc({extra, Peer("peer-b", 20)})), 0, 2});
  DphubPeer cut = Peer("peer-a", 10);
  // A record announced one byte short is no error: the reply succeeds and the peer is still
  // delivered.
  cut.lengthDelta = -1;
  v.push_back({"ShortRecordEndsTheList", DphubRcBody(Rc({cut})), 0, 1});
  DphubFileAnswer three = Rc({Peer("peer-a", 10), Peer("peer-b", 20)});
  // Two good records do not save a reply that promises three. The whole reply fails and the peer
  // list must come back empty.
  three.announced = 3;
  v.push_back({"ThreeAnnouncedTwoHeld", DphubRcBody(three), HUB_ERR_NO_PACKET, 0});
  DphubFileAnswer many = Rc({});
  many.announced = 1000001;
  v.push_back({"MoreThanAMillion", DphubRcBody(many), HUB_ERR_NO_PACKET, 0});
  static const char* names[] = {"LongCid", "LongGcid", "LongUpHost", "LongPeerId", "LongPeerText"};
  // The index serves both as the string number for RcLongString and as the place of its name, so
  // names must keep that order.
  for (int i = 0; i < 5; ++i)
    v.push_back({names[i], RcLongString(i), i == 2 ? HUB_ERR_PACKET_OVERFLOW : HUB_ERR_PACKET_OVERFLOW, 0});
  const std::string whole = DphubRcBody(Rc({}));
  // With no peers the body ends in the 4-byte peer count, so cutting 4 bytes removes exactly that
  // count.
  v.push_back({"NoCount", whole.substr(0, whole.size() - 4), HUB_ERR_NO_PACKET, 0});
  return v;
}
// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from the fixture.
class DphubRcReply : public DphubCommandTest, public ::testing::WithParamInterface<RcCase> {};
TEST_P(DphubRcReply, OnTheParser) {
  const RcCase& c = GetParam();
  DPhubRcQueryResponse out;
  EXPECT_EQ(ParseDPhubRcQueryBody(reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size(), out), c.rc);
  // Only this error promises an empty list. The overflow rows leave the content of out unchecked.
  if (c.rc == HUB_ERR_NO_PACKET) {
    EXPECT_TRUE(out.peers.empty());
  }
  if (c.rc != 0)
    return;
  ASSERT_EQ(out.peers.size(), c.peers);
  EXPECT_EQ(out.cid, kCid);
  EXPECT_EQ(out.fileSize, 777u);
  EXPECT_EQ(out.blockSize, 0x40000u);
  if (c.peers > 0) {
    EXPECT_EQ(out.up.nodeId, 5u);
    EXPECT_EQ(out.up.nodeHost, "up.test");
    EXPECT_EQ(out.up.nodePort, 9000);
    EXPECT_EQ(out.peers[0].peerId, "peer-a");
    EXPECT_EQ(out.peers[0].capability, 0x77u);
    EXPECT_EQ(out.peers[0].ip, 0x0100007fu);
    EXPECT_EQ(out.peers[0].tcpPort, 10);
    EXPECT_EQ(out.peers[0].udpPort, 11);
  }
  if (c.peers > 1) {
    EXPECT_EQ(out.peers[1].peerId, "peer-b");
  }
}
// The body goes out behind a header with result 0, so a failing code can only come from the body
// parser and must reach the listener unchanged.
TEST_P(DphubRcReply, ThroughTheCommand) {
  const RcCase& c = GetParam();
  Listener l;
  OnStub<ProtocolDPhubRcQuery> cmd(&seen_, &l);
  Exchange(cmd, l, [&] { return cmd.QueryResource("n.test", 1, 0, kCid, kGcid, 777, 0, 0, 0); },
           Reply(72, 0, c.body));
  thread_.Run([&] {
    if (c.rc != 0) {
      // Comparing with a one-element vector also checks that the failure was reported once and not
      // repeated.
      EXPECT_EQ(l.codes, std::vector<int32_t>{c.rc});
      return;
    }
    // This has to be an ASSERT: it leaves the lambda before replies[0] is touched when no success
    // arrived.
    ASSERT_EQ(l.successes, 1);
    EXPECT_EQ(dynamic_cast<DPhubRcQueryResponse*>(l.replies[0])->peers.size(), c.peers);
  });
}
INSTANTIATE_TEST_SUITE_P(Table, DphubRcReply, ::testing::ValuesIn(RcCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct CodeCase {
  const char* name;
  std::string reply;
  int32_t code;
};
// Covers replies that are decided by the header or have no body at all, in contrast to the body
// errors of DphubRcReply.
class DphubRcFailure : public DphubCommandTest, public ::testing::WithParamInterface<CodeCase> {};
TEST_P(DphubRcFailure, PostsTheCode) {
  Listener l;
  OnStub<ProtocolDPhubRcQuery> cmd(&seen_, &l);
  Exchange(cmd, l, [&] { return cmd.QueryResource("n.test", 1, 0, kCid, kGcid, 777, 0, 0, 0); }, GetParam().reply);
  thread_.Run([&] { EXPECT_EQ(l.codes, std::vector<int32_t>{GetParam().code}); });
}
// Built during static initialisation from kCid and kGcid, so it has to stay below them in this
// file. The failing rows carry this valid body to show that the result code wins over the content.
const std::string kGoodRc = DphubRcBody(Rc({Peer("peer-a", 10)}));
INSTANTIATE_TEST_SUITE_P(
    Table, DphubRcFailure,
    ::testing::Values(CodeCase{"Result1", Reply(72, 1, kGoodRc), HUB_ERR_SERVER_FAILED},
                      CodeCase{"Result2", Reply(72, 2, kGoodRc), HUB_ERR_CONTROL_CODE},
                      CodeCase{"Result3", Reply(72, 3, kGoodRc), HUB_ERR_BAD_REPLY},
                      CodeCase{"EmptyBody", Reply(72, 0), 0},
                      CodeCase{"Eleven", Reply(72, 0).substr(0, 11), HUB_ERR_REPLY_TOO_SHORT},
                      CodeCase{"Twelve", Reply(72, 0).substr(0, 12), HUB_ERR_REPLY_TOO_SHORT},
                      CodeCase{"TwentyOne", Reply(72, 0).substr(0, 21), HUB_ERR_REPLY_TOO_SHORT}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Node and owner replies ----

TEST(DphubNodeReply, Table) {
  DphubFileAnswer a;
  a.cid = kCid;
  a.gcid = kGcid;
  a.up = DphubNode{5, 1, "up.test", 9000};
  a.nodes = {DphubNode{6, 1, "n6.test", 9006}, DphubNode{7, 0, "n7.test", 9007}};
  // One object is reused for all the parses below, so each of them also checks that nothing is
  // left from the parse before.
  DPhubNodeQueryResponse out;
  std::string b = DphubNodeBody(a);
  ASSERT_EQ(ParseDPhubNodeQueryBody(reinterpret_cast<const uint8_t*>(b.data()), b.size(), out), 0);
  ASSERT_EQ(out.nodes.size(), 2u);
  EXPECT_EQ(out.nodes[0].nodeId, 6u);
  EXPECT_EQ(out.nodes[0].nodeType, 1);
  EXPECT_EQ(out.nodes[1].nodeHost, "n7.test");
  EXPECT_EQ(out.nodes[1].nodePort, 9007);
  EXPECT_EQ(out.up.nodeType, 1);
  // A node record longer than its fields: the rest is skipped.
  std::string rec;
  PutValue(rec, uint32_t{8});
  PutValue(rec, uint8_t{0});
  PutText(rec, "n8.test");
  PutValue(rec, uint16_t{9008});
  // Five bytes beyond the known fields, counted in the record length written below. If they were
  // not skipped, the parser would take them for the next record's length word.
  rec += "newer";
  DphubFileAnswer one = a;
  one.nodes.clear();
  // With nodes empty, DphubNodeBody writes the count of 2 but no records, and the test appends the
  // two records by hand.
  one.announced = 2;
  b = DphubNodeBody(one);
  PutValue(b, static_cast<uint32_t>(rec.size()));
  b += rec;
  std::string rec2;
  PutValue(rec2, uint32_t{9});
  PutValue(rec2, uint8_t{0});
  PutText(rec2, "n9.test");
  PutValue(rec2, uint16_t{9009});
  PutValue(b, static_cast<uint32_t>(rec2.size()));
  b += rec2;
  ASSERT_EQ(ParseDPhubNodeQueryBody(reinterpret_cast<const uint8_t*>(b.data()), b.size(), out), 0);
  // Two and not four: the parser starts a new list instead of adding to the nodes of the first
  // parse.
  ASSERT_EQ(out.nodes.size(), 2u);
  EXPECT_EQ(out.nodes[1].nodeId, 9u);
  // Failing rows.
  DphubFileAnswer longer = a;
  longer.upDelta = 1;
  b = DphubNodeBody(longer);
  EXPECT_EQ(ParseDPhubNodeQueryBody(reinterpret_cast<const uint8_t*>(b.data()), b.size(), out), HUB_ERR_NO_PACKET);
  DphubFileAnswer many = a;
  many.nodes.clear();
  many.announced = 1000001;
  b = DphubNodeBody(many);
  EXPECT_EQ(ParseDPhubNodeQueryBody(reinterpret_cast<const uint8_t*>(b.data()), b.size(), out), HUB_ERR_NO_PACKET);
  EXPECT_TRUE(out.nodes.empty());
  // A node host past the body.
  DphubFileAnswer host = a;
  host.nodes = {DphubNode{6, 1, "n6.test", 9006}};
  b = DphubNodeBody(host);
  // Counted back from the end of the body: 2 bytes of port, 7 of "n6.test" and the 4-byte length
  // word, so 13 in all. This holds only while the node is the last thing in the body.
  const size_t at = b.size() - (2 + 7 + 4);  // the host's length word
  // Two bytes of 0x7f make the length at least 32639, far past the end of this body.
  b[at] = static_cast<char>(0x7f);
  b[at + 1] = static_cast<char>(0x7f);
  EXPECT_EQ(ParseDPhubNodeQueryBody(reinterpret_cast<const uint8_t*>(b.data()), b.size(), out),
            HUB_ERR_PACKET_OVERFLOW);
}

TEST(DphubOwnerReply, Table) {
  fake_hub::DphubOwnerAnswer a;
  a.ownerHost = "owner.test";
  a.ownerPort = 8080;
  a.timeStamp = 42;
  a.queryInterval = 10000;
  std::string b = fake_hub::DphubOwnerBody(a);
  DPhubOwnerQueryResponse out;
  ASSERT_EQ(ParseDPhubOwnerQueryBody(reinterpret_cast<const uint8_t*>(b.data()), b.size(), out), 0);
  // The test sets neither id, so 7 and 9 are what the fake hub's answer supplies by itself.
  EXPECT_EQ(out.regionId, 7u);
  EXPECT_EQ(out.ownerId, 9u);
  EXPECT_EQ(out.ownerHost, "owner.test");
  EXPECT_EQ(out.ownerPort, 8080);
  EXPECT_EQ(out.timeStamp, 42u);
  EXPECT_EQ(out.queryInterval, 10000u);
  // The owner host's length word past the body.
  std::string host = b;
  // The host's length word starts at offset 8, after the two 4-byte ids.
  host[8] = static_cast<char>(0x7f);
  EXPECT_EQ(ParseDPhubOwnerQueryBody(reinterpret_cast<const uint8_t*>(host.data()), host.size(), out),
            HUB_ERR_PACKET_OVERFLOW);
  // The trailing string's length word past the body.
  std::string tail = b;
  // The trailing string is empty, so its length word is the last 4 bytes. A length of 1 already
  // asks for a byte that is not there.
  tail[tail.size() - 4] = 1;
  EXPECT_EQ(ParseDPhubOwnerQueryBody(reinterpret_cast<const uint8_t*>(tail.data()), tail.size(), out),
            HUB_ERR_PACKET_OVERFLOW);
  // Cutting 5 bytes removes the last length word and one byte of what precedes it. A truncated
  // owner reply counts as an overflow, whereas a resource reply without its count gives
  // HUB_ERR_NO_PACKET.
  EXPECT_EQ(ParseDPhubOwnerQueryBody(reinterpret_cast<const uint8_t*>(b.data()), b.size() - 5, out),
            HUB_ERR_PACKET_OVERFLOW);
}

}  // namespace
