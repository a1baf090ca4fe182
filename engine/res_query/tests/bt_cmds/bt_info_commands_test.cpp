// The torrent information commands and the sub-file reports: their requests as the
// fakes' own reader sees them, their replies on the pure parsers and through the
// commands, and the exchanges with the fake hub (kept connection, RSA header, the
// access client, delegated reports).
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeAccessClient.h"
#include "FakeHub.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/bt_cmds/ProtocolBtReports.h"
#include "engine/res_query/bt_cmds/ProtocolQueryXtInfo.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "fake_hub_cipher.h"
#include "query_cmds/hub_cmd_test_util.h"
#include "hub_test_fixture.h"
#include "runtime/identity/GlobalInfo.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"

namespace {

using fake_hub::FakeHub;
using fake_hub::FieldReader;
using fake_hub::PutText;
using fake_hub::PutValue;
using namespace hub_cmd_test;

const std::string kInfoHashHex = "0123456789abcdef0123456789abcdef01234567";

// A torrent whose info dictionary names the file; its info hash (raw) beside it.
struct Torrent {
  std::string bytes;
  std::string infoHash;
};
Torrent MakeTorrent(const std::string& name) {
  const std::string info = "d6:lengthi5e4:name" + std::to_string(name.size()) + ":" + name +
                           "12:piece lengthi16384e6:pieces20:" + std::string(20, 'p') + "e";
  Torrent t;
  t.bytes = "d8:announce14:http://t.test/4:info" + info + "e";
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(info.data()), info.size(), d);
  t.infoHash.assign(reinterpret_cast<const char*>(d), sizeof d);
  return t;
}

std::string Hex(const std::string& raw) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

class BtCmdTest : public HubCmdThreadTest {};

// ---- Info query ----

TEST_F(BtCmdTest, InfoQueryFieldsSequencesAndSettings) {
  Listener l;
  Stubbed<ProtocolQueryXtInfo> cmd(&seen_, &l);
  const std::string property(16, 'h');
  const std::string failed = ReplyPacket(4002, 0, 5, std::nullopt, "");
  for (uint32_t round = 0; round < 2; ++round) {
    thread_.Run([&] {
      ASSERT_EQ(cmd.QueryXtInfo(kInfoHashHex, 3, 777, property), 0);
      cmd.OnPlainPackage(reinterpret_cast<const uint8_t*>(failed.data()), failed.size());
    });
    ASSERT_TRUE(net_test::WaitUntil([&] {
      int n = 0;
      thread_.Run([&] { n = l.results(); });
      return n == static_cast<int>(round + 1);
    }));
  }
  ASSERT_EQ(seen_.packets.size(), 2u);
  for (uint32_t round = 0; round < 2; ++round) {
    const std::string& p = seen_.packets[round];
    FieldReader r(p);
    ReadHeader(r, p, 63, 1 + 2 * round, 4001);
    EXPECT_EQ(r.Text(), "PEER0123456789AB");
    EXPECT_EQ(r.Text(), kInfoHashHex);
    EXPECT_EQ(r.Get<uint32_t>(), 3u);
    EXPECT_EQ(r.Get<uint32_t>(), 2 + 2 * round);  // the second sequence
    EXPECT_EQ(r.Get<uint8_t>(), 1);
    EXPECT_EQ(r.Text(), "app");
    EXPECT_EQ(r.Get<uint32_t>(), GlobalInfo::GetProductFlag());
    EXPECT_EQ(r.Get<uint64_t>(), 777u);
    EXPECT_EQ(r.Text(), property);
    EXPECT_TRUE(r.Done());
  }
  // A failing result with a control code is posted as 115015.
  EXPECT_EQ(l.codes, (std::vector<int32_t>{HUB_ERR_CONTROL_CODE, HUB_ERR_CONTROL_CODE}));
  EXPECT_EQ(seen_.params[HUB_PARAM_AES], 1u);
  EXPECT_EQ(seen_.params[HUB_PARAM_RSA], 0u);
  EXPECT_EQ(seen_.params[HUB_PARAM_RETRY_COUNT], 2u);
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 63u);
  EXPECT_EQ(seen_.params[HUB_PARAM_KEEP_ALIVE], 1u);
}

std::string InfoBody(uint32_t status, const std::string& bcid_field, const std::string& tail) {
  std::string b;
  PutValue(b, status);
  if (status != 0) {
    PutValue(b, uint64_t{4096});
    PutText(b, std::string(20, 'c'));
    PutText(b, std::string(20, 'g'));
    PutValue(b, uint32_t{1});
    PutValue(b, uint32_t{10});
    PutValue(b, uint32_t{3});
    b += bcid_field;
  }
  return b + tail;
}
std::string Text(const std::string& t) {
  std::string b;
  PutText(b, t);
  return b;
}
std::string Words(uint32_t a, uint32_t b) {
  std::string s;
  PutValue(s, a);
  PutValue(s, b);
  return s;
}

struct InfoCase {
  const char* name;
  std::string body;
  int32_t rc;
  uint64_t size;
  uint32_t level, control, fourth, fifth;
  std::string bcid;
};
std::vector<InfoCase> InfoCases() {
  std::string long_bcid;
  PutValue(long_bcid, uint32_t{1000});
  long_bcid += std::string(20, 'b');
  std::string long_cid;
  PutValue(long_cid, uint32_t{1});
  PutValue(long_cid, uint64_t{4096});
  PutValue(long_cid, uint32_t{500});
  long_cid += std::string(20, 'c');
  return {
      {"NoRecordWithTwoValues", InfoBody(0, "", Words(7, 8)), 0, 0, 0, 0, 7, 8, ""},
      {"NoRecordNothingMore", InfoBody(0, "", ""), 0, 0, 0, 0, 0, 0, ""},
      {"Record", InfoBody(1, Text(std::string(20, 'b')), Words(5, 6)), 0, 4096, 10, 3, 5, 6, std::string(20, 'b')},
      {"RecordFourthOnly", InfoBody(1, Text(""), Words(5, 6).substr(0, 7)), 0, 4096, 10, 3, 5, 0, ""},
      // A length word past the body is a cut reply, not an empty string.
      {"BcidPastTheBody", InfoBody(1, long_bcid, ""), HUB_ERR_PACKET_OVERFLOW, 0, 0, 0, 0, 0, ""},
      {"CidPastTheBody", long_cid, HUB_ERR_PACKET_OVERFLOW, 0, 0, 0, 0, 0, ""},
      {"ControlFlagCut", InfoBody(1, "", "").substr(0, 4 + 8 + 24 + 24 + 10), HUB_ERR_PACKET_OVERFLOW, 0, 0, 0, 0, 0,
       ""},
      {"StatusCut", std::string(3, '\0'), HUB_ERR_PACKET_OVERFLOW, 0, 0, 0, 0, 0, ""},
  };
}
class XtInfoReply : public BtCmdTest, public ::testing::WithParamInterface<InfoCase> {};
TEST_P(XtInfoReply, OnTheParserAndThroughTheCommand) {
  const InfoCase& c = GetParam();
  QueryXtInfoResponse out;
  EXPECT_EQ(ParseQueryXtInfoBody(reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size(), out), c.rc);
  if (c.rc == 0) {
    EXPECT_EQ(out.fileSize, c.size);
    EXPECT_EQ(out.gcidLevel, c.level);
    EXPECT_EQ(out.controlFlag, c.control);
    EXPECT_EQ(out.fourthValue, c.fourth);
    EXPECT_EQ(out.fifthValue, c.fifth);
    EXPECT_EQ(out.bcid, c.bcid);
  }
  Listener l;
  Stubbed<ProtocolQueryXtInfo> cmd(&seen_, &l);
  Exchange(cmd, l, [&] { return cmd.QueryXtInfo(kInfoHashHex, 0, 1, ""); },
           ReplyPacket(4002, 1, std::nullopt, std::nullopt, c.body));
  thread_.Run([&] {
    if (c.rc != 0) {
      EXPECT_EQ(l.codes, std::vector<int32_t>{c.rc});
      return;
    }
    ASSERT_EQ(l.successes, 1);
    auto* r = dynamic_cast<QueryXtInfoResponse*>(l.replies[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->fourthValue, c.fourth);
  });
}
INSTANTIATE_TEST_SUITE_P(Table, XtInfoReply, ::testing::ValuesIn(InfoCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct HeaderCase {
  const char* name;
  std::string reply;
  int32_t code;
};
class XtInfoHeader : public BtCmdTest, public ::testing::WithParamInterface<HeaderCase> {};
TEST_P(XtInfoHeader, FailsWithItsCode) {
  Listener l;
  Stubbed<ProtocolQueryXtInfo> cmd(&seen_, &l);
  Exchange(cmd, l, [&] { return cmd.QueryXtInfo(kInfoHashHex, 0, 1, ""); }, GetParam().reply);
  thread_.Run([&] { EXPECT_EQ(l.codes, std::vector<int32_t>{GetParam().code}); });
}
INSTANTIATE_TEST_SUITE_P(
    Table, XtInfoHeader,
    ::testing::Values(
        HeaderCase{"Command4001", ReplyPacket(4001, 1, std::nullopt, std::nullopt, InfoBody(0, "", "")),
                   HUB_ERR_COMMAND_MISMATCH},
        HeaderCase{"ControlCode", ReplyPacket(4002, 0, 2, std::nullopt, ""), HUB_ERR_CONTROL_CODE},
        HeaderCase{"EmptyBody", ReplyPacket(4002, 1, std::nullopt, std::nullopt, ""), 0},
        HeaderCase{"Eleven", ReplyPacket(4002, 1, std::nullopt, std::nullopt, "").substr(0, 11),
                   HUB_ERR_REPLY_TOO_SHORT}),
    [](const auto& info) { return std::string(info.param.name); });

// The route decides (host, switch), the stub records what the command sets: the
// access client's path keeps no connection and names "mshub" / "query"; any other
// host keeps it.
struct RoutedXtInfo : ProtocolQueryXtInfo {
  RoutedXtInfo(Seen* seen, IQueryHubEvent* l) : ProtocolQueryXtInfo(l), seen_(seen) {}
  IHubClient* GetHubClient() override {
    HubClientsManager::Back(ProtocolQueryXtInfo::GetHubClient());
    return new StubClient(seen_);
  }
  Seen* seen_;
};

class XtInfoRouteTest : public fake_hub::HubFixture {};

TEST_F(XtInfoRouteTest, TheAccessClientPathKeepsNoConnection) {
  struct Case {
    const char* host;
    bool access;
  };
  SetSetting("zvuagc_hub", "switch", true);
  for (const Case& c : std::vector<Case>{{kBtHubHost, true}, {"hub.test", false}}) {
    SetSetting("server", "query_bt_hub_host", c.host);
    Seen seen;
    Listener l;
    OnCaller([&] {
      RoutedXtInfo cmd(&seen, &l);
      ASSERT_EQ(cmd.QueryXtInfo(kInfoHashHex, 0, 1, ""), 0);
    });
    EXPECT_EQ(seen.params[HUB_PARAM_KEEP_ALIVE], c.access ? 0u : 1u) << c.host;
    EXPECT_EQ(seen.params.count(HUB_PARAM_ZVUAGC_SERVICE), c.access ? 1u : 0u) << c.host;
    if (c.access) {
      EXPECT_EQ(seen.params[HUB_PARAM_ZVUAGC_SERVICE], 0u);
      EXPECT_EQ(seen.params[HUB_PARAM_ZVUAGC_OPERATION], 0u);
    }
    EXPECT_EQ(seen.params[HUB_PARAM_RETRY_COUNT], 2u);
  }
}

// ---- Pool query ----

// A pool reply: the extended header with a u32 result, then the body.
std::string PoolReply(uint32_t header_result, const std::string& body) {
  std::string rest;
  PutValue(rest, uint32_t{0});
  PutValue(rest, uint16_t{0});
  PutText(rest, "srv-reserve");
  PutValue(rest, uint16_t{3060});
  PutValue(rest, header_result);
  rest += body;
  std::string p;
  PutValue(p, uint32_t{65});
  PutValue(p, uint32_t{1});
  PutValue(p, static_cast<uint32_t>(rest.size()));
  return p + rest;
}
std::string PoolBody(uint32_t result, const std::string& torrent_field) {
  std::string b;
  PutValue(b, result);
  return b + torrent_field;
}

TEST_F(BtCmdTest, PoolQueryFieldsAndSettings) {
  Listener l;
  Stubbed<ProtocolQueryXtPool> cmd(&seen_, &l);
  const Torrent t = MakeTorrent("a");
  thread_.Run([&] { ASSERT_EQ(cmd.QueryXtPool(t.infoHash), 0); });
  ASSERT_EQ(seen_.packets.size(), 1u);
  FieldReader r(seen_.packets[0]);
  ReadHeader(r, seen_.packets[0], 65, 1, 3059);
  EXPECT_EQ(r.Text(), t.infoHash);
  EXPECT_EQ(r.Get<uint32_t>(), 0u);
  EXPECT_EQ(r.Text(), "PEER0123456789AB");
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(seen_.params[HUB_PARAM_AES], 1u);
  EXPECT_EQ(seen_.params[HUB_PARAM_RSA], 1u);
  EXPECT_EQ(seen_.params[HUB_PARAM_RETRY_COUNT], 2u);
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 65u);
}

struct PoolCase {
  const char* name;
  std::string asked;  // the info hash of the query
  std::string reply;
  int32_t code;       // 1: success
};
std::vector<PoolCase> PoolCases() {
  const Torrent a = MakeTorrent("a"), b = MakeTorrent("b");
  std::string long_torrent;
  PutValue(long_torrent, static_cast<uint32_t>(a.bytes.size() + 1));
  long_torrent += a.bytes;
  return {
      {"Matching", a.infoHash, PoolReply(0, PoolBody(0, Text(a.bytes))), 1},
      {"MatchingByHex", Hex(a.infoHash), PoolReply(0, PoolBody(0, Text(a.bytes))), 1},
      {"AnotherInfoHash", a.infoHash, PoolReply(0, PoolBody(0, Text(b.bytes))), HUB_ERR_NO_PACKET},
      {"NotBencode", a.infoHash, PoolReply(0, PoolBody(0, Text("<html>"))), HUB_ERR_NO_PACKET},
      {"InfoNotADictionary", a.infoHash, PoolReply(0, PoolBody(0, Text("d4:info3:abce"))), HUB_ERR_NO_PACKET},
      {"BodyResult5", a.infoHash, PoolReply(0, PoolBody(5, Text(a.bytes))), HUB_ERR_POOL_REFUSED},
      {"TorrentPastTheBody", a.infoHash, PoolReply(0, PoolBody(0, long_torrent)), HUB_ERR_PACKET_OVERFLOW},
      {"HeaderResult0x107", a.infoHash, PoolReply(0x107, PoolBody(0, Text(a.bytes))), 7},
      {"EmptyBody", a.infoHash, PoolReply(0, ""), 0},
  };
}
class XtPoolReply : public BtCmdTest, public ::testing::WithParamInterface<PoolCase> {};
TEST_P(XtPoolReply, EndsWithItsCode) {
  const PoolCase& c = GetParam();
  Listener l;
  Stubbed<ProtocolQueryXtPool> cmd(&seen_, &l);
  Exchange(cmd, l, [&] { return cmd.QueryXtPool(c.asked); }, c.reply);
  thread_.Run([&] {
    if (c.code != 1) {
      EXPECT_EQ(l.codes, std::vector<int32_t>{c.code});
      return;
    }
    ASSERT_EQ(l.successes, 1);
    auto* r = dynamic_cast<QueryXtPoolResponse*>(l.replies[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->torrent, MakeTorrent("a").bytes);
  });
}
INSTANTIATE_TEST_SUITE_P(Table, XtPoolReply, ::testing::ValuesIn(PoolCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XtPoolRoute, DefaultPortIs11400AndTheSwitchIsNotConsulted) {
  HubCmdRoute route(ProtocolQueryXtPool::kServer);
  Listener l;
  ProtocolQueryXtPool cmd(&l);
  IHubClient* client = route.GetHubClient(&cmd);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(route.Port(), 11400);
  EXPECT_EQ(route.Host(), kBtPoolHubHost);
  EXPECT_FALSE(route.UsesAccessClient());
  HubClientsManager::Back(client);
}

// ---- Sub-file reports ----

TEST_F(BtCmdTest, InsertReportCarriesItsRecordUnderVersion63AndTheEnginesIdentity) {
  Listener l;
  Stubbed<ProtocolReportBtInsertRes> cmd(&seen_, &l, 4);
  ReportInsertBtResParam p;
  p.infoHash = std::string(20, 'i');
  p.fileIndex = 2;
  p.reportCause = BT_REPORT_SIZE_DIFFERS;
  p.fileSize = 1000;
  p.cid = std::string(20, 'c');
  p.gcid = std::string(20, 'g');
  p.gcidLevel = 10;
  p.blockSize = 262144;
  p.bcid = std::string(20, 'b');
  p.torrentSize = 5000;
  p.fileOffset = 300;
  p.pieceLength = 16384;
  p.appName = "caller's";  // replaced by the engine's
  p.productFlag = 1;
  thread_.Run([&] { ASSERT_EQ(cmd.ReportInsertRes(&p), 0); });
  ASSERT_EQ(seen_.packets.size(), 1u);
  FieldReader r(seen_.packets[0]);
  ReadHeader(r, seen_.packets[0], 63, 1, 4003);
  EXPECT_EQ(r.Text(), "PEER0123456789AB");
  EXPECT_EQ(r.Text(), p.infoHash);
  EXPECT_EQ(r.Get<uint32_t>(), 2u);
  EXPECT_EQ(r.Get<uint32_t>(), 32u);
  EXPECT_EQ(r.Get<uint64_t>(), 1000u);
  EXPECT_EQ(r.Text(), p.cid);
  EXPECT_EQ(r.Text(), p.gcid);
  EXPECT_EQ(r.Get<uint32_t>(), 10u);
  EXPECT_EQ(r.Get<uint32_t>(), 262144u);
  EXPECT_EQ(r.Text(), p.bcid);
  EXPECT_EQ(r.Get<uint64_t>(), 5000u);
  EXPECT_EQ(r.Get<uint64_t>(), 300u);
  EXPECT_EQ(r.Get<uint32_t>(), 16384u);
  EXPECT_EQ(r.Text(), "app");
  EXPECT_EQ(r.Get<uint32_t>(), GlobalInfo::GetProductFlag());
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 63u);
  EXPECT_EQ(seen_.params[HUB_PARAM_RSA], 0u);
}

TEST_F(BtCmdTest, VoteCarriesAnEmptyBcidUnderVersion61) {
  Listener l;
  Stubbed<ProtocolVoteBtInfo> cmd(&seen_, &l);
  VoteBtInfoParam p;
  p.infoHash = std::string(20, 'i');
  p.fileIndex = 1;
  p.fileSize = 1000;
  p.cid = std::string(20, 'c');
  p.gcid = std::string(20, 'g');
  p.btPeerBytes = 11;
  p.serverBytes = 22;
  p.p2pBytes = 33;
  p.torrentSize = 5000;
  p.fileOffset = 300;
  p.pieceLength = 16384;
  thread_.Run([&] { ASSERT_EQ(cmd.VoteBtInfo(&p), 0); });
  ASSERT_EQ(seen_.packets.size(), 1u);
  FieldReader r(seen_.packets[0]);
  ReadHeader(r, seen_.packets[0], 61, 1, 4005);
  EXPECT_EQ(r.Text(), "PEER0123456789AB");
  EXPECT_EQ(r.Text(), p.infoHash);
  EXPECT_EQ(r.Get<uint32_t>(), 1u);
  EXPECT_EQ(r.Get<uint64_t>(), 1000u);
  EXPECT_EQ(r.Text(), p.cid);
  EXPECT_EQ(r.Text(), p.gcid);
  EXPECT_EQ(r.Get<uint32_t>(), 90u);
  EXPECT_EQ(r.Get<uint64_t>(), 11u);
  EXPECT_EQ(r.Get<uint64_t>(), 22u);
  EXPECT_EQ(r.Get<uint64_t>(), 33u);
  EXPECT_EQ(r.Text(), "");
  EXPECT_EQ(r.Get<uint64_t>(), 5000u);
  EXPECT_EQ(r.Get<uint64_t>(), 300u);
  EXPECT_EQ(r.Get<uint32_t>(), 16384u);
  EXPECT_EQ(r.Text(), "app");
  EXPECT_EQ(r.Get<uint32_t>(), GlobalInfo::GetProductFlag());
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 61u);
}

TEST_F(BtCmdTest, ReportRepliesSucceedWithoutRecordOrPostMinusTheControlCode) {
  ReportInsertBtResParam p;
  for (const auto& [reply, code] : std::vector<std::pair<std::string, int32_t>>{
           {ReplyPacket(4004, 1, std::nullopt, std::nullopt, "ignored"), 1},
           {ReplyPacket(4004, 0, 3, std::nullopt, ""), -3},
           {ReplyPacket(4006, 1, std::nullopt, std::nullopt, ""), HUB_ERR_COMMAND_MISMATCH}}) {
    Listener l;
    Stubbed<ProtocolReportBtInsertRes> cmd(&seen_, &l, 4);
    Exchange(cmd, l, [&] { return cmd.ReportInsertRes(&p); }, reply);
    thread_.Run([&] {
      if (code == 1) {
        ASSERT_EQ(l.successes, 1);
        EXPECT_EQ(l.replies[0], nullptr);
      } else {
        EXPECT_EQ(l.codes, std::vector<int32_t>{code});
      }
    });
  }
}

// ---- With the fake hub ----

class BtHubEndToEnd : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    get_global_info().SetSystemInfo("", 0, "app", 3, "1.0.0", 5, "PEER0123456789AB", 16, "", 0, "", 0, "", 0, 5);
    hub_.SetExtendedRequests(true);
    for (const char* key : {"query_bt_hub", "query_bt_pool", "report_insert_bt_res", "vote_bt_info"}) {
      SetSetting("server", std::string(key) + "_host", "hub.test");
      SetSetting("server", std::string(key) + "_port", hub_.port());
    }
    OnCaller([] { HubClientsManager::CreateInstance(); });
  }
  void TearDown() override {
    OnCaller([] { HubClientsManager::ReleaseInstance(); });
    EXPECT_TRUE(net_test::WaitUntil([] { return HubHttpConnection::LiveCount() == 0; }));
    HubFixture::TearDown();
  }
  bool Results(Listener& l, int n) {
    return net_test::WaitUntil([&] {
      int got = 0;
      OnCaller([&] { got = l.results(); });
      return got >= n;
    });
  }
  FakeHub hub_;
};

TEST_F(BtHubEndToEnd, InfoQueriesShareOneConnectionUntilResetNet) {
  hub_.SetPacketHandler(4001, [](const fake_hub::Request& r) {
    return FakeHub::ExtendedReply(63, r, 4002, 1, InfoBody(1, Text(std::string(20, 'b')), ""));
  });
  Listener l;
  std::unique_ptr<ProtocolQueryXtInfo> cmd;
  OnCaller([&] {
    cmd = std::make_unique<ProtocolQueryXtInfo>(&l);
    ASSERT_EQ(cmd->QueryXtInfo(kInfoHashHex, 0, 4096, ""), 0);
  });
  ASSERT_TRUE(Results(l, 1));
  OnCaller([&] { ASSERT_EQ(cmd->QueryXtInfo(kInfoHashHex, 1, 4096, ""), 0); });
  ASSERT_TRUE(Results(l, 2));
  EXPECT_EQ(hub_.connections.load(), 1);
  OnCaller([&] {
    cmd->ResetNet();
    ASSERT_EQ(cmd->QueryXtInfo(kInfoHashHex, 2, 4096, ""), 0);
  });
  ASSERT_TRUE(Results(l, 3));
  OnCaller([&] {
    EXPECT_EQ(l.successes, 3);
    cmd.reset();
  });
  EXPECT_EQ(hub_.connections.load(), 2);
  EXPECT_EQ(hub_.Requests().size(), 3u);
  // The info hub's host goes to the DNS statistics; the reports' hosts do not.
  EXPECT_TRUE(stat_.DnsTracked("hub.test"));
}

TEST_F(BtHubEndToEnd, PoolQueryTravelsBehindTheRsaHeader) {
  const Torrent t = MakeTorrent("movie.mkv");
  hub_.SetPacketHandler(3059, [&](const fake_hub::Request& r) {
    std::string extra;
    PutValue(extra, uint32_t{0});
    PutValue(extra, uint32_t{0});
    PutText(extra, t.bytes);
    // The u8 result of the fake's reply and three zero bytes make the u32 result 0.
    return FakeHub::ExtendedReply(65, r, 3060, 0, extra.substr(1));
  });
  Listener l;
  std::unique_ptr<ProtocolQueryXtPool> cmd;
  OnCaller([&] {
    cmd = std::make_unique<ProtocolQueryXtPool>(&l);
    ASSERT_EQ(cmd->QueryXtPool(t.infoHash), 0);
  });
  ASSERT_TRUE(Results(l, 1));
  OnCaller([&] {
    ASSERT_EQ(l.successes, 1) << (l.codes.empty() ? 0 : l.codes[0]);
    EXPECT_EQ(static_cast<QueryXtPoolResponse*>(l.replies[0])->torrent, t.bytes);
    cmd.reset();
  });
  ASSERT_EQ(hub_.Requests().size(), 1u);
  EXPECT_TRUE(hub_.Requests()[0].rsa);
  EXPECT_FALSE(hub_.Requests()[0].decipher_failed);
}

TEST_F(BtHubEndToEnd, DelegatedReportsReachTheHubAndAreFreedAfterTheirResult) {
  hub_.SetPacketHandler(4003, [](const fake_hub::Request& r) { return FakeHub::ExtendedReply(63, r, 4004, 1); });
  hub_.SetPacketHandler(4005, [](const fake_hub::Request& r) { return FakeHub::ExtendedReply(61, r, 4006, 1); });
  HubClientsManager* manager = nullptr;
  OnCaller([&] {
    manager = HubClientsManager::GetInstance();
    ReportInsertBtResParam insert;
    insert.infoHash = std::string(20, 'i');
    auto* report = new ProtocolReportBtInsertRes(nullptr, 1);
    ASSERT_EQ(report->ReportInsertRes(&insert), 0);
    manager->delegate(report);
    VoteBtInfoParam vote;
    auto* v = new ProtocolVoteBtInfo(nullptr);
    ASSERT_EQ(v->VoteBtInfo(&vote), 0);
    manager->delegate(v);
    EXPECT_EQ(manager->DelegatedCount(), 2u);
  });
  ASSERT_TRUE(hub_.WaitForRequests(2));
  ASSERT_TRUE(net_test::WaitUntil([&] {
    size_t n = 1;
    OnCaller([&] { n = manager->DelegatedCount(); });
    return n == 0;
  }));
}

// The built-in host with "zvuagc_hub"/"switch" on: the info query goes through the
// access client as "mshub" / "query".
TEST_F(BtHubEndToEnd, BuiltInHostWithTheSwitchGoesThroughTheAccessClient) {
  ZvuagcParserContainer::CreateInstance();
  fake_hub::FakeAccessClient client;
  SetSetting("zvuagc_hub", "switch", true);
  SetSetting("server", "query_bt_hub_host", kBtHubHost);
  Listener l;
  std::unique_ptr<ProtocolQueryXtInfo> cmd;
  OnCaller([&] {
    cmd = std::make_unique<ProtocolQueryXtInfo>(&l);
    ASSERT_EQ(cmd->QueryXtInfo(kInfoHashHex, 0, 1, ""), 0);
  });
  const auto calls = client.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].host, kBtHubHost);
  EXPECT_EQ(calls[0].service, "mshub");
  EXPECT_EQ(calls[0].interface_name, "query");
  OnCaller([&] { cmd.reset(); });
  EXPECT_EQ(hub_.Requests().size(), 0u);
  ZvuagcParserContainer::DestroyInstance();
}

}  // namespace
