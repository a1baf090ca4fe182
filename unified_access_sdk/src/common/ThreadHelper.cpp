#include "unified_access_sdk/src/common/ThreadHelper.h"

#include <utility>
#include <vector>

#include "unified_access_sdk/src/common/UvClose.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {
namespace {

std::atomic<int64_t> s_total_msgid{0};

class PostBindMsg : public ThreadHelper::Msg {
 public:
  explicit PostBindMsg(std::function<void()> fn) : m_fn(std::move(fn)) {}
  void Run() override {
    if (m_fn)
      m_fn();
  }

 private:
  std::function<void()> m_fn;
};

using SendBindMsg = PostBindMsg;

// What a sender from another thread waits on.
struct SendWait {
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  bool handled = false;  // run (or skipped by the execute-sent flag), not dropped
};

// Carries a sent message across threads. Dropped without running (a cancel, a clear or
// a stop), its destructor still releases the sender, which then answers -1.
class SendWrapMsg : public ThreadHelper::Msg {
 public:
  SendWrapMsg(ThreadHelper::MsgPtr inner, std::shared_ptr<SendWait> wait, bool execute)
      : m_inner(std::move(inner)), m_wait(std::move(wait)), m_execute(execute) {}
  ~SendWrapMsg() override { Finish(false); }
  void Run() override {
    if (m_execute) {
      m_inner->id = id;
      m_inner->Run();
    }
    Finish(true);
  }

 private:
  void Finish(bool handled) {
    std::lock_guard<std::mutex> lk(m_wait->mutex);
    if (m_wait->done)
      return;
    m_wait->done = true;
    m_wait->handled = handled;
    m_wait->cond.notify_all();
  }

  ThreadHelper::MsgPtr m_inner;
  std::shared_ptr<SendWait> m_wait;
  bool m_execute;
};

struct Closers {
  std::mutex mutex;
  std::map<uv_handle_type, uv_close_cb> by_type;
};

Closers& closers() {
  static Closers c;
  return c;
}

struct WalkState {
  uv_async_t* async;
  int count;
};

}  // namespace

int64_t ThreadHelper::NewMsgId() { return ++s_total_msgid; }

void ThreadHelper::SetLeftoverCloser(uv_handle_type type, uv_close_cb cb) {
  Closers& c = closers();
  std::lock_guard<std::mutex> lk(c.mutex);
  c.by_type[type] = cb;
}

ThreadHelper::ThreadHelper() = default;

ThreadHelper::~ThreadHelper() {
  if (m_state.load() == E_STATE_RUNNING && !IsOnThread())
    Uninit();
  if (m_thread.joinable() && !IsOnThread())
    m_thread.join();
}

bool ThreadHelper::IsOnThread() const { return m_thread_id.load() == std::this_thread::get_id(); }

int ThreadHelper::Init(bool run_pending_at_exit, bool execute_sent) {
  m_execute_sent.store(execute_sent);
  if (m_state.load() == E_STATE_RUNNING)
    return ZVUAGC_ERR_NO_ERRNO;
  std::unique_lock<std::mutex> lk(m_init_mutex);
  if (m_state.load() != E_STATE_RUNNING) {
    if (m_thread.joinable())
      m_thread.join();
    m_state.store(E_STATE_NOT_STARTED);
    m_run_pending_at_exit = run_pending_at_exit;
    m_thread = std::thread([this] { ThreadProcess(); });
    m_init_cond.wait(lk, [this] { return m_state.load() != E_STATE_NOT_STARTED; });
  }
  if (m_state.load() == E_STATE_RUNNING)
    return ZVUAGC_ERR_NO_ERRNO;
  m_thread.join();
  return ZVUAGC_ERR_THREAD_CREATE_FAIL;
}

int ThreadHelper::Uninit() {
  if (m_state.load() != E_STATE_RUNNING)
    return ZVUAGC_ERR_THREAD_NOT_INIT;
  // Checked before the init mutex: a stop from the helper's own thread would otherwise
  // wait for a join that needs this very thread.
  if (IsOnThread())
    return ZVUAGC_ERR_THREAD_NOT_SUPPORT_SAME_THREAD;
  std::lock_guard<std::mutex> lk(m_init_mutex);
  if (m_state.load() != E_STATE_RUNNING)
    return ZVUAGC_ERR_THREAD_NOT_INIT;
  Post([this] { m_stop = true; }, __FILE__, __LINE__);
  if (m_thread.joinable())
    m_thread.join();
  m_state.store(E_STATE_STOPPED);
  return ZVUAGC_ERR_NO_ERRNO;
}

int64_t ThreadHelper::Post(std::function<void()> fn, const char* file, int line) {
  return PostMsg(std::make_shared<PostBindMsg>(std::move(fn)), file, line);
}

int64_t ThreadHelper::Send(std::function<void()> fn, const char* file, int line) {
  return SendMsg(std::make_shared<SendBindMsg>(std::move(fn)), file, line);
}

int64_t ThreadHelper::PostMsg(const MsgPtr& msg, const char* file, int line) {
  if (m_state.load() != E_STATE_RUNNING || !msg)
    return -1;
  msg->file = file != nullptr ? file : "";
  msg->line = line;
  if (IsOnThread()) {
    // m_accepting is written on this thread only, so it is read here without the lock.
    if (!m_accepting)
      return -1;
    msg->id = NewMsgId();
    m_same_thread_queue.emplace(msg->id, msg);
    uv_async_send(&m_async);
    return msg->id;
  }
  std::lock_guard<std::mutex> lk(m_queue_mutex);
  if (!m_accepting)
    return -1;
  // Numbered under the lock, so ids grow in queue order.
  msg->id = NewMsgId();
  m_other_thread_queue.emplace(msg->id, msg);
  uv_async_send(&m_async);
  return msg->id;
}

int64_t ThreadHelper::SendMsg(const MsgPtr& msg, const char* file, int line) {
  if (m_state.load() != E_STATE_RUNNING || !msg)
    return -1;
  if (IsOnThread()) {
    msg->file = file != nullptr ? file : "";
    msg->line = line;
    msg->id = NewMsgId();
    msg->Run();
    return msg->id;
  }
  auto wait = std::make_shared<SendWait>();
  int64_t id;
  {
    // Only the queue holds the wrapper, so dropping it there releases this sender.
    auto wrap = std::make_shared<SendWrapMsg>(msg, wait, m_execute_sent.load());
    id = PostMsg(wrap, file, line);
  }
  if (id < 0)
    return -1;
  std::unique_lock<std::mutex> lk(wait->mutex);
  wait->cond.wait(lk, [&] { return wait->done; });
  return wait->handled ? id : -1;
}

int ThreadHelper::CancelSameThreadMsg(int64_t id) {
  if (m_state.load() != E_STATE_RUNNING)
    return ZVUAGC_ERR_THREAD_NOT_INIT;
  if (!IsOnThread())
    return ZVUAGC_ERR_THREAD_NOT_SUPPORT_CROSS_THREAD;
  auto it = m_same_thread_queue.find(id);
  if (it == m_same_thread_queue.end())
    return ZVUAGC_ERR_THREAD_MSG_NOT_FOUND;
  MsgPtr dropped = std::move(it->second);
  m_same_thread_queue.erase(it);
  return ZVUAGC_ERR_NO_ERRNO;
}

int ThreadHelper::CancelOtherThreadMsg(int64_t id, int wait_ms) {
  if (m_state.load() != E_STATE_RUNNING)
    return ZVUAGC_ERR_THREAD_NOT_INIT;
  if (IsOnThread())
    return ZVUAGC_ERR_THREAD_NOT_SUPPORT_SAME_THREAD;
  MsgPtr dropped;
  std::unique_lock<std::mutex> lk(m_queue_mutex);
  if (m_running_id == id) {
    if (wait_ms == 0)
      return ZVUAGC_ERR_THREAD_MSG_EXEC_NOT_CANCEL;
    auto finished = [&] { return m_running_id != id; };
    if (wait_ms < 0) {
      m_queue_cond.wait(lk, finished);
      return ZVUAGC_ERR_THREAD_MSG_EXEC_NOT_CANCEL;
    }
    if (m_queue_cond.wait_for(lk, std::chrono::milliseconds(wait_ms), finished))
      return ZVUAGC_ERR_THREAD_MSG_EXEC_NOT_CANCEL;
    return ZVUAGC_ERR_THREAD_COND_WAIT_TIMEOUT;
  }
  auto it = m_other_thread_queue.find(id);
  if (it == m_other_thread_queue.end())
    return ZVUAGC_ERR_THREAD_MSG_NOT_FOUND;
  dropped = std::move(it->second);
  m_other_thread_queue.erase(it);
  lk.unlock();
  return ZVUAGC_ERR_NO_ERRNO;
}

size_t ThreadHelper::PendingOtherThreadMsgCount() {
  std::lock_guard<std::mutex> lk(m_queue_mutex);
  return m_other_thread_queue.size();
}

void ThreadHelper::CancelAllMsg() {
  if (m_state.load() != E_STATE_RUNNING)
    return;
  std::map<int64_t, MsgPtr> same = std::move(m_same_thread_queue);
  m_same_thread_queue.clear();
  std::map<int64_t, MsgPtr> other;
  {
    std::lock_guard<std::mutex> lk(m_queue_mutex);
    other = std::move(m_other_thread_queue);
    m_other_thread_queue.clear();
  }
  // The dropped messages (and the senders they release) end here, outside the lock.
}

void ThreadHelper::ThreadProcess() {
  m_thread_id.store(std::this_thread::get_id());
  if (InitOnThread() != ZVUAGC_ERR_NO_ERRNO) {
    m_thread_id.store(std::thread::id());
    std::lock_guard<std::mutex> lk(m_init_mutex);
    m_state.store(E_STATE_STOPPED);
    m_init_cond.notify_all();
    return;
  }
  while (!m_stop)
    ThreadProcessHelper();
  UninitOnThread();
  m_thread_id.store(std::thread::id());
}

int ThreadHelper::InitOnThread() {
  if (uv_loop_init(&m_loop) != 0)
    return ZVUAGC_ERR_UV_LOOP_INIT_FAIL;
  if (uv_async_init(&m_loop, &m_async, &ThreadHelper::AsyncProc) != 0) {
    CloseUvLoop(&m_loop);
    return ZVUAGC_ERR_UV_ASYNC_INIT_FAIL;
  }
  m_async.data = this;
  {
    std::lock_guard<std::mutex> q(m_queue_mutex);
    m_accepting = true;
    m_running_id = -1;
  }
  std::lock_guard<std::mutex> lk(m_init_mutex);
  m_stop = false;
  m_state.store(E_STATE_RUNNING);
  m_init_cond.notify_all();
  return ZVUAGC_ERR_NO_ERRNO;
}

void ThreadHelper::ThreadProcessHelper() {
  if (!m_same_thread_queue.empty()) {
    const int64_t last = m_same_thread_queue.rbegin()->first;
    while (!m_same_thread_queue.empty() && m_same_thread_queue.begin()->first <= last) {
      MsgPtr msg = std::move(m_same_thread_queue.begin()->second);
      m_same_thread_queue.erase(m_same_thread_queue.begin());
      msg->Run();
    }
  }
  uv_run(&m_loop, m_same_thread_queue.empty() ? UV_RUN_ONCE : UV_RUN_NOWAIT);
  ProcessOtherThreadMsg();
}

void ThreadHelper::ProcessOtherThreadMsg() {
  int64_t last;
  {
    std::lock_guard<std::mutex> lk(m_queue_mutex);
    if (m_other_thread_queue.empty())
      return;
    last = m_other_thread_queue.rbegin()->first;
  }
  for (;;) {
    MsgPtr msg;
    {
      std::lock_guard<std::mutex> lk(m_queue_mutex);
      m_running_id = -1;
      m_queue_cond.notify_all();
      if (m_other_thread_queue.empty() || m_other_thread_queue.begin()->first > last)
        return;
      msg = std::move(m_other_thread_queue.begin()->second);
      m_other_thread_queue.erase(m_other_thread_queue.begin());
      m_running_id = msg->id;
    }
    msg->Run();
  }
}

void ThreadHelper::AsyncProc(uv_async_t*) {}

void ThreadHelper::OnAsyncClose(uv_handle_t*) {}

void ThreadHelper::CloseLeftover(uv_handle_t* handle, void* arg) {
  auto* state = static_cast<WalkState*>(arg);
  if (uv_is_closing(handle) || handle == reinterpret_cast<uv_handle_t*>(state->async))
    return;
  ++state->count;
  uv_close_cb cb = nullptr;
  {
    Closers& c = closers();
    std::lock_guard<std::mutex> lk(c.mutex);
    auto it = c.by_type.find(handle->type);
    if (it != c.by_type.end())
      cb = it->second;
  }
  CloseUvHandle(handle, cb);
}

void ThreadHelper::UninitOnThread() {
  {
    std::lock_guard<std::mutex> lk(m_queue_mutex);
    m_accepting = false;
  }
  if (!uv_is_closing(reinterpret_cast<uv_handle_t*>(&m_async)))
    uv_close(reinterpret_cast<uv_handle_t*>(&m_async), &ThreadHelper::OnAsyncClose);
  WalkState walk{&m_async, 0};
  uv_walk(&m_loop, &ThreadHelper::CloseLeftover, &walk);
  m_last_leftovers.store(walk.count);
  uv_run(&m_loop, UV_RUN_DEFAULT);
  m_last_close_result.store(CloseUvLoop(&m_loop));
  std::map<int64_t, MsgPtr> same = std::move(m_same_thread_queue);
  m_same_thread_queue.clear();
  same.clear();
  std::map<int64_t, MsgPtr> other;
  {
    std::lock_guard<std::mutex> lk(m_queue_mutex);
    other = std::move(m_other_thread_queue);
    m_other_thread_queue.clear();
  }
  if (!m_run_pending_at_exit)
    return;  // `other` drops them, releasing their senders
  for (auto& [id, msg] : other) {
    {
      std::lock_guard<std::mutex> lk(m_queue_mutex);
      m_running_id = id;
    }
    msg->Run();
    msg.reset();
    std::lock_guard<std::mutex> lk(m_queue_mutex);
    m_running_id = -1;
    m_queue_cond.notify_all();
  }
}

}  // namespace zvuagc
