/*
 * Reads the system's wall and monotonic clocks and folds each two-part reading into one integer;
 * the shorter calls build on the fuller ones, and no state is kept between calls.
 */
#include "runtime/platform/wyr_time.h"

#include <cerrno>
#include <ctime>
#include <sys/time.h>

int wyr_time_ms(uint64_t* out_ms) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  *out_ms = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
  return 0;
}

uint64_t wyr_current_time_ms() {
  uint64_t ms = 0;
  wyr_time_ms(&ms);
  return ms;
}

int wyr_time(uint32_t* out_seconds) {
  time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1))
    return errno;
  *out_seconds = static_cast<uint32_t>(now);
  return 0;
}

uint64_t wyr_monotonic_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t wyr_monotonic_ms() { return wyr_monotonic_us() / 1000u; }

int wyr_sleep(uint32_t ms) {
  struct timespec req;
  req.tv_sec = ms / 1000;
  req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // nanosleep writes the unslept rest back into req, so a signal does not lengthen the total;
  // another error ends the loop.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
  return 0;
}
