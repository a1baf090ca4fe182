#include "engine/bt/utp/uTPDelay.h"

namespace BT {

void uTPDelayBase::Init(uint32_t delay, uint32_t bucket) {
  m_minima[0] = delay;
  m_minima[1] = delay;
  m_bucket = bucket;
  m_initialised = true;
}

void uTPDelayBase::AddDelayDiff(uint32_t delay, uint64_t timeMs) {
  const uint32_t bucket = static_cast<uint32_t>(timeMs / kBucketMs);
  if (!m_initialised)
    Init(delay, bucket);
  else
    Update(delay, bucket);
}

void uTPDelayBase::Update(uint32_t delay, uint32_t bucket) {
  if (bucket == m_bucket) {
    uint32_t& minimum = m_minima[bucket % 2];
    if (Before(delay, minimum))
      minimum = delay;
    return;
  }
  const uint32_t distance = bucket > m_bucket ? bucket - m_bucket : m_bucket - bucket;
  const uint32_t steps = distance < 2 ? distance : 2;
  for (uint32_t i = 0; i < steps; ++i)
    m_minima[(bucket - i) % 2] = delay;
  m_bucket = bucket;
}

void uTPDelayBase::ShiftForward(uint32_t d) {
  m_minima[0] += d;
  m_minima[1] += d;
}

void uTPDelayBase::ShiftBackward(uint32_t d) {
  m_minima[0] -= d;
  m_minima[1] -= d;
}

uint32_t uTPDelayBase::Value() const { return Before(m_minima[0], m_minima[1]) ? m_minima[0] : m_minima[1]; }

void uTPDelayCaculator::AddDelayDiff(uint32_t delay, uint64_t timeMs) {
  m_base.AddDelayDiff(delay, timeMs);
  m_current = delay - m_base.Value();
}

}  // namespace BT
