// The BitTorrent tracker announces on their pure builders and parsers: the HTTP GET
// with its query, the bencoded replies, the 98-byte UDP announce, the UDP reply and
// the UDP transport's datagram check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeUdpTracker.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/tracker/bt_tracker_announce.h"
#include "runtime/types/Uri.h"

namespace {

using fake_hub::FakeUdpTracker;

Uri Tracker(const std::string& host, int32_t port, const std::string& path) {
  Uri u;
  u.schema = "http://";
  u.host = host;
  u.port = port;
  u.full_path = path;
  return u;
}

QueryBtTrackerParam Param() {
  QueryBtTrackerParam p;
  p.infoHash = std::string("\x01\xff-_aZ", 6) + std::string(14, 'h');
  p.peerId = "-FW0001-abcdefghijkl";
  p.ip = "10.0.0.2";
  p.port = 6881;
  p.uploaded = 1;
  p.downloaded = 2;
  p.left = 3;
  p.numwant = 50;
  p.event = "started";
  return p;
}

TEST(BtHttpAnnounce, RequestText) {
  std::string r;
  ASSERT_EQ(bt_tracker_build_http_announce(Tracker("t.test", 8080, "/announce"), Param(), 77, &r), 0);
  EXPECT_EQ(r,
            "GET /announce?info_hash=%01%FF-_aZhhhhhhhhhhhhhh&peer_id=-FW0001-abcdefghijkl&ip=10.0.0.2&port=6881"
            "&uploaded=1&downloaded=2&left=3&numwant=50&key=77&compact=1&event=started HTTP/1.0\r\n"
            "Host: t.test\r\nUser-Agent: Bittorrent\r\nAccept: */*\r\nConnection: closed\r\n\r\n");
}

struct QueryCase {
  const char* name;
  std::string path;
  std::string ip, event;
  std::string expect;  // what the request line must hold
};
class BtHttpAnnounceQuery : public ::testing::TestWithParam<QueryCase> {};
TEST_P(BtHttpAnnounceQuery, Holds) {
  const QueryCase& c = GetParam();
  QueryBtTrackerParam p = Param();
  p.ip = c.ip;
  p.event = c.event;
  std::string r;
  ASSERT_EQ(bt_tracker_build_http_announce(Tracker("t.test", 80, c.path), p, 5, &r), 0);
  const std::string line = r.substr(0, r.find("\r\n"));
  EXPECT_NE(line.find(c.expect), std::string::npos) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '?'), 1) << line;
}
INSTANTIATE_TEST_SUITE_P(
    Table, BtHttpAnnounceQuery,
    ::testing::Values(QueryCase{"PasskeyJoinsWithAmpersand", "/a?pk=9", "", "", "GET /a?pk=9&info_hash="},
                      QueryCase{"StoppedAsText", "/a", "", "stopped", "&event=stopped HTTP/1.0"},
                      QueryCase{"EmptyEventStaysPresent", "/a", "", "", "&compact=1&event= HTTP/1.0"},
                      QueryCase{"UnknownEventSentEmpty", "/a", "", "paused&x=1", "&compact=1&event= HTTP/1.0"},
                      QueryCase{"IpNotDottedSentEmpty", "/a", "10.0.0.1&evil=1", "", "&ip=&port="},
                      QueryCase{"EmptyPathIsRoot", "", "", "", "GET /?info_hash="}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  std::string host;
  int32_t port;
  std::string path;
  int32_t rc;
};
class BtHttpAnnounceRefused : public ::testing::TestWithParam<RefusedCase> {};
TEST_P(BtHttpAnnounceRefused, BuildsNothing) {
  const RefusedCase& c = GetParam();
  std::string r = "untouched";
  EXPECT_EQ(bt_tracker_build_http_announce(Tracker(c.host, c.port, c.path), Param(), 5, &r), c.rc);
  EXPECT_EQ(r, "untouched");
}
INSTANTIATE_TEST_SUITE_P(
    Table, BtHttpAnnounceRefused,
    ::testing::Values(RefusedCase{"PathWithCrLf", "t.test", 80, "/a\r\nX-Evil: 1", HUB_ERR_NO_PACKET},
                      RefusedCase{"PathWithSpace", "t.test", 80, "/a b", HUB_ERR_NO_PACKET},
                      RefusedCase{"PathWithNul", "t.test", 80, std::string("/a\0b", 4), HUB_ERR_NO_PACKET},
                      RefusedCase{"HostWithLf", "t.test\nX: 1", 80, "/a", HUB_ERR_NO_PACKET},
                      RefusedCase{"HostWithSpace", "t test", 80, "/a", HUB_ERR_NO_PACKET},
                      RefusedCase{"EmptyHost", "", 80, "/a", HUB_ERR_NO_PACKET},
                      RefusedCase{"PortZero", "t.test", 0, "/a", HUB_ERR_NO_PACKET},
                      RefusedCase{"LongerThan4095", "t.test", 80, "/" + std::string(4000, 'p'), HUB_ERR_TOO_LONG}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BtHttpAnnounce, TheLongestRequestIs4095Characters) {
  std::string r;
  ASSERT_EQ(bt_tracker_build_http_announce(Tracker("t.test", 80, "/"), Param(), 5, &r), 0);
  const size_t base = r.size();
  const std::string path = "/" + std::string(kBtHttpAnnounceMaxLength - base, 'p');
  EXPECT_EQ(bt_tracker_build_http_announce(Tracker("t.test", 80, path), Param(), 5, &r), 0);
  EXPECT_EQ(r.size(), kBtHttpAnnounceMaxLength);
  EXPECT_EQ(bt_tracker_build_http_announce(Tracker("t.test", 80, path + "p"), Param(), 5, &r), HUB_ERR_TOO_LONG);
}

// ---- HTTP replies ----

std::string Str(const std::string& s) { return std::to_string(s.size()) + ":" + s; }
std::string Compact(const std::vector<std::pair<uint32_t, uint16_t>>& peers) {
  std::string s;
  for (const auto& [ip, port] : peers)
    s += FakeUdpTracker::CompactPeer(ip, port);
  return s;
}
std::string DictPeer(const std::string& id, const std::string& ip, int64_t port) {
  return "d7:peer id" + Str(id) + "2:ip" + Str(ip) + "4:porti" + std::to_string(port) + "ee";
}

struct HttpReplyCase {
  const char* name;
  std::string body;
  int32_t rc;
  size_t peers;
};
std::vector<HttpReplyCase> HttpReplyCases() {
  const std::string two = Compact({{0x7f000001, 6881}, {0x0a000002, 51413}});
  std::string many;
  for (uint32_t i = 1; i <= 2001; ++i)
    many += FakeUdpTracker::CompactPeer(0x0a000000 + i, 1000);
  return {
      {"CompactTwelveBytesTwoPeers", "d8:intervali1800e5:peers" + Str(two) + "e", 0, 2},
      {"CompactThirteenBytes", "d8:intervali1800e5:peers" + Str(two + "x") + "e", HUB_ERR_NO_PACKET, 0},
      {"DictionaryList", "d8:intervali60e5:peersl" + DictPeer("a", "10.0.0.1", 1) + DictPeer("b", "h.test", 65616) + "ee",
       0, 2},
      {"SecondLacksPort",
       "d8:intervali60e5:peersl" + DictPeer("a", "10.0.0.1", 1) + "d7:peer id1:b2:ip8:10.0.0.2eee", HUB_ERR_NO_PACKET,
       1},
      {"ElementNotADictionary", "d8:intervali60e5:peersli5eee", HUB_ERR_NO_PACKET, 0},
      {"FailureReasonBesideValidFields",
       "d14:failure reason6:banned8:intervali1800e5:peers" + Str(two) + "e", HUB_ERR_NO_PACKET, 0},
      {"NoInterval", "d5:peers" + Str(two) + "e", HUB_ERR_NO_PACKET, 0},
      {"IntervalAsText", "d8:interval4:18005:peers" + Str(two) + "e", HUB_ERR_NO_PACKET, 0},
      {"NoPeers", "d8:intervali1800ee", HUB_ERR_NO_PACKET, 0},
      {"PeersAnInteger", "d8:intervali1800e5:peersi3ee", HUB_ERR_NO_PACKET, 0},
      {"NotBencode", "<html>busy</html>", HUB_ERR_NO_PACKET, 0},
      {"AList", "l8:intervali1800ee", HUB_ERR_NO_PACKET, 0},
      {"Empty", "", HUB_ERR_NO_PACKET, 0},
      {"PortZeroAndAddressZeroDropped",
       "d8:intervali1e5:peers" + Str(Compact({{0x7f000001, 0}, {0, 80}, {0x7f000001, 80}})) + "e", 0, 1},
      {"DictionaryPortZeroAndAddressZeroDropped",
       "d8:intervali1e5:peersl" + DictPeer("a", "0.0.0.0", 5) + DictPeer("b", "10.0.0.1", 65536) +
           DictPeer("c", "10.0.0.1", 7) + "ee",
       0, 1},
      {"TwoThousandAndOneCutToTwoThousand", "d8:intervali1e5:peers" + Str(many) + "e", 0, 2000},
  };
}
class BtHttpReply : public ::testing::TestWithParam<HttpReplyCase> {};
TEST_P(BtHttpReply, Parses) {
  const HttpReplyCase& c = GetParam();
  QueryBtTrackerResponse r;
  EXPECT_EQ(bt_tracker_parse_http_reply(c.body.data(), c.body.size(), r), c.rc);
  EXPECT_EQ(r.peers.size(), c.peers);
  const std::string name = c.name;
  if (name == "CompactTwelveBytesTwoPeers") {
    EXPECT_EQ(r.interval, 1800u);
    EXPECT_EQ(r.peers[0].ip, "127.0.0.1");
    EXPECT_EQ(r.peers[0].port, 6881);
    EXPECT_EQ(r.peers[0].peerId, "");
    EXPECT_EQ(r.peers[1].ip, "10.0.0.2");
    EXPECT_EQ(r.peers[1].port, 51413);
  } else if (name == "DictionaryList") {
    EXPECT_EQ(r.peers[0].peerId, "a");
    EXPECT_EQ(r.peers[1].ip, "h.test");
    EXPECT_EQ(r.peers[1].port, 80);  // the low 16 bits
  } else if (name == "SecondLacksPort") {
    EXPECT_EQ(r.peers[0].peerId, "a");
  } else if (name == "TwoThousandAndOneCutToTwoThousand") {
    EXPECT_EQ(r.peers.back().ip, "10.0.7.208");
  }
}
INSTANTIATE_TEST_SUITE_P(Table, BtHttpReply, ::testing::ValuesIn(HttpReplyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- UDP ----

TEST(BtUdpAnnounce, NinetyEightBytesInTheirPlaces) {
  QueryBtTrackerParam p = Param();
  p.infoHash = std::string(20, 'i');
  p.event = "stopped";
  const std::vector<uint8_t> d = bt_tracker_build_udp_announce(p, 0xA1B2C3D4);
  ASSERT_EQ(d.size(), 98u);
  const std::string s(d.begin(), d.end());
  EXPECT_EQ(FakeUdpTracker::Be64(s, 0), 0u);
  EXPECT_EQ(FakeUdpTracker::Be32(s, 8), 1u);
  EXPECT_EQ(FakeUdpTracker::Be32(s, 12), 0u);
  EXPECT_EQ(s.substr(16, 20), p.infoHash);
  EXPECT_EQ(s.substr(36, 20), p.peerId);
  EXPECT_EQ(FakeUdpTracker::Be64(s, 56), 2u);
  EXPECT_EQ(FakeUdpTracker::Be64(s, 64), 3u);
  EXPECT_EQ(FakeUdpTracker::Be64(s, 72), 1u);
  EXPECT_EQ(FakeUdpTracker::Be32(s, 80), 3u);
  EXPECT_EQ(FakeUdpTracker::Be32(s, 84), 0x0a000002u);
  EXPECT_EQ(FakeUdpTracker::Be32(s, 88), 0xA1B2C3D4u);
  EXPECT_EQ(FakeUdpTracker::Be32(s, 92), 50u);
  EXPECT_EQ(static_cast<uint8_t>(s[96]) * 256 + static_cast<uint8_t>(s[97]), 6881);
}

TEST(BtUdpAnnounce, EventsIpAndShortHashes) {
  struct Case {
    std::string event, ip;
    uint32_t code, address;
  };
  for (const Case& c : std::vector<Case>{{"started", "", 2, 0},
                                         {"completed", "1.2.3.4", 1, 0x01020304},
                                         {"", "localhost", 0, 0},
                                         {"bogus", "1.2.3", 0, 0}}) {
    QueryBtTrackerParam p = Param();  // a 20-byte peer id, an info hash of other length
    p.infoHash = "short";
    p.event = c.event;
    p.ip = c.ip;
    const std::vector<uint8_t> d = bt_tracker_build_udp_announce(p, 1);
    const std::string s(d.begin(), d.end());
    EXPECT_EQ(FakeUdpTracker::Be32(s, 80), c.code) << c.event;
    EXPECT_EQ(FakeUdpTracker::Be32(s, 84), c.address) << c.ip;
    EXPECT_EQ(s.substr(16, 20), std::string(20, '\0'));
  }
}

TEST(BtUdpReply, PeersFromOffsetTwenty) {
  struct Case {
    size_t length;
    int32_t rc;
    size_t peers;
  };
  const std::string full = FakeUdpTracker::AnnounceReply(9, 900, Compact({{0x7f000001, 80}}));
  ASSERT_EQ(full.size(), 26u);
  for (const Case& c : std::vector<Case>{{26, 0, 1}, {25, 0, 0}, {20, 0, 0}, {19, HUB_ERR_NO_PACKET, 0}}) {
    QueryBtTrackerResponse r;
    EXPECT_EQ(bt_tracker_parse_udp_reply(reinterpret_cast<const uint8_t*>(full.data()), c.length, r), c.rc)
        << c.length;
    EXPECT_EQ(r.peers.size(), c.peers) << c.length;
    if (c.rc == 0) {
      EXPECT_EQ(r.interval, 900u);
    }
  }
  const std::string zeros = FakeUdpTracker::AnnounceReply(9, 900, Compact({{0x7f000001, 0}, {0, 80}}));
  QueryBtTrackerResponse r;
  EXPECT_EQ(bt_tracker_parse_udp_reply(reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size(), r), 0);
  EXPECT_TRUE(r.peers.empty());
}

TEST(BtUdpDatagram, AcceptedOnlyWithItsTransactionAndNotAnError) {
  struct Case {
    std::string d;
    int32_t action;
  };
  for (const Case& c : std::vector<Case>{{FakeUdpTracker::ConnectReply(7, 1), 0},
                                         {FakeUdpTracker::AnnounceReply(7, 1, ""), 1},
                                         {FakeUdpTracker::ConnectReply(8, 1), -1},
                                         {FakeUdpTracker::ErrorReply(7, "no"), -1},
                                         {FakeUdpTracker::ConnectReply(7, 1).substr(0, 7), -1},
                                         {FakeUdpTracker::ConnectReply(7, 1).substr(0, 8), 0}}) {
    EXPECT_EQ(bt_udp_datagram_action(reinterpret_cast<const uint8_t*>(c.d.data()), c.d.size(), 7), c.action);
  }
}

}  // namespace

namespace {

// A reply record reused after a failed announce (the command keeps it) must not carry
// the failed reply's peers into the next one.
TEST(BtTrackerReplyRecord, APeerOfAFailedReplyIsNotCarriedIntoTheNext) {
  QueryBtTrackerResponse r;
  const std::string failed = "d8:intervali60e5:peersl" + DictPeer("a", "10.0.0.1", 1) + "d2:ip1:xeee";
  ASSERT_EQ(bt_tracker_parse_http_reply(failed.data(), failed.size(), r), HUB_ERR_NO_PACKET);
  ASSERT_EQ(r.peers.size(), 1u);
  const std::string good = "d8:intervali60e5:peersl" + DictPeer("b", "10.0.0.2", 2) + "ee";
  ASSERT_EQ(bt_tracker_parse_http_reply(good.data(), good.size(), r), 0);
  ASSERT_EQ(r.peers.size(), 1u);
  EXPECT_EQ(r.peers[0].peerId, "b");
  const std::string udp = FakeUdpTracker::AnnounceReply(1, 60, FakeUdpTracker::CompactPeer(0x0a000003, 3));
  ASSERT_EQ(bt_tracker_parse_udp_reply(reinterpret_cast<const uint8_t*>(udp.data()), udp.size(), r), 0);
  ASSERT_EQ(r.peers.size(), 1u);
  EXPECT_EQ(r.peers[0].ip, "10.0.0.3");
}

}  // namespace
