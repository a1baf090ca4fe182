// Engine threads for tests: table threads that run the engine loop and, in between,
// closures handed to them by the test.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/wyr_thread_table.h"

namespace testing_threads {

// A one-way latch; waits loop on the flag under the mutex.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lk(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lk(m_);
    while (!open_)
      cv_.wait(lk);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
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
  void Run(std::function<void()> fn) {
    auto done = std::make_shared<Latch>();
    Post([fn = std::move(fn), done] {
      fn();
      done->Open();
    });
    done->Wait();
  }
  // The same without waiting.
  void Post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lk(jobs_lock_);
      jobs_.push_back(std::move(fn));
    }
    notice(get_notice_fd(id_));
  }

 private:
  static void Init(void* arg) {
    auto* self = static_cast<EngineThread*>(arg);
    create_waitable_container(get_wait_container_ptr());
    add_notice_handle(get_wait_container(), get_wait_fd());
    if (self->pool_)
      zv_init_thread_msg_pool(50);
  }
  static void Main(void* arg) {
    auto* self = static_cast<EngineThread*>(arg);
    for (;;) {
      uint32_t stop = static_cast<uint32_t>(zv_need_stop_thread());
      zv_dispatch_messages(stop);
      self->RunJobs();
      if (stop)
        break;
      wait_for_notice(get_wait_container(), nullptr, nullptr, WYR_WAIT_INFINITE);
    }
    zv_dispatch_messages(1);
    self->RunJobs();
    if (self->pool_)
      zv_uninit_thread_msg_pool();
    del_notice_handle(get_wait_container(), get_wait_fd());
    destory_waitable_container(get_wait_container());
    *get_wait_container_ptr() = nullptr;
  }
  // Only the jobs present now: a job handed over after an earlier one has finished
  // runs in a later pass, after a loop turn and a dispatch of the queued messages.
  void RunJobs() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lk(jobs_lock_);
      batch.swap(jobs_);
    }
    for (auto& job : batch)
      job();
  }

  WYR_TASK_ID id_{};
  bool pool_ = false;
  std::mutex jobs_lock_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace testing_threads
