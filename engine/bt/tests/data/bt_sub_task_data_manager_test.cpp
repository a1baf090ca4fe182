// The data side of a BitTorrent sub-task on the real file-system and data-checker
// threads: buffers of torrent positions cut at the file's first and last byte, block
// and piece check results, and the strikes of the sources of failed pieces.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/bt/BtRegisterHooks.h"
#include "engine/bt/data/BtPieceManager.h"
#include "engine/bt/data/BtSubTaskDataManager.h"
#include "engine/data_manager/tests/manager/dm_manager_fixture.h"

namespace dm_manager_test {
namespace {

// A BitTorrent peer of the sub-task.
class BtPeer : public FakeResource {
 public:
  explicit BtPeer(std::string id) : FakeResource(RCF_BT_TRACKER), id_(std::move(id)) {}
  std::string GetResourceId() override { return id_; }
  int32_t GetResourceType() override { return BtSubTaskDataManager::kBtResourceType; }

 private:
  std::string id_;
};

// A torrent of T bytes with pieces of L bytes whose file of S bytes starts at P; the
// piece hashes are the content's, so the checker running behind the test verifies
// what it hashes.
class BtDataManagerTest : public DataManagerTest {
 protected:
  void Make(uint64_t P, uint64_t S, uint64_t L, uint64_t T) {
    P_ = P;
    S_ = S;
    torrent_ = MakeContent(T, 41);
    hashes_.clear();
    for (uint64_t p = 0; p < T; p += L)
      hashes_ += Sha1(torrent_.substr(p, L));
    On([&] {
      pm_ = std::make_unique<BtPieceManager>(hashes_.data(), static_cast<uint32_t>(hashes_.size()), L, P, T, 0);
      dm_ = std::make_unique<BtSubTaskDataManager>(&task_, kTaskId, 0, &index_, true, pm_.get());
      dm_->Init();
      dm_->SetFileName(path_);
      dm_->SetTaskSize(S);
    });
  }
  BtSubTaskDataManager& Bt() { return static_cast<BtSubTaskDataManager&>(*dm_); }
  BtPeer& Peer(const std::string& id) {
    auto p = std::make_unique<BtPeer>(id);
    BtPeer& ref = *p;
    sources_.push_back(std::move(p));
    return ref;
  }
  // Torrent bytes [pos, pos + len) from source, in one buffer (a pipe's commit).
  void Commit(IResource* source, uint64_t pos, uint64_t len) {
    char* b = data_memory_alloc_buffer(kTaskId, static_cast<uint32_t>(len));
    ASSERT_NE(b, nullptr);
    memcpy(b, torrent_.data() + pos, len);
    EXPECT_EQ(dm_->ComiteWriteOperator(source, &b, pos, len), 0);
    EXPECT_EQ(b, nullptr) << "the buffer is taken over";
  }
  // Torrent bytes [pos, pos + len) in 8,192-byte commits.
  void Commits(IResource* source, uint64_t pos, uint64_t len) {
    for (uint64_t off = 0; off < len; off += 8192)
      Commit(source, pos + off, std::min<uint64_t>(8192, len - off));
  }
  void WaitWritten(const RangeQueue& want) {
    Eventually([&] { return dm_->GetDownloadFile().GetWritedRanges().IsContain(want); }, "the writes");
  }
  // What the cache holds (torrent positions), each block compared with the torrent.
  RangeQueue CheckedCache() {
    RangeQueue held = pm_->GetCachedExtraRangeList();
    for (const range& r : held.Ranges()) {
      uint64_t n = 0;
      const char* data = Bt().GetBtSubTaskChecker()->GetBtChecker()->CachedBlockAt(r.pos, &n);
      EXPECT_NE(data, nullptr) << r.pos;
      if (data != nullptr) {
        EXPECT_EQ(std::string(data, n), torrent_.substr(r.pos, n)) << r.pos;
      }
    }
    return held;
  }

  uint64_t P_ = 0, S_ = 0;
  std::string torrent_, hashes_;
  std::unique_ptr<BtPieceManager> pm_;
};

// One 8,192-byte commit around the file's start and end (file at 100,000, 300,000
// bytes long, 16 KiB pieces): what is received and written at file positions, and
// what the crossing pieces keep in memory. A commit across the start used to lose its
// file bytes (its position minus the file's underflowed), one across the end kept none
// of the next file's bytes.
TEST_F(BtDataManagerTest, ACommitIsCutAtTheFilesFirstAndLastByte) {
  const uint64_t P = 100000, S = 300000, E = P + S;
  struct Row {
    const char* name;
    uint64_t pos;
    std::vector<range> received;  // file positions
    std::vector<range> cached;    // torrent positions
  } rows[] = {
      {"ends at the file's start", P - 8192, {}, {{98304, 1696}}},
      {"across the start", P - 4000, {{0, 4192}}, {{98304, 1696}}},
      {"at the start", P, {{0, 8192}}, {}},
      {"inside", P + 50000, {{50000, 8192}}, {}},
      {"across the end", E - 4000, {{S - 4000, 4000}}, {{E, 4192}}},
      {"at the end", E, {}, {{E, 8192}}},
      {"wholly before, no crossing piece needs it", 50000, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    On([&] { dm_.reset(); });
    task_ = FakeTask();
    Make(P, S, 16384, 1000000);
    BtPeer& peer = Peer(row.name);
    On([&] {
      Commit(&peer, row.pos, 8192);
      // (The trace above does not reach this thread: the row is named here.)
      EXPECT_EQ(dm_->GetDownloadFile().GetRecvedRanges().Ranges(), row.received) << row.name;
      EXPECT_EQ(CheckedCache().Ranges(), row.cached) << row.name;
      RangeQueue special;
      dm_->GetSpecialUncompleteRangeQueue(special);
      RangeQueue need;
      need += range(98304, 1696);
      need += range(E, 409600 - E);
      need -= RangeQueue(row.cached);
      EXPECT_TRUE(special.IsEqual(need)) << row.name << ": the special ranges no longer ask for what is held";
    });
    WaitWritten(RangeQueue(row.received));
    On([&] { dm_->Stop(); });
    if (!row.received.empty()) {
      std::string disk = ReadFile(path_);
      const range& r = row.received.front();
      EXPECT_GE(disk.size(), r.end());
      if (disk.size() >= r.end()) {
        EXPECT_EQ(disk.substr(r.pos, r.length), torrent_.substr(P + r.pos, r.length));
      }
    }
  }
}

// The priority ranges are the crossing pieces' own parts (file positions); the special
// ranges the neighbours' bytes (torrent positions).
TEST_F(BtDataManagerTest, PriorityAndSpecialRangesOfTheCrossingPieces) {
  Make(100, 100, 64, 1000);
  On([&] {
    RangeQueue priority, special;
    dm_->GetPriorityUncompleteRangeQueue(priority);
    dm_->GetSpecialUncompleteRangeQueue(special);
    EXPECT_EQ(priority.Ranges(), (std::vector<range>{{0, 28}, {92, 8}}));
    EXPECT_EQ(special.Ranges(), (std::vector<range>{{64, 36}, {200, 56}}));
    EXPECT_TRUE(Bt().IsSpecialRange(0, 100));
    EXPECT_TRUE(Bt().IsSpecialRange(200, 5));
    EXPECT_FALSE(Bt().IsSpecialRange(99, 2));
    EXPECT_FALSE(Bt().IsSpecialRange(199, 5));
  });
}

// A failed piece check of bytes 300,000 to 400,000 with 256 KiB blocks: the bytes
// leave the received and written sets, their whole blocks (262,144 to 524,288) the
// block-hashed and checked sets, and the piece sets lose them.
TEST_F(BtDataManagerTest, AFailedPieceDropsItsBytesAndItsWholeBlocks) {
  const uint64_t S = 1000000, L = 50000;
  Make(0, S, L, S);
  BtPeer& a = Peer("a");
  BtPeer& b = Peer("b");
  On([&] {
    Commits(&a, 0, 350000);
    Commits(&b, 350000, 250000);
  });
  WaitWritten(RangeQueue(range(0, 600000)));
  // Both blocks written whole are hashed and every piece written is verified.
  Eventually(
      [&] {
        return dm_->GetDownloadFile().GetCalcedRanges().IsInnerRange(range(0, 524288)) &&
               pm_->GetCheckedBtHashRangeList().IsInnerRange(range(0, 600000));
      },
      "the hashes");
  On([&] {
    dm_->GetDownloadFile().AddCheckedRange(range(0, 524288));
    Bt().OnCheckBtHashResult(range(300000, 100000), 0);
    DownloadFile& f = dm_->GetDownloadFile();
    RangeQueue want(range(0, 600000));
    want -= range(300000, 100000);
    EXPECT_TRUE(f.GetRecvedRanges().IsEqual(want));
    EXPECT_TRUE(f.GetWritedRanges().IsEqual(want));
    EXPECT_EQ(f.GetCalcedRanges().Ranges(), (std::vector<range>{{0, 262144}}));
    EXPECT_EQ(f.GetCheckedRanges().Ranges(), (std::vector<range>{{0, 262144}}));
    EXPECT_TRUE(pm_->GetCheckedBtHashRangeList().IsEqual(want));
    EXPECT_FALSE(pm_->GetCalcedBtHashRangeList().IsRangeRelevant(range(300000, 100000)));
    // Shared by two peers: a strike each, nobody removed yet.
    EXPECT_EQ(Bt().GetStrikes("a"), 1u);
    EXPECT_EQ(Bt().GetStrikes("b"), 1u);
    for (auto& [culprit, block] : task_.errorBlocks)
      EXPECT_EQ(culprit, nullptr);
  });
}

// A failed block check inside a piece verified by its hash removes nothing of the
// piece from the written set; only the block's bytes outside verified pieces go.
TEST_F(BtDataManagerTest, AFailedBlockCheckKeepsTheBytesOfVerifiedPieces) {
  const uint64_t S = 1000000, L = 65536;
  struct Row {
    const char* name;
    range verified;  // piece-verified part of block [0, 262144)
    std::vector<range> written;
  } rows[] = {
      {"the whole block verified", {0, 262144}, {{0, 524288}}},
      {"half the block verified", {0, 131072}, {{0, 131072}, {262144, 262144}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    On([&] { dm_.reset(); });
    Make(0, S, L, S);
    BtPeer& peer = Peer(row.name);
    On([&] { Commits(&peer, 0, 524288); });
    WaitWritten(RangeQueue(range(0, 524288)));
    Eventually([&] { return dm_->GetDownloadFile().GetCalcedRanges().IsInnerRange(range(0, 262144)); },
               "the block hash");
    On([&] {
      pm_->GetCheckedBtHashRangeList() -= range(0, 524288);
      pm_->GetCheckedBtHashRangeList() += row.verified;
      Bt().OnCheckBcidResult(range(0, 262144), 0);
      EXPECT_EQ(dm_->GetDownloadFile().GetWritedRanges().Ranges(), row.written);
      EXPECT_TRUE(pm_->GetCheckedBtHashRangeList().IsInnerRange(row.verified));
    });
  }
}

// Every BitTorrent peer whose bytes touch a failed piece gets a strike; at the third
// it is removed through the task's bad-block path and listed as banned. A piece from
// one peer alone removes that peer at once, once.
TEST_F(BtDataManagerTest, StrikesForEveryPeerOfAFailedPiece) {
  const uint64_t S = 2000000, L = 65536;
  Make(0, S, L, S);
  BtPeer& a = Peer("a");
  BtPeer& b = Peer("b");
  BtPeer& bystander = Peer("c");
  On([&] {
    Commits(&bystander, 1000000, 65536);
    for (int round = 1; round <= 3; ++round) {
      // Piece 0 comes half from each.
      Commits(&a, 0, 32768);
      Commits(&b, 32768, 32768);
      Bt().OnCheckBtHashResult(range(0, L), 0);
      EXPECT_EQ(Bt().GetStrikes("a"), static_cast<uint32_t>(round));
      EXPECT_EQ(Bt().GetStrikes("b"), static_cast<uint32_t>(round));
      std::set<std::string> banned;
      Bt().GetBannedBtResList(banned);
      EXPECT_EQ(banned.size(), round < 3 ? 0u : 2u) << round;
    }
    EXPECT_EQ(Bt().GetStrikes("c"), 0u);
    std::set<IResource*> removed;
    for (auto& [culprit, block] : task_.errorBlocks)
      if (culprit != nullptr)
        removed.insert(culprit);
    EXPECT_EQ(removed, (std::set<IResource*>{&a, &b}));
  });
  BtPeer& sole = Peer("sole");
  On([&] {
    task_.errorBlocks.clear();
    Commits(&sole, 5 * L, L);
    Bt().OnCheckBtHashResult(range(5 * L, L), 0);
    std::set<std::string> banned;
    Bt().GetBannedBtResList(banned);
    EXPECT_EQ(banned, (std::set<std::string>{"a", "b", "sole"}));
    int named = 0;
    for (auto& [culprit, block] : task_.errorBlocks)
      named += culprit == &sole;
    EXPECT_EQ(named, 1) << "removed once";
  });
}

}  // namespace
}  // namespace dm_manager_test

namespace dm_manager_test {
namespace {

// A file whose both ends cross pieces, fetched in 8,192-byte commits that run over
// its borders, with the neighbours' bytes the crossing pieces need: every piece is
// verified by its hash (the crossing ones with the cached bytes), the neighbours'
// bytes are never written, and the file finishes with the torrent's bytes.
TEST_F(BtDataManagerTest, AFileWithCrossingPiecesIsVerifiedAndFinishes) {
  const uint64_t P = 10000, S = 200000, L = 16384, T = 300000;
  Make(P, S, L, T);
  BtPeer& peer = Peer("seed");
  bool finished = Eventually(
      [&] {
        if (!task_.finishes.empty())
          return true;
        RangeQueue want;
        dm_->GetSpecialUncompleteRangeQueue(want);
        RangeQueue missing;
        dm_->GetUncompleteRangeQueue(missing);
        missing.IncOffset(P);
        want += missing;
        for (const range& r : want.Ranges()) {
          // Start a little before and run a little past, as a pipe's held buffer does.
          uint64_t from = r.pos >= 3000 ? r.pos - 3000 : 0;
          uint64_t to = std::min<uint64_t>(r.end() + 3000, T);
          Commits(&peer, from, to - from);
        }
        return false;
      },
      "the finish");
  ASSERT_TRUE(finished);
  EXPECT_EQ(task_.finishes, std::vector<int>{0});
  On([&] {
    EXPECT_TRUE(pm_->GetCheckedBtHashRangeList().IsInnerRange(range(0, S)));
    EXPECT_TRUE(pm_->GetCrossFileSuccessRangeList().IsInnerRange(range(0, L - P)));
    EXPECT_TRUE(pm_->GetCrossFileSuccessRangeList().IsInnerRange(pm_->GetCrossFilePieces().rbegin()->second.ownPart));
    EXPECT_EQ(pm_->GetExtraRangeList().RangeQueueSize(), 0u);
    EXPECT_EQ(pm_->GetCachedExtraRangeList().RangeQueueSize(), 0u) << "the neighbours' bytes let go";
  });
  On([&] { dm_.reset(); });
  EXPECT_EQ(ReadFile(path_), torrent_.substr(P, S));
}

// A peer sends wrong bytes for a piece it shares with an honest one: the piece fails
// its hash, both get a strike each time, and the bytes are fetched again; the file
// never finishes with wrong bytes.
TEST_F(BtDataManagerTest, WrongBytesInASharedPieceAreFoundAndFetchedAgain) {
  const uint64_t S = 10 * 65536, L = 65536;
  Make(0, S, L, S);
  BtPeer& honest = Peer("honest");
  BtPeer& liar = Peer("liar");
  int lies = 0;
  bool finished = Eventually(
      [&] {
        if (!task_.finishes.empty())
          return true;
        RangeQueue missing;
        dm_->GetUncompleteRangeQueue(missing);
        for (const range& r : missing.Ranges())
          for (uint64_t p = r.pos; p < r.end(); p += 8192) {
            uint64_t n = std::min<uint64_t>(8192, r.end() - p);
            // The second half of piece 3 comes from the liar, wrong, three times.
            bool lie = p >= 3 * L + L / 2 && p < 4 * L && lies < 3 * 4;
            if (!lie) {
              Commit(&honest, p, n);
              continue;
            }
            ++lies;
            char* b = data_memory_alloc_buffer(kTaskId, static_cast<uint32_t>(n));
            memset(b, 'x', n);
            dm_->ComiteWriteOperator(&liar, &b, p, n);
          }
        return false;
      },
      "the finish");
  ASSERT_TRUE(finished);
  EXPECT_EQ(task_.finishes, std::vector<int>{0});
  On([&] {
    EXPECT_EQ(Bt().GetStrikes("liar"), 3u);
    std::set<std::string> banned;
    Bt().GetBannedBtResList(banned);
    EXPECT_EQ(banned.count("liar"), 1u);
  });
  On([&] { dm_.reset(); });
  EXPECT_EQ(ReadFile(path_), torrent_);
}

}  // namespace
}  // namespace dm_manager_test

namespace dm_manager_test {
namespace {

// A sub-task stopped after its head crossing piece was verified and resumed from its
// record: the record's BT-checked ranges come back in both checked sets, and the head
// piece asks for none of the previous file's bytes again (only the tail piece's).
TEST_F(BtDataManagerTest, AResumedFileKeepsItsVerifiedPiecesAndAsksNoNeighbourBytesForThem) {
  // The size forwarder, as at engine start-up.
  struct Hooks {
    Hooks() { BtRegisterHooks(); }
    ~Hooks() { BtClearHooks(); }
  } hooks;
  const uint64_t P = 10000, S = 200000, L = 16384, T = 300000;
  Make(P, S, L, T);
  BtPeer& peer = Peer("seed");
  On([&] { Commits(&peer, 0, P + 100000); });
  ASSERT_TRUE(Eventually(
      [&] {
        return pm_->GetCrossFileSuccessRangeList().IsInnerRange(range(0, L - P)) &&
               pm_->GetCheckedBtHashRangeList().IsInnerRange(range(0, 6 * L - P));
      },
      "the head piece and the next ones verified"));
  RangeQueue verified;
  On([&] {
    verified = pm_->GetCheckedBtHashRangeList();
    dm_->Stop();
  });
  ASSERT_TRUE(Eventually([&] { return !dm_->GetDownloadFile().IsSaving(); }, "the last save"));
  On([&] {
    dm_.reset();
    pm_ = std::make_unique<BtPieceManager>(hashes_.data(), static_cast<uint32_t>(hashes_.size()), L, P, T, 0);
    dm_ = std::make_unique<BtSubTaskDataManager>(&task_, kTaskId, 0, &index_, true, pm_.get());
    dm_->Init();
    dm_->SetFileName(path_);
    dm_->LoadCfg(false);
    dm_->SetTaskSize(S);
    EXPECT_TRUE(pm_->GetCheckedBtHashRangeList().IsContain(verified));
    EXPECT_TRUE(pm_->GetCrossFileSuccessRangeList().IsInnerRange(range(0, L - P)));
    RangeQueue special;
    dm_->GetSpecialUncompleteRangeQueue(special);
    const uint64_t E = P + S;
    EXPECT_EQ(special.Ranges(), (std::vector<range>{{E, (E / L + 1) * L - E}}));
  });
}

}  // namespace
}  // namespace dm_manager_test

namespace dm_manager_test {
namespace {

// A crossing piece that fails: the peer of its own part and the peer of the
// neighbour's bytes it was checked with both get a strike, and the neighbour's bytes
// are asked for again.
TEST_F(BtDataManagerTest, AFailedCrossingPieceStrikesThePeersOfBothParts) {
  const uint64_t P = 10000, S = 200000, L = 16384, T = 300000;
  Make(P, S, L, T);
  BtPeer& neighbour = Peer("neighbour");
  BtPeer& own = Peer("own");
  On([&] {
    Commit(&neighbour, 0, P);
    Commit(&own, P, L - P);
    Bt().OnCheckBtHashResult(range(0, L - P), 0);
    EXPECT_EQ(Bt().GetStrikes("neighbour"), 1u);
    EXPECT_EQ(Bt().GetStrikes("own"), 1u);
    std::set<std::string> banned;
    Bt().GetBannedBtResList(banned);
    EXPECT_TRUE(banned.empty());
    EXPECT_FALSE(dm_->GetDownloadFile().GetRecvedRanges().IsRangeRelevant(range(0, L - P)));
    RangeQueue special;
    dm_->GetSpecialUncompleteRangeQueue(special);
    EXPECT_TRUE(special.IsInnerRange(range(0, P)) || pm_->GetCachedExtraRangeList().IsInnerRange(range(0, P)));
  });
}

}  // namespace
}  // namespace dm_manager_test
