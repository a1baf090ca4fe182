// ThreadHelper: one thread of the access client that runs a libuv loop and executes
// functions handed to it, posted (queued, the caller goes on) or sent (the caller waits
// until the function has run). The access client has two: the access client thread,
// which runs every task, timer and network client, and the callback thread, which runs
// the users' callbacks.
//
// Every loop turn runs, in this order: the messages the helper's own thread queued
// before the turn began (in id order), one pass of the libuv loop (not waiting while
// own messages are queued), then the messages other threads queued before their
// processing began (in id order). Message ids come from one process-wide counter, so
// they grow in queueing order across all helpers.
//
// Posting and sending are the only operations other threads may call, besides Init,
// Uninit and CancelOtherThreadMsg. The loop, the own-thread queue and every libuv handle
// on the loop belong to the helper's thread. A sender whose message is dropped (a cancel,
// a clear, or a stop without running pending messages) is released and Send answers -1.
#pragma once

#include <uv.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zvuagc {

class ThreadHelper {
 public:
  // A queued piece of work. File and line are kept for diagnostics only.
  class Msg {
   public:
    virtual ~Msg() = default;
    virtual void Run() = 0;
    std::string file;
    int line = -1;
    int64_t id = 0;
  };
  using MsgPtr = std::shared_ptr<Msg>;

  // States of the helper.
  enum { E_STATE_NOT_STARTED = 0, E_STATE_RUNNING = 1, E_STATE_STOPPED = 2 };

  ThreadHelper();
  virtual ~ThreadHelper();
  ThreadHelper(const ThreadHelper&) = delete;
  ThreadHelper& operator=(const ThreadHelper&) = delete;

  // Starts the thread and waits until its loop runs. run_pending_at_exit: messages other
  // threads queued are still run when the thread ends (else dropped); execute_sent: a
  // function sent from another thread is run (else the sender is released without it).
  // 0, also when it already runs; 3202 when the thread could not set up its loop.
  int Init(bool run_pending_at_exit, bool execute_sent);
  // Stops the thread and joins it: 0, 3201 when not running, 3203 on its own thread.
  int Uninit();

  // Queues fn; its message id, or -1 when the helper is not running (fn is dropped).
  int64_t Post(std::function<void()> fn, const char* file = "", int line = -1);
  // Runs fn on the helper and returns once it ran (at once, inline, on the helper's own
  // thread). Its message id; -1 when the helper is not running or the message was
  // dropped before it ran.
  int64_t Send(std::function<void()> fn, const char* file = "", int line = -1);
  int64_t PostMsg(const MsgPtr& msg, const char* file = "", int line = -1);
  int64_t SendMsg(const MsgPtr& msg, const char* file = "", int line = -1);

  // Own thread: removes a queued own-thread message. 0; 3201 not running, 3207 called
  // from another thread, 3204 not queued.
  int CancelSameThreadMsg(int64_t id);
  // Another thread: removes a queued cross-thread message. 0; 3201 not running, 3203 on
  // the helper's thread, 3204 not queued. For the message running now: 3205 at once
  // (wait_ms 0), after it finished (wait_ms < 0, or within wait_ms), or 3206 when
  // wait_ms passed first.
  int CancelOtherThreadMsg(int64_t id, int wait_ms);
  // Own thread: drops every queued message of both queues.
  void CancelAllMsg();

  // The loop, for the timers and clients created on it (helper's thread only).
  uv_loop_t* GetLoop() { return &m_loop; }
  bool IsOnThread() const;
  int GetState() const { return m_state.load(); }
  // The result of closing the loop when the thread last ended: 0 when no libuv handle
  // was left (for tests; -1 before any end).
  int LastLoopCloseResult() const { return m_last_close_result.load(); }
  // Handles still open on the loop when the thread last ended, which the thread then
  // closed itself (their owners leaked them).
  int LastLeftoverHandles() const { return m_last_leftovers.load(); }
  // Messages other threads queued that have not started (for tests).
  size_t PendingOtherThreadMsgCount();
  // Messages the helper's thread queued for itself (own thread; for tests).
  size_t PendingSameThreadMsgCount() const { return m_same_thread_queue.size(); }

  // How the thread closes a handle of this type left open at its end: the owner's close
  // callback, which frees the handle and detaches it from its owner.
  static void SetLeftoverCloser(uv_handle_type type, uv_close_cb cb);

  static int64_t NewMsgId();

 protected:
  // On the helper's thread after its last loop turn: closes every handle, closes the loop
  // and runs or drops what is still queued.
  virtual void UninitOnThread();

 private:
  void ThreadProcess();
  int InitOnThread();
  void ThreadProcessHelper();
  void ProcessOtherThreadMsg();
  static void AsyncProc(uv_async_t* handle);
  static void OnAsyncClose(uv_handle_t* handle);
  static void CloseLeftover(uv_handle_t* handle, void* arg);

  bool m_stop = true;
  std::atomic<int> m_state{E_STATE_NOT_STARTED};
  std::mutex m_init_mutex;
  std::condition_variable m_init_cond;
  bool m_run_pending_at_exit = false;
  std::atomic<bool> m_execute_sent{true};
  std::thread m_thread;
  std::atomic<std::thread::id> m_thread_id{};
  uv_loop_t m_loop{};
  uv_async_t m_async{};
  std::map<int64_t, MsgPtr> m_same_thread_queue;
  std::map<int64_t, MsgPtr> m_other_thread_queue;
  int64_t m_running_id = -1;
  // Cleared under the queue mutex when the thread ends: later posts are refused, so
  // nothing wakes a closed loop or waits in a queue nobody reads.
  bool m_accepting = false;
  std::mutex m_queue_mutex;
  std::condition_variable m_queue_cond;
  std::atomic<int> m_last_close_result{-1};
  std::atomic<int> m_last_leftovers{0};
};

}  // namespace zvuagc
