// The NAT server client against FakeNatServer on the fake clock: answers and their
// cache, resends and rotation over the server's addresses, the port rule, and answers
// from elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "FakeAccessClient.h"
#include "FakeNatServer.h"
#include "engine/ptl/ptl_cmd/PtlNewNatServer.h"
#include "ptl_cmd/ptl_cmd_fixture.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"

namespace {

using namespace ptl;
using namespace ptl_cmd_test;
using fake_servers::FakeNatServer;
using fake_servers::SnEntry;

// The arguments of one callback call, copied so that a test can still compare them after the
// callback has returned.
struct Answer {
  int result;
  uint32_t ip;
  uint16_t port;
  std::string sn;
};
// Global because the callback is a plain function and the context pointer is needed to tell
// requests apart. SetUp clears it, or answers from one test would be counted in the next.
std::vector<Answer> g_answers;
// Copies exactly 16 bytes, since the length is fixed and no terminator is relied on. A null
// pointer becomes an empty string, which is what a request that timed out is expected to show.
int OnPeerSn(int result, uint32_t ip, uint16_t port, const char* sn, void*) {
  g_answers.push_back({result, ip, port, sn != nullptr ? std::string(sn, 16) : std::string()});
  return 0;
}

// The id must be 16 characters long, the number OnPeerSn copies, or the comparison with the stored
// answer would not hold.
const SnEntry kSn{"SUPERNODE0000001", Addr("10.7.0.1"), 8100};

// Runs the client against one fake server at a dotted address, so requests go out without any
// resolution. Derived fixtures replace SetUp when they need a host name.
class NatServer : public PtlCmdFixture {
 protected:
  void SetUp() override {
    g_answers.clear();
    ASSERT_TRUE(server_.ok());
    content()["server"]["nat_host"] = "127.0.4.10";
    content()["server"]["nat_port"] = server_.port();
    Apply();
    // Has to come before StartLayer(), because the super node client may ask for its list as soon
    // as the layer runs.
    server_.set_list_silent(true);  // the super node client's requests stay unanswered here
    StartLayer();
  }
  // Peer id and context together identify a request. With the default null context, two open
  // requests must therefore name different peers.
  int32_t Ask(const char* peer, void* context = nullptr) {
    return PtlNewNatServer_get_peersn_for(peer, P2P_CONNECT_STATIC_INFO{}, &OnPeerSn, context);
  }
  bool WaitAnswers(size_t n) {
    return WaitFor([&] { return g_answers.size() >= n; });
  }
  // Counts the command 0 packets for one peer, resends included. The peer id is the 16 bytes from
  // offset 9, and substr throws if a packet is shorter than that offset.
  size_t Asked(const std::string& peer) {
    size_t n = 0;
    for (const auto& s : server_.seen(0))
      n += s.bytes.substr(9, 16) == peer ? 1 : 0;
    return n;
  }

  FakeNatServer server_{relay_, Addr("127.0.4.10")};
};

// Covers the three ways a request can end: 0 with the super node, -2 with a zero address when the
// peer is unknown, and 101 when nobody answers.
TEST_F(NatServer, FoundNotFoundAndNoAnswerReachTheCallbackOnceEach) {
  server_.SetPeer("PEERFOUND0000001", kSn, 3);
  server_.SetPeer("PEERNONE00000001", std::nullopt);
  ASSERT_EQ(0, Ask("PEERFOUND0000001"));
  ASSERT_EQ(0, Ask("PEERNONE00000001"));
  ASSERT_TRUE(WaitAnswers(2));
  // The two answers may arrive in either order. Sorting by result puts -2 at index 0 and 0 at
  // index 1.
  std::sort(g_answers.begin(), g_answers.end(), [](const Answer& a, const Answer& b) { return a.result < b.result; });
  EXPECT_EQ(-2, g_answers[0].result);
  EXPECT_EQ(0u, g_answers[0].ip);
  EXPECT_EQ(0, g_answers[1].result);
  EXPECT_EQ(kSn.ip, g_answers[1].ip);
  EXPECT_EQ(kSn.port, g_answers[1].port);
  EXPECT_EQ(kSn.peer_id, g_answers[1].sn);
  EXPECT_TRUE(PtlNewNatServer_is_peersn_in_cache("PEERFOUND0000001"));
  // A negative answer is not cached, so another request for this peer would go to the server
  // again.
  EXPECT_FALSE(PtlNewNatServer_is_peersn_in_cache("PEERNONE00000001"));

  // A silent server: sent at 0, 10 and 20 s, given up with 101 at 30 s.
  server_.set_peer_silent(true);
  // Emptied so that the counts below concern the silent request alone.
  g_answers.clear();
  ASSERT_EQ(0, Ask("PEERSILENT000001"));
  ASSERT_TRUE(WaitFor([&] { return Asked("PEERSILENT000001") == 1; }));
  Advance(10000);
  ASSERT_TRUE(WaitFor([&] { return Asked("PEERSILENT000001") == 2; }));
  Advance(10000);
  ASSERT_TRUE(WaitFor([&] { return Asked("PEERSILENT000001") == 3; }));
  // 10000 + 10000 + 9990 ms is 10 ms short of the limit, so the request must still be open. The
  // next 10 ms complete the 30 s.
  Advance(9990);
  EXPECT_TRUE(g_answers.empty());
  Advance(10);
  ASSERT_EQ(1u, g_answers.size());
  EXPECT_EQ(101, g_answers[0].result);
  EXPECT_EQ(0u, g_answers[0].ip);
  EXPECT_EQ("", g_answers[0].sn);
  EXPECT_EQ(0u, PtlNewNatServer_view().requests);
  // Three sends went unanswered but only one failure is counted: the count goes by request, not by
  // packet.
  EXPECT_EQ(1u, stat().Dns("FailConnectCount", "127.0.4.10"));
}

// An entry is used while it is younger than 120 s. At 119000 ms it still answers, and the further
// 1000 ms bring it to exactly 120000, where it no longer does.
TEST_F(NatServer, AnAnswer119SecondsOldAnswersFromTheCacheAt120ItAsksAgain) {
  server_.SetPeer("PEERFOUND0000001", kSn, 4);
  ASSERT_EQ(0, Ask("PEERFOUND0000001"));
  ASSERT_TRUE(WaitAnswers(1));
  Advance(119000);
  ASSERT_EQ(0, Ask("PEERFOUND0000001"));
  // Answered before the call returned, from the cache: nothing went out.
  ASSERT_EQ(2u, g_answers.size());
  EXPECT_EQ(0, g_answers[1].result);
  EXPECT_EQ(kSn.ip, g_answers[1].ip);
  EXPECT_EQ(0u, PtlNewNatServer_view().requests);
  EXPECT_EQ(1u, Asked("PEERFOUND0000001"));
  Advance(1000);
  EXPECT_FALSE(PtlNewNatServer_is_peersn_in_cache("PEERFOUND0000001"));
  ASSERT_EQ(0, Ask("PEERFOUND0000001"));
  // No third answer yet when the call returns: this time the request went to the server, and the
  // reply has to be waited for.
  EXPECT_EQ(2u, g_answers.size());
  ASSERT_TRUE(WaitAnswers(3));
  EXPECT_EQ(2u, Asked("PEERFOUND0000001"));
}

// While a request is open, the same peer and context are refused with 111036, and the refused call
// never reaches the callback. Only the address of the context variable matters, not its value.
TEST_F(NatServer, ASecondRequestForTheSamePeerAndContextIsRefusedAndOnlyTheFirstAnswered) {
  server_.SetPeer("PEERFOUND0000001", kSn);
  int context = 0;
  ASSERT_EQ(0, Ask("PEERFOUND0000001", &context));
  EXPECT_EQ(111036, Ask("PEERFOUND0000001", &context));
  ASSERT_TRUE(WaitAnswers(1));
  // Another context for the same peer is a request of its own (answered from the cache).
  int other = 0;
  // The first answer is in the cache by now, so this one is given inside the call and the server
  // still has seen a single request.
  ASSERT_EQ(0, Ask("PEERFOUND0000001", &other));
  EXPECT_EQ(2u, g_answers.size());
  EXPECT_EQ(1u, Asked("PEERFOUND0000001"));
}

TEST_F(NatServer, ACancelAfterTheAnswerGivesMinusOneAndACancelBeforeSilencesTheRequest) {
  server_.SetPeer("PEERFOUND0000001", kSn);
  int context = 0;
  ASSERT_EQ(0, Ask("PEERFOUND0000001", &context));
  ASSERT_TRUE(WaitAnswers(1));
  // The request was removed when its answer was delivered, so there is nothing left to cancel.
  EXPECT_EQ(-1, PtlNewNatServer_cancel_get_peersn("PEERFOUND0000001", &context));
  server_.set_peer_silent(true);
  ASSERT_EQ(0, Ask("PEERSILENT000001", &context));
  EXPECT_EQ(0, PtlNewNatServer_cancel_get_peersn("PEERSILENT000001", &context));
  // 40 s is well past the 30 s at which an open request would be given up with 101, so a callback
  // that was still pending would have shown by now.
  Advance(40000);
  EXPECT_EQ(1u, g_answers.size());
  EXPECT_EQ(0u, PtlNewNatServer_view().requests);
}

// Uninit drops open requests without calling back. The clock then runs past their 30 s limit to
// show that no timer is left to do it later.
TEST_F(NatServer, UninitWithPendingRequestsCallsNoneOfThem) {
  server_.set_peer_silent(true);
  ASSERT_EQ(0, Ask("PEERSILENT000001"));
  ASSERT_EQ(0, Ask("PEERSILENT000002"));
  EXPECT_EQ(2u, PtlNewNatServer_view().requests);
  PtlNewNatServer_uninit();
  Advance(40000);
  EXPECT_TRUE(g_answers.empty());
  EXPECT_EQ(0u, PtlNewNatServer_view().requests);
  // Brings the client back to the initialised state in which StartLayer() left it.
  PtlNewNatServer_init(harness_.loop());
}

// Expiry and removal are separate: an entry older than 120 s no longer answers, but it stays in
// memory until the cache has grown to 200 entries.
TEST_F(NatServer, TheCacheIsSweptOnlyOnceItHolds200Entries) {
  char peer[17];
  for (int i = 0; i < 199; ++i) {
    // Nine letters and seven digits make the 16 characters of a peer id, and the terminator fills
    // the 17th byte: i = 5 gives PEERCACHE0000005.
    std::snprintf(peer, sizeof peer, "PEERCACHE%07d", i);
    server_.SetPeer(peer, kSn);
    ASSERT_EQ(0, Ask(peer));
  }
  ASSERT_TRUE(WaitAnswers(199));
  EXPECT_EQ(199u, PtlNewNatServer_view().cache);
  // Older than 120 s, but fewer than 200: kept through every tick.
  Advance(121000);
  EXPECT_EQ(199u, PtlNewNatServer_view().cache);
  // The 200th entry reaches the threshold. It is new, while the other 199 are more than 121 s old
  // by the time the sweep runs.
  server_.SetPeer("PEERCACHE0000199", kSn);
  ASSERT_EQ(0, Ask("PEERCACHE0000199"));
  ASSERT_TRUE(WaitAnswers(200));
  // Still 200 right after the insertion: adding an entry does not sweep, the timer does.
  ASSERT_EQ(200u, PtlNewNatServer_view().cache);
  // The next tick removes all the stale ones at once and keeps the young one.
  Advance(20000);
  EXPECT_EQ(1u, PtlNewNatServer_view().cache);
  EXPECT_TRUE(PtlNewNatServer_is_peersn_in_cache("PEERCACHE0000199"));
}

// A reply is accepted only from the endpoint that was asked. One from elsewhere must leave the
// request open and the cache empty, even when its content is right.
TEST_F(NatServer, AnAnswerFromAnotherEndpointIsDroppedAndCountedAndTheRequestWaitsOn) {
  server_.SetPeer("PEERFOUND0000001", kSn);
  server_.set_answer_from_other(true);
  ASSERT_EQ(0, Ask("PEERFOUND0000001"));
  // Dropping changes nothing the request would show, so the handler's counter is what tells that
  // the packet has arrived and been refused.
  ASSERT_TRUE(WaitFor([] { return PtlNewCmdHandler_foreign_count(255) == 1; }));
  EXPECT_TRUE(g_answers.empty());
  EXPECT_EQ(1u, PtlNewNatServer_view().requests);
  EXPECT_FALSE(PtlNewNatServer_is_peersn_in_cache("PEERFOUND0000001"));
  EXPECT_EQ(1u, stat().P2p("CmdFromUnexpectedSourceNum"));
  // The real answer to the resend is taken.
  server_.set_answer_from_other(false);
  // Reaches the 10 s resend, which the server now answers from its own endpoint.
  Advance(10000);
  ASSERT_TRUE(WaitAnswers(1));
  EXPECT_EQ(0, g_answers[0].result);
}

TEST_F(NatServer, TheConfiguredPortIsTheOneSentToAndReported) {
  EXPECT_EQ(server_.port(), PtlNewNatServer_get_port());
  EXPECT_EQ(server_.port(), stat().P2p("NatServerPort"));
  // The super node client asks the same address and port for its list.
  ASSERT_TRUE(WaitFor([&] { return server_.count(1) >= 1; }));
}

// The layer is already running with the configured port, so the client is taken down and
// initialised again for the draw to take place. The draw may give any entry, so the test checks
// membership.
TEST_F(NatServer, WithoutAPortOneOfTheSevenIsDrawnAtStartAndReported) {
  content()["server"]["nat_port"] = 0;
  Apply();
  PtlNewNatServer_uninit();
  PtlNewNatServer_init(harness_.loop());
  const uint16_t port = PtlNewNatServer_get_port();
  EXPECT_NE(std::end(ptl_nat_server_port_list),
            std::find(std::begin(ptl_nat_server_port_list), std::end(ptl_nat_server_port_list), port));
  EXPECT_EQ(port, stat().P2p("NatServerPort"));
}

// Uses a host name in place of the address. It repeats the base SetUp instead of calling it,
// because the resolver and the name must be in place before StartLayer().
class NatServerResolving : public NatServer {
 protected:
  void SetUp() override {
    g_answers.clear();
    ASSERT_TRUE(server_.ok());
    // second_ has to bind the very port server_ was given, since one configured port serves all
    // addresses; that can fail on its own.
    ASSERT_TRUE(second_.ok());
    FakeResolver::Get().Install();
    content()["server"]["nat_host"] = "natserver.test";
    content()["server"]["nat_port"] = server_.port();
    Apply();
    server_.set_list_silent(true);
    StartLayer();
  }
  // The requests the NAT server client made of the resolver (the super node client's
  // share the resolver too).
  size_t NatServerResolutions() {
    size_t n = 0;
    for (const auto& r : FakeResolver::Get().requests)
      n += r.user != nullptr ? 1 : 0;
    return n;
  }
  // Returns an index into the resolver's full list, as Answer() expects. Searching from the back
  // finds the newest, and the i-- > 0 form is also correct for an empty list.
  size_t LastNatServerResolution() {
    const auto& rs = FakeResolver::Get().requests;
    for (size_t i = rs.size(); i-- > 0;)
      if (rs[i].user != nullptr)
        return i;
    return ~size_t{0};
  }

  // A second NAT server address on the same port.
  FakeNatServer second_{relay_, Addr("127.0.4.11"), server_.port()};
};

// The answer to a resolution sends only the request that started it. One made meanwhile, here at 2
// s, goes out when its own 10 s are over, at 12 s.
TEST_F(NatServerResolving, ARequestMadeWhileResolvingIsFirstSentByTheTimer10SecondsLater) {
  server_.SetPeer("PEERFIRST0000001", kSn);
  server_.SetPeer("PEERWAITS0000001", kSn);
  ASSERT_EQ(0, Ask("PEERFIRST0000001"));
  ASSERT_EQ(1u, NatServerResolutions());
  EXPECT_EQ(1, PtlNewNatServer_view().resolution_state);
  Advance(2000);
  ASSERT_EQ(0, Ask("PEERWAITS0000001"));
  EXPECT_EQ(1u, NatServerResolutions());  // no second resolution
  FakeResolver::Get().Answer({Addr("127.0.4.10")}, LastNatServerResolution());
  ASSERT_TRUE(WaitAnswers(1));
  // Only the request that started the resolution went out; the other waits unsent.
  EXPECT_EQ(1u, PtlNewNatServer_view().requests);
  EXPECT_EQ(0u, PtlNewNatServer_view().sent);
  Advance(9990);
  EXPECT_EQ(1u, PtlNewNatServer_view().requests);
  EXPECT_EQ(0u, PtlNewNatServer_view().sent);
  Advance(10);
  // Sent now (and perhaps answered already, within the same loop run).
  EXPECT_EQ(1u, PtlNewNatServer_view().sent + (g_answers.size() - 1));
  ASSERT_TRUE(WaitAnswers(2));
  EXPECT_EQ(0, g_answers[1].result);
}

// Each resend moves on to the next address, so an unreachable first server costs one interval of
// 10 s. server_index counts from 0, which makes 1 the second address.
TEST_F(NatServerResolving, WithTwoAddressesAnUnansweredRequestIsResentToTheSecond) {
  server_.set_silent(true);
  second_.SetPeer("PEERFOUND0000001", kSn);
  ASSERT_EQ(0, Ask("PEERFOUND0000001"));
  FakeResolver::Get().Answer({Addr("127.0.4.10"), Addr("127.0.4.11")}, LastNatServerResolution());
  EXPECT_EQ(2u, PtlNewNatServer_view().server_count);
  ASSERT_TRUE(WaitFor([&] { return server_.count(0) == 1; }));
  Advance(10000);
  ASSERT_TRUE(WaitAnswers(1));
  EXPECT_EQ(0, g_answers[0].result);
  EXPECT_EQ(1u, second_.count(0));
  EXPECT_EQ(1u, PtlNewNatServer_view().server_index);
}

// The request is not failed at once when the resolution fails. It runs through the same 30 s as
// with a silent server and ends with the same 101.
TEST_F(NatServerResolving, AFailedResolutionLeavesTheRequestToTheTimerAndItFailsWith101) {
  ASSERT_EQ(0, Ask("PEERFOUND0000001"));
  FakeResolver::Get().Answer({}, LastNatServerResolution(), 111077);
  EXPECT_EQ(1u, stat().P2p("GetPeerSnParseDnsFailNum"));
  EXPECT_EQ(1u, stat().Dns("FailParseCount", "natserver.test"));
  // Without addresses the ticks at 10 and 20 s send nothing and start no resolution.
  Advance(20000);
  EXPECT_EQ(1u, NatServerResolutions());
  EXPECT_EQ(0u, server_.count(0) + second_.count(0));
  // 20 s have passed, and this completes the 30 s at which the request is given up.
  Advance(10000);
  ASSERT_EQ(1u, g_answers.size());
  EXPECT_EQ(101, g_answers[0].result);
}

}  // namespace

namespace {

// The same client with its host name looked up through the access client. access_ is a member, so
// it exists before SetUp starts the layer.
class NatServerHttpDns : public NatServer {
 protected:
  void SetUp() override {
    g_answers.clear();
    ASSERT_TRUE(server_.ok());
    // Created before StartLayer() so that it is there for the lookups, and destroyed only after
    // the base TearDown.
    ZvuagcParserContainer::CreateInstance();
    content()["server"]["nat_host"] = "natserver.test";
    content()["server"]["nat_port"] = server_.port();
    content()["http_dns"]["switch"] = true;
    Apply();
    server_.set_list_silent(true);
    StartLayer();
  }
  // The host alone is not enough, as the super node client looks it up too. Until lookup_user_ is
  // set, only calls with a null user match.
  std::vector<fake_hub::FakeAccessClient::Call> Lookups() {
    std::vector<fake_hub::FakeAccessClient::Call> out;
    for (const auto& c : access_.Calls())
      if (c.dns && c.host == "natserver.test" && c.user == lookup_user_)
        out.push_back(c);
    return out;
  }
  void TearDown() override {
    NatServer::TearDown();
    ZvuagcParserContainer::DestroyInstance();
  }
  fake_hub::FakeAccessClient access_;
  void* lookup_user_ = nullptr;
};

// A lookup gets 10 s while the request that needs it lives for 30 s, so the request can outlast
// its lookup and still fail for want of an address.
TEST_F(NatServerHttpDns, TheAnswerGivesTheAddressAndAResolutionPast10SecondsIsCancelledAndCountedLate) {
  server_.SetPeer("PEERFOUND0000001", kSn);
  ASSERT_EQ(0, Ask("PEERFOUND0000001"));
  // The NAT server client's lookup (the super node client asks for the same host).
  const auto calls = access_.Calls();
  ASSERT_FALSE(calls.empty());
  // The newest call is the one Ask() has just caused. Its user pointer stays the same for the
  // client's later lookup, so Lookups() finds both.
  lookup_user_ = calls.back().user;
  ASSERT_EQ(1u, Lookups().size());
  EXPECT_EQ(1, PtlNewNatServer_view().resolution_state);
  // No answer within 10 s: the resolution is cancelled and counted.
  Advance(10000);
  EXPECT_EQ(0, PtlNewNatServer_view().resolution_state);
  EXPECT_EQ(1u, stat().Dns("TimeOutCount", "natserver.test"));
  EXPECT_TRUE(access_.Calls().back().cancelled || Lookups().back().cancelled);
  // Its late answer changes nothing but a count.
  access_.AnswerDns(Lookups()[0].task_id, "127.0.4.10", 0);
  EXPECT_EQ(1u, stat().Dns("TimeOutSuccessParseCount", "natserver.test"));
  // The late address is not adopted, although the request is still open and could have used it.
  EXPECT_EQ(0u, PtlNewNatServer_view().server_count);
  // Without addresses the request fails at 30 s; the next request looks the host up again.
  Advance(20000);
  // 10 s for the lookup and 20 s more make the 30 s limit.
  ASSERT_EQ(1u, g_answers.size());
  EXPECT_EQ(101, g_answers[0].result);
  ASSERT_EQ(0, Ask("PEERFOUND0000001"));
  ASSERT_EQ(2u, Lookups().size());
  access_.AnswerDns(Lookups()[1].task_id, "127.0.4.10", 0);
  ASSERT_TRUE(WaitAnswers(2));
  EXPECT_EQ(0, g_answers[1].result);
  // Only the second lookup counts as a success; the late answer to the first went to its own
  // counter.
  EXPECT_EQ(1u, stat().Dns("SuccessParseCount", "natserver.test"));
  // The answer's address is reported reachable.
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& r : access_.Reports())
      if (r.first == "127.0.4.10")
        return true;
    return false;
  }));
}

}  // namespace

namespace {

// Gives each request its own connection id so that its outcome can be read separately. The
// punch-hole strategy leads to the counters with the PunchHole prefix.
TEST_F(NatServer, EachOutcomeIsCountedForTheRequestingConnection) {
  server_.SetPeer("PEERFOUND0000001", kSn);
  server_.SetPeer("PEERNONE00000001", std::nullopt);
  auto info = [](uint64_t id) {
    P2P_CONNECT_STATIC_INFO i;
    i.strategy = kStrategyUdpPunchHole;
    i.connection_id = id;
    return i;
  };
  // The context is null throughout, so the open requests differ by peer id alone. Asking for the
  // found peer again is accepted because the earlier request has already ended.
  auto ask = [&](const char* peer, uint64_t id) {
    return PtlNewNatServer_get_peersn_for(peer, info(id), &OnPeerSn, nullptr);
  };
  ASSERT_EQ(0, ask("PEERFOUND0000001", 71));
  ASSERT_EQ(0, ask("PEERNONE00000001", 72));
  ASSERT_TRUE(WaitAnswers(2));
  // Has to follow the wait for the first answers, or the entry would not be in the cache yet. It
  // counts both as a cache hit and as a success, hence the two rows for 73.
  ASSERT_EQ(0, ask("PEERFOUND0000001", 73));  // from the cache
  server_.set_peer_silent(true);
  ASSERT_EQ(0, ask("PEERSILENT000001", 74));
  ASSERT_EQ(0, ask("PEERSILENT000002", 75));
  EXPECT_EQ(0, PtlNewNatServer_cancel_get_peersn("PEERSILENT000002", nullptr));
  Advance(30000);
  // Ids 71, 72, 73 and 74 were answered, the last by its timeout after 30 s; the cancelled 75 gets
  // no callback.
  ASSERT_EQ(4u, g_answers.size());
  struct {
    uint64_t id;
    const char* key;
  } rows[] = {{71, "PunchHoleGetPeerSnSuccessNum"}, {72, "PunchHoleGetPeerSnRespFailNum"},
              {73, "PunchHoleGetPeerSnInCacheNum"}, {73, "PunchHoleGetPeerSnSuccessNum"},
              {74, "PunchHoleGetPeerSnTimeoutNum"}, {75, "PunchHoleGetPeerSnCancelNum"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.id) + " " + row.key);
    // Every request counts once in the total, including the one served from the cache and the
    // cancelled one.
    EXPECT_EQ(1u, stat().P2pId(row.id, "PunchHoleGetPeerSnTotalNum"));
    EXPECT_EQ(1u, stat().P2pId(row.id, row.key));
  }
  EXPECT_EQ(0u, stat().P2pId(71, "PunchHoleGetPeerSnRespFailNum"));
}

}  // namespace
