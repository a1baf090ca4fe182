// P2spTaskChecker: the hash checking of a single-file task. It owns the block, file
// and content-id checkers, passes every completed write to the block checker's
// memory path, stores block digests in the download file, compares them with the
// hubs' digests and posts the verification results for the next turn. Download
// thread only.
//
// Every drop of bytes (a bad range, an abandoned source, a size reset) reaches it
// through OnRangeDropped, ResetCheckInfo or CheckErrorClearInfo: a digest or a
// verification result of bytes dropped since their job took them is never applied.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/data_manager/check/BcidChecker.h"
#include "engine/data_manager/check/CidChecker.h"
#include "engine/data_manager/check/GcidChecker.h"
#include "engine/data_manager/check/TaskChecker.h"

class P2spTaskChecker : public TaskChecker {
 public:
  P2spTaskChecker(ICheckFile* file, ITaskCheckerEvent* target, uint32_t statId, bool checkFlag,
                  CheckerClockRef clock = CheckerClockRef());
  ~P2spTaskChecker() override;

  void OnCalcedFinish(int failed, unsigned type, const range& r, const std::string& digest) override;
  bool TryToCalc() override;
  void TryToCheck() override { CheckBcidCorrect(); }
  void CancelCalc() override;
  void CheckErrorClearInfo() override;
  void ResetCheckInfo() override;
  bool IsChecking() override;
  void OnFileWrite(TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count, uint64_t offset, uint64_t length) override;
  void OnRangeDropped(const range& r) override;

  bool TryToCalcBcid();
  bool TryToCalcGcid();
  bool TryToCalcCid();
  void CheckBcidCorrect();
  // Runs the checkers' time-limit ticks (their 1000 ms timers do it otherwise).
  void TickCheckers();

  BcidChecker* GetBcidChecker() { return m_bcid.get(); }
  CidChecker* GetCidChecker() { return m_cid.get(); }
  bool GetCheckFlag() const { return m_checkFlag; }

 private:
  class CheckResultEvent;
  void ApplyCheckResult(const range& r, int matches, const std::vector<uint64_t>& gens);
  void PostCheckResult(const range& r, int matches);
  // Follows the block rule of the file once its size is known.
  void SyncGenerations();
  // Takes parts of blocks out of the calculated and checked sets (whole blocks keep
  // their digests); true when there were any.
  bool DropPartBlocks();

  bool m_checkFlag;
  CheckGenerations m_gens;
  std::unique_ptr<BcidChecker> m_bcid;
  std::unique_ptr<GcidChecker> m_gcid;
  std::unique_ptr<CidChecker> m_cid;
};
