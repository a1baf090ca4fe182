// BtChecker: the BitTorrent piece hashes (SHA-1) of one file of a torrent, for the
// sub-task's checker to compare with the torrent's. It hashes whole pieces inside the
// file (read back from disk in batches, or taken from data just written) and the
// pieces that cross the file's first or last byte, whose neighbours' bytes it keeps in
// memory meanwhile (CacheExtraData). Piece geometry comes from the sub-task's
// BtPieceManager. Results reach the listener as checker type 4 with the hashed range
// in file positions. Download thread only; SHA-1 runs on the data-checker thread and
// reads on the file-system thread. At most one disk read is in flight.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/data_manager/check/Checker.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/types/RangeQueue.h"

class BtPieceManager;

class BtChecker : public Checker {
 public:
  // Calc kinds (the job tags): a piece from data just written, a piece read from disk,
  // a crossing (or short last) piece assembled in a piece-sized buffer.
  enum : uint32_t { kCalcFromMemory = 1, kCalcFromDisk = 2, kCalcCrossFile = 5 };
  // Setting "task"/"bt_task_max_calc_size_once": most bytes one disk batch reads.
  static constexpr uint32_t kDefaultBatchLimit = 31457280;

  // gens: the drop counters of the sub-task's checker (a job over dropped bytes gives
  // no result); may be null.
  BtChecker(ICheckFile* file, uint32_t statId, ICheckerEvent* listener, BtPieceManager* pieces,
            CheckGenerations* gens = nullptr, CheckerClockRef clock = CheckerClockRef());
  ~BtChecker() override;

  // One crossing-piece check, else one batch of whole pieces; true when one started.
  bool TryToCalc() override;
  // Hashes the first whole piece a completed write covers, straight from its buffers.
  // False while busy, without a known size, without a whole piece or without memory.
  bool TryToCalcBtHashFromMemory(TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count, uint64_t offset, uint64_t length);
  // Keeps bytes of a neighbouring file (torrent position btPos) for a crossing piece;
  // the first copy at a position stays. The buffer goes back to the task data memory
  // in every case.
  void CacheExtraData(char* buffer, uint64_t btPos, uint64_t length);
  void OnCalcFinish(SHA1_CALC_RESULT* result, uint64_t msgId) override;
  // Lets go of the cached bytes of a piece (its job is over, or it was verified).
  void DropCachedPiece(uint64_t pieceIndex);
  void CancelCalc() override;

  // The whole pieces of a file range (file positions): pieces starting before the
  // range are not taken, one running past its end only when it is the torrent's short
  // last piece. Appended to out.
  static void GetCheckPieces(const range& fileRange, uint64_t filePos, uint64_t pieceLength, uint64_t totalSize,
                             std::vector<range>& out);
  // The batch a disk read takes from candidates: the first range at least limit long,
  // cut to limit rounded down to whole pieces; else the longest (the first of equals).
  static range GetSuitableRangeForCalcBtHash(const RangeQueue& candidates, uint64_t limit, uint64_t pieceLength);

  uint64_t GetBatchLimit() const { return m_batchLimit; }
  size_t CachedBlockCount() const { return m_cache.size(); }
  // The cached bytes at torrent position btPos (null when none), for tests.
  const char* CachedBlockAt(uint64_t btPos, uint64_t* length = nullptr) const;
  bool ReadPending() const { return m_readOpId != 0; }
  // Jobs started of a calc kind, and the bytes of the disk reads started so far.
  uint64_t StartedJobs(uint32_t kind) const { return kind < 6 ? m_started[kind] : 0; }
  uint64_t ReadsStarted() const { return m_readCount; }
  const range& LastRead() const { return m_lastRead; }

 private:
  struct CachedBlock {
    char* data = nullptr;  // wyr_malloc
    uint64_t pos = 0;      // torrent position
    uint64_t length = 0;
  };

  bool TryToCalcBtCrossFileHash();
  bool TryToCalcBtPieceHash();
  bool TryToCalcBtHashFromDisk(const range& r);
  static void ReadCallback(void* owner, int32_t result, char* buffer, uint64_t pos, uint32_t asked, uint32_t done);
  void OnRead(int32_t result, char* buffer, uint64_t pos, uint32_t asked, uint32_t done);
  void CalcBtPieceHash(char* buffer, const range& r);
  void CalcCrossFileBtHash(char* buffer, const range& r);
  void NotifyBtHashCalcFailed();
  // Written bytes whose piece hash is not computed yet.
  RangeQueue WrittenNotCalced() const;
  uint64_t Gen() const { return m_gens != nullptr ? m_gens->Epoch() : 0; }
  bool Start(const range& r, char* data, uint64_t len, char* digest, uint32_t kind, uint64_t gen);

  BtPieceManager* m_pieces;
  uint64_t m_filePos;
  uint64_t m_pieceLength;
  uint64_t m_batchLimit;
  std::map<uint64_t, CachedBlock> m_cache;  // by torrent position
  uint64_t m_readGen = 0;                   // drop count when the read in flight began
  uint64_t m_started[6] = {};
  uint64_t m_readCount = 0;
  range m_lastRead;
};
