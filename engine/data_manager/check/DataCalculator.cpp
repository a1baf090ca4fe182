/*
 * Carries hash jobs to the checker thread and their results back as messages. A post wraps the
 * caller's buffers in a job, sends it and remembers the message id; the answer handler then runs
 * on the posting thread, gives the result to the listener and destroys job and message. A refused
 * post leaves the buffers with the caller, while an accepted one hands them to the job until its
 * answer is handled. Withdrawn jobs take the same way back but never touch the calculator, which
 * may be gone by then.
 */
#include "engine/data_manager/check/DataCalculator.h"

#include <new>

#include "engine/data_manager/check/DataCheckerFactory.h"
#include "runtime/crypto/wyr_sha1.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/threads/wyr_thread_table.h"

DataCalculator::DataCalculator(IDataCheckerEventListener* listener) : m_listener(listener) {}

DataCalculator::~DataCalculator() {
  // Withdrawn jobs come back as 9981 and only free their buffers; the listener is
  // never looked at again.
  std::set<uint64_t> pending;
  // CancelCalc erases from m_pending, so the loop walks a separate set to keep its iterator valid.
  pending.swap(m_pending);
  for (uint64_t id : pending)
    CancelCalc(static_cast<long long>(id));
}

int DataCalculator::CalcBlock(void* data, unsigned dataLen, void* digest, unsigned digestLen,
                              unsigned long long* msgId) {
  auto* job = new (std::nothrow) DataCalcJob;
  if (job == nullptr)
    return WYR_ERR_NO_MEMORY;
  job->data = data;
  job->data_len = dataLen;
  job->digest = digest;
  job->digest_len = digestLen;
  int rc = Post(job, msgId);
  if (rc != SUCCESS) {
    job->data = nullptr;  // the caller keeps its buffers
    job->digest = nullptr;
    delete job;
  }
  return rc;
}

int DataCalculator::CalcPieces(const CalcPiece* pieces, uint32_t count, void (*release)(void*), void* cookie,
                               void* digest, unsigned digestLen, unsigned long long* msgId) {
  // A job with neither a digest nor a running context would be skipped by the hashing step and
  // never count as done.
  if (digest == nullptr)
    return WYR_ERR_INVALID_ARG;
  return PostPieces(nullptr, false, 0, pieces, count, release, cookie, digest, digestLen, msgId);
}

int DataCalculator::CalcStreamStep(_tag_ctx_sha1* ctx, bool begin, uint64_t total, const CalcPiece* pieces,
                                   uint32_t count,
                                   void (*release)(void*), void* cookie, void* digest, unsigned digestLen,
                                   unsigned long long* msgId) {
  if (ctx == nullptr)
    return WYR_ERR_INVALID_ARG;
  return PostPieces(ctx, begin, total, pieces, count, release, cookie, digest, digestLen, msgId);
}

int DataCalculator::PostPieces(_tag_ctx_sha1* ctx, bool begin, uint64_t streamTotal, const CalcPiece* pieces, uint32_t count,
                               void (*release)(void*), void* cookie, void* digest, unsigned digestLen,
                               unsigned long long* msgId) {
  if (pieces == nullptr || count == 0)
    return WYR_ERR_INVALID_ARG;
  auto* job = new (std::nothrow) DataCalcJob;
  if (job == nullptr)
    return WYR_ERR_NO_MEMORY;
  job->stream = ctx;
  job->stream_begin = begin;
  job->stream_total = streamTotal;
  // Summed in 64 bits so that the limit check below sees the true length. Two pieces of
  // 3,221,225,472 bytes would wrap to 2,147,483,648 in 32 bits and pass.
  uint64_t total = 0;
  job->pieces.assign(pieces, pieces + count);
  for (uint32_t i = 0; i < count; ++i)
    total += pieces[i].len;
  if (total > UINT32_MAX) {
    // The job holds neither the digest nor the release function yet, so deleting it leaves the
    // caller's property alone.
    delete job;
    return WYR_ERR_INVALID_ARG;
  }
  job->data_len = static_cast<uint32_t>(total);
  job->release = release;
  job->cookie = cookie;
  job->digest = digest;
  job->digest_len = digestLen;
  int rc = Post(job, msgId);
  if (rc != SUCCESS) {
    // After a refused post the digest and the pieces still belong to the caller, so the job must
    // let go of them and release must not run.
    job->digest = nullptr;
    job->release = nullptr;
    delete job;
  }
  return rc;
}

int DataCalculator::Post(DataCalcJob* job, unsigned long long* msgId) {
  DataCheckerFactory* factory = DataCheckerFactory::GetInstance();
  // Every failure in this method leaves the job alive; the calling method detaches the buffers and
  // deletes it.
  if (factory == nullptr || factory->GetWorkThreadId() == WYR_TASK_ID{})
    return WYR_ERR_THREAD_STOPPED;
  TAG_MSG* msg = wyr_msg_alloc();
  if (msg == nullptr)
    return WYR_ERR_NO_MEMORY;
  msg->_type = ZV_MSG_DATA_CALC;
  msg->_user_data = this;
  msg->_param = job;
  msg->_handler = &DataCalculator::handleDataCalcMsg;
  uint64_t id = 0;
  int rc = zv_post_request(factory->GetWorkThreadId(), msg, &id);
  if (rc != SUCCESS) {
    wyr_msg_free(msg);
    return rc;
  }
  m_pending.insert(id);
  if (msgId != nullptr)
    *msgId = id;
  return SUCCESS;
}

void DataCalculator::CancelCalc(long long msgId) {
  uint64_t id = static_cast<uint64_t>(msgId);
  TAG_MSG* msg = nullptr;
  // The message stays alive until its answer has been taken on this thread, so its
  // block can be marked here; the checker thread reads the flag, never writes it.
  if (get_msg_info_from_thread(id, &msg) == SUCCESS && msg != nullptr && msg->_param != nullptr)
    static_cast<DataCalcJob*>(msg->_param)->cancel.store(true, std::memory_order_release);
  // The flag spares the hashing if the job has not begun. The withdrawal makes the answer arrive
  // as cancelled, and that is where the buffers are freed.
  zv_withdraw_request(id);
  m_pending.erase(id);
}

void DataCalculator::handleDataCalcMsg(TAG_MSG* msg) {
  DataCheckerFactory* factory = DataCheckerFactory::GetInstance();
  // A stopping thread still answers, because the job and its buffers are only freed by the
  // response step.
  if (msg->_is_stop || factory == nullptr) {
    zv_post_answer(msg, WYR_ERR_MSG_THREAD_STOPPING, 0, &DataCalculator::handleDataCalcRespMsg);
    return;
  }
  factory->Submit(msg);
}

void DataCalculator::handleDataCalcRespMsg(TAG_MSG* msg) {
  auto* job = static_cast<DataCalcJob*>(msg->_param);
  int32_t rc = zv_take_answer(msg);
  // SUCCESS alone is not enough: a stream step whose context holds a different byte count than
  // expected is answered with SUCCESS but not done. It then takes the branch below, and the
  // listener hears nothing.
  if (rc == SUCCESS && job->done) {
    auto* self = static_cast<DataCalculator*>(msg->_user_data);
    self->m_pending.erase(msg->_msg_id);
    // A step that is not the last of its stream has a hashed length of 0 and is reported with a
    // null digest, which the listener uses to tell it apart.
    SHA1_CALC_RESULT result{job->data, job->data_len, job->hashed_len != 0 ? job->digest : nullptr,
                            job->hashed_len};
    // The listener now owns both buffers; clearing them here keeps the frees below from freeing
    // them a second time.
    job->data = nullptr;
    job->digest = nullptr;
    // The pieces are still held during this call, since release runs later. Nothing after it uses
    // self, only the job and the message.
    self->m_listener->OnCalcFinish(&result, msg->_msg_id);
  } else if (rc != WYR_ERR_MSG_CANCELLED) {
    // Refused by a stopping thread: the job is over without a digest, and the
    // listener's time limit takes its record back.
    static_cast<DataCalculator*>(msg->_user_data)->m_pending.erase(msg->_msg_id);
  }
  wyr_free(job->data);
  wyr_free(job->digest);
  if (job->release != nullptr)
    job->release(job->cookie);
  delete job;
  wyr_msg_free(msg);
}
