// CidChecker: the content id (CID), the SHA-1 of three 20,480-byte samples of the
// file (start, one third, end), read back once the GCID is known. Files of 61,440
// bytes or less get their CID from their one block's digest instead. Download thread.
#pragma once

#include "engine/data_manager/check/Checker.h"
#include "runtime/types/RangeQueue.h"

class CidChecker : public Checker {
 public:
  static constexpr uint64_t kSampleLen = 20480;
  static constexpr uint64_t kSamplesLen = 3 * kSampleLen;

  CidChecker(ICheckFile* file, ICheckerEvent* target, uint32_t statId, CheckGenerations* gens,
             CheckerClockRef clock);
  ~CidChecker() override;
  bool TryToCalc() override;
  // The three samples of a file of size bytes (touching samples merge).
  static RangeQueue SampleRanges(uint64_t size);
  uint64_t BytesReadBack() const { return m_bytesReadBack; }

 private:
  bool ReadThreeCid();
  static void ReadCidPartsCallback(void* owner, int32_t result, char* buffer, uint64_t pos, uint32_t asked,
                                   uint32_t done);
  void OnRead(int32_t result, char* buffer, uint32_t asked, uint32_t done);
  void Failed();

  uint64_t m_readGen = 0;
  uint64_t m_bytesReadBack = 0;
};
