// VodNewUdtRttCalculator: the round-trip estimate of one reliable-UDP connection and
// the back-off of its retransmission timeout. Times in ms. Pure; any thread.
#pragma once

#include <cstdint>

namespace ptl {

struct tagNORMAL_RTT {
  int32_t srtt = 0;          // smoothed RTT; the first sample leaves it 0
  int32_t rttvar = 3000;     // deviation
  int32_t rtt = 3000;        // the value the transport uses
  int32_t timeout_passes = 0;  // consecutive timeout passes
  int32_t backoff = 2;       // factor of the retransmission timeout
  bool has_sample = false;
};

constexpr int32_t kUdtRttMin = 30;
constexpr int32_t kUdtRttMax = 15000;
constexpr int32_t kUdtBackoffMax = 1024;
// Passes before the back-off starts doubling.
constexpr int32_t kUdtBackoffFreePasses = 10;

void VodNewUdtRttCalculator_init(tagNORMAL_RTT* rtt);
// A sample of sample_ms (0 counts as 1).
void VodNewUdtRttCalculator_update(tagNORMAL_RTT* rtt, int64_t sample_ms);
// One walk of the sent queue resent something.
void VodNewUdtRttCalculator_timeout_pass(tagNORMAL_RTT* rtt);
// A never-resent buffer was acknowledged.
void VodNewUdtRttCalculator_reset_backoff(tagNORMAL_RTT* rtt);
// RTT x back-off.
int64_t VodNewUdtRttCalculator_rto(const tagNORMAL_RTT& rtt);

}  // namespace ptl
