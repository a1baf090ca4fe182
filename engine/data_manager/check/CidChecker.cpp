/*
 * Computes the content id in two asynchronous steps: one read gathers the three samples into a
 * single buffer, then one hash job runs over that buffer. The drop count is noted when the read
 * starts and travels with the job, so the base class can reject the digest if the file changed
 * during either step.
 */
#include "engine/data_manager/check/CidChecker.h"

#include "engine/data_manager/check/CheckFileRead.h"
#include "engine/data_manager/check/ICheckFile.h"
#include "runtime/crypto/wyr_sha1.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"

CidChecker::CidChecker(ICheckFile* file, ICheckerEvent* target, uint32_t statId, CheckGenerations* gens,
                       CheckerClockRef clock)
    : Checker(file, target, CHECKER_TYPE_CID, statId, gens, clock) {}

CidChecker::~CidChecker() {
  CancelTimer();
  CancelCalc();
}

RangeQueue CidChecker::SampleRanges(uint64_t size) {
  // The caller's size check keeps the last start from wrapping below zero and the samples from
  // overlapping. At 61,441 bytes they start at 0, 20,480 and 40,961, which still adds up to 61,440
  // bytes.
  RangeQueue q;
  q += range(0, kSampleLen);
  q += range(size / 3, kSampleLen);
  q += range(size - kSampleLen, kSampleLen);
  return q;
}

bool CidChecker::TryToCalc() {
  uint64_t size = m_file->GetFileSize();
  if (size == range::nlength || size <= kSamplesLen || m_file->GetCalcedGcid().empty() ||
      !m_file->GetCalcedCid().empty())
    return false;
  return ReadThreeCid();
}

bool CidChecker::ReadThreeCid() {
  uint32_t fd = m_file->GetReadFd();
  if (fd == 0 || m_readOpId != 0)
    return false;
  void* buffer = nullptr;
  if (wyr_malloc(kSamplesLen, &buffer) != SUCCESS || buffer == nullptr)
    return false;
  uint64_t id = 0;
  if (check_read_ranges(fd, static_cast<char*>(buffer), kSamplesLen, SampleRanges(m_file->GetFileSize()), this,
                        &CidChecker::ReadCidPartsCallback, &id) != SUCCESS) {
    wyr_free(buffer);
    return false;
  }
  m_readOpId = id;
  // Taken at the start of the read, not when hashing begins, so a drop while the read is in flight
  // also spoils the digest.
  m_readGen = m_gens->Epoch();
  NoteStart();
  return true;
}

void CidChecker::ReadCidPartsCallback(void* owner, int32_t result, char* buffer, uint64_t, uint32_t asked,
                                      uint32_t done) {
  static_cast<CidChecker*>(owner)->OnRead(result, buffer, asked, done);
}

void CidChecker::Failed() { m_target->OnCalcedFinish(1, CHECKER_TYPE_CID, range(), std::string()); }

void CidChecker::OnRead(int32_t result, char* buffer, uint32_t asked, uint32_t done) {
  m_readOpId = 0;
  if (m_pending.empty())
    m_startTime = 0;
  if (result != 0 || done != asked) {
    wyr_free(buffer);
    Failed();
    return;
  }
  m_bytesReadBack += done;
  void* digest = nullptr;
  wyr_malloc(SHA1_DIGEST_LEN, &digest);
  // The range only gives the length of the joined samples, not their place in the file. Both
  // buffers pass to the job on success alone, so a failed post frees them here.
  if (digest == nullptr || !StartCalc(range(0, kSamplesLen), buffer, static_cast<unsigned>(kSamplesLen),
                                      static_cast<char*>(digest), SHA1_DIGEST_LEN, kContentId, m_readGen)) {
    wyr_free(buffer);
    wyr_free(digest);
    Failed();
  }
}
