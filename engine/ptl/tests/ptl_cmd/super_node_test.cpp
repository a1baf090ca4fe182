// The super node client against FakeNatServer and FakeSuperNode on the fake clock:
// the list, the login by ping and what it carries, give-ups and the invalid list,
// logouts both ways, and answers from elsewhere.
#include <gtest/gtest.h>

#include "FakeAccessClient.h"
#include "FakeNatServer.h"
#include "FakeSuperNode.h"
#include "engine/ptl/connect/PtlNewDirectly.h"
#include "engine/ptl/ptl_cmd/PtlNewNatServer.h"
#include "engine/ptl/ptl_cmd/PtlNewSuperNode.h"
#include "ptl_cmd/ptl_cmd_fixture.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"

namespace {

using namespace ptl;
using namespace ptl_cmd_test;
using fake_servers::FakeNatServer;
using fake_servers::FakeSuperNode;
using fake_servers::SnEntry;

// The super node ids a GET_MYSN_CMD names, oldest first.
std::vector<std::string> InvalidIds(const std::string& bytes) {
  // The counts checked at the end fix the layout: 4 bytes, 1 byte, an id of 20 bytes and a 4-byte
  // count make 29, and each listed id adds 20. One id gives 49 bytes, five give 129. The loop also
  // stops on a short read, so a wrong count fails the test instead of running on.
  fake_wire::In in(bytes);
  in.U32();
  in.U8();
  in.Id();
  const uint32_t n = in.U32();
  std::vector<std::string> ids;
  for (uint32_t i = 0; i < n && !in.short_read(); ++i)
    ids.push_back(in.Id());
  EXPECT_FALSE(in.short_read());
  EXPECT_EQ(bytes.size(), 29u + 20u * n);
  return ids;
}

// A super node entry nobody serves (its pings are lost).
SnEntry Dead(int i) {
  // 13 letters and three digits fill the 16 characters of a peer id, and the 17th byte is the
  // terminator. Numbers above 999 would be cut off, and their ids could collide.
  char id[17];
  std::snprintf(id, sizeof id, "DEADSUPERNODE%03d", i);
  return {id, Addr("127.0.4.99"), static_cast<uint16_t>(9000 + i)};
}

// The fakes hang on the base class's relay, which is built before them. In the fakes' counters
// type 1 is a list request and type 2 a ping; a fake that is set silent still counts what it
// receives.
class SuperNode : public PtlCmdFixture {
 protected:
  // The base constructor points the NAT host at 0.0.0.0. This puts the fake there with the port it
  // was given, and has to be applied before StartLayer, which sends the first request.
  void SetUp() override {
    ASSERT_TRUE(nat_.ok());
    ASSERT_TRUE(sn_.ok());
    ASSERT_TRUE(sn2_.ok());
    content()["server"]["nat_host"] = "127.0.4.10";
    content()["server"]["nat_port"] = nat_.port();
    Apply();
  }
  SnEntry Entry(const FakeSuperNode& sn) { return {sn.peer_id(), sn.ip(), sn.port()}; }
  // Starts the layer with this list at the NAT server and waits for the first ping.
  void LogIn(const std::vector<SnEntry>& list) {
    // The list has to be in place before the layer starts. State 1 means that a super node was
    // chosen, not that it answered: lists made of Dead entries reach it too. Tests that need the
    // ping delivered or answered wait for that separately.
    nat_.SetList(list);
    StartLayer();
    ASSERT_TRUE(WaitFor([] { return PtlNewSuperNode_view().state == 1; }));
  }
  // Counts run over the whole test, so n includes the request made at login: WaitLists(2) waits
  // for the first one after it.
  bool WaitLists(size_t n) {
    return WaitFor([&] { return nat_.count(1) >= n; });
  }
  bool WaitPings(FakeSuperNode& sn, size_t n) {
    return WaitFor([&] { return sn.count(2) >= n; });
  }

  FakeNatServer nat_{relay_, Addr("127.0.4.10")};
  FakeSuperNode sn_{relay_, Addr("127.0.4.20"), "SUPERNODE0000001"};
  FakeSuperNode sn2_{relay_, Addr("127.0.4.21"), "SUPERNODE0000002"};
};

TEST_F(SuperNode, ItsPingCarriesTheBoundPortsAndTheSuperNodeSeesWhereItCameFrom) {
  LogIn({Entry(sn_), Entry(sn2_)});
  ASSERT_TRUE(WaitPings(sn_, 1));
  ASSERT_TRUE(WaitFor([&] { return PtlNewSuperNode_get_pingSn_is_success(); }));
  const auto peers = sn_.peers();
  ASSERT_EQ(1u, peers.count(kPeer));
  const FakeSuperNode::Peer& p = peers.at(kPeer);
  // The port written in the ping and the port the datagram came from are checked apart; both must
  // be the engine's bound UDP port.
  EXPECT_EQ(VodNewUdtInterface_get_local_udp_port(), p.udp_port);
  EXPECT_EQ(VodNewUdtInterface_get_local_udp_port(), p.src_port);
  EXPECT_EQ(PtlNewPassiveTcpDirectly_get_local_port(), p.tcp_port);
  // Only the first entry of the list is pinged; the second stays in reserve while the first is in
  // use.
  EXPECT_EQ(0u, sn2_.count(2));
  EXPECT_EQ(sn_.ip(), PtlNewSuperNode_get_mysn_ip());
  EXPECT_EQ(sn_.port(), PtlNewSuperNode_get_mysn_port());
  // The id is copied as 16 bytes without a terminator, hence the explicit length when the string
  // is built.
  char id[16];
  ASSERT_TRUE(PtlNewSuperNode_get_mysn_peerid(id, sizeof id));
  EXPECT_EQ(sn_.peer_id(), std::string(id, 16));
  // The next ping says the last one was answered.
  Advance(45000);
  ASSERT_TRUE(WaitPings(sn_, 2));
  EXPECT_EQ(0x0400, sn_.peers().at(kPeer).flags & 0x0400);
  EXPECT_EQ(2u, stat().P2p("PingSnCount"));
}

// The first ping goes out at login and the fifth at 4 x 45 = 180 s. The fifth ping does not end
// the login by itself: five are unanswered and still only one list was requested. The tick after
// it, at 225 s, gives up.
TEST_F(SuperNode, OneNeverAnsweringIsPingedFiveTimesAndGivenUpAt225Seconds) {
  sn_.set_silent(true);
  LogIn({Entry(sn_)});
  for (size_t n = 1; n <= 5; ++n) {
    ASSERT_TRUE(WaitPings(sn_, n)) << n;
    if (n < 5)
      Advance(45000);  // 45, 90, 135, 180 s
  }
  EXPECT_EQ(5u, PtlNewSuperNode_view().unanswered);
  EXPECT_EQ(1u, nat_.count(1));
  // Requests are still counted but get no list. With an answer the same super node would be chosen
  // again, and the state of 0 and the five pings checked below would not hold.
  nat_.set_list_silent(true);  // no new login: the pings seen stay those of the first
  Advance(45000);  // 225 s: given up, a new list asked for at once
  ASSERT_TRUE(WaitLists(2));
  // Index 1 is the second request, the one sent after the give-up; it reports the dropped super
  // node to the NAT server.
  EXPECT_EQ(std::vector<std::string>{sn_.peer_id()}, InvalidIds(nat_.seen(1)[1].bytes));
  EXPECT_EQ(1u, stat().P2p("MySnInvalidCount"));
  EXPECT_EQ(0, PtlNewSuperNode_view().state);
  EXPECT_EQ(5u, sn_.count(2));
}

// Six give-ups are counted, but the request names only the last five, oldest first, so Dead(1) has
// dropped out. The next list is requested only when all six entries are used up, at 225 + 5 x 45 =
// 450 s.
TEST_F(SuperNode, SixGiveUpsKeepTheFiveLatest) {
  LogIn({Dead(1), Dead(2), Dead(3), Dead(4), Dead(5), Dead(6)});
  nat_.set_list_silent(true);
  // The first is given up after five pings, each next one at the tick after it.
  Advance(45000 * 5);
  for (int i = 0; i < 5; ++i)
    Advance(45000);
  ASSERT_TRUE(WaitLists(2));
  EXPECT_EQ((std::vector<std::string>{Dead(2).peer_id, Dead(3).peer_id, Dead(4).peer_id, Dead(5).peer_id,
                                      Dead(6).peer_id}),
            InvalidIds(nat_.seen(1)[1].bytes));
  EXPECT_EQ(6u, stat().P2p("MySnInvalidCount"));
}

TEST_F(SuperNode, TheSameSuperNodeGivenUpTwiceKeepsOneEntryWithTheLaterTime) {
  LogIn({Dead(1)});
  Advance(45000 * 5);
  // Waiting for the second request comes first, because state 1 also holds before the give-up. The
  // server then hands out the same single entry, and it is chosen again although the request named
  // it as invalid.
  ASSERT_TRUE(WaitLists(2));
  ASSERT_TRUE(WaitFor([] { return PtlNewSuperNode_view().state == 1; }));
  // The map's key is the time of the give-up. It is kept here to compare with the key after the
  // second one, which must replace the entry, not add another.
  const uint64_t first = PtlNewSuperNode_get_invalid_sn().begin()->first;
  Advance(45000 * 5);
  ASSERT_TRUE(WaitLists(3));
  const auto invalid = PtlNewSuperNode_get_invalid_sn();
  ASSERT_EQ(1u, invalid.size());
  EXPECT_GT(invalid.begin()->first, first);
  EXPECT_EQ(std::vector<std::string>{Dead(1).peer_id}, InvalidIds(nat_.seen(1)[2].bytes));
}

TEST_F(SuperNode, AListWhileOneIsInUseIsCountedAndIgnored) {
  LogIn({Entry(sn_)});
  // An unrequested list from the real NAT server's endpoint, so that its source is accepted and
  // only the super node in use stands against it.
  ASSERT_TRUE(nat_.SendFrom(0, Addr("127.0.0.1"), VodNewUdtInterface_get_local_udp_port(),
                            FakeNatServer::ListAnswer({Entry(sn2_)}, 1, 67)));
  // Login counted the first success, this list the second. Waiting for the counter proves the
  // datagram was handled before the checks that nothing changed.
  ASSERT_TRUE(WaitFor([&] { return stat().P2p("GetMySnSuccess") == 2; }));
  EXPECT_EQ(sn_.ip(), PtlNewSuperNode_get_mysn_ip());
  EXPECT_EQ(0u, sn2_.count(2));
}

TEST_F(SuperNode, AnAnswerNamingAnotherSuperNodeClearsTheFlagOnly) {
  LogIn({Entry(sn_)});
  ASSERT_TRUE(WaitFor([] { return PtlNewSuperNode_get_pingSn_is_success(); }));
  // The super node now answers from its own endpoint but under another id. Such an answer counts
  // as failed and does not settle the ping, so one stays unanswered.
  sn_.set_answer_id("SUPERNODE0000077");
  Advance(45000);
  ASSERT_TRUE(WaitFor([&] { return stat().P2p("PingSnFailed") == 1; }));
  EXPECT_FALSE(PtlNewSuperNode_get_pingSn_is_success());
  EXPECT_EQ(1u, PtlNewSuperNode_view().unanswered);
}

TEST_F(SuperNode, ItsGettersRefuseAShortBufferAndTheUpnpPingNeedsASuperNode) {
  nat_.set_list_silent(true);
  StartLayer();
  EXPECT_EQ(-1, PtlNewSuperNode_pingSn_after_upnp());
  // The buffer is large enough here, so the refusal can only come from having no super node.
  char id[16] = {'x'};
  EXPECT_FALSE(PtlNewSuperNode_get_mysn_peerid(id, sizeof id));
  EXPECT_EQ(0u, PtlNewSuperNode_get_mysn_ip());
  nat_.set_list_silent(false);
  nat_.SetList({Entry(sn_)});
  // Silence keeps the login ping unanswered. An answer would reset the count, and the last check
  // could not tell whether the UPnP ping had raised it.
  sn_.set_silent(true);
  Advance(30000);  // the list timer asks again
  ASSERT_TRUE(WaitFor([] { return PtlNewSuperNode_view().state == 1; }));
  char short_buffer[15];
  std::memset(short_buffer, 'x', sizeof short_buffer);
  EXPECT_FALSE(PtlNewSuperNode_get_mysn_peerid(short_buffer, sizeof short_buffer));
  // A refused call must leave the buffer as it was, not write part of the id.
  EXPECT_EQ(std::string(15, 'x'), std::string(short_buffer, 15));
  // The login ping has to arrive first; otherwise the second ping counted below might not be the
  // UPnP one.
  ASSERT_TRUE(WaitPings(sn_, 1));
  EXPECT_EQ(0, PtlNewSuperNode_pingSn_after_upnp());
  ASSERT_TRUE(WaitPings(sn_, 2));
  EXPECT_EQ(1u, PtlNewSuperNode_view().unanswered);  // not raised by the UPnP ping
}

TEST_F(SuperNode, ALogoutFromTheSuperNodeAsksForANewListAndTheStopLogsOut) {
  LogIn({Entry(sn_)});
  ASSERT_TRUE(WaitPings(sn_, 1));
  ASSERT_TRUE(sn_.LogOut(kPeer));
  ASSERT_TRUE(WaitLists(2));
  EXPECT_EQ(1u, stat().P2p("Sn2nnLogoutCount"));
  // The NAT server still offers the same super node, so the client logs in to it again, and the
  // second ping is that of the new login.
  ASSERT_TRUE(WaitFor([] { return PtlNewSuperNode_view().state == 1; }));
  ASSERT_TRUE(WaitPings(sn_, 2));
  P2pTransferLayerNew_uninit();
  // The loop still has to run after the uninit to carry the logout to the fake, which then forgets
  // the peer.
  ASSERT_TRUE(WaitFor([&] { return sn_.logouts() == 1; }));
  EXPECT_EQ(0u, sn_.peers().count(kPeer));
}

// Each foreign command has its own counter: 254 for the list, 11 for the logout, 253 for the ping
// answer. One of each makes the total of 3 checked at the end.
TEST_F(SuperNode, AnswersFromElsewhereChangeNothingAndAreCounted) {
  // A list from another endpoint while no super node is chosen.
  nat_.set_answer_from_other(true);
  nat_.SetList({Entry(sn2_)});
  StartLayer();
  ASSERT_TRUE(WaitFor([] { return PtlNewCmdHandler_foreign_count(254) == 1; }));
  EXPECT_EQ(0, PtlNewSuperNode_view().state);
  EXPECT_EQ(0u, stat().P2p("GetMySnSuccess"));
  // The real one is taken at the next request.
  nat_.set_answer_from_other(false);
  nat_.SetList({Entry(sn_)});
  Advance(30000);
  ASSERT_TRUE(WaitFor([] { return PtlNewSuperNode_view().state == 1; }));
  // The first ping must be answered before the super node falls silent; then the single unanswered
  // ping at the end is the one sent after 45 s, which the foreign answer did not settle.
  ASSERT_TRUE(WaitFor([] { return PtlNewSuperNode_get_pingSn_is_success(); }));
  const uint32_t engine_port = VodNewUdtInterface_get_local_udp_port();
  // A logout and a ping answer naming the current super node, sent by the NAT server.
  ASSERT_TRUE(nat_.SendFrom(0, Addr("127.0.0.1"), engine_port, FakeSuperNode::Logout(sn_.peer_id())));
  ASSERT_TRUE(WaitFor([] { return PtlNewCmdHandler_foreign_count(11) == 1; }));
  sn_.set_silent(true);
  Advance(45000);
  ASSERT_TRUE(WaitPings(sn_, 2));
  ASSERT_TRUE(nat_.SendFrom(0, Addr("127.0.0.1"), engine_port, FakeSuperNode::PingAnswer(sn_.peer_id())));
  ASSERT_TRUE(WaitFor([] { return PtlNewCmdHandler_foreign_count(253) == 1; }));
  EXPECT_EQ(1, PtlNewSuperNode_view().state);
  EXPECT_EQ(sn_.ip(), PtlNewSuperNode_get_mysn_ip());
  EXPECT_EQ(1u, PtlNewSuperNode_view().unanswered);
  EXPECT_EQ(0u, stat().P2p("Sn2nnLogoutCount"));
  EXPECT_EQ(3u, stat().P2p("CmdFromUnexpectedSourceNum"));
}

}  // namespace

namespace {

TEST_F(SuperNode, ThroughHttpDnsAPendingLookupIsCancelledAtTheListTickAndTheAnswerGetsTheList) {
  // The container exists before the layer starts and is destroyed only after the layer's uninit.
  ZvuagcParserContainer::CreateInstance();
  fake_hub::FakeAccessClient access;
  content()["server"]["nat_host"] = "natserver.test";
  content()["http_dns"]["switch"] = true;
  Apply();
  nat_.SetList({Entry(sn_)});
  StartLayer();
  auto lookups = [&] {
    std::vector<fake_hub::FakeAccessClient::Call> out;
    for (const auto& c : access.Calls())
      if (c.dns && c.host == "natserver.test")
        out.push_back(c);
    return out;
  };
  ASSERT_EQ(1u, lookups().size());
  Advance(30000);
  EXPECT_EQ(1u, stat().Dns("TimeOutCount", "natserver.test"));
  EXPECT_EQ(1u, stat().P2p("GetMySnTimeoutCount"));
  ASSERT_EQ(2u, lookups().size());
  // The checks that follow do not run the loop first: the lookup's answer sends the list request
  // within this call.
  access.AnswerDns(lookups()[1].task_id, "127.0.4.10", 0);
  EXPECT_EQ("127.0.4.10", stat().P2pText("NatServerIp"));
  EXPECT_EQ(1u, stat().P2p("GetMySnSendCmd"));
  ASSERT_TRUE(WaitFor([] { return PtlNewSuperNode_view().state == 1; }));
  EXPECT_EQ(1u, stat().Dns("SuccessConnectCount", "natserver.test"));
  bool reported = false;
  for (const auto& r : access.Reports())
    reported = reported || (r.first == "127.0.4.10" && r.second == 1);
  EXPECT_TRUE(reported);
  // The first lookup's late answer only counts.
  access.AnswerDns(lookups()[0].task_id, "127.0.4.10", 0);
  EXPECT_EQ(1u, stat().Dns("TimeOutSuccessParseCount", "natserver.test"));
  P2pTransferLayerNew_uninit();
  ZvuagcParserContainer::DestroyInstance();
}

}  // namespace

namespace {

TEST_F(SuperNode, UnansweredListRequestsRotateOverTheResolvedAddresses) {
  // The settings hold one port for all resolved addresses, so the second server must listen on the
  // port of the first.
  FakeNatServer second(relay_, Addr("127.0.4.11"), nat_.port());
  ASSERT_TRUE(second.ok());
  nat_.set_silent(true);
  second.SetList({Entry(sn_)});
  FakeResolver::Get().Install();
  content()["server"]["nat_host"] = "natserver.test";
  Apply();
  StartLayer();
  ASSERT_EQ(1u, FakeResolver::Get().requests.size());
  FakeResolver::Get().Answer({Addr("127.0.4.10"), Addr("127.0.4.11")});
  ASSERT_TRUE(WaitFor([&] { return nat_.count(1) == 1; }));
  // The index moves on when the request is sent, not when it fails: address 0 has been used and 1
  // is next.
  EXPECT_EQ(1u, PtlNewSuperNode_view().server_index);
  // The list tick: counted as unanswered, resolved again, sent to the next address.
  Advance(30000);
  EXPECT_EQ(1u, stat().Dns("FailConnectCount", "natserver.test"));
  ASSERT_EQ(2u, FakeResolver::Get().requests.size());
  FakeResolver::Get().Answer({Addr("127.0.4.10"), Addr("127.0.4.11")});
  ASSERT_TRUE(WaitFor([] { return PtlNewSuperNode_view().state == 1; }));
  EXPECT_EQ(1u, second.count(1));
  EXPECT_EQ(2u, stat().P2p("GetMySnSendCmd"));
  EXPECT_EQ("127.0.4.11", stat().P2pText("NatServerIp"));
  relay_.Stop();  // before the second server goes
}

}  // namespace
