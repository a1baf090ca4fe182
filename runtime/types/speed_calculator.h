// speed_calculator: the sliding-window byte rate that every pipe, resource, data
// manager and the speed limiter reports as its current speed.
//
// The window is N slots of R milliseconds of the monotonic clock (pipes use 100 x
// 40 ms, resources, data managers and the speed limiter 100 x 50 ms). Slot number s
// is a time in milliseconds divided by R and is kept in entry s % N. The window
// covers the current slot and up to N - 1 earlier ones, so right after construction
// or clear() it covers one slot; the speed is the bytes in the window x 1000 divided
// by the window's current length (slots in it x R), in bytes per second.
//
// Not locked: a meter belongs to the thread of its owner (the download thread).
// Tests give the constructor their own clock instead of the monotonic one.
#pragma once

#include <cstdint>
#include <functional>

class speed_calculator {
 public:
  // Milliseconds of a clock that never goes back.
  using Clock = std::function<uint64_t()>;

  // slots N and slot length R in ms (0 is taken as 1 for either); an empty clock is
  // the monotonic clock.
  speed_calculator(uint64_t slots, uint64_t slotMs, Clock clock = Clock());
  virtual ~speed_calculator();
  speed_calculator(const speed_calculator&) = delete;
  speed_calculator& operator=(const speed_calculator&) = delete;

  // Counts bytes in the current slot. Constant work besides clearing the slots passed
  // since the last call; called for every received or sent block.
  void add_bytes(uint32_t bytes);
  // Bytes per second over the window, rounded down.
  uint64_t speed_value() const;
  // Bytes per second over the last ms of the window only (whole slots, the current one
  // counted as in speed_value), rounded down: a rate that has just changed.
  uint64_t recent_value(uint64_t ms) const;
  // Moves the window to time ms: the slots passed since the last update are cleared.
  void update(uint64_t ms) const;
  // Clears slot numbers from .. to - 1 (at most N of them); nothing when from >= to.
  void clean(uint64_t from, uint64_t to) const;
  // Empties the window; it then covers the current slot only.
  void clear();

 private:
  uint64_t now() const;

  uint32_t* m_slots = nullptr;  // N byte counts
  mutable uint64_t m_first = 0;  // first slot number in the window
  mutable uint64_t m_end = 0;    // one past the last slot number in the window
  uint64_t m_count;              // N
  uint64_t m_slotMs;             // R
  Clock m_clock;
};
