/*
 * Sends hash jobs to the calculator and decides whether a digest that comes back still counts.
 * Each post leaves a record in m_pending under its message id, with the range and the drop count
 * its bytes were taken under. OnCalcFinish looks the record up, compares that count and tells the
 * target 0 with the digest or 1 without it. The start time is shared by jobs and file reads, and
 * the timer tick uses it to withdraw work that has run out of time.
 */
#include "engine/data_manager/check/Checker.h"

#include "engine/data_manager/check/CheckFileRead.h"
#include "engine/data_manager/check/DataCheckerFactory.h"
#include "engine/data_manager/check/ICheckFile.h"
#include "runtime/crypto/wyr_sha1.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/threads/zvTimer.h"

uint64_t CheckerClockRef::Now() const { return fn != nullptr ? fn(ctx) : wyr_monotonic_ms(); }

void CheckGenerations::Reset(uint64_t blockSize, uint64_t blockCount) {
  // The count goes on from its old value instead of returning to zero, so a job that took its
  // bytes before the reset can't match afterwards.
  ++m_epoch;
  m_blockSize = blockSize;
  m_block.assign(blockCount, m_epoch);
}

void CheckGenerations::Drop(const range& r) {
  // Raised even when no block is touched below, because whole-file digests compare against this
  // count alone.
  ++m_epoch;
  if (m_blockSize == 0 || r.empty())
    return;
  uint64_t first = r.pos / m_blockSize;
  // The end is exclusive and rounded up, so a partly covered last block counts as dropped. With
  // blocks of 100 bytes, a range from 150 to 250 gives first 1 and end 3, which marks blocks 1 and
  // 2. A range open to the end of the file reaches the last block.
  uint64_t end = r.end() == range::nlength ? m_block.size() : (r.end() + m_blockSize - 1) / m_blockSize;
  for (uint64_t i = first; i < end && i < m_block.size(); ++i)
    m_block[i] = m_epoch;
}

void CheckGenerations::DropAll() {
  ++m_epoch;
  for (auto& g : m_block)
    g = m_epoch;
}

Checker::Checker(ICheckFile* file, ICheckerEvent* target, _CHECKER_TYPE type, uint32_t statId,
                 CheckGenerations* gens, CheckerClockRef clock)
    : m_calculator(DataCheckerFactory::Create(this, 0)),
      m_file(file),
      m_target(target),
      m_type(type),
      m_statId(statId),
      m_gens(gens),
      m_clock(clock) {
  StartTimer(1000);
}

Checker::~Checker() {
  // The timer holds a bare pointer to this object, so it has to go before the object does.
  CancelTimer();
  CancelCalc();
}

bool Checker::StartCalc(const range& r, char* data, unsigned dataLen, char* digest, unsigned digestLen,
                        unsigned tag, uint64_t gen) {
  if (data == nullptr || digest == nullptr || dataLen == 0 || digestLen == 0 || !m_calculator)
    return false;
  unsigned long long id = 0;
  if (m_calculator->CalcBlock(data, dataLen, digest, digestLen, &id) != SUCCESS)
    return false;
  m_pending[id] = PendingJob{r, tag, gen};
  NoteStart();
  return true;
}

bool Checker::StartCalcPieces(const range& r, const std::vector<CalcPiece>& pieces, void (*release)(void*),
                              void* cookie, char* digest, unsigned tag, uint64_t gen) {
  if (pieces.empty() || digest == nullptr || !m_calculator)
    return false;
  unsigned long long id = 0;
  if (m_calculator->CalcPieces(pieces.data(), static_cast<uint32_t>(pieces.size()), release, cookie, digest,
                               SHA1_DIGEST_LEN, &id) != SUCCESS)
    return false;
  m_pending[id] = PendingJob{r, tag, gen};
  NoteStart();
  return true;
}

bool Checker::StartStreamStep(const range& r, _tag_ctx_sha1* ctx, bool begin, uint64_t total,
                              const std::vector<CalcPiece>& pieces,
                              void (*release)(void*), void* cookie, char* digest, unsigned tag, uint64_t gen,
                              uint64_t* msgId) {
  if (pieces.empty() || ctx == nullptr || !m_calculator)
    return false;
  unsigned long long id = 0;
  if (m_calculator->CalcStreamStep(ctx, begin, total, pieces.data(), static_cast<uint32_t>(pieces.size()), release, cookie,
                                   digest, digest != nullptr ? SHA1_DIGEST_LEN : 0, &id) != SUCCESS)
    return false;
  m_pending[id] = PendingJob{r, tag, gen};
  NoteStart();
  if (msgId != nullptr)
    *msgId = id;
  return true;
}

bool Checker::StillValid(const PendingJob& job) const {
  // The base rule is the strict one: a drop anywhere in the file since the job took its bytes
  // spoils its digest. Without a generation counter every digest is accepted.
  return m_gens == nullptr || job.gen == m_gens->Epoch();
}

void Checker::OnCalcFinish(SHA1_CALC_RESULT* result, uint64_t msgId) {
  if (result->digest == nullptr) {
    // A step of a running digest that is not its last: only its bytes are over.
    wyr_free(result->data);
    ReleaseCheckBuffer(msgId);
    return;
  }
  auto it = m_pending.find(msgId);
  // Copied before the buffer is freed below. The digest is raw binary, so its length is passed
  // explicitly instead of relying on a terminator.
  std::string digest(static_cast<const char*>(result->digest), result->digest_len);
  wyr_free(result->data);
  wyr_free(result->digest);
  if (it == m_pending.end()) {
    m_target->OnCalcedFinish(1, m_type, range(), std::string());
    return;
  }
  // Taken by value, since releasing the record erases the map entry that the iterator points to.
  // The record goes before the target is called, so this job no longer counts as pending inside
  // the callback.
  PendingJob job = it->second;
  ReleaseCheckBuffer(msgId);
  if (!StillValid(job)) {
    // The bytes were dropped (and perhaps rewritten) since the job took them.
    m_target->OnCalcedFinish(1, m_type, range(), std::string());
    return;
  }
  m_target->OnCalcedFinish(0, m_type, job.r, digest);
}

void Checker::ReleaseCheckBuffer(uint64_t msgId) {
  // The buffers went with the result (freed above) or stay with a withdrawn message,
  // which frees them when it comes back.
  m_pending.erase(msgId);
  // The clock stops only when neither a job nor a read is left; otherwise the remaining work would
  // lose its time limit.
  if (m_pending.empty() && m_readOpId == 0)
    m_startTime = 0;
}

void Checker::CancelCalc() {
  for (auto& [id, job] : m_pending)
    m_calculator->CancelCalc(static_cast<long long>(id));
  m_pending.clear();
  CancelFileOperation();
}

void Checker::CancelFileOperation() {
  if (m_readOpId != 0) {
    check_read_cancel(m_readOpId);
    m_readOpId = 0;
  }
}

void Checker::OnTick() {
  // Each new post or read restarts the limit for everything outstanding. A job posted at 1000 and
  // another at 4000 are both withdrawn by the first tick at or after 9000, not at 6000.
  if (m_startTime != 0 && m_clock.Now() - m_startTime >= m_timeLimit) {
    CancelCalc();
    m_startTime = 0;
  }
}

void Checker::OnTimer(uint64_t, void* user1, void*) { static_cast<Checker*>(user1)->OnTick(); }

void Checker::StartTimer(uint32_t ms) {
  // On a thread without a timer the id stays 0, and CancelTimer then has nothing to do.
  if (zvTimer* t = zv_get_thread_timer())
    m_timerId = t->StartTimer(ms, 1, &Checker::OnTimer, this, nullptr);
}

void Checker::CancelTimer() {
  if (m_timerId != 0) {
    if (zvTimer* t = zv_get_thread_timer())
      t->CancelTimer(m_timerId);
    m_timerId = 0;
  }
}
