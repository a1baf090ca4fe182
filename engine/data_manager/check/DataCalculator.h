// DataCalculator: posts SHA-1 jobs to the data-checker thread for one listener and
// hands the digests back to it. Made by DataCheckerFactory::Create; owned by its
// listener (a checker). Runs on the poster's engine thread (the download thread);
// destroying it withdraws every job still out, so no result reaches a listener that
// is gone.
#pragma once

#include <cstdint>
#include <set>

#include "engine/data_manager/check/ICalculator.h"

struct TAG_MSG;

class DataCalculator : public ICalculator {
 public:
  explicit DataCalculator(IDataCheckerEventListener* listener);
  ~DataCalculator() override;
  DataCalculator(const DataCalculator&) = delete;
  DataCalculator& operator=(const DataCalculator&) = delete;

  int CalcBlock(void* data, unsigned dataLen, void* digest, unsigned digestLen,
                unsigned long long* msgId) override;
  void CancelCalc(long long msgId) override;
  int CalcPieces(const CalcPiece* pieces, uint32_t count, void (*release)(void*), void* cookie, void* digest,
                 unsigned digestLen, unsigned long long* msgId) override;
  int CalcStreamStep(_tag_ctx_sha1* ctx, bool begin, uint64_t total, const CalcPiece* pieces, uint32_t count,
                     void (*release)(void*), void* cookie, void* digest, unsigned digestLen,
                     unsigned long long* msgId) override;

  // Jobs posted and neither answered nor withdrawn.
  size_t PendingCount() const { return m_pending.size(); }

  // The job step on the data-checker thread (or a hashing thread of its pool).
  static void handleDataCalcMsg(TAG_MSG* msg);
  // The response step back on the poster's thread.
  static void handleDataCalcRespMsg(TAG_MSG* msg);

 private:
  int Post(DataCalcJob* job, unsigned long long* msgId);
  int PostPieces(_tag_ctx_sha1* ctx, bool begin, uint64_t total, const CalcPiece* pieces, uint32_t count, void (*release)(void*),
                 void* cookie, void* digest, unsigned digestLen, unsigned long long* msgId);

  IDataCheckerEventListener* m_listener;
  std::set<uint64_t> m_pending;  // ids of jobs out
};
