// The tracker hub's query and report: their requests as the fake hub's own reader
// sees them, the query's replies on the pure body parser and through the command, the
// report's replies, and both exchanges with the fake hub.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/ProtocolQueryTracker.h"
#include "engine/res_query/query_cmds/ProtocolReportTracker.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "fake_tracker_hub.h"
#include "hub_cmd_test_util.h"
#include "hub_test_fixture.h"
#include "runtime/identity/GlobalInfo.h"

namespace {

using fake_hub::FakeHub;
using fake_hub::TrackerAnswer;
using fake_hub::TrackerPeer;
using namespace hub_cmd_test;

const std::string kCid(20, 'c');
const std::string kGcid(20, 'g');

class TrackerCommandTest : public HubCmdThreadTest {};

TEST_F(TrackerCommandTest, QueryIs126BytesWithItsFieldsAndSettings) {
  Listener l;
  Stubbed<ProtocolQueryTracker> cmd(&seen_, &l, 7);
  thread_.Run([&] { ASSERT_EQ(cmd.QueryTracker(9, kCid, kGcid, 123456789, 255, 0x0a000001, 0x12345), 0); });
  ASSERT_EQ(seen_.packets.size(), 1u);
  ASSERT_EQ(seen_.packets[0].size(), 126u);
  fake_hub::TrackerQueryRequest q;
  ASSERT_TRUE(fake_hub::ReadTrackerQuery(seen_.packets[0], &q));
  EXPECT_EQ(q.version, 67u);
  EXPECT_EQ(q.sequence, 0xFFFFFFu + 1);
  EXPECT_EQ(q.bodyLength, 114u);
  EXPECT_EQ(q.command, 22);
  EXPECT_EQ(q.firstValue, 9u);
  EXPECT_EQ(q.flag, 1);
  EXPECT_EQ(q.gcid, kGcid);  // the CID is not sent
  EXPECT_EQ(q.fileSize, 123456789u);
  EXPECT_EQ(q.peerId, "PEER0123456789AB");
  EXPECT_EQ(q.oneByte, 255);
  EXPECT_EQ(q.reserved8, 0);
  EXPECT_EQ(q.reserved64, 0u);
  EXPECT_EQ(q.reserved32, 0u);
  EXPECT_EQ(q.upnpIp, 0x0a000001u);  // no UPnP mapping: the arguments stay
  EXPECT_EQ(q.upnpPort, 0x2345);     // the low 16 bits
  EXPECT_EQ(q.flag2, 1);
  EXPECT_EQ(q.partner, "nothing");
  EXPECT_EQ(q.reservedLast, 0u);
  EXPECT_EQ(seen_.params[HUB_PARAM_AES], 1u);
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 67u);
  EXPECT_EQ(seen_.params.count(HUB_PARAM_ZVUAGC_SERVICE), 0u);
}

TEST_F(TrackerCommandTest, ReportIs101BytesWithOneRecordOf56) {
  Listener l;
  Stubbed<ProtocolReportTracker> cmd(&seen_, &l, 7);
  thread_.Run([&] { ASSERT_EQ(cmd.ReportTracker(kCid, kGcid, 4242), 0); });
  ASSERT_EQ(seen_.packets.size(), 1u);
  ASSERT_EQ(seen_.packets[0].size(), 101u);
  fake_hub::TrackerReportRequest r;
  ASSERT_TRUE(fake_hub::ReadTrackerReport(seen_.packets[0], &r));
  EXPECT_EQ(r.version, 58u);
  EXPECT_EQ(r.sequence, 0xFFFFFFu + 1);
  EXPECT_EQ(r.bodyLength, 89u);
  EXPECT_EQ(r.command, 53);
  EXPECT_EQ(r.peerId, "PEER0123456789AB");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].recordLength, 56u);
  EXPECT_EQ(r.files[0].cid, kCid);
  EXPECT_EQ(r.files[0].fileSize, 4242u);
  EXPECT_EQ(r.files[0].gcid, kGcid);
  EXPECT_EQ(r.p2pCapability, P2pCapability_get_p2p_capability());
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 58u);
}

// ---- Query replies ----

TrackerPeer Entry(const std::string& id, uint16_t port) {
  TrackerPeer p;
  p.peerId = id;
  p.tcpPort = port;
  p.udpPort = static_cast<uint16_t>(port + 1);
  p.attribute1 = 2;
  p.attribute2 = 3;
  p.capability = 0x55;
  return p;
}

TrackerPeer WithBlocks(uint8_t k, size_t bytes) {
  TrackerPeer p = Entry("peer-b", 20);
  p.blocks = k;
  p.blockBytes = std::string(bytes, 'z');
  return p;
}

struct ReplyCase {
  const char* name;
  std::string body;
  int32_t rc;
  size_t first, second;
  uint32_t value = 0;
};

std::string Body(std::vector<TrackerPeer> first, std::vector<TrackerPeer> second = {}, int64_t count = -1) {
  TrackerAnswer a;
  a.first = std::move(first);
  a.second = std::move(second);
  a.firstCount = count;
  a.value = 77;
  a.trailing = 5;
  return fake_hub::TrackerQueryBody(a);
}

// A body whose first entry's peer id announces more bytes than the body holds.
std::string LongPeerId() {
  std::string b;
  fake_hub::PutValue(b, uint32_t{1});
  fake_hub::PutValue(b, uint32_t{1000});
  b += "peer-a";
  b += std::string(30, '\0');
  return b;
}

std::vector<ReplyCase> ReplyCases() {
  std::vector<ReplyCase> v;
  v.push_back({"TwoAndOne", Body({Entry("peer-a", 10), Entry("peer-c", 30)}, {Entry("peer-x", 40)}), 0, 2, 1, 77});
  v.push_back({"TwoEmptyLists", Body({}), 0, 0, 0, 77});
  v.push_back({"TwoBlocksSkipped", Body({Entry("peer-a", 10), WithBlocks(2, 52)}), 0, 2, 0, 77});
  // 51 of the 52 block bytes, and nothing after them (the second count, the value and
  // the trailing word take the last 10 bytes).
  std::string cut = Body({Entry("peer-a", 10), WithBlocks(2, 52)});
  v.push_back({"TwoBlocksOneByteShort", cut.substr(0, cut.size() - 10 - 1), HUB_ERR_PACKET_OVERFLOW, 0, 0});
  // The 52 block bytes, then a cut second count: the skip itself passes.
  v.push_back({"TwoBlocksThenCut", cut.substr(0, cut.size() - 10 + 2), HUB_ERR_PACKET_OVERFLOW, 0, 0});
  v.push_back({"AMillionAndOne", Body({Entry("peer-a", 10)}, {}, 1000001), HUB_ERR_NO_PACKET, 0, 0});
  v.push_back({"PeerIdPastTheBody", LongPeerId(), HUB_ERR_NO_PACKET, 0, 0});
  std::string fixed = Body({Entry("peer-a", 10)});
  v.push_back({"CapabilityCut", fixed.substr(0, 4 + 4 + 6 + 4 + 2 + 2 + 1 + 1 + 2), HUB_ERR_PACKET_OVERFLOW, 0, 0});
  v.push_back({"TrailingWordCut", fixed.substr(0, fixed.size() - 1), HUB_ERR_PACKET_OVERFLOW, 0, 0});
  v.push_back({"NoSecondCount", fixed.substr(0, fixed.size() - 10), HUB_ERR_PACKET_OVERFLOW, 0, 0});
  return v;
}

class TrackerReply : public TrackerCommandTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(TrackerReply, OnTheParser) {
  const ReplyCase& c = GetParam();
  QueryTrackerResponse out;
  EXPECT_EQ(ParseQueryTrackerBody(reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size(), out), c.rc);
  if (std::string(c.name) == "AMillionAndOne") {
    EXPECT_TRUE(out.firstPeers.empty());
  }
  if (c.rc != 0)
    return;
  ASSERT_EQ(out.firstPeers.size(), c.first);
  ASSERT_EQ(out.secondPeers.size(), c.second);
  EXPECT_EQ(out.value, c.value);
  if (c.first > 0) {
    const PeerResource& p = out.firstPeers[0];
    EXPECT_EQ(p.peerId, "peer-a");
    EXPECT_EQ(p.ip, 0x0100007fu);
    EXPECT_EQ(p.tcpPort, 10);
    EXPECT_EQ(p.udpPort, 11);
    EXPECT_EQ(p.attribute1, 2);
    EXPECT_EQ(p.attribute2, 3);
    EXPECT_EQ(p.capability, 0x55u);
  }
  if (c.first > 1) {
    EXPECT_EQ(out.firstPeers[1].tcpPort, std::string(c.name) == "TwoAndOne" ? 30 : 20);
  }
  if (c.second > 0) {
    EXPECT_EQ(out.secondPeers[0].peerId, "peer-x");
  }
}

TEST_P(TrackerReply, ThroughTheCommand) {
  const ReplyCase& c = GetParam();
  Listener l;
  Stubbed<ProtocolQueryTracker> cmd(&seen_, &l, 1);
  const std::string reply = FakeHub::ClassicReply(fake_hub::Request{}, 236, 0, c.body);
  Exchange(cmd, l, [&] { return cmd.QueryTracker(0, kCid, kGcid, 99, 255, 0, 0); }, reply);
  thread_.Run([&] {
    if (c.rc != 0) {
      EXPECT_EQ(l.codes, std::vector<int32_t>{c.rc});
      return;
    }
    ASSERT_EQ(l.successes, 1);
    auto* r = dynamic_cast<QueryTrackerResponse*>(l.replies[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->firstPeers.size(), c.first);
    EXPECT_EQ(r->secondPeers.size(), c.second);
  });
}
INSTANTIATE_TEST_SUITE_P(Table, TrackerReply, ::testing::ValuesIn(ReplyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct HeaderCase {
  const char* name;
  bool report;
  std::string reply;
  int32_t code;  // 1: success
};
class TrackerReplyHeader : public TrackerCommandTest, public ::testing::WithParamInterface<HeaderCase> {};
TEST_P(TrackerReplyHeader, EndsWithItsCode) {
  const HeaderCase& c = GetParam();
  Listener l;
  Stubbed<ProtocolQueryTracker> query(&seen_, &l, 1);
  Stubbed<ProtocolReportTracker> report(&seen_, &l, 1);
  if (c.report)
    Exchange(report, l, [&] { return report.ReportTracker(kCid, kGcid, 1); }, c.reply);
  else
    Exchange(query, l, [&] { return query.QueryTracker(0, kCid, kGcid, 1, 255, 0, 0); }, c.reply);
  thread_.Run([&] {
    if (c.code == 1) {
      EXPECT_EQ(l.successes, 1);
      EXPECT_TRUE(l.codes.empty());
    } else {
      EXPECT_EQ(l.codes, std::vector<int32_t>{c.code});
    }
  });
}
const fake_hub::Request kNoRequest{};
INSTANTIATE_TEST_SUITE_P(
    Table, TrackerReplyHeader,
    ::testing::Values(
        HeaderCase{"Command23", false, FakeHub::ClassicReply(kNoRequest, 23, 0, Body({})), HUB_ERR_COMMAND_MISMATCH},
        HeaderCase{"Result4", false, FakeHub::ClassicReply(kNoRequest, 236, 4, Body({})), 4},
        HeaderCase{"EmptyBody", false, FakeHub::ClassicReply(kNoRequest, 236, 0), 0},
        HeaderCase{"Eleven", false, FakeHub::ClassicReply(kNoRequest, 236, 0).substr(0, 11),
                   HUB_ERR_REPLY_TOO_SHORT},
        HeaderCase{"ReportWithoutBody", true, FakeHub::ClassicReply(kNoRequest, 54, 0), 1},
        HeaderCase{"ReportWithBody", true, FakeHub::ClassicReply(kNoRequest, 54, 0, "xyz"), 1},
        HeaderCase{"ReportResult3", true, FakeHub::ClassicReply(kNoRequest, 54, 3), 3},
        HeaderCase{"ReportCommand236", true, FakeHub::ClassicReply(kNoRequest, 236, 0), HUB_ERR_COMMAND_MISMATCH}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- With the fake hub ----

class TrackerHubEndToEnd : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    get_global_info().SetSystemInfo("", 0, "app", 3, "1.0.0", 5, "PEER0123456789AB", 16, "", 0, "", 0, "", 0, 5);
    SetSetting("server", "thub_host", "tracker.test");
    SetSetting("server", "thub_port", hub_.port());
    OnCaller([] { HubClientsManager::CreateInstance(); });
  }
  void TearDown() override {
    OnCaller([] { HubClientsManager::ReleaseInstance(); });
    EXPECT_TRUE(net_test::WaitUntil([] { return HubHttpConnection::LiveCount() == 0; }));
    HubFixture::TearDown();
  }
  bool Results(Listener& l, int n = 1) {
    return net_test::WaitUntil([&] {
      int got = 0;
      OnCaller([&] { got = l.results(); });
      return got >= n;
    });
  }
  FakeHub hub_;
};

TEST_F(TrackerHubEndToEnd, QueryAndReportReachTheHubAndAreAnswered) {
  hub_.SetPacketHandler(22, [](const fake_hub::Request& r) {
    fake_hub::TrackerQueryRequest q;
    if (!fake_hub::ReadTrackerQuery(r.plain, &q) || q.gcid != kGcid)
      return fake_hub::TrackerQueryReply(r, 9, "");
    return fake_hub::TrackerQueryReply(r, 0, Body({Entry("peer-a", 10), Entry("peer-b", 20)}));
  });
  hub_.SetPacketHandler(53, [](const fake_hub::Request& r) {
    fake_hub::TrackerReportRequest q;
    return FakeHub::ClassicReply(r, 54, fake_hub::ReadTrackerReport(r.plain, &q) && q.files.size() == 1 ? 0 : 8);
  });
  Listener l;
  std::unique_ptr<ProtocolQueryTracker> query;
  std::unique_ptr<ProtocolReportTracker> report;
  OnCaller([&] {
    query = std::make_unique<ProtocolQueryTracker>(&l, 5);
    report = std::make_unique<ProtocolReportTracker>(&l, 5);
    ASSERT_EQ(query->QueryTracker(0, kCid, kGcid, 99, 255, 0, 0), 0);
    ASSERT_EQ(report->ReportTracker(kCid, kGcid, 99), 0);
  });
  ASSERT_TRUE(Results(l, 2));
  OnCaller([&] {
    ASSERT_EQ(l.successes, 2) << (l.codes.empty() ? 0 : l.codes[0]);
    QueryTrackerResponse* r = nullptr;
    for (ProtocolResponse* p : l.replies)
      if (auto* q = dynamic_cast<QueryTrackerResponse*>(p))
        r = q;
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->firstPeers.size(), 2u);
    EXPECT_EQ(r->firstPeers[1].peerId, "peer-b");
    query.reset();
    report.reset();
  });
  ASSERT_EQ(hub_.Requests().size(), 2u);
  // The hub host is handed to the DNS statistics.
  EXPECT_TRUE(stat_.DnsTracked("tracker.test"));
}

}  // namespace
