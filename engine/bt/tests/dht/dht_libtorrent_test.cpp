// DHTManager in a small DHT of libtorrent sessions on loopback (lt_peer.py: DHT on,
// their one-node-per-address rules off, bootstrapped from each other), one of which
// seeds a torrent and announces it. Our waits are shortened and our wheel moved by the
// rows (the node's own clock, with its query time-outs, stays the real one, like
// libtorrent's), so every wait is for an event.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "DhtManagerFixture.h"
#include "LtPeer.h"
#include "TorrentFiles.h"
#include "engine/bt/dht/DhtNodeFile.h"

namespace {

using BT::dht::Endpoint;
using dht_fixture::DhtManagerTest;
using dht_fixture::Loopback;
using dht_fixture::Searcher;

// Twelve sessions: our table keeps eight per bucket and the sessions' ids are random,
// so nine good nodes (one of them the router, which is not saved, and the node file
// keeps its old list below eight) are sure to be reached.
constexpr int kSessions = 12;
constexpr int kGoodToSave = 9;

class DhtLibtorrent : public DhtManagerTest {
 protected:
  void SetUp() override {
    DhtManagerTest::SetUp();
    if (::testing::Test::IsSkipped() || HasFatalFailure())
      return;
    ASSERT_TRUE(lt_.Running());
    files_.Single(64 * 1024);
    ASSERT_TRUE(files_.Make(lt_, "libtorrent", "v1", 16384, 7)) << files_.error;
    Json::Value req;
    req["cmd"] = "dht_swarm";
    req["count"] = kSessions;
    req["torrent"] = files_.TorrentPath();
    req["save_path"] = std::filesystem::path(files_.Root()).parent_path().string();
    const Json::Value answer = lt_.Request(req);
    ASSERT_TRUE(answer["ok"].asBool()) << answer["error"].asString();
    for (const Json::Value& p : answer["ports"])
      ports_.push_back(static_cast<uint16_t>(p.asUInt()));
    ASSERT_EQ(static_cast<size_t>(kSessions), ports_.size());
    const std::string hex = files_.InfoHashHex();
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      hash_ += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  // The seed (session 0) as a search delivers it.
  std::pair<uint32_t, uint16_t> Seed() const { return {INADDR_LOOPBACK, ports_[0]}; }
  bool Found(const Searcher& s) const { return s.PeerSet().count(Seed()) == 1; }

  LtPeer lt_;
  TorrentFiles files_{"dht_seeded.bin"};
  std::vector<uint16_t> ports_;
  std::string hash_;
};

TEST_F(DhtLibtorrent, OneRouterBootstrapsTheNodeWhichFindsTheSeedAndAnswersLibtorrent) {
  Bootstrap(ports_[1]);
  EXPECT_EQ(20u, fsys_read_file(File("dht.id")).size());
  Searcher& s = NewSearcher();
  ASSERT_TRUE(Search(hash_, &s));
  ASSERT_TRUE(Until([&] { return Found(s); }, 50));
  // A session that knows only our node learns the others from our answers.
  Json::Value join;
  join["cmd"] = "dht_join";
  join["port"] = Port();
  Json::Value joined;
  std::atomic<bool> answered{false};
  std::thread asker([&] {
    joined = lt_.Request(join);
    answered = true;
  });
  // Our node answers while the test moves its clocks on.
  const bool done = Until([&] { return answered.load(); }, 50);
  asker.join();
  ASSERT_TRUE(done);
  EXPECT_TRUE(joined["ok"].asBool()) << joined["error"].asString();
}

TEST_F(DhtLibtorrent, CancelOfTheLastSearchSavesLoopbackNodesNoneOfThemTheRouter) {
  Bootstrap(ports_[1]);
  Searcher& s = NewSearcher();
  ASSERT_TRUE(Search(hash_, &s));
  ASSERT_TRUE(Until([&] { return Found(s) && GoodNodes() >= kGoodToSave; }, 50));
  caller_.Run([&] { dht_->Cancel(hash_); });
  const std::vector<Endpoint> saved = BT::dht::ParseNodesFile(fsys_read_file(File("dhtnodes.dat")));
  ASSERT_GE(saved.size(), BT::dht::kMinNodesToSave);
  const std::set<uint16_t> ports(ports_.begin(), ports_.end());
  for (const Endpoint& at : saved) {
    EXPECT_EQ(INADDR_LOOPBACK, at.ip);
    EXPECT_EQ(1u, ports.count(at.port));
    EXPECT_NE(ports_[1], at.port);
  }
}

TEST_F(DhtLibtorrent, TheSavedNodesBootstrapAStartWithoutRoutersThatFindsTheSeed) {
  Bootstrap(ports_[1]);
  ASSERT_TRUE(Until([&] { return GoodNodes() >= kGoodToSave; }, 50));
  Uninit();
  SetRouters("");
  ASSERT_TRUE(Init());
  ASSERT_TRUE(Until([this] { return dht_->BootstrapState() == 1; }, 100));
  Searcher& s = NewSearcher();
  ASSERT_TRUE(Search(hash_, &s));
  ASSERT_TRUE(Until([&] { return Found(s); }, 50));
}

TEST_F(DhtLibtorrent, WithoutRoutersOrNodesTheBootstrapFailsUntilALiveNodeIsInserted) {
  ASSERT_TRUE(Init());
  Searcher& s = NewSearcher();
  ASSERT_TRUE(Search(hash_, &s));  // queued
  ASSERT_TRUE(Until([this] { return dht_->BootstrapState() == -1; }, 100));
  const uint8_t someId[20] = {0x42};
  EXPECT_TRUE(On<bool>([&] { return dht_->InsertDHTNode(someId, Loopback(ports_[4])); }));
  ASSERT_TRUE(Until([this] { return dht_->BootstrapState() == 1; }, 100));
  ASSERT_TRUE(Until([&] { return Found(s); }, 50));
}

// A searcher that is gone when its peers would come.
struct Gone : IDHTEvent {
  static inline std::atomic<int> heard{0};
  void OnDHTSearch(const uint8_t*, uint32_t, uint16_t) override { ++heard; }
};
TEST_F(DhtLibtorrent, ADeletedSearcherHearsNothing) {
  Bootstrap(ports_[1]);
  auto* gone = new Gone;
  caller_.Run([&] {
    ASSERT_TRUE(dht_->Search(hash_, gone));
    dht_->Cancel(hash_);
    delete gone;
  });
  // The next searcher of the hash gets the seed; the deleted one got nothing meanwhile.
  Searcher& s = NewSearcher();
  ASSERT_TRUE(Search(hash_, &s));
  ASSERT_TRUE(Until([&] { return Found(s); }, 50));
  EXPECT_EQ(0, Gone::heard.load());
}

}  // namespace
