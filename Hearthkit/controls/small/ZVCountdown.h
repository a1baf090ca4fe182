// ZVCountdown: counts whole seconds down from maxCountSeconds on a repeating one-second
// timer and tells its delegate (held without owning it) when it starts, ticks and
// stops. Switching isCounting on resets the seconds to the maximum and, when no timer
// runs, schedules one and reports the start; switching it off (every time, also when
// already off) drops the timer and reports the stop. When the seconds drop below 1,
// counting is switched off first (the stop is reported with the old value), then the
// tick with the new one: from 10 the delegate sees start, ticks 9 ... 1, then stop and
// tick 0. A running countdown keeps itself alive until it stops, also when its owner
// lets it go. Runs on the thread whose main context the timer source uses.
#pragma once

#include <cstdint>
#include <memory>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/small/HkTimer.h"

class ZVCountdown;

class HK_EXPORT ZVCountdownDelegate {
 public:
  virtual ~ZVCountdownDelegate() = default;
  virtual void countdownDidTick(ZVCountdown* countdown) = 0;
  virtual void countdownDidStop(ZVCountdown* countdown) = 0;
  virtual void countdownDidStart(ZVCountdown* countdown) = 0;
};

class HK_EXPORT ZVCountdown : public std::enable_shared_from_this<ZVCountdown> {
 public:
  // timers: where the one-second timer is scheduled (the run loop's by default).
  static std::shared_ptr<ZVCountdown> create(std::shared_ptr<HkTimerSource> timers = HkTimerSource::runLoop());
  ~ZVCountdown();
  ZVCountdown(const ZVCountdown&) = delete;
  ZVCountdown& operator=(const ZVCountdown&) = delete;

  bool isCounting() const { return isCounting_; }
  void setIsCounting(bool on);
  int64_t remainingSeconds() const { return remainingSeconds_; }
  // A value below 1 switches counting off first.
  void setRemainingSeconds(int64_t seconds);
  int64_t maxCountSeconds() const { return maxCountSeconds_; }
  void setMaxCountSeconds(int64_t seconds) { maxCountSeconds_ = seconds; }
  std::shared_ptr<ZVCountdownDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<ZVCountdownDelegate>& d) { delegate_ = d; }
  // Whether a timer is scheduled.
  bool hasTimer() const { return countdownTimer_ != nullptr; }

 private:
  explicit ZVCountdown(std::shared_ptr<HkTimerSource> timers);
  // The timer's action: one second less, then the tick.
  void updateTime();

  std::shared_ptr<HkTimerSource> timers_;
  std::shared_ptr<HkTimer> countdownTimer_;
  std::weak_ptr<ZVCountdownDelegate> delegate_;
  int64_t maxCountSeconds_ = 10;
  int64_t remainingSeconds_ = 0;
  bool isCounting_ = false;
};
