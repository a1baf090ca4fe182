// HkManualTimer: a timer source whose timers fire only when the test says so. Fire()
// runs the action of every timer still valid once, in the order they were scheduled.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Hearthkit/controls/small/HkTimer.h"

class HkManualTimerSource : public HkTimerSource {
 public:
  class Timer : public HkTimer {
   public:
    Timer(double seconds, std::function<void()> action) : seconds(seconds), action(std::move(action)) {}
    void invalidate() override { valid = false, action = nullptr; }
    bool isValid() const override { return valid; }
    double seconds;
    std::function<void()> action;
    bool valid = true;
  };

  std::shared_ptr<HkTimer> scheduledRepeatingTimer(double seconds, std::function<void()> action) override {
    auto t = std::make_shared<Timer>(seconds, std::move(action));
    timers_.push_back(t);
    ++scheduled_;
    lastInterval_ = seconds;
    return t;
  }

  // One interval passes: every live timer fires once. A timer the source alone still
  // holds fires too (the owner let it go without invalidating it).
  void Fire() {
    std::vector<std::shared_ptr<Timer>> now = timers_;
    for (auto& t : now)
      if (t->valid && t->action) {
        std::function<void()> action = t->action;  // the action may invalidate its timer
        action();
      }
    std::erase_if(timers_, [](const std::shared_ptr<Timer>& t) { return !t->valid; });
  }
  // Timers valid now.
  int live() const {
    int n = 0;
    for (auto& t : timers_) n += t->valid ? 1 : 0;
    return n;
  }
  int scheduled() const { return scheduled_; }
  double lastInterval() const { return lastInterval_; }

 private:
  std::vector<std::shared_ptr<Timer>> timers_;
  int scheduled_ = 0;
  double lastInterval_ = 0;
};
