// BtSubTaskChecker: the hash checking of a BitTorrent sub-task's file. It drives four
// calculators (piece hashes, block hashes, file digest, content id), at most one
// calculation at a time, compares computed piece hashes with the torrent's, compares
// the block hashes of blocks touching a crossing piece with the hubs', and posts every
// comparison as an AsynNotifyCheckResult for the data manager on a later turn.
// Download thread only.
//
// Every drop of bytes reaches it (OnRangeDropped, ResetCheckInfo, CheckErrorClearInfo):
// a hash or a result over bytes dropped since is never applied, and dropped bytes
// lose their piece-hash state.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/bt/data/BtChecker.h"
#include "engine/data_manager/check/BcidChecker.h"
#include "engine/data_manager/check/CidChecker.h"
#include "engine/data_manager/check/GcidChecker.h"
#include "engine/data_manager/check/TaskChecker.h"

class BtPieceManager;

// The data manager of a BitTorrent sub-task, as its checker reports to it.
class IBtTaskCheckerEvent : public ITaskCheckerEvent {
 public:
  // A run of whole pieces (or a crossing piece's own part) compared with the
  // torrent's hashes: matches 1 when every piece of r matched, 0 when none did.
  virtual void OnCheckBtHashResult(const range& r, int matches) = 0;
};

class BtSubTaskChecker : public TaskChecker {
 public:
  // Result kinds of AsynNotifyCheckResult.
  enum : int { kBlockCheck = 1, kPieceCheck = 4 };

  // btCheckFlag clear: no piece hash is compared. bcidCheckFlag: the data manager's
  // check flag (block hashes are compared only with it set).
  BtSubTaskChecker(ICheckFile* file, IBtTaskCheckerEvent* target, uint32_t statId, bool btCheckFlag,
                   BtPieceManager* pieces, bool bcidCheckFlag = true, CheckerClockRef clock = CheckerClockRef());
  ~BtSubTaskChecker() override;

  void OnCalcedFinish(int failed, unsigned type, const range& r, const std::string& digest) override;
  // At most one calculation: piece hash, then block hash, then file digest, then id.
  bool TryToCalc() override;
  void TryToCheck() override { CheckBtHashCorrect(); }
  void CancelCalc() override;
  void CheckErrorClearInfo() override;
  void ResetCheckInfo() override;
  bool IsChecking() override;
  void OnFileWrite(TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count, uint64_t offset, uint64_t length) override;
  void OnRangeDropped(const range& r) override;

  // Bytes of a neighbouring file for a crossing piece (taken over).
  void CacheData(char* buffer, uint64_t btPos, uint64_t length);

  // Compares the computed and not yet checked piece hashes (also the periodic check).
  void CheckBtHashCorrect();
  // Whole pieces of r (aligned to pieces) in runs of equal outcome.
  void CheckBtPieceHash(const range& r);
  // A crossing piece's own part r.
  void CheckCrossFileHash(const range& r);
  // A block r touching a crossing piece, against the hubs' block hashes.
  void CheckBcidForCrossFilePiece(const range& r);
  // Runs the calculators' time-limit ticks (their 1000 ms timers do it otherwise).
  void TickCheckers();

  // Called by AsynNotifyCheckResult.
  void ApplyCheckResult(int kind, const range& r, int matches);

  BtChecker* GetBtChecker() { return m_bt.get(); }
  BcidChecker* GetBcidChecker() { return m_bcid.get(); }
  BtPieceManager* GetPieceManager() { return m_pieces; }
  bool GetBtCheckFlag() const { return m_btCheckFlag; }
  // Results posted and not yet run.
  uint32_t PendingResults() { return m_events.EventCount(); }

 private:
  IBtTaskCheckerEvent* Sink() const;
  void PostCheckResult(int kind, const range& r, int matches);
  void SyncGenerations();
  // The pieces touching r, clipped to the file (file positions).
  range WidenToPieces(const range& r) const;

  bool m_btCheckFlag;
  bool m_bcidCheckFlag;
  BtPieceManager* m_pieces;
  uint64_t m_pieceLength;
  uint64_t m_filePos;
  CheckGenerations m_gens;
  std::unique_ptr<BtChecker> m_bt;
  std::unique_ptr<BcidChecker> m_bcid;
  std::unique_ptr<GcidChecker> m_gcid;
  std::unique_ptr<CidChecker> m_cid;
};
