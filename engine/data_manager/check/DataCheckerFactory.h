// DataCheckerFactory: the data-checker thread, on which every SHA-1 job of the
// engine runs, and the calculators that post jobs to it.
//
// One per process, reference-counted: the download thread's start-up creates it
// (CreateInstance) and calls init right after making the message pool; the shutdown
// calls uninit after the file-system thread has stopped and drops its reference.
//
// The checker thread is a thread-table thread: jobs arrive as messages and leave as
// answers through the request/answer steps of the table. Hashing a gigabyte takes
// longer than writing it, so the thread can hand jobs to a small pool of plain
// threads that it owns (setting "task"/"checker_hash_threads"); their digests come
// back to the checker thread, which answers the posters. With no pool threads the
// checker thread hashes itself; the steps of running digests (short, and bound to
// their order) it always hashes itself. The pool threads only hash the bytes of the job in
// hand; they never post, allocate engine records or touch a poster's state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/platform/SingletonEx.h"
#include "runtime/platform/wyr_thread.h"
#include "runtime/threads/wyr_notice.h"

class ICalculator;
class IDataCheckerEventListener;
struct TAG_MSG;

// Message type of a SHA-1 job.
constexpr uint32_t ZV_MSG_DATA_CALC = 1001;

class DataCheckerFactory : public SingletonEx<DataCheckerFactory> {
 public:
  // Hashing threads at most, whatever the setting asks.
  static constexpr int32_t kMaxHashThreads = 8;

  // Starts the checker thread and its hashing threads (hashThreads < 0: the setting,
  // default 3). 0, or the thread layer's error (nothing left running).
  int init(int32_t hashThreads = -1);
  // Stops the checker thread (jobs still queued are answered unhashed) and then the
  // hashing threads; clears the thread id. Returns 0.
  int uninit();
  // kind 0 or 1: a new calculator for listener (owned by the caller); else null.
  static ICalculator* Create(IDataCheckerEventListener* listener, int kind);
  // The checker thread, null when it does not run.
  WYR_TASK_ID GetWorkThreadId() const { return m_threadId; }
  // Hashing threads running.
  size_t HashThreadCount() const { return m_pool.size(); }

  // Checker thread: hands a job on (to the pool, or hashes it here) and answers it.
  void Submit(TAG_MSG* msg);

 protected:
  friend class SingletonEx<DataCheckerFactory>;
  DataCheckerFactory() = default;
  ~DataCheckerFactory();

 private:
  static void ThreadInitFun(void* arg);
  static void ThreadFun(void* arg);
  void PoolMain();
  // Checker thread: answers every job the pool has finished.
  void AnswerFinished();
  // Checker thread, stopping: waits until the pool holds no job.
  void WaitPoolIdle();

  WYR_TASK_ID m_threadId{};
  NOTICE_HANDLE m_notice = nullptr;  // the checker thread's own, for the pool's wake-ups
  std::vector<std::thread> m_pool;

  std::mutex m_lock;
  std::condition_variable m_wake;   // a job waits, or the pool stops
  std::condition_variable m_idle;   // the pool became idle
  std::deque<TAG_MSG*> m_todo;      // jobs for the pool
  std::deque<TAG_MSG*> m_done;      // jobs the pool finished, to answer
  uint32_t m_busy = 0;              // jobs a pool thread holds
  bool m_stopping = false;          // the checker thread stops: queued jobs are not hashed
  bool m_poolQuit = false;          // the pool threads end
};

// Hashes a job's bytes into its digest unless it was withdrawn. Any thread.
void data_calc_run_job(TAG_MSG* msg);
