// The piece layout of one file of a torrent: the crossing pieces with their extra
// ranges and own parts, the hash slots, the conversions and the success bookkeeping,
// on the layout cases that matter, past 4 GiB, and against a per-byte model on drawn
// geometries.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/bt/BtHooks.h"
#include "engine/bt/BtRegisterHooks.h"
#include "engine/bt/data/BtChecker.h"
#include "engine/bt/data/BtPieceManager.h"
#include "fake_stat.h"
#include "stat/TaskStatModule.h"

namespace {

constexpr uint64_t kGiB = 1ull << 30;

// Piece hashes enough for any geometry of a test (the manager borrows them).
std::string Hashes(uint64_t pieces) { return std::string(pieces * 20, '\x5a'); }

struct Geometry {
  uint64_t P, S, L, T;
};

// A manager over g, laid out for its size, reporting to a fresh report id.
struct Laid {
  explicit Laid(const Geometry& geo)
      : g(geo),
        hashes(Hashes((geo.T + geo.L - 1) / geo.L)),
        id(zvdownloadlib::TaskStat().GenerateReportId("task")),
        pm(hashes.data(), static_cast<uint32_t>(hashes.size()), geo.L, geo.P, geo.T, static_cast<uint32_t>(id)) {
    pm.SetUpCrossFilePieces(g.S);
  }
  uint64_t Stat(FakeStat& stat, const char* key) { return stat.ById(id).values[key]; }
  Geometry g;
  std::string hashes;
  int32_t id;
  BtPieceManager pm;
};

std::vector<range> Ranges(const RangeQueue& q) { return q.Ranges(); }

TEST(BtPieceManagerLayout, FileInsideALargerTorrentCrossesAtBothEnds) {
  FakeStat stat;
  Laid l({100, 100, 64, 1000});
  EXPECT_EQ(Ranges(l.pm.GetCrossFilePieceRangeList()), (std::vector<range>{{64, 64}, {192, 64}}));
  EXPECT_EQ(Ranges(l.pm.GetExtraRangeList()), (std::vector<range>{{64, 36}, {200, 56}}));
  ASSERT_EQ(l.pm.GetCrossFilePieces().size(), 2u);
  EXPECT_EQ(l.pm.GetCrossFilePieces().at(1).ownPart, range(0, 28));
  EXPECT_EQ(l.pm.GetCrossFilePieces().at(3).ownPart, range(92, 8));
  EXPECT_EQ(Ranges(l.pm.GetCrossFilePieces().at(1).extraRanges), (std::vector<range>{{64, 36}}));
  EXPECT_EQ(l.pm.GetCalcedBtPieceHash(), std::string(60, '\0'));
  EXPECT_EQ(l.Stat(stat, "CommonPieceCount"), 1u);
  EXPECT_EQ(l.Stat(stat, "CrossFilePieceCount"), 2u);
}

// The tail piece of a torrent whose last piece is short ends at the torrent's end:
// its extra range asks only for bytes that exist. Asked past the end, the special
// range could never be fetched and the crossing piece was never checked.
TEST(BtPieceManagerLayout, TailExtraRangeOfTheShortLastPieceEndsAtTheTorrentsEnd) {
  Laid l({100, 100, 64, 230});
  EXPECT_EQ(Ranges(l.pm.GetCrossFilePieceRangeList()), (std::vector<range>{{64, 64}, {192, 38}}));
  EXPECT_EQ(Ranges(l.pm.GetExtraRangeList()), (std::vector<range>{{64, 36}, {200, 30}}));
  EXPECT_EQ(Ranges(l.pm.GetCrossFilePieces().at(3).extraRanges), (std::vector<range>{{200, 30}}));
}

TEST(BtPieceManagerLayout, EdgeGeometries) {
  struct Case {
    const char* name;
    Geometry g;
    std::vector<range> crossing, extra;
    uint64_t slots, common;
  } cases[] = {
      // One file is the whole torrent: nothing crosses, every piece is common.
      {"whole torrent", {0, 1000, 64, 1000}, {}, {}, 16, 16},
      // A file ending exactly at T never gets a tail record, though T is not a
      // multiple of L.
      {"ends at the torrent's end", {100, 130, 64, 230}, {{64, 64}}, {{64, 36}}, 3, 2},
      // Inside one piece reaching past both ends: one record, both extras.
      {"inside one piece", {70, 20, 64, 1000}, {{64, 64}}, {{64, 6}, {90, 38}}, 1, 0},
      // Aligned at both ends: nothing crosses.
      {"aligned", {128, 256, 64, 1000}, {}, {}, 4, 4},
  };
  FakeStat stat;
  for (const Case& c : cases) {
    Laid l(c.g);
    EXPECT_EQ(Ranges(l.pm.GetCrossFilePieceRangeList()), c.crossing) << c.name;
    EXPECT_EQ(Ranges(l.pm.GetExtraRangeList()), c.extra) << c.name;
    EXPECT_EQ(l.pm.GetCalcedBtPieceHash().size(), c.slots * 20) << c.name;
    EXPECT_EQ(l.Stat(stat, "CommonPieceCount"), c.common) << c.name;
  }
  Laid inside({70, 20, 64, 1000});
  ASSERT_EQ(inside.pm.GetCrossFilePieces().size(), 1u);
  EXPECT_EQ(inside.pm.GetCrossFilePieces().at(1).ownPart, range(0, 20));
  EXPECT_EQ(inside.pm.GetCrossFilePieces().at(1).extraRanges.RangeQueueSize(), 2u);
}

TEST(BtPieceManagerLayout, NothingWithoutASizeOrAPieceLength) {
  std::string h = Hashes(16);
  BtPieceManager noSize(h.data(), 320, 64, 100, 1000, 0);
  noSize.SetUpCrossFilePieces(0);
  EXPECT_FALSE(noSize.IsLaidOut());
  BtPieceManager noLength(h.data(), 320, 0, 100, 1000, 0);
  noLength.SetUpCrossFilePieces(100);
  EXPECT_FALSE(noLength.IsLaidOut());
  EXPECT_EQ(noLength.GetCrossFilePieceRangeList().RangeQueueSize(), 0u);
}

TEST(BtPieceManagerLastPiece, OnlyTheTorrentsFinalPieceIsLast) {
  std::string h = Hashes(4);
  BtPieceManager pm(h.data(), 80, 64, 0, 230, 0);
  struct Case {
    uint64_t start, length;
    bool last;
  } cases[] = {{192, 38, true}, {64, 64, false}, {128, 64, false}, {190, 40, false}, {192, 37, false}};
  for (const Case& c : cases)
    EXPECT_EQ(pm.IsBtLastPiece(c.start, c.length), c.last) << c.start << "+" << c.length;
  // A torrent that is a whole number of pieces: its last full piece is the last one.
  BtPieceManager even(h.data(), 80, 64, 0, 256, 0);
  EXPECT_TRUE(even.IsBtLastPiece(192, 64));
}

TEST(BtPieceManagerConversions, BothDirectionsAndTheirLimits) {
  std::string h = Hashes(16);
  BtPieceManager pm(h.data(), 320, 64, 100, 1000, 0);
  EXPECT_EQ(pm.BtRangeToFileRange(range(150, 10)), range(50, 10));
  EXPECT_EQ(pm.BtRangeToFileRange(range(99, 10)), range(0, 0)) << "starts before the file";
  EXPECT_EQ(pm.BtRangeToFileRange(range(100, range::nlength)), range(0, range::nlength));
  EXPECT_EQ(pm.FileRangeToBtRange(range(50, 10)), range(150, 10));
  EXPECT_EQ(pm.FileRangeToBtRange(range(850, 51)), range(0, 0)) << "reaches past the torrent's end";
  EXPECT_EQ(pm.FileRangeToBtRange(range(850, 50)), range(950, 50));
  EXPECT_EQ(pm.FileRangeToBtRange(range(10, range::nlength)), range(110, range::nlength - 110));
}

TEST(BtPieceManagerBeyond4GiB, LayoutConversionsAndSlotsUseFullPositions) {
  const uint64_t L = 4ull << 20;
  const Geometry g{5 * kGiB + 12345, 3 * kGiB + 777, L, 9 * kGiB + 5};
  Laid l(g);
  uint64_t h = g.P / L * L;
  uint64_t E = g.P + g.S;
  uint64_t t = E / L * L;
  EXPECT_EQ(Ranges(l.pm.GetCrossFilePieceRangeList()), (std::vector<range>{{h, L}, {t, L}}));
  EXPECT_EQ(Ranges(l.pm.GetExtraRangeList()), (std::vector<range>{{h, g.P - h}, {E, t + L - E}}));
  EXPECT_EQ(l.pm.GetCrossFilePieces().at(static_cast<uint32_t>(t / L)).ownPart, range(t - g.P, E - t));
  uint64_t slots = (E - 1) / L - g.P / L + 1;
  EXPECT_EQ(l.pm.GetCalcedBtPieceHash().size(), slots * 20);
  EXPECT_EQ(l.pm.FileRangeToBtRange(range(2 * kGiB, 100)), range(7 * kGiB + 12345, 100));
  EXPECT_EQ(l.pm.BtRangeToFileRange(range(8 * kGiB, 100)), range(8 * kGiB - g.P, 100));
  // The hash of a piece past 4 GiB of the file lands in its own slot.
  uint64_t filePos = (g.P / L + 500) * L - g.P;  // the start of the 500th whole piece, past 2 GiB
  std::string hash(20, '\x11');
  l.pm.AddCalcedBtHash(range(filePos, L), hash.data(), 20);
  ASSERT_NE(l.pm.GetCalcedHashAt(filePos), nullptr);
  EXPECT_EQ(std::string(l.pm.GetCalcedHashAt(filePos), 20), hash);
  EXPECT_EQ(l.pm.GetCalcedBtPieceHash().find('\x11'), 500u * 20);
  EXPECT_TRUE(l.pm.GetCalcedBtHashRangeList().IsInnerRange(range(filePos, L)));
}

TEST(BtPieceManagerSuccess, ACheckedHeadPieceNoLongerNeedsThePreviousFilesBytes) {
  FakeStat stat;
  Laid l({100, 100, 64, 1000});
  l.pm.UpdateNeedDownloadExtraRange(range(0, 28));
  EXPECT_EQ(Ranges(l.pm.GetExtraRangeList()), (std::vector<range>{{200, 56}}));
  EXPECT_EQ(Ranges(l.pm.GetCrossFileSuccessRangeList()), (std::vector<range>{{0, 28}}));
  EXPECT_EQ(stat.ById(l.id).texts["CrossFilePieceCheckSuccessRange"], "(1)(0_28_28)");
  l.pm.UpdateNeedDownloadExtraRange(range(92, 8));
  EXPECT_EQ(l.pm.GetExtraRangeList().RangeQueueSize(), 0u);
  EXPECT_EQ(stat.ById(l.id).texts["CrossFilePieceCheckSuccessRange"], "(1)(0_28_28)(2)(92_8_100)");
  // A range that starts no crossing piece changes nothing.
  l.pm.UpdateNeedDownloadExtraRange(range(30, 10));
  EXPECT_EQ(l.pm.GetCrossFileSuccessRangeList().RangeQueueSize(), 2u);
  // A dropped own part needs its neighbours' bytes again.
  l.pm.ReopenCrossFilePieces(range(95, 1));
  EXPECT_EQ(Ranges(l.pm.GetExtraRangeList()), (std::vector<range>{{200, 56}}));
  EXPECT_EQ(Ranges(l.pm.GetCrossFileSuccessRangeList()), (std::vector<range>{{0, 28}}));
}

TEST(BtPieceManagerSuccess, OwnPartTest) {
  Laid l({100, 100, 64, 1000});
  struct Case {
    range r;
    bool in;
  } cases[] = {{{0, 28}, true},  {{5, 10}, true},   {{0, 29}, false}, {{92, 8}, true},
               {{90, 4}, false}, {{40, 10}, false}, {{93, 7}, true}};
  for (const Case& c : cases)
    EXPECT_EQ(l.pm.IsFileRangeInCrossFileRange(c.r), c.in) << c.r.pos << "+" << c.r.length;
}

// A resumed sub-task: the record's checked set already holds a crossing piece's own
// part, so that piece asks for none of its neighbours' bytes, whether the size came
// before the record or after it.
TEST(BtPieceManagerSuccess, ResumedCheckedOwnPartsNeedNoExtraBytes) {
  FakeStat stat;
  for (bool sizeFirst : {false, true}) {
    std::string h = Hashes(16);
    int32_t id = zvdownloadlib::TaskStat().GenerateReportId("task");
    BtPieceManager pm(h.data(), 320, 64, 100, 1000, static_cast<uint32_t>(id));
    RangeQueue record;
    record += range(0, 50);
    if (sizeFirst)
      pm.SetUpCrossFilePieces(100);
    pm.CheckedBtHashRanges() = record;
    pm.SetUpCrossFilePieces(100);  // after the record's load (again, when the size came first)
    EXPECT_EQ(Ranges(pm.GetExtraRangeList()), (std::vector<range>{{200, 56}})) << sizeFirst;
    EXPECT_TRUE(pm.GetCrossFileSuccessRangeList().IsInnerRange(range(0, 28))) << sizeFirst;
    EXPECT_EQ(stat.ById(id).values["CrossFilePieceCheckSuccessCount"], 1u) << sizeFirst;
  }
}

// Another size is another layout: nothing computed for the old one survives.
TEST(BtPieceManagerLayout, ANewSizeStartsTheComputedHashesAfresh) {
  Laid l({100, 100, 64, 1000});
  std::string hash(20, '\x22');
  l.pm.AddCalcedBtHash(range(28, 64), hash.data(), 20);
  l.pm.SetUpCrossFilePieces(100);
  EXPECT_EQ(l.pm.GetCalcedBtHashRangeList().RangeQueueSize(), 1u) << "same size: kept";
  l.pm.SetUpCrossFilePieces(300);
  EXPECT_EQ(l.pm.GetCalcedBtHashRangeList().RangeQueueSize(), 0u);
  EXPECT_EQ(l.pm.GetCalcedBtPieceHash(), std::string(((400 - 1) / 64 - 1 + 1) * 20, '\0'));
}

// The registration at engine start-up makes the download file's size forwarder reach
// the layout.
TEST(BtPieceManagerRegistration, TheSizeForwarderReachesTheLayoutOnceRegistered) {
  std::string h = Hashes(16);
  BtPieceManager pm(h.data(), 320, 64, 100, 1000, 0);
  bt_set_hooks(nullptr);
  pm.UpdateCrossFilePieceRange(100);
  EXPECT_FALSE(pm.IsLaidOut());
  BtRegisterHooks();
  pm.UpdateCrossFilePieceRange(100);
  BtClearHooks();
  EXPECT_TRUE(pm.IsLaidOut());
  EXPECT_EQ(pm.GetCrossFilePieces().size(), 2u);
}

// ---- The per-byte model.

struct Model {
  std::map<uint64_t, RangeQueue> extra;  // crossing piece -> its bytes outside the file
  std::map<uint64_t, range> own;         // crossing piece -> its bytes inside (file positions)
  RangeQueue crossingExtent;
  uint64_t firstPiece = 0, lastPiece = 0;
};

Model BruteForce(const Geometry& g) {
  Model m;
  const uint64_t pieces = (g.T + g.L - 1) / g.L;
  std::vector<int> in(pieces, 0), out(pieces, 0);
  for (uint64_t b = 0; b < g.T; ++b) {
    bool inside = b >= g.P && b < g.P + g.S;
    (inside ? in : out)[b / g.L] = 1;
  }
  bool first = true;
  for (uint64_t k = 0; k < pieces; ++k) {
    if (!in[k])
      continue;
    if (first)
      m.firstPiece = k;
    first = false;
    m.lastPiece = k;
    if (!out[k])
      continue;
    uint64_t lo = k * g.L, hi = std::min((k + 1) * g.L, g.T);
    m.crossingExtent += range::from_to(lo, hi);
    for (uint64_t b = lo; b < hi; ++b) {
      if (b >= g.P && b < g.P + g.S) {
        auto it = m.own.find(k);
        if (it == m.own.end())
          m.own.emplace(k, range(b - g.P, 1));
        else
          it->second.length += 1;
      } else
        m.extra[k] += range(b, 1);
    }
  }
  return m;
}

TEST(BtPieceManagerModel, DrawnGeometriesMatchThePerByteModel) {
  std::mt19937_64 rng(20261230);
  for (int round = 0; round < 400; ++round) {
    Geometry g;
    g.L = 1 + rng() % 70;
    g.T = 1 + rng() % 1500;
    g.P = rng() % g.T;
    g.S = 1 + rng() % (g.T - g.P);
    SCOPED_TRACE(::testing::Message() << "P=" << g.P << " S=" << g.S << " L=" << g.L << " T=" << g.T);
    Laid l(g);
    Model m = BruteForce(g);
    // Crossing pieces, their extras and own parts.
    EXPECT_TRUE(l.pm.GetCrossFilePieceRangeList().IsEqual(m.crossingExtent));
    RangeQueue extra;
    for (auto& [k, q] : m.extra)
      extra += q;
    EXPECT_TRUE(l.pm.GetExtraRangeList().IsEqual(extra));
    ASSERT_EQ(l.pm.GetCrossFilePieces().size(), m.own.size());
    for (auto& [k, own] : m.own) {
      auto it = l.pm.GetCrossFilePieces().find(static_cast<uint32_t>(k));
      ASSERT_NE(it, l.pm.GetCrossFilePieces().end()) << k;
      EXPECT_EQ(it->second.ownPart, own) << k;
      EXPECT_TRUE(it->second.extraRanges.IsEqual(m.extra[k])) << k;
    }
    // Hash slots: one per piece the file touches, each file byte in its piece's slot.
    ASSERT_EQ(l.pm.GetCalcedBtPieceHash().size(), (m.lastPiece - m.firstPiece + 1) * 20);
    uint64_t x = rng() % g.S;
    std::string hash(20, static_cast<char>(1 + x % 200));
    l.pm.AddCalcedBtHash(range(x, 1), hash.data(), 20);
    EXPECT_EQ(l.pm.GetCalcedBtPieceHash().substr(((g.P + x) / g.L - m.firstPiece) * 20, 20), hash);
    // Conversions of a drawn file range.
    uint64_t s = rng() % g.S, n = 1 + rng() % (g.S - s);
    EXPECT_EQ(l.pm.FileRangeToBtRange(range(s, n)), range(g.P + s, n));
    EXPECT_EQ(l.pm.BtRangeToFileRange(range(g.P + s, n)), range(s, n));
    if (g.P > 0) {
      EXPECT_EQ(l.pm.BtRangeToFileRange(range(rng() % g.P, 1)), range(0, 0));
    }
    // The own-part test against the model, for a drawn range.
    bool inOwn = false;
    for (auto& [k, own] : m.own)
      inOwn = inOwn || (s >= own.pos && s + n <= own.end() && (g.P + s) / g.L == k);
    EXPECT_EQ(l.pm.IsFileRangeInCrossFileRange(range(s, n)), inOwn) << s << "+" << n;
    // Whole pieces of the drawn range: every piece all of whose bytes lie in it.
    std::vector<range> got;
    BtChecker::GetCheckPieces(range(s, n), g.P, g.L, g.T, got);
    std::vector<range> want;
    for (uint64_t k = (g.P + s) / g.L; k * g.L < g.P + s + n; ++k) {
      uint64_t lo = k * g.L, hi = std::min((k + 1) * g.L, g.T);
      if (lo >= g.P + s && hi <= g.P + s + n)
        want.emplace_back(lo - g.P, hi - lo);
    }
    EXPECT_EQ(got, want);
  }
}

}  // namespace
