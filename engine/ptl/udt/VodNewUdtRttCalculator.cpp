#include "engine/ptl/udt/VodNewUdtRttCalculator.h"

#include <algorithm>
#include <cstdlib>

namespace ptl {

void VodNewUdtRttCalculator_init(tagNORMAL_RTT* rtt) { *rtt = tagNORMAL_RTT{}; }

void VodNewUdtRttCalculator_update(tagNORMAL_RTT* rtt, int64_t sample_ms) {
  // Bounded to an hour so that the arithmetic below cannot overflow.
  const int32_t s = static_cast<int32_t>(std::clamp<int64_t>(sample_ms, 1, 3600000));
  if (!rtt->has_sample) {
    rtt->rttvar = s;
    rtt->rtt = std::max(s, kUdtRttMin);
    rtt->has_sample = true;
    return;
  }
  const int32_t err = s - rtt->srtt;
  rtt->srtt += err / 8;
  rtt->rttvar += (std::abs(err) - rtt->rttvar) / 4;
  rtt->rtt = std::min(rtt->srtt + 4 * rtt->rttvar, kUdtRttMax);
}

void VodNewUdtRttCalculator_timeout_pass(tagNORMAL_RTT* rtt) {
  ++rtt->timeout_passes;
  if (rtt->timeout_passes > kUdtBackoffFreePasses)
    rtt->backoff = std::min(rtt->backoff * 2, kUdtBackoffMax);
}

void VodNewUdtRttCalculator_reset_backoff(tagNORMAL_RTT* rtt) {
  rtt->timeout_passes = 0;
  rtt->backoff = 2;
}

int64_t VodNewUdtRttCalculator_rto(const tagNORMAL_RTT& rtt) {
  return static_cast<int64_t>(rtt.rtt) * rtt.backoff;
}

}  // namespace ptl
