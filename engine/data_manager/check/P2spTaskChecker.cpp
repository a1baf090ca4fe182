#include "engine/data_manager/check/P2spTaskChecker.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/data_manager/check/ICheckFile.h"
#include "runtime/crypto/wyr_sha1.h"

class P2spTaskChecker::CheckResultEvent : public IAsynEvent {
 public:
  CheckResultEvent(P2spTaskChecker* owner, const range& r, int matches, std::vector<uint64_t> gens)
      : m_owner(owner), m_range(r), m_matches(matches), m_gens(std::move(gens)) {}
  // The owner's event manager deletes events unrun when it is cleared or destroyed.
  void Run() override { m_owner->ApplyCheckResult(m_range, m_matches, m_gens); }

 private:
  P2spTaskChecker* m_owner;
  range m_range;
  int m_matches;
  std::vector<uint64_t> m_gens;
};

P2spTaskChecker::P2spTaskChecker(ICheckFile* file, ITaskCheckerEvent* target, uint32_t statId, bool checkFlag,
                                 CheckerClockRef clock)
    : TaskChecker(file, target, statId), m_checkFlag(checkFlag) {
  m_bcid = std::make_unique<BcidChecker>(file, this, statId, &m_gens, clock);
  m_gcid = std::make_unique<GcidChecker>(file, this, statId, checkFlag, &m_gens, clock);
  m_cid = std::make_unique<CidChecker>(file, this, statId, &m_gens, clock);
}

P2spTaskChecker::~P2spTaskChecker() {
  CancelTimer();
  m_events.Clear();
  CancelCalc();
}

void P2spTaskChecker::SyncGenerations() {
  uint64_t bs = m_file->GetBlockSize();
  if (m_gens.BlockSize() != bs)
    m_gens.Reset(bs, m_file->GetBlockCount());
}

void P2spTaskChecker::CancelCalc() {
  m_bcid->CancelCalc();
  m_gcid->CancelCalc();
  m_cid->CancelCalc();
}

bool P2spTaskChecker::IsChecking() {
  return m_bcid->IsCalculating() || m_gcid->IsCalculating() || m_cid->IsCalculating() || m_events.EventCount() != 0;
}

bool P2spTaskChecker::TryToCalcBcid() { return m_bcid->TryToCalc(); }
bool P2spTaskChecker::TryToCalcGcid() { return m_gcid->TryToCalc(); }
bool P2spTaskChecker::TryToCalcCid() { return m_cid->TryToCalc(); }

bool P2spTaskChecker::TryToCalc() {
  if (m_stopped || m_file->GetFileSize() == range::nlength)
    return false;
  SyncGenerations();
  if (m_gcid->IsCalculating() || m_cid->IsCalculating())
    return false;
  // Block digests from disk may run beside the memory path's jobs; the file digest
  // and the content id wait until no block is being hashed.
  if (TryToCalcBcid())
    return true;
  if (m_bcid->IsCalculating())
    return false;
  // Neither path hashes part of a block: a calculated set holding one (a record over
  // a data file cut inside a block, say) would keep the task waiting for ever with
  // nothing in flight. The part leaves the sets and the block is hashed anew.
  if (DropPartBlocks() && TryToCalcBcid())
    return true;
  if (TryToCalcGcid())
    return true;
  return TryToCalcCid();
}

void P2spTaskChecker::OnFileWrite(TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count, uint64_t offset,
                                  uint64_t length) {
  if (m_stopped || m_file->GetFileSize() == range::nlength)
    return;
  SyncGenerations();
  m_bcid->TryToCalcBcidFromMemory(entries, count, offset, length);
}

void P2spTaskChecker::OnRangeDropped(const range& r) {
  SyncGenerations();
  m_gens.Drop(r);
  m_bcid->DropHeld(r);
}

void P2spTaskChecker::TickCheckers() {
  m_bcid->OnTick();
  m_gcid->OnTick();
  m_cid->OnTick();
}

void P2spTaskChecker::OnCalcedFinish(int failed, unsigned type, const range& r, const std::string& digest) {
  if (failed != 0) {
    TryToCalc();
    return;
  }
  uint64_t size = m_file->GetFileSize();
  if (type == CHECKER_TYPE_BCID) {
    if (size <= CidChecker::kSamplesLen && r.pos == 0 && r.length == size)
      m_target->OnCalcedCid(digest);
    m_file->AddCalcedBcid(r, digest.data(), static_cast<uint32_t>(digest.size()));
    CheckBcidCorrect();
    return;
  }
  if (type == CHECKER_TYPE_GCID)
    m_target->OnCalcedGcid(digest);
  else if (type == CHECKER_TYPE_CID)
    m_target->OnCalcedCid(digest);
  TryToCalc();
}

void P2spTaskChecker::PostCheckResult(const range& r, int matches) {
  uint64_t bs = m_file->GetBlockSize();
  std::vector<uint64_t> gens;
  for (uint64_t i = r.pos / bs; i * bs < r.end(); ++i)
    gens.push_back(m_gens.Block(i));
  auto* ev = new (std::nothrow) CheckResultEvent(this, r, matches, std::move(gens));
  if (ev != nullptr && m_events.BindEvent(ev) != 0)
    delete ev;
}

void P2spTaskChecker::ApplyCheckResult(const range& r, int matches, const std::vector<uint64_t>& gens) {
  uint64_t bs = m_file->GetBlockSize();
  bool valid = bs != 0 && m_file->GetCalcedRangeQueue().IsInnerRange(r);
  for (uint64_t i = r.pos / bs, k = 0; valid && i * bs < r.end(); ++i, ++k)
    valid = k < gens.size() && gens[k] == m_gens.Block(i);
  // A result for blocks dropped since the comparison is stale: the blocks are fetched,
  // hashed and compared again.
  if (valid)
    m_target->OnCheckBcidResult(r, matches);
  CheckBcidCorrect();
}

void P2spTaskChecker::CheckBcidCorrect() {
  if (m_stopped)
    return;
  if (!m_file->CanCheckBcid() || !m_checkFlag || m_events.EventCount() != 0) {
    TryToCalc();
    return;
  }
  RangeQueue fresh = m_file->GetCalcedRangeQueue();
  fresh -= m_file->GetCheckedRangeQueue();
  if (fresh.RangeQueueSize() == 0) {
    TryToCalc();
    return;
  }
  uint64_t bs = m_file->GetBlockSize();
  const std::string expected = m_file->GetIndexBcid();
  const std::string& calced = m_file->GetCalcedBcid();
  auto matches = [&](uint64_t k) {
    uint64_t at = k * SHA1_DIGEST_LEN;
    return at + SHA1_DIGEST_LEN <= expected.size() && at + SHA1_DIGEST_LEN <= calced.size() &&
           std::memcmp(expected.data() + at, calced.data() + at, SHA1_DIGEST_LEN) == 0;
  };
  for (const range& r : fresh.Ranges()) {
    uint64_t b = r.pos / bs;
    uint64_t n = (r.length + bs - 1) / bs;
    if (n <= 1) {
      PostCheckResult(r, matches(b) ? 1 : 0);
      continue;
    }
    // Runs of blocks with the same outcome become one result each.
    uint64_t runStart = r.pos;
    bool runOk = matches(b);
    for (uint64_t i = b + 1; i < b + n; ++i) {
      bool ok = matches(i);
      if (ok != runOk) {
        PostCheckResult(range::from_to(runStart, i * bs), runOk ? 1 : 0);
        runStart = i * bs;
        runOk = ok;
      }
    }
    PostCheckResult(range::from_to(runStart, r.end()), runOk ? 1 : 0);
  }
}

void P2spTaskChecker::ResetCheckInfo() {
  m_events.Clear();
  CancelCalc();
  m_file->ClearCheckInfo();
  m_gens.DropAll();
  SyncGenerations();
}

bool P2spTaskChecker::DropPartBlocks() {
  uint64_t size = m_file->GetFileSize();
  uint64_t bs = m_file->GetBlockSize();
  if (size == range::nlength || bs == 0)
    return false;
  const RangeQueue& calced = m_file->GetCalcedRangeQueue();
  RangeQueue whole;
  for (const range& r : calced.Ranges()) {
    uint64_t first = (r.pos + bs - 1) / bs * bs;
    uint64_t end = r.end() >= size ? size : r.end() / bs * bs;
    if (first < end)
      whole += range::from_to(first, end);
  }
  if (whole.IsEqual(calced))
    return false;
  RangeQueue checked = m_file->GetCheckedRangeQueue();
  checked.Same(whole);
  const std::string hashes = m_file->GetCalcedBcid();
  m_file->ClearCheckInfo();
  for (const range& r : whole.Ranges())
    for (uint64_t pos = r.pos; pos < r.end(); pos += bs) {
      range block = range::from_to(pos, std::min(pos + bs, size));
      uint64_t at = pos / bs * SHA1_DIGEST_LEN;
      if (at + SHA1_DIGEST_LEN <= hashes.size())
        m_file->AddCalcedBcid(block, hashes.data() + at, SHA1_DIGEST_LEN);
    }
  for (const range& r : checked.Ranges())
    m_file->AddCheckedRange(r);
  return true;
}

void P2spTaskChecker::CheckErrorClearInfo() {
  m_events.Clear();
  CancelCalc();
  RangeQueue calced = m_file->GetCalcedRangeQueue();
  RangeQueue checked = m_file->GetCheckedRangeQueue();
  m_file->ClearCheckInfo();
  uint64_t bs = m_file->GetBlockSize();
  uint64_t count = m_file->GetBlockCount();
  const std::string hashes = m_file->GetCalcedBcid();
  for (uint64_t i = 0; i < count && bs != 0; ++i) {
    // The full block size also for the last block: a short last block is hashed again.
    range block(i * bs, bs);
    if (!m_file->GetWritedRangeQueue().IsInnerRange(block) || !calced.IsInnerRange(block))
      continue;
    if ((i + 1) * SHA1_DIGEST_LEN <= hashes.size())
      m_file->AddCalcedBcid(block, hashes.data() + i * SHA1_DIGEST_LEN, SHA1_DIGEST_LEN);
    if (checked.IsInnerRange(block))
      m_file->AddCheckedRange(block);
  }
  TryToCalc();
}
