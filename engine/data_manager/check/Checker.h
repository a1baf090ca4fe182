// Checker: the base of the hash checkers of a task (block digests, file digest,
// content id; the BitTorrent piece checker derives from it too). It posts SHA-1 jobs
// through its calculator, keeps them until their digests come back, and gives up on
// work that takes longer than its time limit. Download thread only.
//
// A digest is used only for bytes that were not dropped since the job took them: the
// task checker's CheckGenerations counts, per block, every drop, and a job carries
// the count it saw when it took its bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/data_manager/check/ICalculator.h"
#include "engine/data_manager/check/ICheckerEvent.h"
#include "runtime/types/range.h"

class ICheckFile;

// Milliseconds of a monotonic clock; tests inject their own.
typedef uint64_t (*CheckerClock)(void* ctx);
struct CheckerClockRef {
  CheckerClock fn = nullptr;  // null: wyr_monotonic_ms
  void* ctx = nullptr;
  uint64_t Now() const;
};

// Drops seen by a task's checkers: a counter per block and one for the whole file.
class CheckGenerations {
 public:
  void Reset(uint64_t blockSize, uint64_t blockCount);
  // Every block overlapping r, and the whole file, count one more drop.
  void Drop(const range& r);
  void DropAll();
  uint64_t Block(uint64_t index) const { return index < m_block.size() ? m_block[index] : m_epoch; }
  uint64_t Epoch() const { return m_epoch; }
  uint64_t BlockSize() const { return m_blockSize; }

 private:
  uint64_t m_blockSize = 0;
  uint64_t m_epoch = 0;  // grows with every drop anywhere
  std::vector<uint64_t> m_block;
};

class Checker : public IDataCheckerEventListener {
 public:
  // Source tags of jobs.
  enum : uint32_t { kFromMemory = 1, kFromDisk = 2, kFileDigest = 3, kContentId = 4 };

  Checker(ICheckFile* file, ICheckerEvent* target, _CHECKER_TYPE type, uint32_t statId,
          CheckGenerations* gens, CheckerClockRef clock);
  ~Checker() override;
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  void OnCalcFinish(SHA1_CALC_RESULT* result, uint64_t msgId) override;
  virtual bool TryToCalc() { return false; }
  // Posts a job over data (owned by the job on success). False, with nothing done,
  // for a null pointer or a zero length, or when the post fails (caller keeps both).
  virtual bool StartCalc(const range& r, char* data, unsigned dataLen, char* digest, unsigned digestLen,
                         unsigned tag, uint64_t gen);
  // Withdraws every job and the pending read; no event follows.
  virtual void CancelCalc();

  // Posts a job over pieces the caller keeps alive until release(cookie) runs.
  bool StartCalcPieces(const range& r, const std::vector<CalcPiece>& pieces, void (*release)(void*),
                       void* cookie, char* digest, unsigned tag, uint64_t gen);
  // Posts one step of a running digest over ctx (see ICalculator::CalcStreamStep);
  // the step counts as a pending job over r. digest null: not the last step.
  bool StartStreamStep(const range& r, _tag_ctx_sha1* ctx, bool begin, uint64_t total,
                       const std::vector<CalcPiece>& pieces,
                       void (*release)(void*), void* cookie, char* digest, unsigned tag, uint64_t gen,
                       uint64_t* msgId);
  void ReleaseCheckBuffer(uint64_t msgId);
  void CancelFileOperation();
  bool IsCalculating() const { return m_readOpId != 0 || !m_pending.empty(); }
  size_t PendingJobs() const { return m_pending.size(); }
  // The repeating 1000 ms tick: gives up on work older than the time limit.
  void OnTick();
  void StartTimer(uint32_t ms);
  void CancelTimer();
  _CHECKER_TYPE GetType() const { return m_type; }
  static constexpr uint32_t kTimeLimitMs = 5000;

 protected:
  struct PendingJob {
    range r;
    uint32_t tag;
    uint64_t gen;  // drop count of the block (or the file) when the job took its bytes
  };
  // Whether a finished job's digest may still be used.
  virtual bool StillValid(const PendingJob& job) const;
  void NoteStart() {
    uint64_t now = m_clock.Now();
    m_startTime = now != 0 ? now : 1;
  }
  static void OnTimer(uint64_t id, void* user1, void* user2);

  std::unique_ptr<ICalculator> m_calculator;
  ICheckFile* m_file;
  std::map<uint64_t, PendingJob> m_pending;
  ICheckerEvent* m_target;
  uint64_t m_readOpId = 0;  // the check read in flight
  _CHECKER_TYPE m_type;
  uint32_t m_statId;
  uint64_t m_timerId = 0;
  uint64_t m_startTime = 0;  // of the latest post or read; 0 when nothing is outstanding
  uint32_t m_timeLimit = kTimeLimitMs;
  CheckGenerations* m_gens;
  CheckerClockRef m_clock;
};
