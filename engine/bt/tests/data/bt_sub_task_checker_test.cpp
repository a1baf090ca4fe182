// The sub-task's checker on the real file-system and data-checker threads: runs of
// piece comparisons, ranges that are no whole pieces, one comparison round at a time,
// the content id of a small file, and a whole file verified piece by piece.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/bt/data/BtPieceManager.h"
#include "engine/bt/data/BtSubTaskChecker.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "engine/data_manager/tests/check/checker_fixture.h"

namespace check_test {
namespace {

constexpr uint32_t kSeed = 3;
constexpr uint64_t kL = 16384;

// Applies results as the sub-task's data manager does.
class BtTarget : public IBtTaskCheckerEvent {
 public:
  BtTarget(FileView* v, BtPieceManager** pm) : view(v), pieces(pm) {}
  void OnCheckBcidResult(const range& r, int ok) override {
    blocks.emplace_back(r, ok);
    if (ok)
      view->checked += r;
  }
  void OnCalcedGcid(const std::string& d) override { view->gcid = d; }
  void OnCalcedCid(const std::string& d) override {
    view->cid = d;
    cids.push_back(d);
  }
  void OnCheckBtHashResult(const range& r, int ok) override {
    results.emplace_back(r, ok);
    if (ok)
      (*pieces)->GetCheckedBtHashRangeList() += r;
    else
      (*pieces)->GetCalcedBtHashRangeList() -= r;
  }
  FileView* view;
  BtPieceManager** pieces;
  std::vector<std::pair<range, int>> results, blocks;
  std::vector<std::string> cids;
};

class BtSubTaskCheckerTest : public CheckerTest {
 protected:
  void TearDown() override {
    download_.Run([&] { sub_.reset(); });
    CheckerTest::TearDown();
  }
  // A file that is the whole torrent of S bytes.
  void Make(uint64_t S) {
    hashes_.clear();
    for (uint64_t p = 0; p < S; p += kL)
      hashes_ += Sha1(Content(p, std::min(kL, S - p), kSeed));
    download_.Run([&] {
      pm_ = std::make_unique<BtPieceManager>(hashes_.data(), static_cast<uint32_t>(hashes_.size()), kL, 0, S, 0);
      raw_ = pm_.get();
      view_.SetSize(S, DownloadFile::GetBlockSizeFromFileSize(S));
      pm_->SetUpCrossFilePieces(S);
      sub_ = std::make_unique<BtSubTaskChecker>(&view_, &target_, 0, true, pm_.get());
    });
  }
  void Calced(uint64_t piece, bool right) {
    std::string h = right ? Sha1(Content(piece * kL, kL, kSeed)) : std::string(20, 'w');
    pm_->AddCalcedBtHash(range(piece * kL, kL), h.data(), 20);
  }
  void Until(const std::function<bool()>& fn, const char* what) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      bool ok = false;
      download_.Run([&] {
        ok = fn();
        if (!ok)
          sub_->OnTick();
      });
      if (ok)
        return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out waiting for " << what;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::string hashes_;
  std::unique_ptr<BtPieceManager> pm_;
  BtPieceManager* raw_ = nullptr;
  BtTarget target_{&view_, &raw_};
  std::unique_ptr<BtSubTaskChecker> sub_;
};

// Three matching pieces followed by two failing ones: two results, posted for a later
// turn, and no second round while they wait.
TEST_P(BtSubTaskCheckerTest, RunsOfEqualOutcomeArePostedOnceEach) {
  Make(5 * kL);
  download_.Run([&] {
    for (uint64_t i = 0; i < 5; ++i)
      Calced(i, i < 3);
    sub_->CheckBtHashCorrect();
    EXPECT_EQ(sub_->PendingResults(), 2u);
    sub_->CheckBtHashCorrect();
    EXPECT_EQ(sub_->PendingResults(), 2u) << "no comparison while a result waits";
    EXPECT_TRUE(target_.results.empty()) << "never inside the call";
  });
  Until([&] { return target_.results.size() >= 2; }, "the results");
  EXPECT_EQ(target_.results,
            (std::vector<std::pair<range, int>>{{range(0, 3 * kL), 1}, {range(3 * kL, 2 * kL), 0}}));
}

// Only whole pieces at piece starts are compared by the run comparison.
TEST_P(BtSubTaskCheckerTest, RangesThatAreNoWholePiecesAreNotCompared) {
  Make(5 * kL);
  download_.Run([&] {
    Calced(0, true);
    Calced(1, true);
    sub_->CheckBtPieceHash(range(0, kL + kL / 2));
    sub_->CheckBtPieceHash(range(kL / 2, kL));
    EXPECT_EQ(sub_->PendingResults(), 0u);
    sub_->CheckBtPieceHash(range(0, 2 * kL));
    EXPECT_EQ(sub_->PendingResults(), 1u);
  });
}

// A result over bytes dropped since the comparison is not applied; the piece is
// hashed again.
TEST_P(BtSubTaskCheckerTest, AResultOverDroppedBytesIsNotApplied) {
  Make(5 * kL);
  download_.Run([&] {
    view_.written += range(0, 5 * kL);
    Calced(0, true);
    sub_->CheckBtHashCorrect();
    EXPECT_EQ(sub_->PendingResults(), 1u);
    view_.written -= range(100, 10);
    sub_->OnRangeDropped(range(100, 10));
    EXPECT_FALSE(pm_->GetCalcedBtHashRangeList().IsRangeRelevant(range(0, kL)));
  });
  Until([&] { return sub_->PendingResults() == 0; }, "the posted result");
  EXPECT_TRUE(target_.results.empty());
}

// A whole file written to disk: every piece and block is hashed, one calculation at a
// time, and for a file of at most 61,440 bytes the whole-file block hash is its
// content id.
TEST_P(BtSubTaskCheckerTest, ASmallFileIsVerifiedAndItsBlockHashIsItsContentId) {
  const uint64_t S = 40000;
  Make(S);
  download_.Run([&] {
    WriteDisk(0, Content(0, S, kSeed));
    view_.written += range(0, S);
    sub_->Start();
  });
  Until(
      [&] {
        EXPECT_LE(int(sub_->GetBtChecker()->IsCalculating()) + int(sub_->GetBcidChecker()->IsCalculating()), 1)
            << "one calculation at a time";
        return pm_->GetCheckedBtHashRangeList().IsInnerRange(range(0, S)) && !view_.gcid.empty() &&
               !view_.cid.empty() && !sub_->IsChecking();
      },
      "the checks");
  ASSERT_FALSE(target_.cids.empty());
  EXPECT_EQ(target_.cids.front(), Sha1(Content(0, S, kSeed)));
  EXPECT_EQ(view_.gcid, Sha1(Sha1(Content(0, S, kSeed))));
  for (auto& [r, ok] : target_.results)
    EXPECT_EQ(ok, 1) << r.pos;
}

// Blocks touching a crossing piece are compared with the hubs' block hashes until the
// piece hashes have verified their crossing parts; other blocks are left to the piece
// hashes.
TEST_P(BtSubTaskCheckerTest, BlocksTouchingACrossingPieceAreComparedWithTheHubsHashes) {
  const uint64_t P = 10000, S = 600000, T = 700000, bs = 262144;
  hashes_ = std::string((T + kL - 1) / kL * 20, '\0');
  const std::string b0 = Content(P, bs, kSeed), b1 = Content(P + bs, bs, kSeed), b2 = Content(P + 2 * bs, S - 2 * bs, kSeed);
  download_.Run([&] {
    pm_ = std::make_unique<BtPieceManager>(hashes_.data(), static_cast<uint32_t>(hashes_.size()), kL, P, T, 0);
    raw_ = pm_.get();
    view_.SetSize(S, bs);
    view_.indexBcid = Sha1(b0) + Sha1(b1) + std::string(20, 'w');
    pm_->SetUpCrossFilePieces(S);
    sub_ = std::make_unique<BtSubTaskChecker>(&view_, &target_, 0, true, pm_.get());
    sub_->OnCalcedFinish(0, CHECKER_TYPE_BCID, range(0, bs), Sha1(b0));          // head piece, matches
    sub_->OnCalcedFinish(0, CHECKER_TYPE_BCID, range(bs, bs), Sha1(b1));         // no crossing piece
    sub_->OnCalcedFinish(0, CHECKER_TYPE_BCID, range(2 * bs, S - 2 * bs), Sha1(b2));  // tail piece, differs
    EXPECT_EQ(sub_->PendingResults(), 2u);
  });
  Until([&] { return target_.blocks.size() >= 2; }, "the block results");
  EXPECT_EQ(target_.blocks,
            (std::vector<std::pair<range, int>>{{range(0, bs), 1}, {range(2 * bs, S - 2 * bs), 0}}));
  download_.Run([&] {
    // Once the head piece's part is verified by its hash, its block is not compared.
    pm_->GetCheckedBtHashRangeList() += range(0, kL - P);
    sub_->OnCalcedFinish(0, CHECKER_TYPE_BCID, range(0, bs), Sha1(b0));
    EXPECT_EQ(sub_->PendingResults(), 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(HashThreads, BtSubTaskCheckerTest, ::testing::Values(2));

}  // namespace
}  // namespace check_test
