// Timer: a libuv timer on a ThreadHelper's loop whose expiries arrive as messages posted
// to that helper, so a callback never runs inside libuv's own callback. A timer object
// is started at most once: owners make a new one for every new start.
//
// All operations run on the owning helper's thread. Stop (or the destructor) withdraws
// an expiry that was posted and has not run yet. A one-shot timer gives its libuv handle
// back as soon as it fired; the destructor closes a handle the owner did not stop.
#pragma once

#include <uv.h>

#include <cstdint>
#include <functional>

#include "unified_access_sdk/src/common/ThreadHelper.h"

namespace zvuagc {

class Timer {
 public:
  enum {
    E_TIMER_IDLE = 0,
    E_TIMER_RUNNING = 1,
    E_TIMER_STOPPED = 2,
    E_TIMER_DONE = 3,  // a one-shot timer that fired
  };

  // helper must not be null and must outlive the timer.
  explicit Timer(ThreadHelper* helper);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // First expiry after first_ms, then every repeat_ms (0: once); cb gets 3503 each time.
  // 0; 3506 when running or stopped, 3507 when done, or libuv's code (the timer stays
  // idle).
  int Start(uint64_t first_ms, uint64_t repeat_ms, std::function<void(int)> cb);
  // 0, 3501 when not started, or libuv's code from stopping the libuv timer.
  int Stop();

  int GetState() const { return m_state; }
  int64_t GetId() const { return m_timer_id; }

  static int64_t NewTimerId();

 private:
  // The libuv handle with a way back to its timer; the timer may die first.
  struct Handle {
    uv_timer_t timer;
    Timer* owner;
    int64_t timer_id;
  };
  static void OnTimer(uv_timer_t* timer);
  static void OnClose(uv_handle_t* handle);
  // Detaches the handle and asks libuv to close it (freed in OnClose).
  void CloseHandle();
  void CancelPending();

  Handle* m_handle = nullptr;
  int64_t m_timer_id;
  ThreadHelper* m_helper;
  int m_state = E_TIMER_IDLE;
  int64_t m_pending_id = -1;
  std::function<void(int)> m_callback;
};

}  // namespace zvuagc
