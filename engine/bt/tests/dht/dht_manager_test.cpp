// DHTManager over real loopback UDP against a swarm of the test's own nodes
// (FakeDhtSwarm), on the caller thread's timing wheel (and, where a row needs it, the
// node's own clock) moved by the test: the bootstrap with its retries, searches and
// their deliveries, the receive loop, the node files and the routers.
#include "engine/bt/DHTManager.h"

#include "DhtManagerFixture.h"
#include "FakeDhtSwarm.h"
#include "engine/bt/Velmoraz.h"
#include "engine/bt/dht/DhtManagerCore.h"
#include "engine/bt/dht/DhtNodeFile.h"
#include "engine/bt/wire/BTModule.h"
#include "engine/bt/wire/BTPipeSession.h"

namespace {

using BT::dht::Endpoint;
using BT::dht::KrpcMethod;
using dht_fixture::DhtManagerTest;
using dht_fixture::Hash;
using dht_fixture::Loopback;
using dht_fixture::Records;
using dht_fixture::Searcher;

// ---- Start, id, routers ----

TEST_F(DhtManagerTest, InitWithOneRouterBootstrapsAndWritesATwentyByteId) {
  // Member 0 of the swarm serves as the router here and in the tests below, which is why Port(0)
  // goes to Bootstrap and later checks treat that port specially.
  FakeDhtSwarm swarm(10);
  Bootstrap(swarm.Port(0));
  EXPECT_EQ(20u, fsys_read_file(File("dht.id")).size());
  const uint16_t port = Port();
  EXPECT_NE(0, port);
  EXPECT_TRUE(Init());  // running already: the same node
  EXPECT_EQ(port, Port());
  EXPECT_GE(swarm.CountQueries(KrpcMethod::kPing), 1u);  // the router was pinged
}

struct IdCase {
  const char* name;
  size_t savedLength;  // 0: no file
  bool kept;
};
class DhtManagerId : public DhtManagerTest, public ::testing::WithParamInterface<IdCase> {};
TEST_P(DhtManagerId, ExactlyTwentySavedBytesAreTheIdOtherwiseANewOneIsWritten) {
  const IdCase& c = GetParam();
  // For the missing row this is an empty string, which can never equal the 20-byte id read back,
  // so the one comparison below serves that row too.
  const std::string saved(c.savedLength, '\x5a');
  if (c.savedLength > 0)
    fsys_write_file(File("dht.id"), saved);
  ASSERT_TRUE(Init());
  const std::string id = fsys_read_file(File("dht.id"));
  ASSERT_EQ(20u, id.size());
  EXPECT_EQ(c.kept, id == saved);
  // The second start finds the file that the first one left. Equal bytes after it show that a
  // freshly written id is itself accepted as a saved one, so the node keeps its identity across
  // restarts.
  Uninit();
  ASSERT_TRUE(Init());
  EXPECT_EQ(id, fsys_read_file(File("dht.id")));  // the next start keeps it
}
INSTANTIATE_TEST_SUITE_P(All, DhtManagerId,
                         ::testing::Values(IdCase{"missing", 0, false}, IdCase{"short", 5, false},
                                           IdCase{"exact", 20, true}, IdCase{"long", 21, false}),
                         [](const ::testing::TestParamInfo<IdCase>& i) { return std::string(i.param.name); });

TEST_F(DhtManagerTest, RoutersByNameAreLookedUpAndAFailedLookupIsDropped) {
  FakeDhtSwarm swarm(10);
  // The name that fails to resolve stands first in the list, so a bootstrap that succeeds shows
  // that one failed lookup does not keep the other router from being used.
  SetRouters("nohost.test:6881, router.test:" + std::to_string(swarm.Port(0)));
  ASSERT_TRUE(Init());
  ASSERT_TRUE(Until([this] { return dht_->BootstrapState() == 1; }, 100));
  const std::vector<std::string> names = Lookups();
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "router.test"));
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "nohost.test"));
}

struct RoutersCase {
  const char* name;
  const char* text;
  std::vector<std::pair<std::string, uint16_t>> routers;
};
class DhtRouters : public ::testing::TestWithParam<RoutersCase> {};
TEST_P(DhtRouters, Parse) {
  std::vector<std::pair<std::string, uint16_t>> got;
  // Copied into pairs so that the vectors compare with ==. The order of the routers counts as well
  // as their content.
  for (const DhtRouterName& r : ParseDhtRouters(GetParam().text))
    got.emplace_back(r.host, r.port);
  EXPECT_EQ(GetParam().routers, got);
}
// In bad_ports_skipped each entry fails in its own way: port 0, port 65536 (one above the range),
// no digits after the colon, a port that is no number, an empty host, and no colon. A bad entry is
// dropped alone. In commas_and_spaces a run of commas, spaces or a tab acts as one separator, and
// 65535 is still accepted.
INSTANTIATE_TEST_SUITE_P(
    All, DhtRouters,
    ::testing::Values(RoutersCase{"empty", "", {}}, RoutersCase{"one", "a.test:1", {{"a.test", 1}}},
                      RoutersCase{"commas_and_spaces", " a:1,,b:65535 \t c:6881 ", {{"a", 1}, {"b", 65535}, {"c", 6881}}},
                      RoutersCase{"bad_ports_skipped", "a:0,b:65536,c:,d:x1,:5,e", {}},
                      RoutersCase{"dotted", "127.0.0.1:6881", {{"127.0.0.1", 6881}}}),
    [](const ::testing::TestParamInfo<RoutersCase>& i) { return std::string(i.param.name); });

TEST(DhtDefaults, FourPublicRoutersThreeOn6881OneOn8991) {
  const std::vector<DhtRouterName> routers = ParseDhtRouters(kDhtDefaultRouters);
  ASSERT_EQ(4u, routers.size());
  EXPECT_EQ(3, std::count_if(routers.begin(), routers.end(), [](const DhtRouterName& r) { return r.port == 6881; }));
  EXPECT_EQ(1, std::count_if(routers.begin(), routers.end(), [](const DhtRouterName& r) { return r.port == 8991; }));
}

// "dhtnodes.dat" with more than 15 records needs no routers; 15 or fewer add them.
struct SavedCase {
  const char* name;
  size_t records;
  // Name lookups expected to be pending straight after Init: one for the single router name when
  // routers are needed, otherwise none.
  size_t routerLookups;
};
class DhtManagerSaved : public DhtManagerTest, public ::testing::WithParamInterface<SavedCase> {};
TEST_P(DhtManagerSaved, RoutersOnlyWithFifteenOrFewerSavedNodes) {
  // One node more than the file holds, because member 0 is the router and only members 1 onwards
  // are saved. With 15 records that makes 16 nodes.
  FakeDhtSwarm silent(GetParam().records + 1);
  silent.SetSilent(true);
  std::vector<Endpoint> saved;
  for (size_t i = 1; i < silent.size(); ++i)
    saved.push_back(silent.At(i));
  fsys_write_file(File("dhtnodes.dat"), Records(saved));
  SetRouters("router.test:" + std::to_string(silent.Port(0)));
  // Starts at a value that no row expects. A failed ASSERT inside the lambda leaves only the
  // lambda, so pending would then keep 99 and the check below would fail too.
  size_t pending = 99;
  // Init and the count share one Run, so the count is taken before control returns to the test and
  // the lookup that Init started has had no chance to be finished and removed.
  caller_.Run([&] {
    ASSERT_TRUE(dht_->Init());
    pending = DnsNewParser::GetInstance()->PendingRequestCount();
  });
  EXPECT_EQ(GetParam().routerLookups, pending);
}
INSTANTIATE_TEST_SUITE_P(All, DhtManagerSaved,
                         ::testing::Values(SavedCase{"fifteen", 15, 1}, SavedCase{"sixteen", 16, 0}),
                         [](const ::testing::TestParamInfo<SavedCase>& i) { return std::string(i.param.name); });

// ---- Searches ----

TEST_F(DhtManagerTest, SearchDeliversThePeersToTheFirstSearcherOnly) {
  FakeDhtSwarm swarm(10);
  // Addresses are in host byte order: 0x7f000002 is 127.0.0.2. The searcher is expected to receive
  // them in the same order.
  const std::vector<Endpoint> peers = {{0x7f000002, 5555}, {0x7f000003, 6666}};
  swarm.SetPeers(Hash('a'), peers);
  Bootstrap(swarm.Port(0));
  Searcher& first = NewSearcher();
  Searcher& second = NewSearcher();
  ASSERT_TRUE(Search(Hash('a'), &first));
  EXPECT_FALSE(Search(Hash('a'), &second));  // the hash is searched already
  // Peers are compared as a set, since several nodes may answer with the same peers and neither
  // repeats nor order matter here.
  ASSERT_TRUE(Until([&] { return first.PeerSet().size() == 2; }, 50));
  EXPECT_EQ((std::set<std::pair<uint32_t, uint16_t>>{{0x7f000002, 5555}, {0x7f000003, 6666}}), first.PeerSet());
  EXPECT_TRUE(second.Peers().empty());
  EXPECT_GE(swarm.CountQueries(KrpcMethod::kGetPeers, Hash('a')), 1u);
}

// What the first delivered peer makes the searcher do; none of the peers bound with it
// may reach the searcher afterwards.
enum class OnFirst { kCancel, kCancelAndDelete, kUninit };
struct WithdrawCase {
  const char* name;
  OnFirst action;
};
class DhtManagerWithdraw : public DhtManagerTest, public ::testing::WithParamInterface<WithdrawCase> {};
// Every peer a deleted searcher would still hear is a use after free (ASan) and a count.
class Withdrawing : public IDHTEvent {
 public:
  Withdrawing(DHTManager* dht, OnFirst action, std::atomic<int>* calls) : dht_(dht), action_(action), calls_(calls) {}
  void OnDHTSearch(const uint8_t*, uint32_t, uint16_t) override {
    // fetch_add returns the count before this call, so only the first delivery acts. Later ones
    // would just raise the count, which the test requires to stay at 1.
    if (calls_->fetch_add(1) != 0)
      return;
    if (action_ == OnFirst::kUninit) {
      // Uninit runs from inside a delivery, so the manager has to cope with being torn down while
      // it is still calling the searcher.
      dht_->Uninit();
      return;
    }
    dht_->Cancel(Hash('b'));
    // Deleting comes after Cancel, since the manager was given a raw pointer and must drop it
    // first. It is also the last thing the callback does, because no member may be touched
    // afterwards.
    if (action_ == OnFirst::kCancelAndDelete)
      delete this;
  }

 private:
  DHTManager* dht_;
  OnFirst action_;
  // Points to a counter owned by the test, so the count can still be read once the searcher has
  // deleted itself.
  std::atomic<int>* calls_;
};
TEST_P(DhtManagerWithdraw, DeliveriesQueuedBeforeTheEndOfASearchNeverRun) {
  FakeDhtSwarm swarm(10);
  // Four distinct peers on one address, differing by port. The first to be delivered ends the
  // search, which leaves the other three as the deliveries that must not run.
  swarm.SetPeers(Hash('b'), {{0x7f000002, 1001}, {0x7f000002, 1002}, {0x7f000002, 1003}, {0x7f000002, 1004}});
  Bootstrap(swarm.Port(0));
  std::atomic<int> calls{0};
  // Allocated by hand because ownership depends on the row: with kCancelAndDelete the searcher
  // frees itself, otherwise the test deletes it at the end.
  auto* searcher = new Withdrawing(dht_, GetParam().action, &calls);
  ASSERT_TRUE(Search(Hash('b'), searcher));
  // Both conditions are needed. An empty queue alone is also true before any peer has arrived, and
  // a first call alone could end the wait while the other deliveries are still queued.
  ASSERT_TRUE(Until([&] { return calls.load() > 0 && dht_->PendingDeliveryCount() == 0; }, 50));
  EXPECT_EQ(1, calls.load());
  EXPECT_EQ(0u, On<size_t>([this] { return dht_->SearchCount(); }));
  if (GetParam().action != OnFirst::kCancelAndDelete)
    delete searcher;
}
INSTANTIATE_TEST_SUITE_P(All, DhtManagerWithdraw,
                         ::testing::Values(WithdrawCase{"cancel", OnFirst::kCancel},
                                           WithdrawCase{"cancel_and_delete", OnFirst::kCancelAndDelete},
                                           WithdrawCase{"uninit", OnFirst::kUninit}),
                         [](const ::testing::TestParamInfo<WithdrawCase>& i) { return std::string(i.param.name); });

TEST_F(DhtManagerTest, UninitForgetsTheSearchesSoTheNextStartSearchesAfresh) {
  FakeDhtSwarm swarm(10);
  Bootstrap(swarm.Port(0));
  Searcher& a = NewSearcher();
  ASSERT_TRUE(Search(Hash('c'), &a));
  Uninit();
  EXPECT_EQ(0u, On<size_t>([this] { return dht_->SearchCount(); }));
  EXPECT_FALSE(Search(Hash('c'), &a));  // not running
  ASSERT_TRUE(Init());
  Searcher& b = NewSearcher();
  // A hash that is still being searched is refused, as the second searcher in an earlier test
  // shows. Success here therefore means that Uninit dropped the old entry for this hash.
  EXPECT_TRUE(Search(Hash('c'), &b));
}

TEST_F(DhtManagerTest, CancelOfTheLastSearchSavesTheGoodNodesButNotTheRouter) {
  FakeDhtSwarm swarm(16);
  swarm.SetPeers(Hash('d'), {{0x7f000002, 7000}});
  Bootstrap(swarm.Port(0));
  // Waits for enough nodes that have answered before searching, because a list that is too short
  // is not written and there would be no file to check.
  ASSERT_TRUE(Until([this] { return GoodNodes() >= 12; }, 100));
  Searcher& a = NewSearcher();
  ASSERT_TRUE(Search(Hash('d'), &a));
  ASSERT_TRUE(Until([&] { return !a.Peers().empty(); }, 50));
  // The file is read right after this call, so the save has to be complete by the time Cancel
  // returns.
  caller_.Run([this] { dht_->Cancel(Hash('d')); });
  const std::vector<Endpoint> saved = BT::dht::ParseNodesFile(fsys_read_file(File("dhtnodes.dat")));
  ASSERT_GE(saved.size(), BT::dht::kMinNodesToSave);
  // All members share the loopback address, so the port is the only thing that tells one saved
  // node from another.
  std::set<uint16_t> ports;
  for (size_t i = 0; i < swarm.size(); ++i)
    ports.insert(swarm.Port(i));
  for (const Endpoint& at : saved) {
    EXPECT_EQ(INADDR_LOOPBACK, at.ip);
    EXPECT_EQ(1u, ports.count(at.port));
    EXPECT_NE(swarm.Port(0), at.port);  // the router
  }
}

TEST_F(DhtManagerTest, AShortListOfGoodNodesKeepsTheSavedFile) {
  FakeDhtSwarm silent(20);
  silent.SetSilent(true);
  std::vector<Endpoint> old;
  for (size_t i = 0; i < silent.size(); ++i)
    old.push_back(silent.At(i));
  fsys_write_file(File("dhtnodes.dat"), Records(old));
  ASSERT_TRUE(Init());
  Uninit();  // saves: no node answered
  // Compared byte for byte. If Uninit saved whatever it had, the twenty old addresses would give
  // way to an empty list and the next start would have no node to begin with.
  EXPECT_EQ(Records(old), fsys_read_file(File("dhtnodes.dat")));
}

TEST_F(DhtManagerTest, TheSavedNodesBootstrapTheNextStartWithoutRouters) {
  FakeDhtSwarm swarm(16);
  swarm.SetPeers(Hash('e'), {{0x7f000002, 7100}});
  Bootstrap(swarm.Port(0));
  ASSERT_TRUE(Until([this] { return GoodNodes() >= 12; }, 100));
  Uninit();
  ASSERT_GE(BT::dht::ParseNodesFile(fsys_read_file(File("dhtnodes.dat"))).size(), BT::dht::kMinNodesToSave);
  // The file holds at most 15 nodes, 16 less the router, a count at which routers are still looked
  // up. Clearing the list makes the saved nodes the only way to bootstrap.
  SetRouters("");
  ASSERT_TRUE(Init());
  ASSERT_TRUE(Until([this] { return dht_->BootstrapState() == 1; }, 100));
  Searcher& a = NewSearcher();
  ASSERT_TRUE(Search(Hash('e'), &a));
  ASSERT_TRUE(Until([&] { return !a.Peers().empty(); }, 50));
}

// ---- A bootstrap that fails ----

TEST_F(DhtManagerTest, AFailedBootstrapQueuesSearchesAndRetriesAfterDoublingWaits) {
  ASSERT_TRUE(Init());  // no routers, no saved nodes
  Searcher& a = NewSearcher();
  ASSERT_TRUE(Search(Hash('f'), &a));
  // Time at which each run was seen to start. Init has already begun the first one, hence one
  // entry here and a run count of 1.
  std::vector<uint64_t> starts = {caller_.NowMs()};
  uint32_t runs = 1;
  ASSERT_TRUE(Until(
      [&] {
        const uint32_t now = dht_->BootstrapRuns();
        if (now != runs) {
          runs = now;
          starts.push_back(caller_.NowMs());
        }
        return runs == 5;
      },
      100));
  EXPECT_NE(1, State());
  // Each run takes 14 steps of 100 ms; then 1 s, 2 s, 4 s, 4 s (the cap).
  const std::vector<uint64_t> waits = {1000, 2000, 4000, 4000};
  // Five starts give four gaps, one for each wait: 2400, 3400, 5400 and 5400 ms. The tolerance of
  // 100 ms allows for a start being noticed only when the predicate is next evaluated.
  for (size_t i = 0; i + 1 < starts.size(); ++i)
    EXPECT_NEAR(static_cast<double>(1400 + waits[i]), static_cast<double>(starts[i + 1] - starts[i]), 100.0) << i;
  // The search waits for a bootstrap that succeeds; later ones queue as well.
  Searcher& b = NewSearcher();
  EXPECT_TRUE(Search(Hash('g'), &b));
  EXPECT_EQ(2u, On<size_t>([this] { return dht_->QueuedSearchCount(); }));
}

// The two ways to name a node: kInsert gives its id and address, kPing only the address, so there
// the id has to come from the node's answer.
enum class Named { kInsert, kPing };
struct NamedCase {
  const char* name;
  Named how;
};
class DhtManagerNamed : public DhtManagerTest, public ::testing::WithParamInterface<NamedCase> {};
TEST_P(DhtManagerNamed, ALiveNodeNamedAfterAFailedBootstrapBootstrapsItAndStartsTheQueuedSearch) {
  FakeDhtSwarm swarm(10);
  swarm.SetPeers(Hash('h'), {{0x7f000002, 7200}});
  ASSERT_TRUE(Init());
  Searcher& a = NewSearcher();
  ASSERT_TRUE(Search(Hash('h'), &a));
  // State -1 is a failed bootstrap and 1 a finished one. Waiting for -1 makes sure that the node
  // is named after the failure and not during the first run.
  ASSERT_TRUE(Until([this] { return dht_->BootstrapState() == -1; }, 100));
  // No get_peers has gone out yet, so the search is still queued and the peers that arrive later
  // must come from its start after the bootstrap.
  EXPECT_EQ(0u, swarm.CountQueries(KrpcMethod::kGetPeers, Hash('h')));
  const WYR_SOCKADDR node = Loopback(swarm.Port(3));
  const std::string id = swarm.Id(3);
  EXPECT_TRUE(On<bool>([&] {
    return GetParam().how == Named::kInsert ? dht_->InsertDHTNode(reinterpret_cast<const uint8_t*>(id.data()), node)
                                            : dht_->PingNode(node);
  }));
  ASSERT_TRUE(Until([this] { return dht_->BootstrapState() == 1; }, 100));
  ASSERT_TRUE(Until([&] { return !a.Peers().empty(); }, 50));
  EXPECT_EQ(0u, On<size_t>([this] { return dht_->QueuedSearchCount(); }));
}
INSTANTIATE_TEST_SUITE_P(All, DhtManagerNamed,
                         ::testing::Values(NamedCase{"insert", Named::kInsert}, NamedCase{"ping", Named::kPing}),
                         [](const ::testing::TestParamInfo<NamedCase>& i) { return std::string(i.param.name); });

// ---- Receiving and the library's clock ----

TEST_F(DhtManagerTest, EmptyAndOversizedDatagramsAreDroppedAndTheNodeKeepsAnswering) {
  FakeDhtSwarm swarm(1);
  ASSERT_TRUE(Init());
  const uint16_t port = Port();
  // An empty datagram is valid UDP: a receive of 0 bytes does not mean that the socket is closed,
  // and the loop has to post the next receive. The ping sent after the bad datagrams proves that
  // it did.
  swarm.SendRaw(port, std::string());
  swarm.SendRaw(port, std::string(5000, 'd'));
  swarm.SendRaw(port, "not bencode");
  swarm.SendPing(port, "p1");
  ASSERT_TRUE(Until([&] { return swarm.Answers("p1") == 1; }));
  swarm.SendRaw(port, std::string());
  swarm.SendPing(port, "p2");
  ASSERT_TRUE(Until([&] { return swarm.Answers("p2") == 1; }));
}

// The network thread stops under the node: its receive fails, and so does every post
// of the next one; once the thread runs again a later post takes and the node answers.
TEST_F(DhtManagerTest, AFailedReceiveIsPostedAgainAfterItsWait) {
  FakeDhtSwarm swarm(1);
  ASSERT_TRUE(Init());
  const uint16_t port = Port();
  swarm.SendPing(port, "p1");
  ASSERT_TRUE(Until([&] { return swarm.Answers("p1") == 1; }));
  StopNet();
  for (int i = 0; i < 5; ++i)
    caller_.Advance(100);  // the waits after failed receives
  // Starts as a failure, so the check below passes only if the reactor really was started again.
  int rc = -1;
  caller_.Run([&] { rc = zv_net_reactor_init(); });
  ASSERT_EQ(0, rc);
  swarm.SendPing(port, "p2");
  ASSERT_TRUE(Until([&] { return swarm.Answers("p2") == 1; }, 100));
}

TEST_F(DhtManagerTest, AQuietNetworkStillTimesOutQueriesAndTheSearchMovesOn) {
  NodeOnTheTestClock();  // the time-outs come as the test moves the clock
  FakeDhtSwarm swarm(10);
  Bootstrap(swarm.Port(0));
  for (int i = 0; i < 20; ++i)
    caller_.Advance(100);  // the bootstrap's steps are over
  // The swarm goes silent only after the bootstrap, so the node has a filled table and therefore
  // further nodes to ask once the first queries time out.
  swarm.SetSilent(true);
  Searcher& a = NewSearcher();
  ASSERT_TRUE(Search(Hash('i'), &a));
  // Three in flight, none answered: only the node's own clock asks the next ones.
  ASSERT_TRUE(Until([&] { return swarm.CountQueries(KrpcMethod::kGetPeers, Hash('i')) >= 3; }));
  ASSERT_TRUE(Until([&] { return swarm.CountQueries(KrpcMethod::kGetPeers, Hash('i')) > 3; }, 1000));
}

TEST_F(DhtManagerTest, LoadZvNodesPingsNoMoreThanTheFileHoldsOrTheLimit) {
  FakeDhtSwarm swarm(3);
  ASSERT_TRUE(Init());
  // The length is passed explicitly because the count contains zero bytes, at which a plain C
  // string would end. The bytes are little-endian: 0x03e8 is 1000, far more than the three records
  // that follow.
  std::string file = std::string("\xe8\x03\x00\x00", 4);  // a count of 1,000
  file += Records({swarm.At(0), swarm.At(1), swarm.At(2)});
  fsys_write_file(File("dhtnodes.zv.dat"), file);
  // The result is the smallest of the stated count, the records present and the limit: 2 of 3 with
  // a limit of 2, then 3 with a limit of 50. A directory without the file gives 0. The two loads
  // that succeed send the 5 pings awaited below.
  EXPECT_EQ(2u, On<uint32_t>([this] { return dht_->loadZVNodes(dir_.path(), 2); }));
  EXPECT_EQ(3u, On<uint32_t>([this] { return dht_->loadZVNodes(dir_.path(), 50); }));
  EXPECT_EQ(0u, On<uint32_t>([this] { return dht_->loadZVNodes(dir_.path() + "/none", 50); }));
  ASSERT_TRUE(Until([&] { return swarm.CountQueries(KrpcMethod::kPing) >= 5; }));
}

TEST_F(DhtManagerTest, NothingRunsBeforeInitOrAfterUninit) {
  Searcher& a = NewSearcher();
  EXPECT_FALSE(Search(Hash('j'), &a));
  EXPECT_FALSE(On<bool>([this] { return dht_->PingNode(Loopback(9)); }));
  ASSERT_TRUE(Init());
  // Only IPv4 addresses are taken: an IPv6 address is refused even while the node is running.
  EXPECT_FALSE(On<bool>([this] {
    WYR_SOCKADDR v6{};
    v6.family = WYR_AF_INET6;
    return dht_->PingNode(v6);
  }));
  EXPECT_FALSE(Search(std::string(19, 'x'), &a));  // not a 20-byte hash
  Uninit();
  Uninit();  // twice: nothing
  EXPECT_EQ(0, Port());
  EXPECT_FALSE(Search(Hash('j'), &a));
}

// A peer's port message (BEP 5) has the module ping the node at the peer's address and
// that port.
class NoInput : public BT::BTInputPipeEvent {
 public:
  void OnConnect(int32_t) override {}
  void OnPeerHandshake() override {}
  void OnPeerResponseData(const uint8_t*, const range&) override {}
  void OnPeerNotifyRanges(const std::vector<range>&) override {}
  void OnPeerNotifyRange(const range&) override {}
  void OnPeerChoke() override {}
  void OnPeerUnchoke() override {}
  void OnBreak(int32_t) override {}
  void OnRecvExtInfo(const BT::ExtHandShakeCase&) override {}
  void OnRecvPEXInfo(const BT::PexNodeList&) override {}
};
TEST_F(DhtManagerTest, APeersPortMessagePingsItsDhtNode) {
  FakeDhtSwarm swarm(1);
  ASSERT_TRUE(Init());
  // The hash string must match the sizes: 40000 bytes in pieces of 16384 make two full pieces and
  // one of 7232, so three SHA-1 hashes of 20 bytes, 60 in all.
  const std::string bytes = "d4:infod6:lengthi40000e4:name1:a12:piece lengthi16384e6:pieces60:" + std::string(60, 'x') + "ee";
  Velmoraz torrent(bytes.data(), static_cast<uint32_t>(bytes.size()));
  NoInput input;
  BT::BTPipeSession* session = nullptr;
  const uint8_t peerId[20] = {'-', 'F', 'W'};
  caller_.Run([&] {
    BT::BTModule::s_utpLocalIp = htonl(INADDR_LOOPBACK);
    BT::BTModule::Init(peerId);
    BT::ConnectionContext c;
    // The session supplies only the address to ping. The port comes from the message, so the ping
    // must reach the swarm's port and not port 9 given below.
    c.address.SetIPv4(htonl(INADDR_LOOPBACK));
    c.port = htons(9);  // the peer's wire port: never dialled here
    bool created = false;
    session = BT::BTModule::GetInstance()->CreateInputSession(&torrent, c, &input, &created);
    ASSERT_NE(nullptr, session);
    BT::BTModule::GetInstance()->OnPort(session, 0);  // no port: nothing
    BT::BTModule::GetInstance()->OnPort(session, swarm.Port(0));
  });
  ASSERT_TRUE(Until([&] { return swarm.CountQueries(KrpcMethod::kPing) == 1; }));
  // The ping must leave from the DHT node's own socket, since the source port is where the other
  // side will send its queries.
  EXPECT_EQ(Port(), swarm.Queries()[0].from.port);
  // The session was given pointers to torrent and input, both locals of this test, so it is closed
  // before they go out of scope and before the module that made it is shut down. The static
  // address is reset so that it does not carry over into other tests.
  caller_.Run([&] {
    BT::BTModule::GetInstance()->CloseInput(session);
    BT::BTModule::Uninit();
    BT::BTModule::s_utpLocalIp = 0;
  });
}

}  // namespace
