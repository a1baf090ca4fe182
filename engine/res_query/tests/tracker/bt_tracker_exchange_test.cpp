// The BitTorrent tracker announces through their transports: the UDP exchange with a
// fake BEP 15 tracker on the injected clock, the HTTP announce with the fake hub's
// raw GET handler (plain and TLS), and both against a real opentracker.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "FakeUdpTracker.h"
#include "OpenTracker.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/tracker/HubClientBtUdpTracker.h"
#include "engine/res_query/tracker/ProtocolQueryBtTracker.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "hub_test_fixture.h"
#include "query_cmds/hub_cmd_test_util.h"

namespace {

using fake_hub::FakeHub;
using fake_hub::FakeUdpTracker;
using hub_cmd_test::Listener;

const std::string kHash(20, 'H');

QueryBtTrackerParam Announce(const std::string& peer_id, uint16_t port, const std::string& event = "started") {
  QueryBtTrackerParam p;
  p.infoHash = kHash;
  p.peerId = peer_id;
  p.port = port;
  p.left = 1000;
  p.numwant = 50;
  p.event = event;
  return p;
}

Uri UriOf(const std::string& text) {
  Uri u;
  EXPECT_TRUE(Uri::ParseUrl(text, u)) << text;
  return u;
}

class BtTrackerExchange : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    OnCaller([] { HubClientsManager::CreateInstance(); });
  }
  void TearDown() override {
    OnCaller([&] {
      commands_.clear();
      HubClientsManager::ReleaseInstance();
    });
    EXPECT_TRUE(net_test::WaitUntil([] { return HubHttpConnection::LiveCount() == 0; }));
    EXPECT_TRUE(net_test::WaitUntil([] { return HubClientBtUdpTracker::LiveOperations() == 0; }));
    HubFixture::TearDown();
  }
  // Starts one announce on the download thread with a command of its own.
  template <class Cmd>
  Cmd* Start(const std::string& url, QueryBtTrackerParam p, Listener* l, int32_t expect = 0) {
    Cmd* cmd = nullptr;
    OnCaller([&] {
      auto owned = std::make_unique<Cmd>(UriOf(url), l);
      cmd = owned.get();
      commands_.push_back(std::move(owned));
      EXPECT_EQ(cmd->QueryBtTracker(&p), expect);
    });
    return cmd;
  }
  int Results(Listener& l) {
    int n = 0;
    OnCaller([&] { n = l.results(); });
    return n;
  }
  bool WaitResults(Listener& l, int n = 1) {
    return net_test::WaitUntil([&] { return Results(l) >= n; });
  }
  // The peers of the listener's i-th reply, as "ip:port".
  std::vector<std::string> PeersOf(Listener& l, size_t i = 0) {
    std::vector<std::string> out;
    OnCaller([&] {
      if (i >= l.replies.size())
        return;
      for (const BtPeerInfo& p : static_cast<QueryBtTrackerResponse*>(l.replies[i])->peers)
        out.push_back(p.ip + ":" + std::to_string(p.port));
    });
    return out;
  }
  std::string UdpUrl(const FakeUdpTracker& t, const std::string& host = "127.0.0.1") {
    return "udp://" + host + ":" + std::to_string(t.port()) + "/announce";
  }

  std::vector<std::unique_ptr<IHubProtocol>> commands_;
};

// ---- UDP, fake tracker ----

TEST_F(BtTrackerExchange, UdpAnnounceCarriesTheTrackersConnectionIdAndFreshTransactions) {
  FakeUdpTracker tracker;
  tracker.SetAnnounceAnswer(900, FakeUdpTracker::CompactPeer(0x0a000001, 6881) +
                                     FakeUdpTracker::CompactPeer(0x0a000002, 6882));
  Listener l;
  Start<ProtocolQueryBtUdpTracker>(UdpUrl(tracker), Announce(std::string(20, 'p'), 7000), &l);
  ASSERT_TRUE(WaitResults(l));
  OnCaller([&] {
    ASSERT_EQ(l.successes, 1) << (l.codes.empty() ? 0 : l.codes[0]);
    EXPECT_EQ(static_cast<QueryBtTrackerResponse*>(l.replies[0])->interval, 900u);
  });
  EXPECT_EQ(PeersOf(l), (std::vector<std::string>{"10.0.0.1:6881", "10.0.0.2:6882"}));
  const std::vector<std::string> got = tracker.Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), 16u);
  EXPECT_EQ(FakeUdpTracker::Be64(got[0], 0), FakeUdpTracker::kProtocolId);
  ASSERT_EQ(got[1].size(), 98u);
  EXPECT_EQ(FakeUdpTracker::Be64(got[1], 0), FakeUdpTracker::kConnectionId);
  EXPECT_NE(FakeUdpTracker::TransactionOf(got[0]), FakeUdpTracker::TransactionOf(got[1]));
  EXPECT_EQ(got[1].substr(16, 20), kHash);
  EXPECT_EQ(FakeUdpTracker::Be32(got[1], 80), 2u);
  // Named by its address: no lookup was counted.
  EXPECT_EQ(stat_.Dns("DNSTriggerCount", "127.0.0.1"), 0u);
}

// What the tracker gets wrong in answer to a connect request, and what follows: the
// answer is not taken, no announce goes out, and the connect is repeated after 15 s
// with a new transaction id.
struct RefusedConnect {
  const char* name;
  std::function<std::string(const std::string&)> answer;
};
class UdpRefusedConnect : public BtTrackerExchange, public ::testing::WithParamInterface<RefusedConnect> {};
TEST_P(UdpRefusedConnect, IsRepeatedAfterFifteenSeconds) {
  FakeUdpTracker tracker;
  const auto answer = GetParam().answer;
  tracker.SetHandler([&](const std::string& r) -> std::vector<std::string> {
    if (r.size() == 16)
      return {answer(r)};
    return tracker.DefaultAnswer(r);
  });
  Listener l;
  Start<ProtocolQueryBtUdpTracker>(UdpUrl(tracker), Announce(std::string(20, 'p'), 7000), &l);
  ASSERT_TRUE(tracker.WaitForDatagrams(1));
  Advance(14900);
  EXPECT_EQ(tracker.Received().size(), 1u);
  Advance(100);
  ASSERT_TRUE(tracker.WaitForDatagrams(2));
  const std::vector<std::string> got = tracker.Received();
  EXPECT_EQ(got[1].size(), 16u);  // a connect again, not an announce
  EXPECT_NE(FakeUdpTracker::TransactionOf(got[0]), FakeUdpTracker::TransactionOf(got[1]));
  EXPECT_EQ(Results(l), 0);
}
INSTANTIATE_TEST_SUITE_P(
    Table, UdpRefusedConnect,
    ::testing::Values(
        RefusedConnect{"ForeignTransaction",
                       [](const std::string& r) {
                         return FakeUdpTracker::ConnectReply(FakeUdpTracker::TransactionOf(r) + 1,
                                                             FakeUdpTracker::kConnectionId);
                       }},
        RefusedConnect{"TwelveBytes",
                       [](const std::string& r) {
                         return FakeUdpTracker::ConnectReply(FakeUdpTracker::TransactionOf(r),
                                                             FakeUdpTracker::kConnectionId)
                             .substr(0, 12);
                       }},
        RefusedConnect{"ErrorAction",
                       [](const std::string& r) {
                         return FakeUdpTracker::ErrorReply(FakeUdpTracker::TransactionOf(r), "go away");
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BtTrackerExchange, UdpSilenceFailsWith115009AfterFortyFiveSeconds) {
  FakeUdpTracker tracker;
  tracker.SetHandler([](const std::string&) { return std::vector<std::string>{}; });
  Listener l;
  Start<ProtocolQueryBtUdpTracker>(UdpUrl(tracker), Announce(std::string(20, 'p'), 7000), &l);
  ASSERT_TRUE(tracker.WaitForDatagrams(1));
  Advance(15000);
  ASSERT_TRUE(tracker.WaitForDatagrams(2));
  Advance(15000);
  ASSERT_TRUE(tracker.WaitForDatagrams(3));
  Advance(14990);
  EXPECT_EQ(Results(l), 0);
  Advance(10);
  ASSERT_TRUE(WaitResults(l));
  OnCaller([&] { EXPECT_EQ(l.codes, std::vector<int32_t>{HUB_ERR_TIMEOUT}); });
  EXPECT_EQ(tracker.Received().size(), 3u);
}

// A late copy of the previous step's reply, then the real one: both are read at
// once, without waiting for the step's time-out.
TEST_F(BtTrackerExchange, UdpStaleDuplicateThenTheRealReplyIsReadAtOnce) {
  FakeUdpTracker tracker;
  uint32_t connect_transaction = 0;
  tracker.SetHandler([&](const std::string& r) -> std::vector<std::string> {
    if (r.size() == 16) {
      connect_transaction = FakeUdpTracker::TransactionOf(r);
      return tracker.DefaultAnswer(r);
    }
    const std::string stale = FakeUdpTracker::ConnectReply(connect_transaction, FakeUdpTracker::kConnectionId);
    const std::string real = FakeUdpTracker::AnnounceReply(FakeUdpTracker::TransactionOf(r), 60,
                                                           FakeUdpTracker::CompactPeer(0x0a000009, 9));
    return {stale, stale.substr(0, 5), real};
  });
  Listener l;
  Start<ProtocolQueryBtUdpTracker>(UdpUrl(tracker), Announce(std::string(20, 'p'), 7000), &l);
  ASSERT_TRUE(WaitResults(l));  // the clock does not move
  OnCaller([&] { EXPECT_EQ(l.successes, 1); });
  EXPECT_EQ(PeersOf(l), std::vector<std::string>{"10.0.0.9:9"});
}

TEST_F(BtTrackerExchange, UdpShortAnnounceRepliesEndInTheirCodes) {
  struct Case {
    size_t cut;
    int32_t code;  // 1: success
    size_t peers;
  };
  for (const Case& c : std::vector<Case>{{26, 1, 1}, {25, 1, 0}, {19, HUB_ERR_NO_PACKET, 0}}) {
    FakeUdpTracker tracker;
    tracker.SetHandler([&](const std::string& r) -> std::vector<std::string> {
      if (r.size() == 16)
        return tracker.DefaultAnswer(r);
      return {FakeUdpTracker::AnnounceReply(FakeUdpTracker::TransactionOf(r), 60,
                                            FakeUdpTracker::CompactPeer(0x0a000009, 9))
                  .substr(0, c.cut)};
    });
    Listener l;
    Start<ProtocolQueryBtUdpTracker>(UdpUrl(tracker), Announce(std::string(20, 'p'), 7000), &l);
    ASSERT_TRUE(WaitResults(l));
    OnCaller([&] {
      if (c.code == 1) {
        EXPECT_EQ(l.successes, 1) << c.cut;
      } else {
        EXPECT_EQ(l.codes, std::vector<int32_t>{c.code}) << c.cut;
      }
    });
    if (c.code == 1) {
      EXPECT_EQ(PeersOf(l).size(), c.peers) << c.cut;
    }
  }
}

TEST_F(BtTrackerExchange, UdpTransportTakesNoParametersAndServesOneCommandAtATime) {
  OnCaller([&] {
    HubClientBtUdpTracker t("127.0.0.1", 1, 0);
    EXPECT_EQ(t.SetParam(HUB_PARAM_AES, 1), 111057);
    EXPECT_FALSE(t.CanReuse());
  });
  FakeUdpTracker tracker;
  tracker.SetHandler([](const std::string&) { return std::vector<std::string>{}; });
  Listener l;
  ProtocolQueryBtUdpTracker* cmd = Start<ProtocolQueryBtUdpTracker>(UdpUrl(tracker), Announce("p", 1), &l);
  OnCaller([&] { EXPECT_EQ(cmd->GetClient()->Start(cmd), 1); });
}

// ---- HTTP, fake hub ----

std::string Str(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

TEST_F(BtTrackerExchange, HttpAnnounceWithAPasskeyReachesTheTrackerAndItsPeersArrive) {
  FakeHub hub;
  hub.SetRawHandler("GET", "/announce", [](const fake_hub::Request&) {
    const std::string peers = FakeUdpTracker::CompactPeer(0x0a000001, 1) + FakeUdpTracker::CompactPeer(0, 2) +
                              FakeUdpTracker::CompactPeer(0x0a000003, 3);
    return fake_hub::RawReply::Http(200, "d8:intervali120e5:peers" + Str(peers) + "e");
  });
  Listener l;
  Start<ProtocolQueryBtHttpTracker>("http://localhost:" + std::to_string(hub.port()) + "/announce?pk=s3cr3t",
                                    Announce(std::string(20, 'p'), 7000, "stopped"), &l);
  ASSERT_TRUE(WaitResults(l));
  OnCaller([&] { ASSERT_EQ(l.successes, 1) << (l.codes.empty() ? 0 : l.codes[0]); });
  // The peer at address 0 is dropped.
  EXPECT_EQ(PeersOf(l), (std::vector<std::string>{"10.0.0.1:1", "10.0.0.3:3"}));
  ASSERT_EQ(hub.Requests().size(), 1u);
  const fake_hub::Request r = hub.Requests()[0];
  EXPECT_EQ(r.path.rfind("/announce?pk=s3cr3t&info_hash=HHHHHHHHHHHHHHHHHHHH&peer_id=", 0), 0u) << r.path;
  EXPECT_NE(r.path.find("&event=stopped"), std::string::npos) << r.path;
  EXPECT_EQ(r.headers.at("host"), "localhost");
  EXPECT_EQ(r.headers.at("user-agent"), "Bittorrent");
  // The engine resolver, not HTTP-DNS, found the tracker.
  EXPECT_EQ(stat_.Dns("DNSTriggerCount", "localhost"), 1u);
}

TEST_F(BtTrackerExchange, HttpFailureReasonBesideValidFieldsIs115004) {
  FakeHub hub;
  hub.SetRawHandler("GET", "/a", [](const fake_hub::Request&) {
    return fake_hub::RawReply::Http(200, "d14:failure reason3:no8:intervali1e5:peers0:e");
  });
  Listener l;
  Start<ProtocolQueryBtHttpTracker>("http://127.0.0.1:" + std::to_string(hub.port()) + "/a", Announce("p", 1), &l);
  ASSERT_TRUE(WaitResults(l));
  OnCaller([&] { EXPECT_EQ(l.codes, std::vector<int32_t>{HUB_ERR_NO_PACKET}); });
}

TEST_F(BtTrackerExchange, HttpUrlWithALineBreakSendsNothing) {
  Listener l;
  Uri u = UriOf("http://127.0.0.1:1/a");
  u.full_path = "/a\r\nX-Injected: 1";
  OnCaller([&] {
    auto cmd = std::make_unique<ProtocolQueryBtHttpTracker>(u, &l);
    QueryBtTrackerParam p = Announce("p", 1);
    EXPECT_EQ(cmd->QueryBtTracker(&p), HUB_ERR_NO_PACKET);
    commands_.push_back(std::move(cmd));
  });
}

// A tracker whose certificate comes from a CA the engine does not trust: every
// connection fails, each waits for the 15 s timer, and the third wait ends in 115009.
TEST_F(BtTrackerExchange, HttpsWithAnUnknownCaFailsWith115009AfterThreeSends) {
  FakeHub hub(true);
  hub.SetRawHandler("GET", "/a", [](const fake_hub::Request&) {
    return fake_hub::RawReply::Http(200, "d8:intervali1e5:peers0:e");
  });
  Listener l;
  Start<ProtocolQueryBtHttpTracker>("https://localhost:" + std::to_string(hub.port()) + "/a", Announce("p", 1), &l);
  ASSERT_TRUE(net_test::WaitUntil([&] { return hub.connections.load() >= 1; }));
  Advance(15000);
  ASSERT_TRUE(net_test::WaitUntil([&] { return hub.connections.load() >= 2; }));
  Advance(15000);
  ASSERT_TRUE(net_test::WaitUntil([&] { return hub.connections.load() >= 3; }));
  Advance(14990);
  EXPECT_EQ(Results(l), 0);
  Advance(10);
  ASSERT_TRUE(WaitResults(l));
  OnCaller([&] { EXPECT_EQ(l.codes, std::vector<int32_t>{HUB_ERR_TIMEOUT}); });
  EXPECT_EQ(hub.connections.load(), 3);
  EXPECT_EQ(hub.Requests().size(), 0u);
}

// ---- opentracker ----

class BtOpenTracker : public BtTrackerExchange {
 protected:
  void SetUp() override {
    if (!fake_hub::OpenTracker::Installed())
      GTEST_SKIP() << "opentracker is not installed (scripts/deps.sh)";
    BtTrackerExchange::SetUp();
  }
};

struct TrackerForm {
  const char* name;
  bool udp;
  const char* host;
};
class BtOpenTrackerForms : public BtOpenTracker, public ::testing::WithParamInterface<TrackerForm> {};

// Two peer ids announce one hash: the second's list holds the first's address and
// port; once the first says "stopped" it is gone from the next list.
TEST_P(BtOpenTrackerForms, TwoPeersMeetAndStoppedLeaves) {
  const TrackerForm& f = GetParam();
  fake_hub::OpenTracker tracker({kHash});
  ASSERT_TRUE(tracker.ok());
  const std::string url = f.udp ? tracker.UdpUrl(f.host) : "http://" + std::string(f.host) + ":" +
                                                                std::to_string(tracker.port()) + "/announce";
  // opentracker now and then refuses a listed hash for a moment (an HTTP "failure
  // reason", or a UDP announce reply of only 8 bytes, both 115004 here): such an
  // announce is sent again, a few times at most.
  auto announce = [&](const std::string& id, uint16_t port, const std::string& event) {
    for (int attempt = 0;; ++attempt) {
      Listener l;
      if (f.udp)
        Start<ProtocolQueryBtUdpTracker>(url, Announce(id, port, event), &l);
      else
        Start<ProtocolQueryBtHttpTracker>(url, Announce(id, port, event), &l);
      EXPECT_TRUE(WaitResults(l));
      int successes = 0;
      int32_t code = 0;
      OnCaller([&] {
        successes = l.successes;
        code = l.codes.empty() ? 0 : l.codes[0];
      });
      if (successes == 1)
        return PeersOf(l);
      EXPECT_EQ(code, HUB_ERR_NO_PACKET);
      if (attempt == 4 || code != HUB_ERR_NO_PACKET) {
        ADD_FAILURE() << "announce failed with " << code;
        return std::vector<std::string>{};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  };
  announce(std::string(20, 'a'), 41001, "started");
  std::vector<std::string> second = announce(std::string(20, 'b'), 41002, "started");
  EXPECT_NE(std::find(second.begin(), second.end(), "127.0.0.1:41001"), second.end());
  announce(std::string(20, 'a'), 41001, "stopped");
  second = announce(std::string(20, 'b'), 41002, "");
  EXPECT_EQ(std::find(second.begin(), second.end(), "127.0.0.1:41001"), second.end());
  const std::string host = f.host;
  if (f.udp) {
    // Only a tracker named by a name is looked up.
    EXPECT_EQ(stat_.Dns("DNSTriggerCount", host) > 0, host == "localhost");
  }
}
INSTANTIATE_TEST_SUITE_P(Table, BtOpenTrackerForms,
                         ::testing::Values(TrackerForm{"Http", false, "127.0.0.1"},
                                           TrackerForm{"UdpByAddress", true, "127.0.0.1"},
                                           TrackerForm{"UdpByName", true, "localhost"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BtOpenTracker, AHashNotOnTheListIs115004OverHttp) {
  fake_hub::OpenTracker tracker({std::string(20, 'Z')});
  ASSERT_TRUE(tracker.ok());
  Listener l;
  Start<ProtocolQueryBtHttpTracker>(tracker.HttpUrl(), Announce(std::string(20, 'a'), 41001), &l);
  ASSERT_TRUE(WaitResults(l));
  OnCaller([&] { EXPECT_EQ(l.codes, std::vector<int32_t>{HUB_ERR_NO_PACKET}); });
}

}  // namespace
