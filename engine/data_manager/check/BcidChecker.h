// BcidChecker: the block digests (BCID) of a task's data file.
//
// Two paths, so that every byte is hashed once and, in the common case, never read
// back. The memory path takes over the buffers of each completed write (the data
// manager passes every write on). Bytes that reach the disk in order from a block's
// start go at once into the block's running digest (steps hashed in order on the
// checker thread, the buffers let go as soon as their step is over); bytes that
// arrive ahead of that point are held until the digest reaches them. Bytes ahead of
// the digest that are only on disk (written while not held, or let go at the
// memory path's limits) are read back once the whole block is written, from the
// digest's end to the block's: only what did not arrive in order. The disk path
// reads back whole blocks the memory path never started (a resumed file): one read
// of up to the read limit, then one job per whole block over the read buffer.
// Download thread only.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/data_manager/check/Checker.h"
#include "runtime/crypto/wyr_sha1.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/types/RangeQueue.h"

class BcidChecker : public Checker {
 public:
  BcidChecker(ICheckFile* file, ICheckerEvent* target, uint32_t statId, CheckGenerations* gens,
              CheckerClockRef clock);
  ~BcidChecker() override;

  // The disk path: starts one read of blocks written and not calculated yet.
  bool TryToCalc() override;
  void CancelCalc() override;
  // The memory path, for a completed write of count entries from offset.
  void TryToCalcBcidFromMemory(TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count, uint64_t offset,
                               uint64_t length);
  // Forgets held pieces of blocks overlapping r (their bytes were dropped).
  void DropHeld(const range& r);
  void DropAllHeld();

  // The whole blocks of r (the last, shorter block of the file only when r reaches the
  // file's end), appended to out.
  static void IsContainsCheckRange(const range& r, uint64_t blockSize, uint64_t fileSize, std::vector<range>& out);
  // The range a disk read takes from candidates.
  static range GetSuitableRangeForCalcBcid(const RangeQueue& candidates, uint64_t readLimit, uint64_t blockSize);

  // Figures for tests and the benchmark.
  uint64_t BytesReadBack() const { return m_bytesReadBack; }
  uint64_t BytesFromMemory() const { return m_bytesFromMemory; }
  uint64_t HeldBytes() const { return m_heldBytes; }
  uint64_t HeldPieces() const { return m_heldPieces; }
  uint64_t PeakHeldBytes() const { return m_peakHeld; }
  size_t HeldBlocks() const { return m_held.size(); }

 protected:
  bool StillValid(const PendingJob& job) const override;

 private:
  struct SharedBuf;  // a buffer held by several blocks or jobs
  struct HeldPiece {
    uint64_t pos;
    const char* data;
    uint32_t len;
    SharedBuf* buf;
  };
  struct BlockStream;  // the running digest of a block, shared with its steps
  struct HeldBlock {
    uint64_t gen = 0;
    RangeQueue covered;             // bytes handed to the digest or held
    uint64_t bytes = 0;             // bytes of the held pieces
    std::vector<HeldPiece> pieces;  // held, in position order
    BlockStream* stream = nullptr;  // the digest over the block's first fed bytes
    uint64_t fed = 0;               // bytes from the block's start handed to the digest
    // Bytes past the digest's end are only on disk: read back once the block is all
    // written; meanwhile only bytes at the digest's end are taken.
    bool tail = false;
    uint64_t readBack = 0;          // bytes of the block read back for its digest
  };
  struct JobHold;  // what a job over held pieces keeps alive

  bool TryToCalcBcidFromDisk(const range& r);
  static void ReadFileCallback(void* owner, int32_t result, char* buffer, uint64_t pos, uint32_t asked,
                               uint32_t done);
  void OnRead(int32_t result, char* buffer, uint64_t pos, uint32_t asked, uint32_t done);
  void NotifyBcidCalcFailed();
  void ReleaseHeld(HeldBlock& held);
  // Lets the held pieces go and reads the block's bytes past the digest back later.
  void ToTail(HeldBlock& held, const range& block);
  // Starts the read of a tail block whose bytes are all written; true when started.
  bool TryToReadTail();
  // Hands the held pieces that continue the block's digest to its next step; the
  // last byte of the block ends the digest.
  void FeedStream(uint64_t index);
  static void Unref(BlockStream* stream);
  static void Unref(SharedBuf* buf);
  static void ReleaseJob(void* cookie);
  range BlockRange(uint64_t index) const;
  // Blocks being hashed or held, which the disk path leaves alone.
  void BusyBlocks(RangeQueue& out) const;

  int32_t m_readLimit;        // bytes a disk read takes at most
  uint64_t m_holdLimit;       // bytes the memory path holds at most in unfinished blocks
  uint64_t m_holdPieceLimit;  // pieces it holds at most there
  std::map<uint64_t, HeldBlock> m_held;  // block index -> pieces held
  uint64_t m_heldBytes = 0;
  uint64_t m_heldPieces = 0;
  uint64_t m_peakHeld = 0;
  range m_readRange;          // the disk read in flight
  uint64_t m_readTail = kNoTail;  // the tail block it reads, or kNoTail
  static constexpr uint64_t kNoTail = ~uint64_t{0};
  std::vector<uint64_t> m_readGens;  // drop counts of its blocks when it started
  uint64_t m_bytesReadBack = 0;
  uint64_t m_bytesFromMemory = 0;
};
