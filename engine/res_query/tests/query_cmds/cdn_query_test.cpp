// The CDN query: its request text byte for byte, its reply reader on its own, and the
// query over the hex-AES transport against the fake hub (which deciphers with its own
// cipher under the product's default key), with the peer entries' host names looked
// up through the engine resolver's lookup seam.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "engine/res_query/ProtocolFlowCtrlQuery.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/ProtocolQueryCdn.h"
#include "engine/res_query/query_cmds/ProtocolReportCollector.h"
#include "engine/res_query/query_cmds/hub_aes_keys.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "fake_cdn_hub.h"
#include "fake_hub_cipher.h"
#include "hub_cmd_test_util.h"
#include "hub_test_fixture.h"
#include "runtime/identity/GlobalInfo.h"
#include "stat/zv_stat_appid.h"

namespace {

using fake_hub::CdnEntry;
using fake_hub::CdnHttpsEntry;
using fake_hub::CdnPeerEntry;
using fake_hub::CdnReplyBody;
using fake_hub::FakeHub;
using hub_cmd_test::Listener;
using net_test::WaitUntil;

const std::string kGcidHex = "0123456789ABCDEF0123456789ABCDEF01234567";

// ---- Request ----

TEST(CdnRequest, EmptyExtrasGiveOnlyGcidAndPeerCapability) {
  QueryCdnParam p;
  p.gcid = kGcidHex;
  p.peerCapability = 0x62;
  EXPECT_EQ(BuildQueryCdnRequest(p, "GUID-1", "4660"),
            "{\n"
            "   \"body\" : \n"
            "   {\n"
            "      \"gcid\" : \"0123456789ABCDEF0123456789ABCDEF01234567\",\n"
            "      \"peer_capability\" : 98\n"
            "   },\n"
            "   \"header\" : \n"
            "   {\n"
            "      \"X-ZV-CLIENT-VERSION\" : \"4.0907.460.9\",\n"
            "      \"X-ZV-Channel\" : \"4660\",\n"
            "      \"X-ZV-DEVICE-ID\" : \"GUID-1\",\n"
            "      \"X-ZV-RETRY-TIMES\" : 0\n"
            "   }\n"
            "}\n");
}

TEST(CdnRequest, SessionAndOriginAppearOnlyWhenGiven) {
  QueryCdnParam p;
  p.gcid = kGcidHex;
  p.peerCapability = -1;
  p.origin = "abc";
  fake_hub::CdnQueryRequest r;
  ASSERT_TRUE(fake_hub::ReadCdnQuery(BuildQueryCdnRequest(p, "G", "1"), &r));
  EXPECT_EQ(r.bodyKeys, (std::vector<std::string>{"gcid", "origin", "peer_capability"}));
  EXPECT_EQ(r.peerCapability, -1);
  p.sessionId = "s1";
  ASSERT_TRUE(fake_hub::ReadCdnQuery(BuildQueryCdnRequest(p, "G", "1"), &r));
  EXPECT_EQ(r.bodyKeys, (std::vector<std::string>{"gcid", "origin", "peer_capability", "sessionid"}));
  EXPECT_EQ(r.sessionId, "s1");
  EXPECT_EQ(r.origin, "abc");
}

// ---- Reply reader ----

// An element with every field, as the manager sends it; fields replaced by the row.
std::string Element(const std::string& protocol, const std::string& ip, const std::string& tcp,
                    const std::string& udp = "0", const std::string& weight = "\"weight\":1",
                    const std::string& extra = "") {
  return "{\"protocol\":\"" + protocol + "\",\"peerid\":\"P\",\"ip\":\"" + ip +
         "\",\"peercapability\":1,\"tcpport\":" + tcp + ",\"udpport\":" + udp + (weight.empty() ? "" : ",") + weight +
         extra + "}";
}
std::string List(const std::vector<std::string>& elements) {
  std::string s = "{\"cdnList\":[";
  for (size_t i = 0; i < elements.size(); ++i) s += (i ? "," : "") + elements[i];
  return s + "]}";
}
std::string NamedPeers(int n) {
  std::vector<std::string> e;
  for (int i = 0; i < n; ++i) e.push_back(Element("p2p", "n" + std::to_string(i) + ".peer.test", "80"));
  return List(e);
}

struct ReplyRow {
  const char* name;
  std::string text;  // the deciphered reply, zero padding and all
  int32_t rc;
  std::vector<std::string> ips;  // of the entries read, in order
};

const ReplyRow kReplies[] = {
    {"https_with_url_and_dotted_peer",
     List({Element("https", "cdn.example", "443", "0", "\"weight\":5", ",\"url\":\"https://cdn.example/f\""),
           Element("p2p", "10.0.0.7", "8000", "8001")}),
     0, {"cdn.example", "10.0.0.7"}},
    {"padding_after_the_text", List({Element("https", "h", "0")}) + std::string(11, '\0'), 0, {"h"}},
    {"peer_name_kept_for_its_lookup", List({Element("P2p", "peer.example", "80")}), 0, {"peer.example"}},
    {"weight_missing", List({Element("https", "h", "0", "0", "")}), HUB_ERR_NO_PACKET, {}},
    {"weight_a_string", List({Element("https", "h", "0", "0", "\"weight\":\"1\"")}), HUB_ERR_NO_PACKET, {}},
    {"tcpport_a_fraction", List({Element("p2p", "10.0.0.7", "80.5")}), HUB_ERR_NO_PACKET, {}},
    {"tcpport_a_whole_fraction", List({Element("p2p", "10.0.0.7", "80.0")}), HUB_ERR_NO_PACKET, {}},
    {"tcpport_past_32_bits", List({Element("p2p", "10.0.0.7", "4294967376")}), HUB_ERR_NO_PACKET, {}},
    {"ip_a_number", "{\"cdnList\":[{\"protocol\":\"p2p\",\"peerid\":\"P\",\"ip\":1,\"peercapability\":1,"
                    "\"tcpport\":80,\"udpport\":0,\"weight\":1}]}",
     HUB_ERR_NO_PACKET, {}},
    // The first bad element fails the reply, even after good ones.
    {"bad_element_after_a_good_one", List({Element("https", "h", "0"), "7"}), HUB_ERR_NO_PACKET, {}},
    {"no_list", "{}", HUB_ERR_NO_PACKET, {}},
    {"list_an_object", "{\"cdnList\":{}}", HUB_ERR_NO_PACKET, {}},
    {"empty_list", List({}), HUB_ERR_NO_PACKET, {}},
    {"array", "[]", HUB_ERR_NO_PACKET, {}},
    {"not_json", "ok", HUB_ERR_NO_PACKET, {}},
    {"nothing", "", HUB_ERR_NO_PACKET, {}},
    {"zero_inside_the_object", List({Element("https", "h", "0")}).substr(0, 20) + '\0' + "]}", HUB_ERR_NO_PACKET, {}},
    // Peer ports the task keeps in 16 bits: out of range, the entry is dropped.
    {"peer_ports_out_of_range_dropped",
     List({Element("p2p", "10.0.0.1", "0"), Element("p2p", "10.0.0.2", "65536"), Element("p2p", "10.0.0.3", "80", "-1"),
           Element("p2p", "10.0.0.4", "80", "65536"), Element("p2p", "10.0.0.5", "-65456"),
           Element("p2p", "10.0.0.6", "65535", "65535"), Element("p2p", "10.0.0.7", "1", "0")}),
     0, {"10.0.0.6", "10.0.0.7"}},
    {"https_ports_not_checked", List({Element("https", "h", "0", "-1")}), 0, {"h"}},
    {"only_bad_peer_ports", List({Element("p2p", "10.0.0.1", "0")}), HUB_ERR_NO_PACKET, {}},
    {"sixteen_names", NamedPeers(16), 0,
     {"n0.peer.test", "n1.peer.test", "n2.peer.test", "n3.peer.test", "n4.peer.test", "n5.peer.test", "n6.peer.test",
      "n7.peer.test", "n8.peer.test", "n9.peer.test", "n10.peer.test", "n11.peer.test", "n12.peer.test",
      "n13.peer.test", "n14.peer.test", "n15.peer.test"}},
    // Dotted peers do not count against the names.
    {"seventeenth_name_dropped", NamedPeers(17).insert(12, Element("p2p", "10.0.0.9", "80") + ","), 0,
     {"10.0.0.9", "n0.peer.test", "n1.peer.test", "n2.peer.test", "n3.peer.test", "n4.peer.test", "n5.peer.test",
      "n6.peer.test", "n7.peer.test", "n8.peer.test", "n9.peer.test", "n10.peer.test", "n11.peer.test",
      "n12.peer.test", "n13.peer.test", "n14.peer.test", "n15.peer.test"}},
    {"nested_past_the_reader_depth", "{\"cdnList\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
     HUB_ERR_NO_PACKET, {}},
};

class CdnReply : public ::testing::TestWithParam<ReplyRow> {};

TEST_P(CdnReply, ReadsTypedEntriesWithinItsLength) {
  const ReplyRow& row = GetParam();
  // An exactly sized heap copy: a read past it is a sanitizer error.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[row.text.size() + 1]);
  std::memcpy(bytes.get(), row.text.data(), row.text.size());
  std::vector<CdnInfo> entries;
  ASSERT_EQ(ParseQueryCdnReply(row.text.empty() ? nullptr : bytes.get(), row.text.size(), entries), row.rc);
  std::vector<std::string> ips;
  for (const CdnInfo& e : entries) ips.push_back(e.ip);
  EXPECT_EQ(ips, row.ips);
}

INSTANTIATE_TEST_SUITE_P(Table, CdnReply, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CdnReplyFields, EntriesAreTypedAndTheUrlIsReadForHttpsOnly) {
  const std::string text =
      List({Element("https", "cdn.example", "443", "7", "\"weight\":5", ",\"url\":\"https://cdn.example/f\""),
            Element("p2p", "10.0.0.7", "8000", "8001", "\"weight\":-3", ",\"url\":\"https://not.read/\"")});
  std::vector<CdnInfo> e;
  ASSERT_EQ(ParseQueryCdnReply(reinterpret_cast<const uint8_t*>(text.data()), text.size(), e), 0);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].protocol, "https");
  EXPECT_EQ(e[0].url, "https://cdn.example/f");
  EXPECT_EQ(e[0].weight, 5);
  EXPECT_EQ(e[0].udpPort, 7);
  EXPECT_EQ(e[1].protocol, "p2p");
  EXPECT_EQ(e[1].peerId, "P");
  EXPECT_EQ(e[1].peerCapability, 1);
  EXPECT_EQ(e[1].tcpPort, 8000);
  EXPECT_EQ(e[1].udpPort, 8001);
  EXPECT_EQ(e[1].weight, -3);
  EXPECT_EQ(e[1].url, "");
}

// A reply of whole cipher blocks without a zero byte: read up to its length only.
TEST(CdnReplyFields, AReplyWithoutAZeroByteEndsAtItsLength) {
  std::string text = List({Element("https", "h", "0")});
  text += std::string((16 - text.size() % 16) % 16, ' ');
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[text.size()]);
  std::memcpy(bytes.get(), text.data(), text.size());
  std::vector<CdnInfo> e;
  EXPECT_EQ(ParseQueryCdnReply(bytes.get(), text.size(), e), 0);
  EXPECT_EQ(e.size(), 1u);
}

// The other JSON hub replies share the reader: a reply nested thousands deep is
// refused by each, never thrown through the download thread.
TEST(JsonHubReplies, NestingPastTheReaderDepthIsRefused) {
  for (const std::string& text : {std::string(5000, '['), "{\"a\":" + std::string(5000, '{')}) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    Json::Value out;
    EXPECT_EQ(ParseFlowCtrlReply(data, text.size(), out), -1);
    EXPECT_EQ(ParseReportCollectorReply(data, text.size(), out), -1);
    std::vector<CdnInfo> e;
    EXPECT_EQ(ParseQueryCdnReply(data, text.size(), e), HUB_ERR_NO_PACKET);
  }
}

// ---- The query against the fake hub ----

std::atomic<uint64_t> g_clock_ms{5000};
uint64_t TestClock() { return g_clock_ms.load(); }

class CdnQueryTest : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    if (HasFatalFailure())
      return;
    // Names under ".peer.test" resolve to 127.0.0.9, names starting with "hold" wait
    // until the test lets them go, names starting with "nohost" do not resolve.
    DnsNewParser::SetLookupFunction(&CdnQueryTest::Lookup, this);
    ProtocolQueryCdn::SetClock(&TestClock);
    hub_.SetAesKey(fake_hub::CdnManagerKey());
    SetSetting("server", "query_cdn_aes_host", "cdn.test");
    SetSetting("server", "query_cdn_aes_port", hub_.port());
    get_global_info().SetSystemInfo("", 0, "app", 3, "1.0.0", 5, "PEER0123456789AB", 16, "", 0, "", 0, "", 0, 5);
  }
  void TearDown() override {
    Release();
    OnCaller([&] {
      cmd_.reset();
      other_.reset();
    });
    EXPECT_TRUE(WaitUntil([] { return HubHttpConnection::LiveCount() == 0; })) << "a connection was left behind";
    ProtocolQueryCdn::SetClock(nullptr);
    HubFixture::TearDown();
  }

  static int Lookup(const char* host, std::vector<WYR_IPADDR>* out, void* ctx) {
    auto* self = static_cast<CdnQueryTest*>(ctx);
    const std::string h = host;
    {
      std::unique_lock<std::mutex> lk(self->lookup_lock_);
      self->looked_up_.push_back(h);
      self->lookup_cv_.notify_all();
      if (h.rfind("hold", 0) == 0)
        self->lookup_cv_.wait(lk, [self] { return self->released_; });
    }
    if (h.find("nohost") != std::string::npos)
      return -2;  // EAI_NONAME
    WYR_IPADDR a;
    const bool peer = h.size() > 10 && h.compare(h.size() - 10, 10, ".peer.test") == 0;
    a.SetIPv4(htonl(peer ? 0x7f000009 : INADDR_LOOPBACK));
    out->push_back(a);
    return 0;
  }
  void Release() {
    std::lock_guard<std::mutex> lk(lookup_lock_);
    released_ = true;
    lookup_cv_.notify_all();
  }
  bool WaitLookedUp(const std::string& host) {
    std::unique_lock<std::mutex> lk(lookup_lock_);
    return lookup_cv_.wait_for(lk, std::chrono::seconds(60), [&] {
      for (const std::string& h : looked_up_)
        if (h == host)
          return true;
      return false;
    });
  }
  std::vector<std::string> LookedUp() {
    std::lock_guard<std::mutex> lk(lookup_lock_);
    return looked_up_;
  }

  // Every query's reply is the body for its GCID (the request as the hub read it).
  void AnswerByGcid(std::function<fake_hub::Reply(const fake_hub::CdnQueryRequest&)> answer) {
    hub_.SetPathHandler(fake_hub::kCdnQueryPath, [answer](const fake_hub::Request& r) {
      fake_hub::CdnQueryRequest q;
      if (!fake_hub::ReadCdnQuery(r.plain, &q))
        return fake_hub::Reply{400, "unreadable request"};
      return answer(q);
    });
  }
  void Answer(int status, const std::string& body) {
    AnswerByGcid([=](const fake_hub::CdnQueryRequest&) { return fake_hub::Reply{status, body}; });
  }
  int32_t Ask(std::unique_ptr<ProtocolQueryCdn>& cmd, Listener& l, const std::string& gcid = kGcidHex) {
    int32_t rc = -2;
    OnCaller([&] {
      if (!cmd) {
        cmd = std::make_unique<ProtocolQueryCdn>(&l);
        cmd->SetReportID(7);
      }
      rc = cmd->QueryCdn(gcid, 0x62, "", "");
    });
    return rc;
  }
  int32_t Ask() { return Ask(cmd_, listener_); }
  bool Results(Listener& l, int n) {
    return WaitUntil([&] {
      int got = 0;
      OnCaller([&] { got = l.results(); });
      return got >= n;
    });
  }
  bool Results(int n) { return Results(listener_, n); }
  // The entries of the listener's reply number i.
  std::vector<CdnInfo> Entries(Listener& l, size_t i) {
    std::vector<CdnInfo> out;
    OnCaller([&] {
      if (i < l.replies.size())
        out = static_cast<QueryCdnResponse*>(l.replies[i])->cdnList;
    });
    return out;
  }
  static std::vector<std::string> Ips(const std::vector<CdnInfo>& entries) {
    std::vector<std::string> ips;
    for (const CdnInfo& e : entries) ips.push_back(e.ip);
    return ips;
  }
  int32_t LastCode(Listener& l) {
    int32_t code = 0;
    OnCaller([&] { code = l.codes.empty() ? 0 : l.codes.back(); });
    return code;
  }

  std::mutex lookup_lock_;
  std::condition_variable lookup_cv_;
  std::vector<std::string> looked_up_;
  bool released_ = false;
  Listener listener_, other_listener_;
  std::unique_ptr<ProtocolQueryCdn> cmd_, other_;
  FakeHub hub_;
};

TEST_F(CdnQueryTest, PostsTheStyledRequestAsHexAesAndDeliversTheEntries) {
  Answer(298,
         CdnReplyBody({CdnHttpsEntry("https://cdn.example/f.bin"), CdnPeerEntry("peer-1", "10.1.2.3", 8000, 8001)}));
  ASSERT_EQ(Ask(), 0);
  ASSERT_TRUE(Results(1));
  OnCaller([&] { ASSERT_EQ(listener_.successes, 1) << LastCode(listener_); });
  const std::vector<CdnInfo> e = Entries(listener_, 0);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].url, "https://cdn.example/f.bin");
  EXPECT_EQ(e[1].ip, "10.1.2.3");
  EXPECT_EQ(e[1].tcpPort, 8000);
  EXPECT_EQ(e[1].udpPort, 8001);
  // A dotted peer needs no lookup: at most the hub's own name was looked up.
  for (const std::string& host : LookedUp()) EXPECT_EQ(host, "cdn.test");
  const FakeStat::Record stat = stat_.ById(7);
  ASSERT_EQ(stat.values.count("AntiDNSParseTimeCost"), 1u);
  EXPECT_EQ(stat.values.at("AntiDNSParseTimeCost"), 0u);

  const fake_hub::Request r = hub_.LastRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, fake_hub::kCdnQueryPath);
  EXPECT_EQ(r.form, fake_hub::Form::kHexAes);
  ASSERT_FALSE(r.decipher_failed);
  QueryCdnParam p;
  p.gcid = kGcidHex;
  p.peerCapability = 0x62;
  const std::string channel = std::to_string(zv_stat_get_appid(get_global_info().GetAppKey().c_str()) & 0xFFFF);
  const std::string text = BuildQueryCdnRequest(p, get_global_info().GetGuid(), channel);
  // The text without a terminating zero, then the cipher's zero padding.
  ASSERT_EQ(r.plain.size(), (text.size() + 15) / 16 * 16);
  EXPECT_EQ(r.plain.substr(0, text.size()), text);
  EXPECT_EQ(r.plain.find_first_not_of('\0', text.size()), std::string::npos);
  fake_hub::CdnQueryRequest q;
  ASSERT_TRUE(fake_hub::ReadCdnQuery(r.plain, &q));
  EXPECT_EQ(q.retryTimes, 0);
  EXPECT_EQ(q.deviceId, get_global_info().GetGuid());
  EXPECT_EQ(q.clientVersion, "4.0907.460.9");
  EXPECT_EQ(q.channel, channel);
  EXPECT_EQ(q.gcid, kGcidHex);
  EXPECT_EQ(q.peerCapability, 0x62);
  EXPECT_EQ(q.bodyKeys, (std::vector<std::string>{"gcid", "peer_capability"}));
}

// The listener may keep the first record while the second answer arrives.
TEST_F(CdnQueryTest, TwoSuccessesInARowComeInRecordsOfTheirOwn) {
  Answer(298, CdnReplyBody({CdnPeerEntry("peer-1", "10.0.0.1", 80, 0)}));
  ASSERT_EQ(Ask(), 0);
  ASSERT_TRUE(Results(1));
  Answer(298, CdnReplyBody({CdnPeerEntry("peer-2", "10.0.0.2", 80, 0)}));
  ASSERT_EQ(Ask(), 0);
  ASSERT_TRUE(Results(2));
  EXPECT_EQ(Ips(Entries(listener_, 0)), std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(Ips(Entries(listener_, 1)), std::vector<std::string>{"10.0.0.2"});
}

// Peer names are looked up through the engine's resolver; one that does not resolve
// is left out, and a reply left with nothing fails.
TEST_F(CdnQueryTest, PeerNamesAreLookedUpAndUnresolvedOnesLeftOut) {
  struct Row {
    const char* name;
    std::vector<CdnEntry> entries;
    int32_t code;                  // 0: success with ips
    std::vector<std::string> ips;
  };
  const std::vector<Row> rows = {
      {"resolved_in_place",
       {CdnHttpsEntry("https://cdn.example/f"), CdnPeerEntry("p1", "a.peer.test", 80, 0),
        CdnPeerEntry("p2", "10.0.0.1", 81, 0)},
       0,
       {"127.0.0.1", "127.0.0.9", "10.0.0.1"}},
      {"unresolved_left_out",
       {CdnPeerEntry("p1", "nohost1.peer.test", 80, 0), CdnPeerEntry("p2", "b.peer.test", 80, 0)},
       0,
       {"127.0.0.9"}},
      {"only_entry_unresolved", {CdnPeerEntry("p1", "nohost2.peer.test", 80, 0)}, HUB_ERR_NO_PACKET, {}},
      {"name_too_long_for_the_resolver", {CdnPeerEntry("p1", std::string(130, 'x') + ".peer.test", 80, 0)},
       HUB_ERR_NO_PACKET, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Listener l;
    std::unique_ptr<ProtocolQueryCdn> cmd;
    Answer(298, CdnReplyBody(row.entries));
    ASSERT_EQ(Ask(cmd, l), 0);
    ASSERT_TRUE(Results(l, 1));
    if (row.code == 0) {
      OnCaller([&] { ASSERT_EQ(l.successes, 1) << LastCode(l); });
      EXPECT_EQ(Ips(Entries(l, 0)), row.ips);
    } else {
      EXPECT_EQ(LastCode(l), row.code);
    }
    OnCaller([&] { cmd.reset(); });
  }
  const std::vector<std::string> seen = LookedUp();
  for (const char* host : {"a.peer.test", "nohost1.peer.test", "b.peer.test", "nohost2.peer.test"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), host), seen.end()) << host;
}

// Seventeen names: sixteen are looked up, the seventeenth entry is dropped unasked.
TEST_F(CdnQueryTest, AtMostSixteenNamesAreLookedUp) {
  std::vector<CdnEntry> entries;
  for (int i = 0; i < 17; ++i) entries.push_back(CdnPeerEntry("p", "m" + std::to_string(i) + ".peer.test", 80, 0));
  Answer(298, CdnReplyBody(entries));
  ASSERT_EQ(Ask(), 0);
  ASSERT_TRUE(Results(1));
  const std::vector<CdnInfo> e = Entries(listener_, 0);
  ASSERT_EQ(e.size(), 16u);
  for (const CdnInfo& i : e) EXPECT_EQ(i.ip, "127.0.0.9");
  const std::vector<std::string> seen = LookedUp();
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "m16.peer.test"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "m15.peer.test"), seen.end());
}

// A lookup held open keeps only its own query waiting: the download thread answers a
// second command meanwhile, the first one's result comes once its lookup ends, and
// the statistic holds the time the lookups took.
TEST_F(CdnQueryTest, AHeldLookupDoesNotHoldTheDownloadThread) {
  const std::string held_gcid(40, 'B');
  AnswerByGcid([&](const fake_hub::CdnQueryRequest& q) {
    return fake_hub::Reply{298, CdnReplyBody({q.gcid == held_gcid ? CdnPeerEntry("p", "hold1.peer.test", 80, 0)
                                                                  : CdnPeerEntry("p", "10.0.0.5", 80, 0)})};
  });
  ASSERT_EQ(Ask(cmd_, listener_, held_gcid), 0);
  ASSERT_TRUE(WaitLookedUp("hold1.peer.test"));
  OnCaller([&] {
    EXPECT_EQ(cmd_->PendingLookups(), 1u);
    // Its reply is not finished: the command takes no new query meanwhile.
    EXPECT_EQ(cmd_->QueryCdn(kGcidHex, 0, "", ""), HUB_ERR_QUEUED);
  });
  ASSERT_EQ(Ask(other_, other_listener_), 0);
  ASSERT_TRUE(Results(other_listener_, 1));
  EXPECT_EQ(Ips(Entries(other_listener_, 0)), std::vector<std::string>{"10.0.0.5"});
  OnCaller([&] { EXPECT_EQ(listener_.results(), 0); });
  g_clock_ms += 250;
  Release();
  ASSERT_TRUE(Results(1));
  EXPECT_EQ(Ips(Entries(listener_, 0)), std::vector<std::string>{"127.0.0.9"});
  EXPECT_EQ(stat_.ById(7).values["AntiDNSParseTimeCost"], 250u);
}

// A command destroyed while its names are looked up cancels them: nobody hears of
// the reply, and the lookup ending later touches nothing (a sanitizer run sees no
// late use).
TEST_F(CdnQueryTest, ACommandDestroyedDuringItsLookupsCallsNobody) {
  Answer(298, CdnReplyBody({CdnPeerEntry("p", "hold2.peer.test", 80, 0), CdnPeerEntry("p", "c.peer.test", 80, 0)}));
  ASSERT_EQ(Ask(), 0);
  ASSERT_TRUE(WaitLookedUp("hold2.peer.test"));
  ASSERT_TRUE(WaitUntil([&] {
    size_t left = 0;
    OnCaller([&] { left = cmd_->PendingLookups(); });
    return left == 1;  // c.peer.test has come back
  }));
  OnCaller([&] {
    cmd_.reset();
    // The held lookup is no longer the resolver's to answer.
    EXPECT_EQ(DnsNewParser::GetInstance()->PendingRequestCount(), 0u);
  });
  Release();
  // The held lookup ends and the resolver takes its worker back.
  ASSERT_TRUE(WaitUntil([&] {
    uint32_t busy = 1;
    OnCaller([&] { busy = DnsNewParser::GetInstance()->BusyCount(); });
    return busy == 0;
  }));
  for (int i = 0; i < 5; ++i) OnCaller([] {});
  OnCaller([&] { EXPECT_EQ(listener_.results(), 0); });
}

TEST_F(CdnQueryTest, ErrorRepliesAreMapped) {
  struct Row {
    const char* name;
    int status;
    std::string body;
    int32_t code;
  };
  const Row rows[] = {
      {"1010001", 598, R"({"error_code":1010001})", HUB_ERR_JSON_1010001},
      {"1010011", 598, R"({"error_code":1010011})", HUB_ERR_JSON_1010011},
      {"2020001", 598, R"({"error_code":2020001})", HUB_ERR_JSON_2020001},
      {"2030001", 598, R"({"error_code":2030001,"error_retry_seconds":3})", HUB_ERR_JSON_2030001},
      {"2030002", 598, R"({"error_code":2030002})", HUB_ERR_JSON_2030002},
      {"other_code", 598, R"({"error_code":9})", HUB_ERR_BAD_REPLY},
      {"unreadable_error", 598, "oops", HUB_ERR_NO_PACKET},
      {"code_a_string", 598, R"({"error_code":"1010001"})", HUB_ERR_NO_PACKET},
      {"reply_not_json", 298, "ok", HUB_ERR_NO_PACKET},
      {"reply_without_entries", 298, R"({"cdnList":[]})", HUB_ERR_NO_PACKET},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer(row.status, row.body);
    ASSERT_EQ(Ask(), 0);
    ASSERT_TRUE(Results(++n));
    EXPECT_EQ(LastCode(listener_), row.code);
  }
  OnCaller([&] { EXPECT_EQ(listener_.successes, 0); });
}

// Six attempts over a silent hub, the first waiting 2 s and each later one a second
// more; then the time-out.
TEST_F(CdnQueryTest, ASilentHubIsAskedSixTimesThenTimesOut) {
  hub_.fault = fake_hub::Fault::kSilent;
  ASSERT_EQ(Ask(), 0);
  ASSERT_TRUE(hub_.WaitForRequests(1));
  for (uint64_t attempt = 0; attempt < 6; ++attempt) {
    SCOPED_TRACE(attempt);
    const uint64_t wait = 2000 + attempt * 1000;
    Advance(wait - 10);
    OnCaller([&] { EXPECT_EQ(listener_.results(), 0); });
    EXPECT_EQ(hub_.Requests().size(), attempt + 1);
    Advance(10);
    if (attempt < 5) {
      ASSERT_TRUE(hub_.WaitForRequests(static_cast<int>(attempt) + 2));
    }
  }
  ASSERT_TRUE(Results(1));
  EXPECT_EQ(LastCode(listener_), HUB_ERR_TIMEOUT);
  EXPECT_EQ(hub_.Requests().size(), 6u);
  hub_.fault = fake_hub::Fault::kNone;
}

// Settings that cannot make a request send nothing and say why at once; a key of the
// deployment's own is the one the body goes under.
TEST_F(CdnQueryTest, KeyAndPortSettings) {
  struct Row {
    const char* name;
    const char* key;
    Json::Value value;
    int32_t rc;
  };
  const Row rows[] = {
      {"key_too_short", "query_cdn_aes_key", "ce2b89efb833d16532666176517fc7b", HUB_ERR_AES_ENCRYPT},
      {"key_not_hex", "query_cdn_aes_key", "xe2b89efb833d16532666176517fc7b7", HUB_ERR_AES_ENCRYPT},
      {"port_0", "query_cdn_aes_port", 0, HUB_ERR_NO_CLIENT},
      {"port_above_65535", "query_cdn_aes_port", 65536 + 80, HUB_ERR_NO_CLIENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetSetting("server", "query_cdn_aes_key", kQueryCdnAesKeyHex);
    SetSetting("server", "query_cdn_aes_port", hub_.port());
    SetSetting("server", row.key, row.value);
    OnCaller([&] { cmd_.reset(); });
    EXPECT_EQ(Ask(), row.rc);
  }
  OnCaller([&] { EXPECT_EQ(listener_.results(), 0); });
  EXPECT_TRUE(hub_.Requests().empty());

  const char* own = "00112233445566778899aabbccddeeff";
  SetSetting("server", "query_cdn_aes_key", own);
  SetSetting("server", "query_cdn_aes_port", hub_.port());
  std::string own_key;
  ASSERT_TRUE(fake_hub::Unhex(own, &own_key));
  hub_.SetAesKey(own_key);
  Answer(298, CdnReplyBody({CdnHttpsEntry("https://own.example/f")}));
  OnCaller([&] { cmd_.reset(); });
  ASSERT_EQ(Ask(), 0);
  ASSERT_TRUE(Results(1));
  OnCaller([&] { EXPECT_EQ(listener_.successes, 1); });
  EXPECT_FALSE(hub_.LastRequest().decipher_failed);
}

}  // namespace
