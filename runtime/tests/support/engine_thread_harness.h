// Engine threads for tests: table threads that run the engine loop and, in between,
// closures handed to them by the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/threads/wyr_thread_table.h"

namespace testing_threads {

// How long a test waits for anything that should come at once before it gives up:
// a lost answer must fail the test with a message, not hang it until ctest's limit.
constexpr std::chrono::seconds kTestWaitDeadline{60};

// Ends the test program with a message: a wait passed its deadline. (For waits that
// cannot report a failure otherwise, such as a closure blocked on a worker thread.)
[[noreturn]] inline void WaitDeadlinePassed(const char* what) {
  std::fprintf(stderr, "test wait gave up after %lld s: %s\n", static_cast<long long>(kTestWaitDeadline.count()),
               what);
  std::fflush(stderr);
  std::abort();
}

// A one-way latch; waits loop on the flag under the mutex.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lk(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until opened; past the deadline the program stops with a message.
  void Wait() {
    if (!WaitFor(kTestWaitDeadline))
      WaitDeadlinePassed("a latch was never opened");
  }
  // True once opened, false when the time ran out first.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, limit, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The calling table thread's waitable container with its own notice in it: made at
// the start of the thread's init, ended as the last step of its main.
inline void OpenWaitContainer() {
  create_waitable_container(get_wait_container_ptr());
  add_notice_handle(get_wait_container(), get_wait_fd());
}
inline void CloseWaitContainer() {
  del_notice_handle(get_wait_container(), get_wait_fd());
  destory_waitable_container(get_wait_container());
  *get_wait_container_ptr() = nullptr;
}

// Closures handed to a table thread from any thread, run by that thread between two
// of its loop passes.
class ClosureInbox {
 public:
  // Queues fn for thread and wakes it; returns at once.
  void Post(WYR_TASK_ID thread, std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lk(lock_);
      jobs_.push_back(std::move(fn));
    }
    notice(get_notice_fd(thread));
  }
  // The same, and blocks until fn has returned on the thread.
  void Run(WYR_TASK_ID thread, std::function<void()> fn) {
    auto done = std::make_shared<Latch>();
    Post(thread, [fn = std::move(fn), done] {
      fn();
      done->Open();
    });
    done->Wait();
  }
  // On the thread: only the closures present now. One handed over after an earlier
  // one has finished runs in a later pass, after a loop turn and a dispatch of the
  // queued messages.
  void RunPresent() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lk(lock_);
      batch.swap(jobs_);
    }
    for (auto& job : batch)
      job();
  }
  // On the thread: one after another until none is left, those handed over meanwhile
  // included.
  void RunUntilEmpty() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard<std::mutex> lk(lock_);
        if (jobs_.empty())
          return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

 private:
  std::mutex lock_;
  std::deque<std::function<void()>> jobs_;
};

class EngineThread {
 public:
  // Creates the thread in the next slot; with pool it becomes the message pool thread.
  int Start(bool pool = false) {
    pool_ = pool;
    return zv_create_thread(Init, this, Main, this, 1, &id_);
  }
  int Stop() { return zv_stop_thread(id_); }
  WYR_TASK_ID id() const { return id_; }

  // Runs fn on the thread between two loop passes; blocks until it has returned.
  // Each Run after a finished one gets a pass of its own.
  void Run(std::function<void()> fn) { inbox_.Run(id_, std::move(fn)); }
  // The same without waiting.
  void Post(std::function<void()> fn) { inbox_.Post(id_, std::move(fn)); }

 private:
  static void Init(void* arg) {
    auto* self = static_cast<EngineThread*>(arg);
    OpenWaitContainer();
    if (self->pool_)
      zv_init_thread_msg_pool(50);
  }
  static void Main(void* arg) {
    auto* self = static_cast<EngineThread*>(arg);
    for (;;) {
      uint32_t stop = static_cast<uint32_t>(zv_need_stop_thread());
      zv_dispatch_messages(stop);
      self->inbox_.RunPresent();
      if (stop)
        break;
      wait_for_notice(get_wait_container(), nullptr, nullptr, WYR_WAIT_INFINITE);
    }
    zv_dispatch_messages(1);
    self->inbox_.RunPresent();
    if (self->pool_)
      zv_uninit_thread_msg_pool();
    CloseWaitContainer();
  }

  WYR_TASK_ID id_{};
  bool pool_ = false;
  ClosureInbox inbox_;
};

}  // namespace testing_threads
