#include "Hearthkit/controls/small/ZVCountdown.h"

std::shared_ptr<ZVCountdown> ZVCountdown::create(std::shared_ptr<HkTimerSource> timers) {
  return std::shared_ptr<ZVCountdown>(new ZVCountdown(std::move(timers)));
}

ZVCountdown::ZVCountdown(std::shared_ptr<HkTimerSource> timers) : timers_(std::move(timers)) {}

ZVCountdown::~ZVCountdown() {
  if (countdownTimer_) countdownTimer_->invalidate();
}

void ZVCountdown::setIsCounting(bool on) {
  if (on) {
    setRemainingSeconds(maxCountSeconds_);
    if (!countdownTimer_) {
      // The timer's action holds the countdown: a running countdown stays alive until
      // it is switched off, which drops the timer and with it that hold.
      std::shared_ptr<ZVCountdown> self = shared_from_this();
      countdownTimer_ = timers_->scheduledRepeatingTimer(1.0, [self] { self->updateTime(); });
      if (auto d = delegate_.lock()) d->countdownDidStart(this);
    }
  } else {
    // Kept until the end of this call: dropping the timer may drop the last hold.
    std::shared_ptr<ZVCountdown> keep = weak_from_this().lock();
    if (countdownTimer_) {
      countdownTimer_->invalidate();
      countdownTimer_.reset();
    }
    if (auto d = delegate_.lock()) d->countdownDidStop(this);
  }
  isCounting_ = on;
}

void ZVCountdown::setRemainingSeconds(int64_t seconds) {
  if (seconds < 1) setIsCounting(false);
  remainingSeconds_ = seconds;
}

void ZVCountdown::updateTime() {
  setRemainingSeconds(remainingSeconds_ - 1);
  if (auto d = delegate_.lock()) d->countdownDidTick(this);
}
