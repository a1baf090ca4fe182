// SpeedLimitor: the process-wide download and upload limiter of the engine, a
// reference-counted singleton the engine start-up creates. Runs on the download thread.
// Only what the data side and the sources call is declared here, with the answers of
// a limiter that has no limit set; with no instance nothing is counted.
#pragma once

#include <cstdint>

#include "runtime/platform/SingletonEx.h"

class SpeedLimitor : public SingletonEx<SpeedLimitor> {
 public:
  // Counts received bytes for the process-wide download speed.
  void AddDownloadBytes(uint64_t /*n*/) {}
  // wanted when no download limit is set; otherwise the smaller of wanted and the
  // bytes the limiter allows now, and 32,768 when that smaller value is 0.
  int32_t GetDownloadCache(int64_t wanted) {
    return static_cast<int32_t>(wanted > INT32_MAX ? INT32_MAX : wanted);
  }
  // Whether a download speed limit is in force.
  bool IsLimitSpeed() { return false; }
};
