// LooperRunner: the report thread of one report-library instance and its private
// libev loop. init, run, exit and destruction are called by the instance's owner
// (the caller of zv_stat_init / zv_stat_uninit); the exit wake-up is the only signal
// that crosses threads (libev async sends are safe from any thread).
#pragma once

#include <ev++.h>

#include <atomic>
#include <memory>
#include <thread>

namespace zvstat {

class LooperRunner {
 public:
  LooperRunner() = default;
  ~LooperRunner();
  LooperRunner(const LooperRunner&) = delete;
  LooperRunner& operator=(const LooperRunner&) = delete;

  // Creates the loop (libev picks the backend: epoll here) and the exit wake-up;
  // true at once when the loop already runs; false, leaving nothing behind, when the
  // loop cannot be created.
  bool init();
  // Starts the thread and waits until it is inside the loop; false when a thread
  // already exists, the loop runs already or is missing, or no thread can be made.
  bool run();
  // Breaks the loop when it runs and joins the thread (also one whose loop stopped).
  void exit();
  bool is_running() const { return m_running.load(std::memory_order_acquire); }
  struct ev_loop* get_ev_loop() const { return m_loop ? m_loop->raw_loop : nullptr; }

 private:
  void thread_body();
  void on_exit_wakeup(ev::async& w, int revents);

  std::unique_ptr<std::thread> m_thread;
  std::unique_ptr<ev::dynamic_loop> m_loop;
  std::unique_ptr<ev::async> m_exit;
  std::atomic<bool> m_running{false};
};

}  // namespace zvstat
