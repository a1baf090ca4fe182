// ThreadHelper: a thread with its own libev loop that runs messages for other threads.
//
// Used by threads outside the engine's thread table (the service's queue, the task
// layer): a call is wrapped in a ThreadHelper::Msg subclass and either sent (SEND
// blocks the caller until the handler has run on the worker thread) or posted (POST
// queues it and returns). Messages from other threads run in the order of their ids;
// code on the worker thread may post to itself for a later loop turn and may start
// its own libev watchers on getEvLoop().
//
// Once uninit has begun, SEND and POST are refused at once; a sent message that is
// still queued when the worker ends, or that is withdrawn, releases its caller with
// THREADHELPER_ERR_NOT_RUN, so no caller waits for ever.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>

#include "runtime/platform/tavSharedPtr.h"
#include "runtime/platform/wyr_thread.h"

struct ev_loop;
struct ev_async;
struct ev_timer;

class ThreadHelper {
 public:
  // Kinds of messages.
  enum { MSG_POST = 0, MSG_SEND = 1, MSG_EXIT = 2 };

  // One call that crosses to the worker thread. Subclasses carry the arguments and,
  // for calls that answer, the caller's result variable (bindResult).
  class Msg {
   public:
    Msg() = default;
    // Runs on the worker thread, without any lock held.
    virtual void handler() = 0;
    virtual ~Msg() = default;
    Msg(const Msg&) = delete;
    Msg& operator=(const Msg&) = delete;

    // Remembers the caller's result variable and writes fail_value into it at once,
    // so that a call that is refused or never runs never reads as success.
    void bindResult(int* result, int fail_value) {
      m_pResult = result;
      if (result != nullptr)
        *result = fail_value;
    }
    // Called by handler() to hand its result to the caller.
    void setResult(int value) {
      if (m_pResult != nullptr)
        *m_pResult = value;
    }

    int m_kind = MSG_POST;
    const char* m_file = "";  // base name of the caller's source file
    int m_line = -1;
    int64_t m_id = 0;         // 0 until sent or posted

   private:
    friend class ThreadHelper;
    int* m_pResult = nullptr;
    // The send hand-shake. They live as long as the message, and the message lives
    // as long as its last holder, so the worker never signals a destroyed condition.
    std::mutex m_doneLock;
    std::condition_variable m_doneCond;
    bool m_done = false;
    int m_doneResult = 0;  // 0: the handler ran; else why it did not
  };

  typedef tavSharedPtr<Msg> MsgPtr;

  // An object that a libev timer on the worker loop calls through TimerProc.
  class TimerTarget {
   public:
    virtual void onTimer() = 0;

   protected:
    ~TimerTarget() = default;
  };

  // Remembers the messages it posted on the worker thread, so that they can be
  // withdrawn together (clear, and the destructor). Used on the worker thread only.
  class Handler {
   public:
    explicit Handler(ThreadHelper* owner) : m_owner(owner) {}
    ~Handler();
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    // Posts to the worker thread's own queue; the id, or -THREADHELPER_ERR_DIFF_THREAD
    // when called on another thread (or a negated POST refusal).
    int64_t post(const MsgPtr& msg, const char* file = "", int line = -1);
    // Withdraws every message posted through this handler that has not run yet.
    void clear();

   private:
    std::list<int64_t> m_ids;
    ThreadHelper* m_owner;
  };

  ThreadHelper();
  // Stops the worker thread when it still runs (never call it on the worker thread).
  virtual ~ThreadHelper();
  ThreadHelper(const ThreadHelper&) = delete;
  ThreadHelper& operator=(const ThreadHelper&) = delete;

  // Runs on the worker thread when it leaves its loop, before the loop is destroyed:
  // stops the wake-up watcher, releases every message left without running it (a
  // waiting sender gets THREADHELPER_ERR_NOT_RUN) and destroys the loop. A subclass
  // that overrides it stops its own watchers and then calls this one.
  virtual void uninitOnThread();

  // Starts the worker thread; blocks until its loop is ready. 0, 120007 when
  // running, 120008 when the thread cannot be made, 120011 when its loop cannot.
  int init();
  // Runs every message queued before it, then ends the worker thread and joins it
  // (blocks). 0, 120005 on the worker thread, 120006 when not running.
  int uninit();

  // Runs msg on the worker thread and blocks until its handler has returned. Returns
  // the message id; -120005 on the worker thread, -120009 when not running or
  // stopping, -120010 when the worker ended or the message was withdrawn first.
  int64_t SEND(const MsgPtr& msg, const char* file = "", int line = -1);
  // Queues msg and returns its id at once; allowed on any thread. -120009 when not
  // running or stopping.
  int64_t POST(const MsgPtr& msg, const char* file = "", int line = -1);
  // Withdraws a queued message (0), or, for the one whose handler is running, waits
  // for it: wait_ms < 0 without limit (0), 0 not at all (120003), > 0 at most that
  // long (0 or 120002). 120000 when the id is neither queued nor running. On the
  // worker thread only its own queue is looked at.
  int CANCEL(int64_t id, int32_t wait_ms);

  // The next id of the process-wide message counter (1, 2, 3, ...).
  static int64_t NewMsgId();
  // The worker's loop, for code on the worker thread that starts its own watchers.
  struct ev_loop* getEvLoop() const { return m_loop; }
  // Breaks the loop's current run once (worker thread).
  void evUnloop();
  // libev timer callback: calls onTimer of the TimerTarget in the timer's data.
  static void TimerProc(struct ev_loop* loop, struct ev_timer* timer, int events);

  // True on the worker thread of this helper.
  bool isWorkerThread() const;

 private:
  static void* ThreadEntry(void* arg);
  void ThreadMain();
  void RunOneTurn();
  void ReleaseOnThread();
  static void ReleaseSender(Msg* msg, int why);
  static const char* BaseName(const char* path);

  // Start hand-shake: the worker sets m_started (and m_startResult) when its loop is
  // ready or could not be made.
  std::mutex m_startLock;
  std::condition_variable m_startCond;
  bool m_started = false;
  int m_startResult = 0;

  bool m_exit = false;          // worker thread: the exit message has run
  WYR_TASK_ID m_thread{};
  bool m_running = false;       // init succeeded and uninit has not joined yet; control threads, under m_lock

  std::map<int64_t, MsgPtr> m_ownMsgs;  // posted by the worker to itself; worker thread only

  // Guarded by m_lock.
  std::mutex m_lock;
  std::condition_variable m_doneCond;   // broadcast when an incoming message has finished
  std::map<int64_t, MsgPtr> m_incoming; // from other threads
  int64_t m_runningId = 0;              // incoming message whose handler runs, 0 when none
  bool m_accepting = false;             // SEND and POST are taken (false once stopping has begun)

  struct ev_loop* m_loop = nullptr;
  ev_async* m_wake = nullptr;           // sent by other threads under m_lock while accepting

  static std::mutex ms_msgIdlock;
  static int64_t ms_llMsgTotal;
};
