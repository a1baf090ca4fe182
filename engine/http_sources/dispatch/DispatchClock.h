// DispatchClock: the clock a task's dispatcher reads its seconds and milliseconds
// from. The owner hands one object to the dispatcher (and to everything of the task
// that measures the same intervals), so one test clock drives them all. The default
// reads the monotonic clock: a wall-clock step must neither fail a task on its
// time-outs nor stall its ticks. Download thread.
#pragma once

#include <cstdint>

#include "runtime/platform/wyr_time.h"

class DispatchClock {
 public:
  virtual ~DispatchClock() = default;
  // Milliseconds that never go back.
  virtual uint64_t NowMs() const { return wyr_monotonic_ms(); }
  // Whole seconds of the same clock.
  uint64_t NowSec() const { return NowMs() / 1000; }

  // The process's monotonic clock, for owners that bring none.
  static DispatchClock& Monotonic() {
    static DispatchClock clock;
    return clock;
  }
};

// A clock that moves only when told to (tests).
class ManualDispatchClock : public DispatchClock {
 public:
  explicit ManualDispatchClock(uint64_t startMs = 1000000) : m_now(startMs) {}
  uint64_t NowMs() const override { return m_now; }
  void Set(uint64_t ms) { m_now = ms; }
  void Advance(uint64_t ms) { m_now += ms; }

 private:
  uint64_t m_now;
};
