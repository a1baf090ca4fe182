#include "runtime/threads/ThreadHelper.h"

#include <ev.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/wyr_evloop.h"

std::mutex ThreadHelper::ms_msgIdlock;
int64_t ThreadHelper::ms_llMsgTotal = 0;

namespace {

// The helper whose worker is the calling thread (null on every other thread).
thread_local ThreadHelper* tls_current_helper = nullptr;

// The wake-up watcher only has to end the loop's wait.
void wake_cb(struct ev_loop*, ev_async*, int) {}

// The message uninit queues behind everything already queued.
class ExitMsg : public ThreadHelper::Msg {
 public:
  void handler() override {}
};

}  // namespace

ThreadHelper::ThreadHelper() = default;

ThreadHelper::~ThreadHelper() {
  bool running;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    running = m_running && m_accepting;
  }
  if (running && !isWorkerThread())
    uninit();
}

bool ThreadHelper::isWorkerThread() const { return tls_current_helper == this; }

const char* ThreadHelper::BaseName(const char* path) {
  if (path == nullptr)
    return "";
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

int64_t ThreadHelper::NewMsgId() {
  std::lock_guard<std::mutex> lk(ms_msgIdlock);
  return ++ms_llMsgTotal;
}

int ThreadHelper::init() {
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_running) {
      std::printf("ThreadHelper::init thread has inited\n");
      return THREADHELPER_ERR_HAS_INIT;
    }
    m_running = true;
  }
  {
    std::lock_guard<std::mutex> lk(m_startLock);
    m_started = false;
    m_startResult = 0;
  }
  m_exit = false;
  // The task layer's worker calls into the engine and SQLite: a large stack.
  WYR_TASK_ID thread{};
  int rc = wyr_create_task(ThreadEntry, WYR_TASK_STACK_LARGE, this, &thread);
  if (rc != 0) {
    std::printf("ThreadHelper::init pthread_create failed, nErrno=[%d]\n", rc);
    std::lock_guard<std::mutex> lk(m_lock);
    m_running = false;
    return THREADHELPER_ERR_CREATE_THREAD;
  }
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_thread = thread;
  }
  int start_result;
  {
    std::unique_lock<std::mutex> lk(m_startLock);
    while (!m_started)
      m_startCond.wait(lk);
    start_result = m_startResult;
  }
  if (start_result != 0) {
    wyr_join_task(thread);
    std::lock_guard<std::mutex> lk(m_lock);
    m_running = false;
    return start_result;
  }
  return SUCCESS;
}

int ThreadHelper::uninit() {
  if (isWorkerThread()) {
    std::printf("ThreadHelper::exit not support same thread\n");
    return THREADHELPER_ERR_SAME_THREAD;
  }
  WYR_TASK_ID thread;
  MsgPtr exit_msg(new ExitMsg);
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (!m_running || !m_accepting) {
      std::printf("ThreadHelper::exit thread not init\n");
      return THREADHELPER_ERR_NOT_INIT;
    }
    // From here on SEND and POST are refused; the exit message gets the largest id
    // of this helper, so everything queued before it runs first.
    m_accepting = false;
    exit_msg->m_kind = MSG_EXIT;
    exit_msg->m_id = NewMsgId();
    m_incoming.emplace(exit_msg->m_id, exit_msg);
    ev_async_send(m_loop, m_wake);
    thread = m_thread;
  }
  exit_msg.reset();
  wyr_join_task(thread);
  std::lock_guard<std::mutex> lk(m_lock);
  m_running = false;
  return SUCCESS;
}

void* ThreadHelper::ThreadEntry(void* arg) {
  static_cast<ThreadHelper*>(arg)->ThreadMain();
  return nullptr;
}

void ThreadHelper::ThreadMain() {
  tls_current_helper = this;
  m_exit = false;
  m_loop = wyr_evloop_new();
  if (m_loop == nullptr) {
    std::printf("ThreadHelper::init ev_loop_new failed\n");
    std::lock_guard<std::mutex> lk(m_startLock);
    m_startResult = THREADHELPER_ERR_LOOP;
    m_started = true;
    m_startCond.notify_all();
    tls_current_helper = nullptr;
    return;
  }
  m_wake = new ev_async;
  ev_async_init(m_wake, wake_cb);
  ev_async_start(m_loop, m_wake);
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_accepting = true;
  }
  {
    std::lock_guard<std::mutex> lk(m_startLock);
    m_started = true;
    m_startCond.notify_all();
  }
  while (!m_exit)
    RunOneTurn();
  uninitOnThread();
  ReleaseOnThread();  // in case an override did not call the base
  tls_current_helper = nullptr;
}

void ThreadHelper::ReleaseSender(Msg* msg, int why) {
  std::lock_guard<std::mutex> lk(msg->m_doneLock);
  msg->m_doneResult = why;
  msg->m_done = true;
  msg->m_doneCond.notify_all();
}

void ThreadHelper::RunOneTurn() {
  // 1. What the worker posted to itself up to now; what these handlers post waits
  // for the next turn.
  if (!m_ownMsgs.empty()) {
    int64_t last = m_ownMsgs.rbegin()->first;
    while (!m_ownMsgs.empty() && m_ownMsgs.begin()->first <= last) {
      MsgPtr msg = std::move(m_ownMsgs.begin()->second);
      m_ownMsgs.erase(m_ownMsgs.begin());
      msg->handler();
    }
  }
  // 2. Watchers: the wake-up of a send or post, and whatever handlers attached.
  wyr_evloop_run_once(m_loop, m_ownMsgs.empty() ? WYR_WAIT_INFINITE : 0);
  // 3. Messages from other threads, in id order, up to the last one present now.
  std::unique_lock<std::mutex> lk(m_lock);
  if (m_incoming.empty())
    return;
  int64_t last = m_incoming.rbegin()->first;
  while (!m_exit && !m_incoming.empty() && m_incoming.begin()->first <= last) {
    MsgPtr msg = std::move(m_incoming.begin()->second);
    m_incoming.erase(m_incoming.begin());
    m_runningId = msg->m_id;
    lk.unlock();
    msg->handler();
    if (msg->m_kind == MSG_SEND)
      ReleaseSender(msg.get(), SUCCESS);
    else if (msg->m_kind == MSG_EXIT)
      m_exit = true;
    msg.reset();
    lk.lock();
    m_runningId = 0;
    m_doneCond.notify_all();
  }
}

void ThreadHelper::uninitOnThread() { ReleaseOnThread(); }

void ThreadHelper::ReleaseOnThread() {
  std::map<int64_t, MsgPtr> left;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_accepting = false;
    left.swap(m_incoming);
  }
  // Taken out of the map before they go: a message's destructor may withdraw another
  // message (a Handler it owned), which must then find nothing instead of erasing
  // from the map while it is being emptied.
  std::map<int64_t, MsgPtr> own;
  own.swap(m_ownMsgs);
  for (auto& entry : left) {
    if (entry.second->m_kind == MSG_SEND)
      ReleaseSender(entry.second.get(), THREADHELPER_ERR_NOT_RUN);
  }
  left.clear();
  own.clear();
  if (m_loop != nullptr) {
    ev_async_stop(m_loop, m_wake);
    wyr_evloop_destroy(m_loop);
    m_loop = nullptr;
    delete m_wake;
    m_wake = nullptr;
  }
}

int64_t ThreadHelper::SEND(const MsgPtr& msg, const char* file, int line) {
  if (isWorkerThread()) {
    std::printf("ThreadHelper::SEND same thread not support, file=[%s:%d]\n", BaseName(file), line);
    return -THREADHELPER_ERR_SAME_THREAD;
  }
  msg->m_kind = MSG_SEND;
  msg->m_file = BaseName(file);
  msg->m_line = line;
  {
    std::lock_guard<std::mutex> done(msg->m_doneLock);
    msg->m_done = false;
    msg->m_doneResult = 0;
  }
  int64_t id;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (!m_accepting)
      return -THREADHELPER_ERR_STOPPING;
    id = NewMsgId();
    msg->m_id = id;
    m_incoming.emplace(id, msg);
    ev_async_send(m_loop, m_wake);
  }
  int why;
  {
    std::unique_lock<std::mutex> done(msg->m_doneLock);
    while (!msg->m_done)
      msg->m_doneCond.wait(done);
    why = msg->m_doneResult;
  }
  return why == SUCCESS ? id : -why;
}

int64_t ThreadHelper::POST(const MsgPtr& msg, const char* file, int line) {
  msg->m_kind = MSG_POST;
  msg->m_file = BaseName(file);
  msg->m_line = line;
  std::lock_guard<std::mutex> lk(m_lock);
  if (!m_accepting)
    return -THREADHELPER_ERR_STOPPING;
  int64_t id = NewMsgId();
  msg->m_id = id;
  if (isWorkerThread()) {
    // The running turn sees it; no wake-up needed.
    m_ownMsgs.emplace(id, msg);
  } else {
    m_incoming.emplace(id, msg);
    ev_async_send(m_loop, m_wake);
  }
  return id;
}

int ThreadHelper::CANCEL(int64_t id, int32_t wait_ms) {
  if (isWorkerThread())
    return m_ownMsgs.erase(id) != 0 ? SUCCESS : THREADHELPER_ERR_CANCEL_NOT_FOUND;

  std::unique_lock<std::mutex> lk(m_lock);
  auto it = m_incoming.find(id);
  if (it != m_incoming.end()) {
    MsgPtr withdrawn = std::move(it->second);
    m_incoming.erase(it);
    lk.unlock();
    // A sent message should never be withdrawn; if it is, its caller is released.
    if (withdrawn->m_kind == MSG_SEND)
      ReleaseSender(withdrawn.get(), THREADHELPER_ERR_NOT_RUN);
    return SUCCESS;
  }
  if (id == 0 || id != m_runningId)
    return THREADHELPER_ERR_CANCEL_NOT_FOUND;
  if (wait_ms == 0)
    return THREADHELPER_ERR_CANCEL_RUNNING;
  if (wait_ms < 0) {
    while (m_runningId == id)
      m_doneCond.wait(lk);
    return SUCCESS;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (m_runningId == id) {
    if (m_doneCond.wait_until(lk, deadline) == std::cv_status::timeout && m_runningId == id)
      return THREADHELPER_ERR_CANCEL_TIMEOUT;
  }
  return SUCCESS;
}

void ThreadHelper::evUnloop() {
  if (m_loop != nullptr)
    ev_break(m_loop, EVBREAK_ONE);
}

void ThreadHelper::TimerProc(struct ev_loop*, struct ev_timer* timer, int) {
  static_cast<TimerTarget*>(timer->data)->onTimer();
}

ThreadHelper::Handler::~Handler() { clear(); }

int64_t ThreadHelper::Handler::post(const MsgPtr& msg, const char* file, int line) {
  if (!m_owner->isWorkerThread()) {
    std::printf("ThreadHelper::Handler::POST not support diff thread post\n");
    return -THREADHELPER_ERR_DIFF_THREAD;
  }
  int64_t id = m_owner->POST(msg, file, line);
  if (id > 0)
    m_ids.push_back(id);
  return id;
}

void ThreadHelper::Handler::clear() {
  for (int64_t id : m_ids)
    m_owner->CANCEL(id, -1);
  m_ids.clear();
}
