// HkTimer: the seam between the controls and the run loop's repeating timers. The real
// source schedules a GLib timeout on the calling thread's default main context (the
// context pushed as the thread's default, else the global one), which fires on the
// thread that runs that context; tests hand in a manual source they fire themselves.
#pragma once

#include <functional>
#include <memory>

#include "Hearthkit/HkExport.h"

// A scheduled repeating timer; invalidate stops it for good (also from its own action).
class HK_EXPORT HkTimer {
 public:
  virtual ~HkTimer() = default;
  virtual void invalidate() = 0;
  virtual bool isValid() const = 0;
};

class HK_EXPORT HkTimerSource {
 public:
  virtual ~HkTimerSource() = default;
  // Schedules action every `seconds`, first after one interval.
  virtual std::shared_ptr<HkTimer> scheduledRepeatingTimer(double seconds, std::function<void()> action) = 0;
  // The GLib source, shared by everyone.
  static std::shared_ptr<HkTimerSource> runLoop();
};
