// Spurlane: the member channel's per-task driver. Constructed with its user task and
// destroyed with it; the task layer steps it once a second while the task runs (never
// for magnet tasks, and only when the channel started) and sets its five request
// flags (ISpurlane). It reads the user's identity through the task's accessors and
// writes the task's member-channel state. Task-layer thread only.
#pragma once

#include "service/tavm/task/tavm_vipchannel_hooks.h"

class Spurlane : public ISpurlane {
 public:
  explicit Spurlane(tavmTask* task);
  ~Spurlane() override;
  // One step: offline submission, trial (query, commit, resources, time-up) or member
  // acceleration, by the request flags.
  void scheduleSpurlane() override;
  // Ends member acceleration and the trial for the task and resets its states.
  void stopSpurlane() override;

 private:
  tavmTask* m_task;
};
