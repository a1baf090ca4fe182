#include "engine/bt/dht/DhtNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace BT::dht;

// An in-memory IPv4 network: each node has an address 127.0.0.N:6000+N; datagrams are
// queued and delivered by Run() in order; the clock is the test's.
class Net {
 public:
  struct Datagram {
    Endpoint from, to;
    std::string bytes;
  };

  class Platform : public IDhtPlatform {
   public:
    Platform(Net* net, Endpoint self, uint32_t seed) : net_(net), self_(self), rng_(seed) {}
    int RandomBytes(void* buf, size_t n) override {
      if (failRandom)
        return -1;
      auto* p = static_cast<uint8_t*>(buf);
      for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(rng_());
      return static_cast<int>(n);
    }
    int Blacklisted(const sockaddr_in& from) override { return FromSockaddr(from) == blocked ? 1 : 0; }
    void Hash(void* out, int outLength, const void* a, int al, const void* b, int bl, const void* c, int cl) override {
      // FNV-1a, enough for tokens in a test.
      uint64_t h = 1469598103934665603ull;
      auto mix = [&](const void* p, int n) {
        for (int i = 0; i < n; ++i)
          h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
      };
      mix(a, al);
      mix(b, bl);
      mix(c, cl);
      std::memcpy(out, &h, std::min<size_t>(static_cast<size_t>(outLength), sizeof h));
    }
    int SendTo(int, const void* buf, int length, const sockaddr_in& to) override {
      sent.emplace_back(static_cast<const char*>(buf), static_cast<size_t>(length));
      net_->queue.push_back({self_, FromSockaddr(to), sent.back()});
      return length;
    }
    std::vector<std::string> sent;
    Endpoint blocked;
    bool failRandom = false;

   private:
    Net* net_;
    Endpoint self_;
    std::mt19937 rng_;
  };

  struct Member {
    Endpoint at;
    std::unique_ptr<Platform> platform;
    std::unique_ptr<DhtNode> node;
  };

  static Endpoint AddressOf(int n) { return {0x7f000000u + static_cast<uint32_t>(n), static_cast<uint16_t>(6000 + n)}; }

  DhtNode& Add(const NodeId& id) {
    const int n = static_cast<int>(members.size()) + 1;
    Member m;
    m.at = AddressOf(n);
    m.platform = std::make_unique<Platform>(this, m.at, static_cast<uint32_t>(n));
    m.node = std::make_unique<DhtNode>(*m.platform, 3, id, "FW01", now);
    members.push_back(std::move(m));
    return *members.back().node;
  }

  static void OnEvent(void* closure, int event, const uint8_t*, const void* data, size_t length) {
    auto* self = static_cast<Net*>(closure);
    if (event == kEventValues)
      self->values.append(static_cast<const char*>(data), length);
    if (event == kEventSearchDone)
      ++self->done;
  }

  // Delivers queued datagrams (and those they cause) until none is left; datagrams to
  // an address of no member are lost. maxInFlight records the searcher's pending high.
  void Run(DhtNode* watch = nullptr) {
    for (int steps = 0; !queue.empty() && steps < 100000; ++steps) {
      Datagram d = queue.front();
      queue.pop_front();
      ++delivered;
      for (Member& m : members)
        if (m.at == d.to) {
          const sockaddr_in from = ToSockaddr(d.from);
          int64_t sleep = 0;
          m.node->Periodic(reinterpret_cast<const uint8_t*>(d.bytes.data()), d.bytes.size(), &from, now, &sleep,
                           &OnEvent, this);
        }
      if (watch != nullptr)
        maxInFlight = std::max(maxInFlight, watch->PendingCount());
    }
  }
  // Every node's timers at the current time.
  void Tick() {
    for (Member& m : members) {
      int64_t sleep = 0;
      m.node->Periodic(nullptr, 0, nullptr, now, &sleep, &OnEvent, this);
    }
  }

  std::deque<Datagram> queue;
  std::vector<Member> members;
  int64_t now = 1000000;
  std::string values;
  int done = 0;
  size_t maxInFlight = 0;
  int delivered = 0;
};

NodeId RandomId(std::mt19937& rng) {
  NodeId id;
  for (auto& b : id)
    b = static_cast<uint8_t>(rng());
  return id;
}

NodeId Filled(uint8_t v) {
  NodeId id;
  id.fill(v);
  return id;
}

// Sends a raw query from a non-member address and returns the node's answers.
class Probe : public ::testing::Test {
 protected:
  void SetUp() override { node_ = &net_.Add(Filled(0x11)); }
  std::vector<KrpcMessage> Ask(const std::string& bytes, Endpoint from = {0x0a000001, 4000}) {
    auto& sent = net_.members[0].platform->sent;
    const size_t before = sent.size();
    const sockaddr_in sa = ToSockaddr(from);
    int64_t sleep = 0;
    node_->Periodic(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &sa, net_.now, &sleep, nullptr,
                    nullptr);
    std::vector<KrpcMessage> out;
    for (size_t i = before; i < sent.size(); ++i) {
      KrpcMessage m;
      EXPECT_TRUE(ParseKrpc(reinterpret_cast<const uint8_t*>(sent[i].data()), sent[i].size(), &m));
      out.push_back(m);
    }
    net_.queue.clear();
    return out;
  }
  std::string Query(KrpcMethod method, const NodeId& target, const std::string& token = "", uint16_t port = 7777,
                    uint8_t from = 0x22) {
    KrpcMessage q;
    q.transaction = "q1";
    q.method = method;
    q.id = Filled(from);
    q.target = target;
    q.token = token;
    q.port = port;
    return EncodeKrpc(q);
  }
  Net net_;
  DhtNode* node_ = nullptr;
};

TEST_F(Probe, AnswersEachQueryKind) {
  // ping: our id, the same transaction.
  auto r = Ask(Query(KrpcMethod::kPing, {}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, KrpcKind::kResponse);
  EXPECT_EQ(r[0].transaction, "q1");
  EXPECT_EQ(r[0].id, Filled(0x11));
  // The querier joined the table (not yet good: it never answered us).
  ASSERT_NE(node_->Table().Find(Filled(0x22)), nullptr);
  // find_node: the nodes we know, the querier among them.
  r = Ask(Query(KrpcMethod::kFindNode, Filled(0x23)));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].hasNodes);
  ASSERT_EQ(r[0].nodes.size(), 1u);
  EXPECT_EQ(r[0].nodes[0].at, (Endpoint{0x0a000001, 4000}));
  // get_peers of an unknown hash: a token and nodes, no values.
  r = Ask(Query(KrpcMethod::kGetPeers, Filled(0x77)));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].token.size(), static_cast<size_t>(kTokenLength));
  EXPECT_FALSE(r[0].hasValues);
  EXPECT_TRUE(r[0].hasNodes);
  // announce_peer with that token, then get_peers gives the announced port.
  r = Ask(Query(KrpcMethod::kAnnouncePeer, Filled(0x77), r[0].token, 7777));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, KrpcKind::kResponse);
  r = Ask(Query(KrpcMethod::kGetPeers, Filled(0x77)), {0x0a000009, 4009});
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].values.size(), 1u);
  EXPECT_EQ(r[0].values[0], (Endpoint{0x0a000001, 7777}));
  // unknown method: error 204.
  KrpcMessage unknown;
  ASSERT_TRUE(ParseKrpc(reinterpret_cast<const uint8_t*>("d1:ad2:id20:AAAAAAAAAAAAAAAAAAAAe1:q4:vote1:t2:zz1:y1:qe"),
                        56, &unknown));
  r = Ask("d1:ad2:id20:AAAAAAAAAAAAAAAAAAAAe1:q4:vote1:t2:zz1:y1:qe");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, KrpcKind::kError);
  EXPECT_EQ(r[0].errorCode, kKrpcMethodUnknown);
  EXPECT_EQ(r[0].transaction, "zz");
}

TEST_F(Probe, ImpliedPortStoresTheSendersPort) {
  auto r = Ask(Query(KrpcMethod::kGetPeers, Filled(0x55)));
  KrpcMessage q;
  q.transaction = "q2";
  q.method = KrpcMethod::kAnnouncePeer;
  q.id = Filled(0x22);
  q.target = Filled(0x55);
  q.token = r[0].token;
  q.port = 1234;
  q.impliedPort = true;
  r = Ask(EncodeKrpc(q));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, KrpcKind::kResponse);
  const auto peers = node_->StoredPeers(Filled(0x55));
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0], (Endpoint{0x0a000001, 4000}));  // the datagram's port, not 1234
}

TEST_F(Probe, AReplyFromAnotherAddressThanAskedIsIgnored) {
  ASSERT_EQ(node_->Ping(ToSockaddr({0x0a000007, 4007}), net_.now), 1);
  KrpcMessage sent;
  const std::string& ping = net_.members[0].platform->sent.back();
  ASSERT_TRUE(ParseKrpc(reinterpret_cast<const uint8_t*>(ping.data()), ping.size(), &sent));
  net_.queue.clear();
  KrpcMessage reply;
  reply.kind = KrpcKind::kResponse;
  reply.transaction = sent.transaction;
  reply.id = Filled(0x66);
  Ask(EncodeKrpc(reply), {0x0a000008, 4007});
  EXPECT_EQ(node_->Table().Find(Filled(0x66)), nullptr);
  EXPECT_EQ(node_->PendingCount(), 1u);
  Ask(EncodeKrpc(reply), {0x0a000007, 4007});
  ASSERT_NE(node_->Table().Find(Filled(0x66)), nullptr);
  EXPECT_EQ(node_->PendingCount(), 0u);
  sockaddr_in good[2];
  EXPECT_EQ(node_->GetNodes(good, 2, net_.now), 1);
}

TEST_F(Probe, DropsMalformedBlacklistedAndOwnId) {
  for (const std::string& bad : {std::string("garbage"), std::string("d1:t2:aa1:y1:qe"), std::string("de"),
                                 Query(KrpcMethod::kPing, {}).substr(0, 30)})
    EXPECT_TRUE(Ask(bad).empty()) << bad;
  // A query claiming our own id.
  EXPECT_TRUE(Ask(Query(KrpcMethod::kPing, {}, "", 1, 0x11)).empty());
  // From a blacklisted address.
  net_.members[0].platform->blocked = {0x0a000005, 4005};
  EXPECT_TRUE(Ask(Query(KrpcMethod::kPing, {}), {0x0a000005, 4005}).empty());
  // Replies nobody asked for change nothing.
  KrpcMessage r;
  r.kind = KrpcKind::kResponse;
  r.transaction = "xx";
  r.id = Filled(0x44);
  EXPECT_TRUE(Ask(EncodeKrpc(r)).empty());
  EXPECT_EQ(node_->Table().Find(Filled(0x44)), nullptr);
}

TEST_F(Probe, TokenHoldsAcrossOneRotationNotTwo) {
  auto r = Ask(Query(KrpcMethod::kGetPeers, Filled(0x77)));
  const std::string token = r[0].token;
  struct Row {
    int64_t after;
    bool accepted;
  };
  // Each row asks a fresh hash so stored peers do not mix; the clock only moves on.
  const Row rows[] = {{0, true}, {kSecretRotateMs, true}, {kSecretRotateMs, false}};
  uint8_t hash = 0x80;
  for (const Row& row : rows) {
    net_.now += row.after;
    net_.Tick();
    r = Ask(Query(KrpcMethod::kAnnouncePeer, Filled(hash), token));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind == KrpcKind::kResponse, row.accepted) << row.after;
    if (!row.accepted) {
      EXPECT_EQ(r[0].errorCode, kKrpcProtocol);
    }
    EXPECT_EQ(node_->StoredPeers(Filled(hash)).size(), row.accepted ? 1u : 0u);
    ++hash;
  }
  // A token is bound to the address it was given to.
  r = Ask(Query(KrpcMethod::kGetPeers, Filled(0x77)));
  r = Ask(Query(KrpcMethod::kAnnouncePeer, Filled(0x90), r[0].token), {0x0a000002, 4000});
  EXPECT_EQ(r[0].kind, KrpcKind::kError);
}

TEST_F(Probe, RateLimitsEachSource) {
  int answered = 0;
  for (int i = 0; i < 100; ++i)
    answered += static_cast<int>(Ask(Query(KrpcMethod::kPing, {})).size());
  EXPECT_EQ(answered, static_cast<int>(kRateBurst));
  // Another source is served at once.
  EXPECT_EQ(Ask(Query(KrpcMethod::kPing, {}), {0x0a000003, 4003}).size(), 1u);
  // A second later the first has ten answers again.
  net_.now += 1000;
  answered = 0;
  for (int i = 0; i < 100; ++i)
    answered += static_cast<int>(Ask(Query(KrpcMethod::kPing, {})).size());
  EXPECT_EQ(answered, static_cast<int>(kRatePerSecond));
}

TEST_F(Probe, TablesStayBounded) {
  // Announces for more hashes than the store keeps, from many sources.
  for (uint32_t i = 0; i < kMaxStoredHashes + 50; ++i) {
    const Endpoint from{0x0b000000u + i, 5000};
    auto r = Ask(Query(KrpcMethod::kGetPeers, Filled(1)), from);
    NodeId hash{};
    hash[0] = static_cast<uint8_t>(i >> 8);
    hash[1] = static_cast<uint8_t>(i);
    Ask(Query(KrpcMethod::kAnnouncePeer, hash, r[0].token), from);
  }
  EXPECT_EQ(node_->StoredHashCount(), kMaxStoredHashes);
  EXPECT_LE(node_->RateSourceCount(), kMaxRateSources);
  // Many peers for one hash: the oldest make room.
  for (uint32_t i = 0; i < kMaxPeersPerHash + 20; ++i) {
    const Endpoint from{0x0c000000u + i, 5000};
    auto r = Ask(Query(KrpcMethod::kGetPeers, Filled(1)), from);
    Ask(Query(KrpcMethod::kAnnouncePeer, Filled(0), r[0].token), from);
    net_.now += 1;
  }
  auto peers = node_->StoredPeers(Filled(0));
  EXPECT_EQ(peers.size(), kMaxPeersPerHash);
  // A get_peers answer carries at most kMaxValuesPerReply of them.
  auto r = Ask(Query(KrpcMethod::kGetPeers, Filled(0)), {0x0d000001, 1});
  EXPECT_EQ(r[0].values.size(), kMaxValuesPerReply);
  // Announced peers expire.
  net_.now += kPeerLifetimeMs + 1;
  net_.Tick();
  EXPECT_TRUE(node_->StoredPeers(Filled(0)).empty());
}

// A network of 30 nodes that each know a few others; one holds a peer for the hash.
class Swarm : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(42);
    for (int i = 0; i < 30; ++i)
      net_.Add(RandomId(rng));
    // Each node knows its three closest others (as a settled table does) and four at random.
    const size_t n = net_.members.size();
    for (size_t i = 0; i < n; ++i) {
      std::vector<size_t> others;
      for (size_t j = 0; j < n; ++j)
        if (j != i)
          others.push_back(j);
      const NodeId me = net_.members[i].node->Id();
      std::sort(others.begin(), others.end(), [&](size_t a, size_t b) {
        return Closer(me, net_.members[a].node->Id(), net_.members[b].node->Id());
      });
      std::vector<size_t> known(others.begin(), others.begin() + 3);
      for (int k = 0; k < 4; ++k)
        known.push_back(others[3 + rng() % (others.size() - 3)]);
      for (size_t j : known)
        net_.members[i].node->Insert(net_.members[j].node->Id(), ToSockaddr(net_.members[j].at), net_.now);
    }
    hash_ = RandomId(rng);
  }
  // The member closest to hash_ holds a peer for it (announced by a member).
  void Seed(Endpoint peer) {
    size_t best = 0;
    for (size_t i = 1; i < net_.members.size(); ++i)
      if (Closer(hash_, net_.members[i].node->Id(), net_.members[best].node->Id()))
        best = i;
    DhtNode& holder = *net_.members[best].node;
    const sockaddr_in from = ToSockaddr(peer);
    KrpcMessage q;
    q.transaction = "g1";
    q.method = KrpcMethod::kGetPeers;
    q.id = Filled(0x99);
    q.target = hash_;
    std::string bytes = EncodeKrpc(q);
    int64_t sleep = 0;
    holder.Periodic(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &from, net_.now, &sleep, nullptr,
                    nullptr);
    KrpcMessage answer;
    ASSERT_TRUE(net_.queue.size() == 1 && ParseKrpc(reinterpret_cast<const uint8_t*>(net_.queue.back().bytes.data()),
                                                    net_.queue.back().bytes.size(), &answer));
    net_.queue.clear();
    q.method = KrpcMethod::kAnnouncePeer;
    q.token = answer.token;
    q.port = peer.port;
    bytes = EncodeKrpc(q);
    holder.Periodic(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &from, net_.now, &sleep, nullptr,
                    nullptr);
    net_.queue.clear();
    ASSERT_EQ(holder.StoredPeers(hash_).size(), 1u);
  }
  size_t Announces() const {
    size_t n = 0;
    for (const std::string& s : net_.members[0].platform->sent)
      n += s.find("13:announce_peer") != std::string::npos;
    return n;
  }
  Net net_;
  NodeId hash_{};
};

TEST_F(Swarm, SearchFindsTheAnnouncedPeerWithThreeInFlight) {
  Seed({0x0a0a0a0a, 51413});
  DhtNode& searcher = *net_.members[0].node;
  ASSERT_EQ(searcher.Search(hash_, 0, &Net::OnEvent, &net_, net_.now), 1);
  EXPECT_LE(searcher.PendingCount(), kSearchInFlight);
  net_.Run(&searcher);
  EXPECT_LE(net_.maxInFlight, kSearchInFlight);
  ASSERT_EQ(net_.values.size(), kCompactPeer);
  EXPECT_EQ(GetEndpoint(reinterpret_cast<const uint8_t*>(net_.values.data())), (Endpoint{0x0a0a0a0a, 51413}));
  EXPECT_EQ(net_.done, 1);
  // Port 0: nobody is told about us.
  EXPECT_EQ(Announces(), 0u);
  // The searcher learnt nodes on the way.
  EXPECT_GT(searcher.Table().NodeCount(), 4u);
}

TEST_F(Swarm, SearchWithAPortAnnouncesToTheClosestThatAnswered) {
  DhtNode& searcher = *net_.members[0].node;
  ASSERT_EQ(searcher.Search(hash_, 6881, &Net::OnEvent, &net_, net_.now), 1);
  net_.Run(&searcher);
  EXPECT_EQ(net_.done, 1);
  const size_t announces = Announces();
  EXPECT_GE(announces, 1u);
  EXPECT_LE(announces, kSearchWidth);
  size_t holders = 0;
  for (auto& m : net_.members)
    holders += m.node->StoredPeers(hash_).size();
  EXPECT_EQ(holders, announces);
}

TEST_F(Swarm, UnansweredQueriesTimeOutAndTheSearchEnds) {
  // The searcher knows only addresses where nobody listens.
  Net lonely;
  DhtNode& searcher = lonely.Add(Filled(0x01));
  for (int i = 0; i < 5; ++i) {
    NodeId id = Filled(static_cast<uint8_t>(0x40 + i));
    ASSERT_EQ(searcher.Insert(id, ToSockaddr({0x0a000100u + static_cast<uint32_t>(i), 9000}), lonely.now), 1);
  }
  ASSERT_EQ(searcher.Search(hash_, 0, &Net::OnEvent, &lonely, lonely.now), 1);
  EXPECT_EQ(searcher.PendingCount(), kSearchInFlight);
  lonely.Run();
  EXPECT_EQ(lonely.done, 0);
  // After one time-out the other two are asked, after the second the search is over.
  lonely.now += kQueryTimeoutMs;
  lonely.Tick();
  EXPECT_EQ(searcher.PendingCount(), 2u);
  EXPECT_EQ(lonely.done, 0);
  lonely.now += kQueryTimeoutMs;
  lonely.Tick();
  EXPECT_EQ(searcher.PendingCount(), 0u);
  EXPECT_EQ(lonely.done, 1);
  // One failure each: not bad yet.
  EXPECT_EQ(searcher.Table().Closest(hash_, 10).size(), 5u);
}

TEST_F(Swarm, PingAndGetNodes) {
  DhtNode& a = *net_.members[0].node;
  Net fresh;
  DhtNode& b = fresh.Add(Filled(0x02));
  sockaddr_in none[4];
  EXPECT_EQ(b.GetNodes(none, 4, fresh.now), 0);
  // b pings a (through the swarm's network, a is member 1 at its address).
  (void)a;
  Net both;
  DhtNode& x = both.Add(Filled(0x03));
  DhtNode& y = both.Add(Filled(0x04));
  ASSERT_EQ(x.Ping(ToSockaddr(Net::AddressOf(2)), both.now), 1);
  both.Run();
  sockaddr_in got[4];
  ASSERT_EQ(x.GetNodes(got, 4, both.now), 1);
  EXPECT_EQ(FromSockaddr(got[0]), Net::AddressOf(2));
  // y heard a query only: x is not good to it.
  EXPECT_EQ(y.GetNodes(got, 4, both.now), 0);
  EXPECT_NE(y.Table().Find(Filled(0x03)), nullptr);
  // A failing random source: no ping goes out, and Periodic says so.
  both.members[0].platform->failRandom = true;
  EXPECT_EQ(x.Ping(ToSockaddr(Net::AddressOf(2)), both.now), -1);
  int64_t sleep = 0;
  EXPECT_EQ(x.Periodic(nullptr, 0, nullptr, both.now, &sleep, nullptr, nullptr), -1);
}

}  // namespace
