// The one steady clock that uTP sockets and the endpoint read: microseconds for the
// packets' timestamps, milliseconds (32 bits, compared by difference) for their
// timers. The monotonic clock unless a test puts its own in; set it only while no
// engine thread uses uTP.
#pragma once

#include <cstdint>

namespace BT {

typedef uint64_t (*uTPClockFn)(void* context);

// Null restores the monotonic clock.
void SetuTPClock(uTPClockFn clock, void* context);
uint64_t uTPNowUs();
inline uint32_t uTPNowMs() { return static_cast<uint32_t>(uTPNowUs() / 1000); }

// Connection ids and first sequence numbers: uniform 16-bit values from the system's
// random source, so that an off-path sender cannot foresee them.
uint16_t uTPRandom16();

}  // namespace BT
