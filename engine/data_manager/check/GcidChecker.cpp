#include "engine/data_manager/check/GcidChecker.h"

#include <cstring>

#include "engine/data_manager/check/ICheckFile.h"
#include "runtime/crypto/wyr_sha1.h"
#include "runtime/platform/wyr_memory.h"

GcidChecker::GcidChecker(ICheckFile* file, ICheckerEvent* target, uint32_t statId, bool checkFlag,
                         CheckGenerations* gens, CheckerClockRef clock)
    : Checker(file, target, CHECKER_TYPE_GCID, statId, gens, clock), m_checkFlag(checkFlag) {}

GcidChecker::~GcidChecker() {
  CancelTimer();
  CancelCalc();
}

namespace {
bool IsWholeFile(const RangeQueue& set, uint64_t size) {
  return set.RangeQueueSize() == 1 && set.Ranges()[0].pos == 0 && set.Ranges()[0].length == size;
}
}  // namespace

bool GcidChecker::CanCalcGcid() {
  uint64_t size = m_file->GetFileSize();
  bool canCheck = m_file->CanCheckBcid();
  if (canCheck && m_checkFlag)
    return IsWholeFile(m_file->GetCheckedRangeQueue(), size);
  // Without the hubs' digests, or with verification off, every block calculated.
  return IsWholeFile(m_file->GetCalcedRangeQueue(), size);
}

bool GcidChecker::TryToCalc() {
  if (!m_file->GetCalcedGcid().empty() || m_file->GetFileSize() == range::nlength || !CanCalcGcid())
    return false;
  const std::string& hashes = m_file->GetCalcedBcid();
  if (hashes.empty() || hashes.size() > UINT32_MAX)
    return false;
  void* copy = nullptr;
  void* digest = nullptr;
  wyr_malloc(hashes.size(), &copy);
  wyr_malloc(SHA1_DIGEST_LEN, &digest);
  if (copy == nullptr || digest == nullptr) {
    wyr_free(copy);
    wyr_free(digest);
    return false;
  }
  std::memcpy(copy, hashes.data(), hashes.size());
  if (!StartCalc(range(0, hashes.size()), static_cast<char*>(copy), static_cast<unsigned>(hashes.size()),
                 static_cast<char*>(digest), SHA1_DIGEST_LEN, kFileDigest, m_gens->Epoch())) {
    wyr_free(copy);
    wyr_free(digest);
    return false;
  }
  return true;
}
