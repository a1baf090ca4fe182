// The hash checkers on the real file-system and data-checker threads: digests
// against OpenSSL from the disk and the memory paths, the content-id samples, short
// reads, drops and cancels while a job is out, the time limit on an injected clock,
// and the runs of verification results.
#include <json/json.h>

#include "checker_fixture.h"
#include "runtime/identity/Setting.h"

namespace check_test {
namespace {

constexpr uint64_t kBs = 262144;

// The pipes of a test read at most 64 KiB at a time (its writes come in such pieces),
// so the memory path may hold as many of them as half the receive budget takes.
struct PipeReadsOf64KiB {
  PipeReadsOf64KiB() {
    Json::Value content;
    content["P2P"]["http_pipe_buffer_max"] = 65536;
    Setting::CreateInstance()->SetContent(content);
  }
  ~PipeReadsOf64KiB() { Setting::ReleaseInstance(); }
};

std::string Gcid(const FileView& v) { return Sha1(v.bcids); }
std::string Cid(uint64_t size, uint32_t seed) {
  if (size <= CidChecker::kSamplesLen)
    return Sha1(Content(0, size, seed));
  std::string s;
  RangeQueue samples = CidChecker::SampleRanges(size);
  for (const range& r : samples.Ranges())
    s += Content(r.pos, r.length, seed);
  return Sha1(s);
}

struct SizeCase {
  uint64_t size;
};
class DiskPath : public CheckerTest {};

// A resumed file: every block is on disk and nothing is in memory. The disk path
// hashes each block once, then the file digest and the content id follow.
TEST_P(DiskPath, EveryDigestMatchesOpenSsl) {
  const uint64_t sizes[] = {1000, 61440, 61441, 5 * kBs + 1000};
  for (uint64_t size : sizes) {
    SCOPED_TRACE(size);
    ResetView();
    download_.Run([&] {
      view_.SetSize(size, kBs);
      WriteDisk(0, Content(0, size, 1));
      view_.written += range(0, size);
    });
    MakeChecker(true);
    download_.Run([&] { checker_->Start(); });
    WaitFor([&] { return !view_.cid.empty() && !view_.gcid.empty(); }, "GCID and CID");
    WaitIdle();
    download_.Run([&] {
      for (uint64_t i = 0; i < view_.GetBlockCount(); ++i)
        EXPECT_EQ(view_.bcids.substr(i * 20, 20), ExpectedBcid(i, 1)) << "block " << i;
      EXPECT_EQ(view_.gcid, Gcid(view_));
      EXPECT_EQ(view_.cid, Cid(size, 1));
      EXPECT_EQ(target_.cidEvents, 1);
      EXPECT_EQ(checker_->GetBcidChecker()->BytesReadBack(), size) << "each byte read back once";
      EXPECT_EQ(checker_->GetBcidChecker()->BytesFromMemory(), 0u);
      // A file of at most 61,440 bytes gets its CID from its block: no sample read.
      EXPECT_EQ(checker_->GetCidChecker()->BytesReadBack(), size <= 61440 ? 0u : 61440u);
    });
  }
}

// A read that comes back shorter than asked (the file was cut) gives no digest.
TEST_P(DiskPath, ShortReadGivesNoDigest) {
  download_.Run([&] {
    view_.SetSize(4 * kBs, kBs);
    WriteDisk(0, Content(0, 4 * kBs, 2));
    view_.written += range(0, 4 * kBs);
  });
  MakeChecker(false);
  download_.Run([&] {
    ASSERT_EQ(::ftruncate(static_cast<int>(view_.fd), static_cast<off_t>(2 * kBs + 5)), 0);
    checker_->Start();
  });
  // Let the checker try for a while: each attempt is a short read.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    download_.Run([&] { checker_->OnTick(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  download_.Run([&] {
    EXPECT_EQ(view_.calced.RangeQueueSize(), 0u);
    EXPECT_EQ(view_.digestsStored, 0);
    checker_->Stop();
  });
}

// Every byte written, nothing in flight, and the calculated set holding part of a
// block (a record over a data file cut inside it): the part leaves the set, the block
// is hashed again, and the file digest and content id follow.
TEST_P(DiskPath, PartOfABlockInTheCalculatedSetIsHashedAgain) {
  const uint64_t size = 3 * kBs + 100;
  download_.Run([&] {
    view_.SetSize(size, kBs);
    WriteDisk(0, Content(0, size, 5));
    view_.written += range(0, size);
    view_.bcids.replace(0, 20, ExpectedBcid(0, 5));
    view_.calced += range(0, kBs + 1000);
  });
  MakeChecker(false);
  download_.Run([&] { checker_->Start(); });
  WaitFor([&] { return !view_.cid.empty() && !view_.gcid.empty(); }, "GCID and CID");
  WaitIdle();
  download_.Run([&] {
    EXPECT_TRUE(view_.calced.IsEqual(RangeQueue(range(0, size))));
    for (uint64_t i = 0; i < view_.GetBlockCount(); ++i)
      EXPECT_EQ(view_.bcids.substr(i * 20, 20), ExpectedBcid(i, 5)) << "block " << i;
    EXPECT_EQ(view_.gcid, Gcid(view_));
    EXPECT_EQ(view_.cid, Cid(size, 5));
    // Block 0 kept its digest; the other three were read back.
    EXPECT_EQ(checker_->GetBcidChecker()->BytesReadBack(), size - kBs);
  });
}

class MemoryPath : public CheckerTest {};

// Writes in random order and random batch sizes, each piece in a buffer of its own:
// every block is hashed from the write buffers, nothing is read back.
TEST_P(MemoryPath, RandomOrderWritesHashEachByteOnceFromMemory) {
  const uint64_t size = 9 * kBs + 12345;
  const uint32_t piece = 65536;
  download_.Run([&] { view_.SetSize(size, kBs); });
  {
    PipeReadsOf64KiB reads;
    MakeChecker(false);
  }
  std::vector<range> batches;
  std::mt19937 gen(11);
  for (uint64_t pos = 0; pos < size;) {
    uint64_t len = std::min<uint64_t>(size - pos, piece * (1 + gen() % 5));
    batches.emplace_back(pos, len);
    pos += len;
  }
  std::shuffle(batches.begin(), batches.end(), gen);
  download_.Run([&] {
    checker_->Start();
    for (const range& b : batches)
      CompletedWrite(b.pos, b.length, piece, 3);
  });
  WaitFor([&] { return !view_.cid.empty() && !view_.gcid.empty(); }, "GCID and CID");
  download_.Run([&] {
    for (uint64_t i = 0; i < view_.GetBlockCount(); ++i)
      EXPECT_EQ(view_.bcids.substr(i * 20, 20), ExpectedBcid(i, 3)) << "block " << i;
    EXPECT_EQ(view_.gcid, Gcid(view_));
    EXPECT_EQ(view_.cid, Cid(size, 3));
    EXPECT_EQ(checker_->GetBcidChecker()->BytesReadBack(), 0u);
    EXPECT_EQ(checker_->GetBcidChecker()->BytesFromMemory(), size);
    EXPECT_EQ(checker_->GetBcidChecker()->HeldBytes(), 0u);
  });
}

// The records do not depend on the order in which bytes reach the disk: bytes in
// order from a block's start go into its running digest at once, bytes ahead of it
// wait in memory until it reaches them, and only what was on disk before (a resume)
// is read back. Every case ends with the digests of OpenSSL; a block whose bytes
// differ from the hubs' digest fails its check on either path.
struct OrderCase {
  const char* name;
  enum Order { kInOrder, kTwoPipes, kBackwardsInBlocks, kResumed } order;
  bool changedBlock;   // block 2 carries other bytes than the hubs' digests say
  uint64_t readBack;   // bytes the disk path reads
  int64_t holdMax = 0; // "task"/"checker_memory_hold_max"; 0 the default
};
const OrderCase kOrders[] = {
    {"InOrder", OrderCase::kInOrder, false, 0},
    // A second pipe from the middle of block 2, interleaved with the first: its bytes
    // in block 2 wait until the first pipe's digest reaches them.
    {"TwoPipesMeetInABlock", OrderCase::kTwoPipes, false, 0},
    // The same with room for one piece ahead of a digest: the second pipe's bytes in
    // block 2 stay on disk, and only they are read back once the first pipe's digest
    // has reached them.
    {"TwoPipesMeetPastTheHoldLimit", OrderCase::kTwoPipes, false, kBs - 100000, 65536},
    {"BackwardsInEachBlock", OrderCase::kBackwardsInBlocks, false, 0},
    // Block 0 and the start of block 1 were on disk before: both blocks are read back.
    {"Resumed", OrderCase::kResumed, false, 2 * kBs},
    {"ChangedBlockInOrder", OrderCase::kInOrder, true, 0},
    {"ChangedBlockResumed", OrderCase::kResumed, true, 2 * kBs},
};

TEST_P(MemoryPath, RecordsAreTheSameInAnyOrderOfArrival) {
  const uint64_t size = 9 * kBs + 12345;
  const uint64_t piece = 65536;
  uint32_t seed = 40;
  for (const OrderCase& c : kOrders) {
    SCOPED_TRACE(c.name);
    ++seed;
    ResetView();
    const range changed = range(2 * kBs, kBs);
    auto seedAt = [&](uint64_t pos) { return c.changedBlock && pos >= changed.pos && pos < changed.end() ? seed + 1000 : seed; };
    // The writes, in the order they complete.
    std::vector<range> plan;
    std::mt19937 gen(seed);
    auto chunks = [&](uint64_t from, uint64_t to) {
      std::vector<range> out;
      for (uint64_t pos = from; pos < to;) {
        uint64_t len = std::min<uint64_t>(to - pos, piece * (1 + gen() % 5));
        out.emplace_back(pos, len);
        pos += len;
      }
      return out;
    };
    uint64_t resumed = 0;
    switch (c.order) {
      case OrderCase::kInOrder:
        plan = chunks(0, size);
        break;
      case OrderCase::kTwoPipes: {
        const uint64_t meet = 2 * kBs + 100000;
        std::vector<range> a = chunks(0, meet), b = chunks(meet, size);
        for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
          if (i < b.size())
            plan.push_back(b[i]);
          if (i < a.size())
            plan.push_back(a[i]);
        }
        break;
      }
      case OrderCase::kBackwardsInBlocks:
        for (uint64_t b = 0; b * kBs < size; ++b) {
          uint64_t end = std::min(size, (b + 1) * kBs);
          for (uint64_t pos = end; pos > b * kBs;) {
            uint64_t len = std::min<uint64_t>(piece, pos - b * kBs);
            pos -= len;
            plan.emplace_back(pos, len);
          }
        }
        break;
      case OrderCase::kResumed:
        resumed = kBs + 5000;
        plan = chunks(resumed, size);
        break;
    }
    // Writes never straddle the changed block's edges, so each carries one seed.
    std::vector<range> writes;
    for (const range& w : plan) {
      uint64_t pos = w.pos;
      for (uint64_t edge : {changed.pos, changed.end()})
        if (pos < edge && edge < w.end()) {
          writes.emplace_back(pos, edge - pos);
          pos = edge;
        }
      writes.emplace_back(pos, w.end() - pos);
    }
    download_.Run([&] {
      view_.SetSize(size, kBs);
      view_.indexBcid.clear();
      for (uint64_t i = 0; i < view_.GetBlockCount(); ++i)
        view_.indexBcid += ExpectedBcid(i, seed);
      if (resumed != 0) {
        for (uint64_t pos = 0; pos < resumed; ++pos)
          WriteDisk(pos, std::string(1, ContentByte(pos, seedAt(pos))));
        view_.written += range(0, resumed);
      }
    });
    if (c.holdMax != 0) {
      Json::Value content;
      content["task"]["checker_memory_hold_max"] = Json::Int64(c.holdMax);
      Setting::CreateInstance()->SetContent(content);
    }
    MakeChecker(true);
    if (c.holdMax != 0)
      Setting::ReleaseInstance();
    download_.Run([&] {
      checker_->Start();
      for (const range& w : writes)
        CompletedWrite(w.pos, w.length, static_cast<uint32_t>(piece), seedAt(w.pos));
    });
    auto judged = [&] {
      RangeQueue all;
      for (const auto& [r, ok] : target_.results)
        all += r;
      return all;
    };
    WaitFor([&] { return judged().IsEqual(RangeQueue(range(0, size))); }, "every block's check");
    WaitIdle();
    download_.Run([&] {
      RangeQueue bad;
      for (const auto& [r, ok] : target_.results)
        if (!ok)
          bad += r;
      if (c.changedBlock) {
        EXPECT_TRUE(bad.IsEqual(RangeQueue(changed))) << "the changed block fails its check, alone";
        EXPECT_EQ(view_.bcids.substr(2 * 20, 20), Sha1(Content(changed.pos, changed.length, seed + 1000)));
      } else {
        EXPECT_EQ(bad.RangeQueueSize(), 0u);
        EXPECT_TRUE(view_.checked.IsEqual(RangeQueue(range(0, size))));
        EXPECT_EQ(view_.gcid, Gcid(view_));
        EXPECT_EQ(view_.cid, Cid(size, seed));
      }
      for (uint64_t i = 0; i < view_.GetBlockCount(); ++i) {
        if (!c.changedBlock || i != 2) {
          EXPECT_EQ(view_.bcids.substr(i * 20, 20), ExpectedBcid(i, seed)) << "block " << i;
        }
      }
      BcidChecker* b = checker_->GetBcidChecker();
      EXPECT_EQ(b->BytesReadBack(), c.readBack);
      EXPECT_EQ(b->BytesFromMemory() + b->BytesReadBack(), size) << "each byte hashed once";
      EXPECT_EQ(b->HeldBytes(), 0u);
      EXPECT_EQ(b->HeldBlocks(), 0u);
    });
  }
}

// Bytes in order are hashed as they reach the disk and their buffers go back at once:
// half a block written in order leaves nothing held and nothing in the task's data
// memory once its step is over, long before the block is complete. A drop in the
// middle ends that digest; the block's new bytes get a digest of their own.
TEST_P(MemoryPath, InOrderBytesAreHashedAndLetGoBeforeTheBlockEnds) {
  download_.Run([&] { view_.SetSize(2 * kBs, kBs); });
  MakeChecker(false);
  download_.Run([&] {
    checker_->Start();
    CompletedWrite(0, kBs / 2, 65536, 50);
    EXPECT_EQ(checker_->GetBcidChecker()->HeldBytes(), 0u) << "handed to the digest, not held";
    EXPECT_EQ(checker_->GetBcidChecker()->HeldBlocks(), 1u);
  });
  WaitFor([&] { return checker_->GetBcidChecker()->PendingJobs() == 0; }, "the first step");
  download_.Run([&] {
    uint32_t blocks = 0;
    uint64_t bytes = 0;
    zv_get_thread_task_memory_manager()->GetTaskUsage(1, &blocks, &bytes);
    EXPECT_EQ(bytes, 0u) << "the step's buffers went back";
    EXPECT_EQ(view_.calced.RangeQueueSize(), 0u);
    // The first half is dropped and the whole block comes again with other bytes.
    view_.written -= range(0, kBs / 2);
    checker_->OnRangeDropped(range(0, kBs / 2));
    EXPECT_EQ(checker_->GetBcidChecker()->HeldBlocks(), 0u);
    CompletedWrite(0, kBs / 4, 65536, 51);
    CompletedWrite(kBs / 4, kBs - kBs / 4, 65536, 51);
    CompletedWrite(kBs, kBs, 65536, 51);
  });
  WaitFor([&] { return view_.calced.IsEqual(RangeQueue(range(0, 2 * kBs))) && !checker_->IsChecking(); },
          "both blocks");
  download_.Run([&] {
    EXPECT_EQ(view_.bcids.substr(0, 20), ExpectedBcid(0, 51));
    EXPECT_EQ(view_.bcids.substr(20, 20), ExpectedBcid(1, 51));
    EXPECT_EQ(view_.digestsStored, 2);
    EXPECT_EQ(checker_->GetBcidChecker()->BytesReadBack(), 0u);
  });
}

// Part of a block only on disk (written before the memory path saw it): the block
// goes to the disk path, the others stay in memory.
TEST_P(MemoryPath, BlockPartlyOnDiskOnlyIsReadBack) {
  const uint64_t size = 4 * kBs;
  download_.Run([&] {
    view_.SetSize(size, kBs);
    WriteDisk(kBs, Content(kBs, 1000, 4));  // a resumed piece of block 1
    view_.written += range(kBs, 1000);
  });
  MakeChecker(false);
  download_.Run([&] {
    checker_->Start();
    CompletedWrite(0, kBs, 65536, 4);
    CompletedWrite(kBs + 1000, size - kBs - 1000, 65536, 4);
  });
  WaitFor([&] { return !view_.gcid.empty(); }, "the GCID");
  download_.Run([&] {
    for (uint64_t i = 0; i < 4; ++i)
      EXPECT_EQ(view_.bcids.substr(i * 20, 20), ExpectedBcid(i, 4)) << "block " << i;
    EXPECT_EQ(checker_->GetBcidChecker()->BytesReadBack(), kBs);
    EXPECT_EQ(checker_->GetBcidChecker()->BytesFromMemory(), 3 * kBs);
  });
}

// The block's first bytes reach the memory path and the rest is written while the
// path does not look (another calculation ran then): once all of it is written the
// rest is read back, instead of being waited for in memory for ever.
TEST_P(MemoryPath, ABlockWhoseRestWentByIsReadBackOnceAllWritten) {
  download_.Run([&] { view_.SetSize(2 * kBs, kBs); });
  MakeChecker(false);
  download_.Run([&] {
    checker_->Start();
    CompletedWrite(0, kBs / 2, 65536, 8);
  });
  WaitFor([&] { return checker_->GetBcidChecker()->PendingJobs() == 0; }, "the first step");
  download_.Run([&] {
    EXPECT_EQ(checker_->GetBcidChecker()->HeldBlocks(), 1u);
    WriteDisk(kBs / 2, Content(kBs / 2, kBs - kBs / 2, 8));
    view_.written += range(kBs / 2, kBs - kBs / 2);
    CompletedWrite(kBs, kBs, 65536, 8);
  });
  WaitFor([&] { return view_.calced.IsEqual(RangeQueue(range(0, 2 * kBs))) && !checker_->IsChecking(); },
          "both blocks");
  download_.Run([&] {
    EXPECT_EQ(view_.bcids.substr(0, 20), ExpectedBcid(0, 8));
    EXPECT_EQ(view_.bcids.substr(20, 20), ExpectedBcid(1, 8));
    EXPECT_EQ(checker_->GetBcidChecker()->BytesReadBack(), kBs - kBs / 2);
  });
}

// Bytes dropped while their job is out, then rewritten with other bytes: the first
// digest is never applied, the block ends up with the digest of what is on disk.
TEST_P(MemoryPath, DigestOfDroppedBytesIsNeverApplied) {
  download_.Run([&] { view_.SetSize(2 * kBs, kBs); });
  MakeChecker(false);
  download_.Run([&] {
    checker_->Start();
    CompletedWrite(0, kBs, 65536, 5);  // posted from memory
    view_.written -= range(0, kBs);
    checker_->OnRangeDropped(range(0, kBs));
    CompletedWrite(0, kBs, 65536, 6);  // other bytes for the same block
  });
  WaitFor([&] { return view_.calced.IsInnerRange(range(0, kBs)) && !checker_->IsChecking(); }, "block 0");
  download_.Run([&] {
    EXPECT_EQ(view_.bcids.substr(0, 20), ExpectedBcid(0, 6));
    EXPECT_EQ(view_.digestsStored, 1);
  });
}

// Held pieces of an unfinished block (bytes ahead of its digest) are let go when their
// bytes are dropped.
TEST_P(MemoryPath, DropReleasesHeldPieces) {
  download_.Run([&] { view_.SetSize(2 * kBs, kBs); });
  MakeChecker(false);
  download_.Run([&] {
    CompletedWrite(kBs / 2, kBs / 2, 65536, 7);
    EXPECT_EQ(checker_->GetBcidChecker()->HeldBytes(), kBs / 2);
    view_.written -= range(kBs / 2, kBs / 2);
    checker_->OnRangeDropped(range(100, 1));
    EXPECT_EQ(checker_->GetBcidChecker()->HeldBytes(), 0u);
    uint32_t blocks = 0;
    uint64_t bytes = 0;
    zv_get_thread_task_memory_manager()->GetTaskUsage(1, &blocks, &bytes);
    EXPECT_EQ(bytes, 0u) << "every held buffer went back to the task data memory";
  });
}

// Held pieces count against the task's receive budget: with the default 6 MiB the
// memory path holds at most half of it, so the pipes can still complete the blocks
// (holding more stalled every download larger than the budget). The second halves
// come first, so none of them continues a digest.
TEST_P(MemoryPath, HeldPiecesLeaveHalfTheReceiveBudget) {
  const uint64_t blocks = 32;
  download_.Run([&] { view_.SetSize(blocks * kBs, kBs); });
  MakeChecker(false);
  download_.Run([&] {
    for (uint64_t i = 0; i < blocks; ++i) CompletedWrite(i * kBs + kBs / 2, kBs / 2, 65536, 9);  // 4 MiB of half blocks
    EXPECT_LE(checker_->GetBcidChecker()->HeldBytes(), 3u * 1024 * 1024);
    EXPECT_GT(checker_->GetBcidChecker()->HeldBytes(), 0u);
  });
}

// The budget counts buffers as well as bytes: whatever the byte budget, the pieces
// held stay within half of it counted in whole receive buffers, so the pipes can
// always complete the blocks. Each case writes the last part of three blocks in
// pieces (bytes ahead of each block's digest, so they are held), reads what is held,
// then completes the blocks from their starts.
struct HeldBudgetCase {
  const char* name;
  int64_t bufferSize;    // "P2P"/"data_buffer_size"
  int bufferCount;       // "P2P"/"data_buffer_count"; 0 the default
  int pipeBuffer;        // "P2P"/"http_pipe_buffer"; 0 the default
  uint64_t firstLength;  // the last bytes of each block, written first,
  uint32_t piece;        // written in pieces of this size
  uint32_t maxPieces;    // at most this many pieces are held...
  bool exactly;          // ...or exactly this many
  uint64_t heldBytes;    // the bytes held (0: not compared)
  int64_t holdMax = 0;   // "task"/"checker_memory_hold_max"; 0 the default
  int pipeBufferMax = 0; // "P2P"/"http_pipe_buffer_max"; 0 the default
};
const HeldBudgetCase kHeldBudget[] = {
    // Room for eight buffers: four pieces held, whatever the byte budget (a large one
    // with the default count stalled as well).
    {"EightBuffers", 64 << 20, 8, 0, kBs / 2, 65536, 4, true, kBs},
    // Reads that filled a few KiB each still hold whole buffers of the pipes' largest
    // read: 1 MiB / 2 / 64 KiB = 8 pieces, however few bytes they carry.
    {"SmallReads", 1 << 20, 0, 65536, kBs / 4, 4096, 8, false, 0, 0, 65536},
    // The pipes' reads grow to 256 KiB by default: the default 6 MiB budget holds
    // 3 MiB / 256 KiB = 12 pieces (counted in 64 KiB reads, 48 grown reads took it all).
    {"GrownReads", 6291456, 0, 0, kBs / 2, 4096, 12, false, 0},
    // A largest read set lower: 1 MiB / 2 / 128 KiB = 4 pieces.
    {"LargestReadSet", 1 << 20, 0, 0, kBs / 4, 4096, 4, false, 0, 0, 131072},
    // The held-bytes limit of its own, below what the receive budget allows: two of
    // the six 64 KiB pieces are held, never more than 128 KiB.
    {"HoldMax128KiB", 6291456, 0, 0, kBs / 2, 65536, 2, true, 131072, 131072},
};

TEST_P(MemoryPath, HeldPiecesLeaveHalfTheBudgetInWholeBuffers) {
  uint32_t seed = 10;
  for (const HeldBudgetCase& c : kHeldBudget) {
    SCOPED_TRACE(c.name);
    ++seed;
    ResetView();
    Json::Value content;
    content["P2P"]["data_buffer_size"] = Json::Int64(c.bufferSize);
    if (c.bufferCount != 0)
      content["P2P"]["data_buffer_count"] = c.bufferCount;
    if (c.pipeBuffer != 0)
      content["P2P"]["http_pipe_buffer"] = c.pipeBuffer;
    if (c.holdMax != 0)
      content["task"]["checker_memory_hold_max"] = Json::Int64(c.holdMax);
    if (c.pipeBufferMax != 0)
      content["P2P"]["http_pipe_buffer_max"] = c.pipeBufferMax;
    Setting::CreateInstance()->SetContent(content);
    download_.Run([&] { view_.SetSize(3 * kBs, kBs); });
    MakeChecker(false);
    Setting::ReleaseInstance();
    download_.Run([&] {
      checker_->Start();
      for (uint64_t b = 0; b < 3; ++b) CompletedWrite((b + 1) * kBs - c.firstLength, c.firstLength, c.piece, seed);
      if (c.exactly) {
        EXPECT_EQ(checker_->GetBcidChecker()->HeldPieces(), c.maxPieces);
      } else {
        EXPECT_LE(checker_->GetBcidChecker()->HeldPieces(), c.maxPieces);
      }
      if (c.heldBytes != 0) {
        EXPECT_EQ(checker_->GetBcidChecker()->HeldBytes(), c.heldBytes);
      }
      if (c.holdMax != 0) {
        EXPECT_LE(checker_->GetBcidChecker()->PeakHeldBytes(), static_cast<uint64_t>(c.holdMax));
      }
      for (uint64_t b = 0; b < 3; ++b) CompletedWrite(b * kBs, kBs - c.firstLength, 65536, seed);
    });
    WaitFor([&] { return !view_.gcid.empty(); }, "the GCID");
    download_.Run([&] {
      for (uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(view_.bcids.substr(i * 20, 20), ExpectedBcid(i, seed)) << "block " << i;
      EXPECT_EQ(checker_->GetBcidChecker()->HeldPieces(), 0u);
    });
    WaitIdle();
  }
}

// Blocks past 4 GiB of a sparse file: the memory path and the disk path give the same
// digests, both OpenSSL's.
TEST_P(MemoryPath, SparseFilePastFourGiBHashesAlikeOnBothPaths) {
  const uint64_t bs = 2 * 1024 * 1024;
  const uint64_t size = (4ull << 30) + 5 * 1024 * 1024;
  const uint64_t first = (4ull << 30) / bs;  // block 2048
  // A receive budget that lets the memory path hold all three blocks at once.
  Json::Value content;
  content["P2P"]["data_buffer_size"] = Json::UInt64(64ull << 20);
  Setting::CreateInstance()->SetContent(content);
  download_.Run([&] { view_.SetSize(size, bs); });
  MakeChecker(false);
  Setting::ReleaseInstance();
  download_.Run([&] {
    CompletedWrite(first * bs, size - first * bs, 65536, 8);  // blocks 2048..2050, the last short
  });
  WaitFor([&] { return view_.calced.IsInnerRange(range(first * bs, size - first * bs)); }, "the memory path");
  std::string fromMemory;
  download_.Run([&] {
    fromMemory = view_.bcids.substr(first * 20);
    EXPECT_EQ(checker_->GetBcidChecker()->BytesReadBack(), 0u);
    checker_->ResetCheckInfo();
    view_.bcids.assign(view_.bcids.size(), '\0');
    checker_->Start();
  });
  WaitFor([&] { return view_.calced.IsInnerRange(range(first * bs, size - first * bs)); }, "the disk path");
  WaitIdle();
  download_.Run([&] {
    EXPECT_EQ(view_.bcids.substr(first * 20), fromMemory);
    EXPECT_EQ(checker_->GetBcidChecker()->BytesReadBack(), size - first * bs);
    for (uint64_t i = first; i < view_.GetBlockCount(); ++i)
      EXPECT_EQ(view_.bcids.substr(i * 20, 20), ExpectedBcid(i, 8)) << "block " << i;
  });
}

// Work older than the time limit is given up (its result never applied) and chosen
// again later; the limit runs on the checker's clock, not the wall clock.
TEST_P(MemoryPath, TimeLimitOnInjectedClock) {
  struct Clock {
    uint64_t now = 1000;
  } clock;
  CheckerClockRef ref{[](void* c) { return static_cast<Clock*>(c)->now; }, &clock};
  download_.Run([&] { view_.SetSize(2 * kBs, kBs); });
  MakeChecker(false, ref);
  download_.Run([&] {
    CompletedWrite(0, kBs, 65536, 9);
    ASSERT_EQ(checker_->GetBcidChecker()->PendingJobs(), 1u);
    clock.now += 4999;
    checker_->TickCheckers();
    EXPECT_EQ(checker_->GetBcidChecker()->PendingJobs(), 1u);
    clock.now += 1;
    checker_->TickCheckers();
    EXPECT_EQ(checker_->GetBcidChecker()->PendingJobs(), 0u) << "given up at 5000 ms";
  });
  // The given-up job's digest never arrives; the block is hashed again from disk.
  WaitFor([&] { return view_.calced.IsInnerRange(range(0, kBs)) && !checker_->IsChecking(); }, "block 0 again");
  download_.Run([&] {
    EXPECT_EQ(view_.digestsStored, 1);
    EXPECT_EQ(checker_->GetBcidChecker()->BytesReadBack(), kBs);
    EXPECT_EQ(view_.bcids.substr(0, 20), ExpectedBcid(0, 9));
  });
}

INSTANTIATE_TEST_SUITE_P(Pool, DiskPath, ::testing::Values(0, 3));
INSTANTIATE_TEST_SUITE_P(Pool, MemoryPath, ::testing::Values(0, 3));

class Verification : public CheckerTest {};

// Blocks 0-3 calculated, 1 and 2 not matching the hubs' digests: three results.
TEST_P(Verification, RunsOfEqualOutcome) {
  const uint64_t size = 4 * kBs - 100;  // the last block is short
  download_.Run([&] {
    view_.SetSize(size, kBs);
    for (uint64_t i = 0; i < 4; ++i) {
      std::string d = ExpectedBcid(i, 10);
      view_.bcids.replace(i * 20, 20, d);
      view_.indexBcid += (i == 1 || i == 2) ? std::string(20, 'x') : d;
    }
    view_.written += range(0, size);
    view_.calced += range(0, size);
  });
  MakeChecker(true);
  download_.Run([&] { checker_->CheckBcidCorrect(); });
  WaitFor([&] { return target_.results.size() >= 3 && !checker_->IsChecking(); }, "the results");
  download_.Run([&] {
    ASSERT_EQ(target_.results.size(), 3u);
    EXPECT_EQ(target_.results[0], std::make_pair(range(0, kBs), 1));
    EXPECT_EQ(target_.results[1], std::make_pair(range(kBs, 2 * kBs), 0));
    EXPECT_EQ(target_.results[2], std::make_pair(range(3 * kBs, size - 3 * kBs), 1)) << "ends at the file size";
  });
}

// A result of blocks dropped between the comparison and its turn is not applied.
TEST_P(Verification, ResultOfDroppedBlocksIsStale) {
  download_.Run([&] {
    view_.SetSize(2 * kBs, kBs);
    std::string d = ExpectedBcid(0, 12);
    view_.bcids.replace(0, 20, d);
    view_.indexBcid = d + std::string(20, 'y');
    view_.written += range(0, kBs);
    view_.calced += range(0, kBs);
  });
  MakeChecker(true);
  download_.Run([&] {
    checker_->CheckBcidCorrect();  // posts [0, bs) matching
    view_.written -= range(0, kBs);
    view_.calced -= range(0, kBs);
    checker_->OnRangeDropped(range(0, kBs));
  });
  WaitIdle();
  download_.Run([&] {
    EXPECT_TRUE(target_.results.empty());
    EXPECT_EQ(view_.checked.RangeQueueSize(), 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(Pool, Verification, ::testing::Values(3));

struct ContainsCase {
  range r;
  uint64_t size;
  std::vector<range> blocks;
};
class ContainsCheckRange : public ::testing::TestWithParam<ContainsCase> {};
TEST_P(ContainsCheckRange, WholeBlocksAndTheShortLastOne) {
  std::vector<range> out;
  BcidChecker::IsContainsCheckRange(GetParam().r, 100, GetParam().size, out);
  EXPECT_EQ(out, GetParam().blocks);
}
INSTANTIATE_TEST_SUITE_P(
    All, ContainsCheckRange,
    ::testing::Values(ContainsCase{{0, 250}, 1000, {{0, 100}, {100, 100}}},     // ends mid-block
                      ContainsCase{{50, 200}, 1000, {{100, 100}}},              // starts mid-block
                      ContainsCase{{0, 50}, 1000, {}},                          // no whole block
                      ContainsCase{{200, 50}, 250, {{200, 50}}},                // the short last block
                      ContainsCase{{210, 40}, 250, {}},                         // not from its start
                      ContainsCase{{0, 0}, 250, {}},                            // empty
                      ContainsCase{{(100ull << 33), 150}, (100ull << 33) + 150,  // 64-bit positions
                                   {{(100ull << 33), 100}, {(100ull << 33) + 100, 50}}}));

TEST(SuitableRange, FirstLongEnoughElseLongest) {
  RangeQueue q;
  q += range(0, 300);
  q += range(1000, 2500);
  q += range(5000, 800);
  EXPECT_EQ(BcidChecker::GetSuitableRangeForCalcBcid(q, 1050, 100), range(1000, 1000));
  EXPECT_EQ(BcidChecker::GetSuitableRangeForCalcBcid(q, 5000, 100), range(1000, 2500));
  // A limit below one block reads one block.
  EXPECT_EQ(BcidChecker::GetSuitableRangeForCalcBcid(q, 50, 100), range(0, 100));
}

TEST(CheckTypeName, Names) {
  EXPECT_EQ(TaskChecker::GetCheckTypeName(1), "bcid_check");
  EXPECT_EQ(TaskChecker::GetCheckTypeName(2), "gcid_check");
  EXPECT_EQ(TaskChecker::GetCheckTypeName(3), "cid_check");
  EXPECT_EQ(TaskChecker::GetCheckTypeName(4), "BT_check");
  EXPECT_EQ(TaskChecker::GetCheckTypeName(9), "unkown_check");
}

TEST(SampleRanges, TouchingSamplesMerge) {
  RangeQueue q = CidChecker::SampleRanges(61441);
  ASSERT_EQ(q.RangeQueueSize(), 2u);
  EXPECT_EQ(q.Ranges()[0], range(0, 40960));
  EXPECT_EQ(q.Ranges()[1], range(40961, 20480));
}

}  // namespace
}  // namespace check_test
