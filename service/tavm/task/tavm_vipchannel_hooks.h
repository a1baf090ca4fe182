// The member acceleration channel as the task layer reaches it: the channel lives above
// the task layer, so it registers its three calls and its per-task driver here at
// start-up. With nothing registered (or when the init call fails) the channel flag
// stays false and tasks skip every channel step.
#pragma once

#include <cstdint>

class tavmTask;

// Given to the channel's init call.
struct VipChannelInitArgs {
  const char* client_name = nullptr;
  uint32_t client_version = 0;
  const char* peer_id = nullptr;
  const char* init_path = nullptr;
  const char* app_key = nullptr;
  uint32_t app_key_len = 0;
  const char* app_name = nullptr;
  uint32_t app_name_len = 0;
  const char* guid = nullptr;
  uint32_t guid_len = 0;
  const char* app_version = nullptr;
  uint32_t app_version_len = 0;
  const char* storage_path = nullptr;
  int32_t storage_path_len = 0;
};

// Given to the channel's user update.
struct VipChannelUserInfo {
  uint64_t user_id = 0;            // 0 when no user is logged in
  const char* session_id = nullptr;
  const char* user_tag = nullptr;
  const char* client_tag = nullptr;
};

// The per-task member-channel driver (the channel's Spurlane). One per user task,
// made with it and deleted with it; stepped once a second while the task runs. The task
// layer sets the request flags; the driver acts on them at its next step and writes the
// task's member-channel states. Task-layer thread only.
class ISpurlane {
 public:
  virtual ~ISpurlane() = default;
  virtual void scheduleSpurlane() = 0;
  virtual void stopSpurlane() = 0;
  // Whether a request of the driver went out just now and waits for its answer: the
  // task layer then steps the driver again within the tick (tavmTask::pollSpurlane),
  // so that what the answer brings reaches the engine in the tick it arrives.
  virtual bool awaitsAnswer() const { return false; }
  void startVipAccelerate() { m_vipAccelerateRequested = true; }
  void startTrialQuery() { m_trialQueryAllowed = true; }
  void startTrialAccelerate() { m_trialCommitAllowed = true; }
  void restartTrialAccelerate() { m_trialRestartRequested = true; }
  void trialAccelerateTimeUp() { m_trialTimeUp = true; }

  bool m_vipAccelerateRequested = false;
  bool m_trialQueryAllowed = false;
  bool m_trialCommitAllowed = false;
  bool m_trialRestartRequested = false;
  bool m_trialTimeUp = false;
};

// The channel's entries. Every pointer may be null.
struct tavm_vipchannel_hooks {
  int (*VipChannelInit)(VipChannelInitArgs* args) = nullptr;   // 0 when the channel started
  int (*VipChannelUninit)() = nullptr;
  int (*VipChannelUpdateUserInfo)(VipChannelUserInfo* info) = nullptr;
  ISpurlane* (*NewSpurlane)(tavmTask* task) = nullptr;         // a new driver for the task
};

// Registers the channel (copied); null clears it. Call before tavm_init.
void tavm_register_vipchannel(const tavm_vipchannel_hooks* hooks);
// The registered entries (all null when none).
const tavm_vipchannel_hooks& tavm_vipchannel();
