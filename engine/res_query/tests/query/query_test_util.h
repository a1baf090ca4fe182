// Helpers of the query module's tests: a lookup seam that counts, fails or blocks,
// and a libev loop run on the test thread until a condition holds or a deadline.
#pragma once

#include <ev.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "engine/res_query/query/tavmTcpConnection.h"

namespace query_test {

// The seam's behaviour; one test at a time sets it.
struct LookupSeam {
  enum Mode { SYSTEM, FAIL, BLOCK };
  std::atomic<int> mode{SYSTEM};
  std::atomic<int> calls{0};
  std::mutex lock;
  std::condition_variable released;
  bool release = false;

  static LookupSeam& Get() {
    static LookupSeam seam;
    return seam;
  }
  static int32_t Lookup(const std::string& host, uint16_t port, sockaddr_storage* address, socklen_t* length) {
    LookupSeam& s = Get();
    ++s.calls;
    if (s.mode == FAIL)
      return TAVM_TCP_LOOKUP_FAILED;
    if (s.mode == BLOCK) {
      std::unique_lock<std::mutex> guard(s.lock);
      // Bounded, so a test that forgets to release cannot keep a worker for ever.
      s.released.wait_for(guard, std::chrono::seconds(120), [&] { return s.release; });
    }
    return tavm_system_lookup(host, port, address, length);
  }
  // Installs the seam in the given mode; the destructor of Scope restores everything.
  struct Scope {
    explicit Scope(Mode m) {
      LookupSeam& s = Get();
      s.mode = m;
      s.calls = 0;
      {
        std::lock_guard<std::mutex> guard(s.lock);
        s.release = false;
      }
      tavm_set_lookup_function(&LookupSeam::Lookup);
    }
    ~Scope() {
      Release();
      tavm_set_lookup_function(nullptr);
      Get().mode = SYSTEM;
    }
    void Release() {
      LookupSeam& s = Get();
      {
        std::lock_guard<std::mutex> guard(s.lock);
        s.release = true;
      }
      s.released.notify_all();
    }
  };
};

// Runs loop turns until done() holds; false after timeout_ms.
inline bool RunUntil(struct ev_loop* loop, const std::function<bool()>& done, uint32_t timeout_ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  ev_timer tick;
  ev_timer_init(&tick, [](struct ev_loop*, ev_timer*, int) {}, 0.01, 0.01);
  ev_timer_start(loop, &tick);
  bool ok = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) {
      ok = true;
      break;
    }
    ev_run(loop, EVRUN_ONCE);
  }
  ev_timer_stop(loop, &tick);
  return ok;
}

}  // namespace query_test
