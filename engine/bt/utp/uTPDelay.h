// LEDBAT's base delay (BEP 29): the smallest one-way delay the peer reported, kept per
// 6-minute bucket for the current and the previous bucket, and the queuing delay above
// it. The delays are the timestamp differences of incoming packets (microseconds,
// 32-bit, compared with wrap-around); times are milliseconds. Plain value code.
#pragma once

#include <cstdint>

namespace BT {

class uTPDelayBase {
 public:
  static constexpr uint64_t kBucketMs = 360000;

  void Init(uint32_t delay, uint32_t bucket);
  void AddDelayDiff(uint32_t delay, uint64_t timeMs);
  void Update(uint32_t delay, uint32_t bucket);
  void ShiftForward(uint32_t d);
  void ShiftBackward(uint32_t d);
  // The smaller of the two minima.
  uint32_t Value() const;
  bool Initialised() const { return m_initialised; }
  // The next sample starts afresh.
  void Clear() { m_initialised = false; }

  // a is before b in wrap-around order of 32-bit values.
  static bool Before(uint32_t a, uint32_t b) { return (b - a) < (a - b); }

 private:
  uint32_t m_bucket = 0;
  uint32_t m_minima[2] = {0, 0};
  bool m_initialised = false;
};

class uTPDelayCaculator {
 public:
  // Takes a sample: the base is updated and the current delay becomes delay - base.
  void AddDelayDiff(uint32_t delay, uint64_t timeMs);
  uint32_t CurrentDelay() const { return m_current; }
  uint32_t BaseDelay() const { return m_base.Value(); }
  // The estimator starts afresh with its next sample; the queuing delay reads 0.
  void Reset() {
    m_base.Clear();
    m_current = 0;
  }
  bool Initialised() const { return m_base.Initialised(); }

 private:
  uTPDelayBase m_base;
  uint32_t m_current = 0;
};

}  // namespace BT
