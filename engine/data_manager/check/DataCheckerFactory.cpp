#include "engine/data_manager/check/DataCheckerFactory.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/data_manager/check/DataCalculator.h"
#include "runtime/crypto/wyr_sha1.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/wyr_thread_table.h"

void data_calc_run_job(TAG_MSG* msg) {
  auto* job = static_cast<DataCalcJob*>(msg->_param);
  if (job->cancel.load(std::memory_order_acquire) || (job->digest == nullptr && job->stream == nullptr))
    return;
  _tag_ctx_sha1 own;
  _tag_ctx_sha1* ctx = job->stream != nullptr ? job->stream : &own;
  if (job->stream == nullptr || job->stream_begin)
    sha1_initialize(ctx);
  if (job->data != nullptr) {
    sha1_update(ctx, job->data, job->data_len);
  } else {
    for (const CalcPiece& p : job->pieces)
      sha1_update(ctx, p.data, p.len);
  }
  if (job->stream != nullptr &&
      ((static_cast<uint64_t>(ctx->count[1]) << 32) | ctx->count[0]) != job->stream_total) {
    // An earlier step of this digest was never hashed (withdrawn, or refused by a
    // stopping thread): what the context holds is not the bytes the poster counts on.
    return;
  }
  if (job->digest != nullptr) {
    uint8_t out[SHA1_DIGEST_LEN];
    sha1_finish(ctx, out);
    std::memcpy(job->digest, out, std::min<uint32_t>(job->digest_len, SHA1_DIGEST_LEN));
    job->hashed_len = SHA1_DIGEST_LEN;
  }
  job->done = true;
}

DataCheckerFactory::~DataCheckerFactory() { uninit(); }

int DataCheckerFactory::init(int32_t hashThreads) {
  if (m_threadId != WYR_TASK_ID{})
    return SUCCESS;
  if (hashThreads < 0) {
    int32_t v = 3;
    if (Setting* s = Setting::GetInstance())
      s->GetInt32("task", "checker_hash_threads", v, 3);
    hashThreads = v;
  }
  hashThreads = std::clamp<int32_t>(hashThreads, 0, kMaxHashThreads);
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_stopping = false;
    m_poolQuit = false;
  }
  int rc = zv_create_thread(&ThreadInitFun, this, &ThreadFun, this, 1, &m_threadId);
  if (rc != SUCCESS) {
    m_threadId = WYR_TASK_ID{};
    return rc;
  }
  for (int32_t i = 0; i < hashThreads; ++i)
    m_pool.emplace_back([this] { PoolMain(); });
  return SUCCESS;
}

int DataCheckerFactory::uninit() {
  if (m_threadId != WYR_TASK_ID{}) {
    zv_stop_thread(m_threadId);
    m_threadId = WYR_TASK_ID{};
  }
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_poolQuit = true;
  }
  m_wake.notify_all();
  for (std::thread& t : m_pool)
    t.join();
  m_pool.clear();
  m_notice = nullptr;
  return SUCCESS;
}

ICalculator* DataCheckerFactory::Create(IDataCheckerEventListener* listener, int kind) {
  if (kind != 0 && kind != 1)
    return nullptr;
  return new (std::nothrow) DataCalculator(listener);
}

void DataCheckerFactory::ThreadInitFun(void* arg) {
  auto* self = static_cast<DataCheckerFactory*>(arg);
  create_waitable_container(get_wait_container_ptr());
  add_notice_handle(get_wait_container(), get_wait_fd());
  self->m_notice = get_wait_fd();
}

void DataCheckerFactory::ThreadFun(void* arg) {
  auto* self = static_cast<DataCheckerFactory*>(arg);
  for (;;) {
    uint32_t stop = static_cast<uint32_t>(zv_need_stop_thread());
    if (stop) {
      std::lock_guard<std::mutex> lk(self->m_lock);
      self->m_stopping = true;
    }
    // The answers of one pass wake each poster once.
    zv_hold_notices();
    zv_dispatch_messages(stop);
    self->AnswerFinished();
    zv_release_notices();
    if (stop)
      break;
    wait_for_notice(get_wait_container(), nullptr, nullptr, WYR_WAIT_INFINITE);
  }
  // Jobs the pool still holds are answered before the thread ends, so every poster
  // hears of each of its jobs exactly once.
  self->WaitPoolIdle();
  self->AnswerFinished();
  zv_dispatch_messages(1);
  del_notice_handle(get_wait_container(), get_wait_fd());
  destory_waitable_container(get_wait_container());
  *get_wait_container_ptr() = nullptr;
}

void DataCheckerFactory::Submit(TAG_MSG* msg) {
  // Steps of a running digest are hashed here, in the order they came: they are
  // short (the bytes of one write), so the hop to a hashing thread and back would
  // cost more wake-ups than the hashing, and one thread keeps every digest's steps
  // in order.
  if (m_pool.empty() || static_cast<DataCalcJob*>(msg->_param)->stream != nullptr) {
    data_calc_run_job(msg);
    zv_post_answer(msg, SUCCESS, 0, &DataCalculator::handleDataCalcRespMsg);
    return;
  }
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_todo.push_back(msg);
  }
  m_wake.notify_one();
}

void DataCheckerFactory::PoolMain() {
  std::unique_lock<std::mutex> lk(m_lock);
  for (;;) {
    while (m_todo.empty() && !m_poolQuit)
      m_wake.wait(lk);
    if (m_todo.empty())
      return;
    TAG_MSG* msg = m_todo.front();
    m_todo.pop_front();
    bool skip = m_stopping;
    ++m_busy;
    lk.unlock();
    if (!skip)
      data_calc_run_job(msg);
    lk.lock();
    --m_busy;
    m_done.push_back(msg);
    if (m_busy == 0 && m_todo.empty())
      m_idle.notify_all();
    // The checker thread answers; a notice is the one call another thread may make.
    notice(m_notice);
  }
}

void DataCheckerFactory::AnswerFinished() {
  std::deque<TAG_MSG*> done;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    done.swap(m_done);
  }
  for (TAG_MSG* msg : done) {
    auto* job = static_cast<DataCalcJob*>(msg->_param);
    uint32_t result = job->done ? SUCCESS : WYR_ERR_MSG_THREAD_STOPPING;
    zv_post_answer(msg, result, 0, &DataCalculator::handleDataCalcRespMsg);
  }
}

void DataCheckerFactory::WaitPoolIdle() {
  std::unique_lock<std::mutex> lk(m_lock);
  while (m_busy != 0 || !m_todo.empty()) {
    if (m_pool.empty())
      break;
    m_idle.wait(lk);
  }
}
