// The piece checker on the real file-system and data-checker threads: batches of
// whole pieces read from disk, the torrent's short last piece, pieces crossing into
// the neighbouring files assembled from cached bytes, and the memory path of a write.
// Every digest is compared with OpenSSL's over the torrent's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/bt/data/BtChecker.h"
#include "engine/bt/data/BtPieceManager.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "engine/data_manager/file/data_memory.h"
#include "engine/data_manager/tests/check/checker_fixture.h"
#include "fake_stat.h"
#include "stat/TaskStatModule.h"

namespace check_test {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint32_t kSeed = 7;

struct Digest {
  int failed;
  unsigned type;
  range r;
  std::string digest;
};

class Recorder : public ICheckerEvent {
 public:
  void OnCalcedFinish(int failed, unsigned type, const range& r, const std::string& digest) override {
    got.push_back({failed, type, r, digest});
  }
  std::vector<Digest> got;
};

// A file at torrent position P of a torrent of T bytes with pieces of L bytes, on disk
// in the fixture's data file; its bytes are the torrent's bytes P onwards.
class BtCheckerTest : public CheckerTest {
 protected:
  void TearDown() override {
    download_.Run([&] { bt_.reset(); });
    CheckerTest::TearDown();
  }
  void Make(uint64_t P, uint64_t S, uint64_t L, uint64_t T) {
    P_ = P;
    hashes_ = std::string((T + L - 1) / L * 20, '\0');
    download_.Run([&] {
      statId_ = zvdownloadlib::TaskStat().GenerateReportId("task");
      pm_ = std::make_unique<BtPieceManager>(hashes_.data(), static_cast<uint32_t>(hashes_.size()), L, P, T,
                                             static_cast<uint32_t>(statId_));
      view_.SetSize(S, DownloadFile::GetBlockSizeFromFileSize(S));
      pm_->SetUpCrossFilePieces(S);
      bt_ = std::make_unique<BtChecker>(&view_, static_cast<uint32_t>(statId_), &rec_, pm_.get());
    });
  }
  // File bytes [pos, pos + len) on disk and in the written set.
  void Written(uint64_t pos, uint64_t len) {
    download_.Run([&] {
      WriteDisk(pos, Content(P_ + pos, len, kSeed));
      view_.written += range(pos, len);
    });
  }
  // A sparse run of the file (zeros on disk), written as far as the sets go.
  void WrittenZeros(uint64_t len) {
    download_.Run([&] {
      ASSERT_EQ(::ftruncate(static_cast<int>(view_.fd), static_cast<off_t>(len)), 0);
      view_.written += range(0, len);
    });
  }
  // Bytes of a neighbouring file at torrent position pos handed over in a task buffer.
  void Cache(uint64_t pos, const std::string& bytes) {
    download_.Run([&] {
      char* b = data_memory_alloc_buffer(1, static_cast<uint32_t>(bytes.size()));
      ASSERT_NE(b, nullptr);
      memcpy(b, bytes.data(), bytes.size());
      bt_->CacheExtraData(b, pos, bytes.size());
    });
  }
  bool TryToCalc() {
    bool started = false;
    download_.Run([&] { started = bt_->TryToCalc(); });
    return started;
  }
  // Waits for n digests and puts them in file order (the hash threads finish jobs in
  // any order).
  void WaitDigests(size_t n) {
    WaitFor([&] { return rec_.got.size() >= n && !bt_->IsCalculating(); }, "the piece digests");
    std::sort(rec_.got.begin(), rec_.got.end(), [](const Digest& a, const Digest& b) { return a.r.pos < b.r.pos; });
  }
  // The digest of torrent bytes [pos, pos + len).
  std::string Expected(uint64_t pos, uint64_t len) { return Sha1(Content(pos, len, kSeed)); }
  std::string Zeros(uint64_t len) { return Sha1(std::string(len, '\0')); }

  uint64_t P_ = 0;
  int32_t statId_ = 0;
  std::string hashes_;
  std::unique_ptr<BtPieceManager> pm_;
  std::unique_ptr<BtChecker> bt_;
  Recorder rec_;
  FakeStat stat_;
};

// 100 MiB written with 4 MiB pieces: one batch of 28 MiB (the 30 MiB limit in whole
// pieces), seven jobs; with 64 MiB pieces the limit rises to one piece.
TEST_P(BtCheckerTest, BatchesOfWholePiecesFromDisk) {
  struct Case {
    uint64_t L;
    uint64_t batch;
  } cases[] = {{4 * kMiB, 28 * kMiB}, {64 * kMiB, 64 * kMiB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.L);
    ResetView();
    download_.Run([&] { bt_.reset(); });
    rec_.got.clear();
    Make(0, 100 * kMiB, c.L, 100 * kMiB);
    WrittenZeros(100 * kMiB);
    EXPECT_EQ(bt_->GetBatchLimit(), std::max<uint64_t>(c.L, BtChecker::kDefaultBatchLimit));
    ASSERT_TRUE(TryToCalc());
    EXPECT_FALSE(TryToCalc()) << "one read at a time";
    WaitDigests(c.batch / c.L);
    ASSERT_EQ(rec_.got.size(), c.batch / c.L);
    EXPECT_EQ(bt_->LastRead(), range(0, c.batch));
    for (size_t i = 0; i < rec_.got.size(); ++i) {
      EXPECT_EQ(rec_.got[i].failed, 0);
      EXPECT_EQ(rec_.got[i].type, CHECKER_TYPE_BT);
      EXPECT_EQ(rec_.got[i].r, range(i * c.L, c.L));
      EXPECT_EQ(rec_.got[i].digest, Zeros(c.L));
    }
    EXPECT_EQ(bt_->StartedJobs(BtChecker::kCalcFromDisk), c.batch / c.L);
  }
}

// The torrent's short last piece: read alone it is hashed as an assembled piece (kind
// 5); inside a longer batch it is the batch's last, shorter job (kind 2). Either way
// its range is shorter than a piece and its digest covers only its bytes.
TEST_P(BtCheckerTest, TheShortLastPieceAloneOrAtTheEndOfABatch) {
  const uint64_t L = 16384, S = 3 * L + 100;
  Make(0, S, L, S);
  Written(3 * L, 100);
  ASSERT_TRUE(TryToCalc());
  WaitDigests(1);
  ASSERT_EQ(rec_.got.size(), 1u);
  EXPECT_EQ(rec_.got[0].r, range(3 * L, 100));
  EXPECT_EQ(rec_.got[0].digest, Expected(3 * L, 100));
  EXPECT_EQ(bt_->StartedJobs(BtChecker::kCalcCrossFile), 1u);

  ResetView();
  download_.Run([&] { bt_.reset(); });
  rec_.got.clear();
  Make(0, S, L, S);
  Written(0, S);
  ASSERT_TRUE(TryToCalc());
  WaitDigests(4);
  ASSERT_EQ(rec_.got.size(), 4u);
  EXPECT_EQ(bt_->StartedJobs(BtChecker::kCalcFromDisk), 4u);
  EXPECT_EQ(bt_->StartedJobs(BtChecker::kCalcCrossFile), 0u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(rec_.got[i].digest, Expected(i * L, L)) << i;
  EXPECT_EQ(rec_.got[3].r, range(3 * L, 100));
  EXPECT_EQ(rec_.got[3].digest, Expected(3 * L, 100));
}

// The head piece crosses into the previous file: its bytes there come from the cache,
// the first copy at a position stays, and the cache is emptied once the job is over.
TEST_P(BtCheckerTest, ACrossingPieceKeepsTheFirstCachedCopy) {
  const uint64_t L = 16384, P = 10000, S = 50000, T = 100000;
  Make(P, S, L, T);
  Written(0, L - P);  // the head piece's own part
  Cache(0, Content(0, P, kSeed));
  Cache(0, std::string(P, 'x'));  // the same bytes again, wrong: ignored
  EXPECT_EQ(bt_->CachedBlockCount(), 1u);
  ASSERT_TRUE(TryToCalc());
  WaitDigests(1);
  ASSERT_EQ(rec_.got.size(), 1u);
  EXPECT_EQ(rec_.got[0].failed, 0);
  EXPECT_EQ(rec_.got[0].r, range(0, L - P)) << "the own part, in file positions";
  EXPECT_EQ(rec_.got[0].digest, Expected(0, L));
  download_.Run([&] {
    EXPECT_EQ(bt_->CachedBlockCount(), 0u);
    EXPECT_EQ(pm_->GetCachedExtraRangeList().RangeQueueSize(), 0u);
  });
  EXPECT_EQ(stat_.ById(statId_).values["CrossFilePieceCheckCount"], 1u);
}

// A crossing piece with a cached block missing is not started (and with no whole
// piece written nothing else is).
TEST_P(BtCheckerTest, ACrossingPieceWithABlockMissingStartsNothing) {
  const uint64_t L = 16384, P = 10000, S = 50000, T = 100000;
  Make(P, S, L, T);
  Written(0, L - P);
  Cache(0, Content(0, 4000, kSeed));
  Cache(6000, Content(6000, 4000, kSeed));  // [4000, 6000) never came
  EXPECT_FALSE(TryToCalc());
  download_.Run([&] { EXPECT_FALSE(bt_->IsCalculating()); });
  EXPECT_EQ(bt_->ReadsStarted(), 0u);
  EXPECT_EQ(stat_.ById(statId_).values["CrossFilePieceCheckCount"], 0u);
  // The missing bytes arrive: the piece is checked.
  Cache(4000, Content(4000, 2000, kSeed));
  ASSERT_TRUE(TryToCalc());
  WaitDigests(1);
  EXPECT_EQ(rec_.got[0].digest, Expected(0, L));
}

// The tail piece of a file that ends inside the torrent's short last piece needs only
// the bytes up to the torrent's end.
TEST_P(BtCheckerTest, TheTailPieceInsideTheShortLastPieceIsCheckedWithTheBytesThatExist) {
  const uint64_t L = 16384, P = 10000, S = 50000, T = 62000;
  Make(P, S, L, T);
  const uint64_t t = (P + S) / L * L;  // 49152
  Written(t - P, P + S - t);
  Cache(P + S, Content(P + S, T - (P + S), kSeed));
  ASSERT_TRUE(TryToCalc());
  WaitDigests(1);
  ASSERT_EQ(rec_.got.size(), 1u);
  EXPECT_EQ(rec_.got[0].r, range(t - P, P + S - t));
  EXPECT_EQ(rec_.got[0].digest, Expected(t, T - t));
}

// A write covering three whole pieces hashes only the first from its buffers; the
// other two are left to the disk path.
TEST_P(BtCheckerTest, AWriteOfThreePiecesHashesOnlyTheFirstFromMemory) {
  const uint64_t L = 16384, P = 4096, S = 10 * L, T = 20 * L;
  Make(P, S, L, T);
  const uint64_t from = L - P;  // the first whole piece's start
  std::string bytes = Content(P + from, 3 * L, kSeed);
  download_.Run([&] {
    WriteDisk(from, bytes);
    view_.written += range(from, 3 * L);
    std::vector<TAG_WYR_FS_WRITEV_INFO> entries;
    for (uint64_t off = 0; off < 3 * L; off += 8192)
      entries.push_back({bytes.data() + off, 8192});
    EXPECT_TRUE(bt_->TryToCalcBtHashFromMemory(entries.data(), static_cast<uint32_t>(entries.size()), from, 3 * L));
  });
  WaitDigests(1);
  ASSERT_EQ(rec_.got.size(), 1u);
  EXPECT_EQ(rec_.got[0].r, range(from, L));
  EXPECT_EQ(rec_.got[0].digest, Expected(L, L));
  EXPECT_EQ(bt_->StartedJobs(BtChecker::kCalcFromMemory), 1u);
  EXPECT_EQ(bt_->ReadsStarted(), 0u);
  download_.Run([&] { pm_->AddCalcedBtHash(rec_.got[0].r, rec_.got[0].digest.data(), 20); });
  ASSERT_TRUE(TryToCalc());
  WaitDigests(3);
  ASSERT_EQ(rec_.got.size(), 3u);
  EXPECT_EQ(bt_->LastRead(), range(from + L, 2 * L));
  EXPECT_EQ(rec_.got[2].digest, Expected(3 * L, L));
  // A write that starts inside a piece has no whole piece of that one.
  download_.Run([&] {
    std::vector<TAG_WYR_FS_WRITEV_INFO> one{{bytes.data(), 100}};
    EXPECT_FALSE(bt_->TryToCalcBtHashFromMemory(one.data(), 1, from + 5, 100));
  });
}

INSTANTIATE_TEST_SUITE_P(HashThreads, BtCheckerTest, ::testing::Values(2));

}  // namespace
}  // namespace check_test
