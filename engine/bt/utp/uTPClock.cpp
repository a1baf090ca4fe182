#include "engine/bt/utp/uTPClock.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

#include "runtime/platform/wyr_time.h"

namespace BT {

namespace {

uTPClockFn g_clock = nullptr;
void* g_clockContext = nullptr;

}  // namespace

void SetuTPClock(uTPClockFn clock, void* context) {
  g_clock = clock;
  g_clockContext = context;
}

uint64_t uTPNowUs() { return g_clock != nullptr ? g_clock(g_clockContext) : wyr_monotonic_us(); }

uint16_t uTPRandom16() {
  uint16_t value = 0;
  for (;;) {
    const ssize_t n = getrandom(&value, sizeof(value), 0);
    if (n == static_cast<ssize_t>(sizeof(value)))
      return value;
    if (n < 0 && errno == EINTR)
      continue;
    break;
  }
  // No kernel source (never on a supported kernel): the library's device.
  std::random_device device;
  return static_cast<uint16_t>(device());
}

}  // namespace BT
