// OfflineTaskManager: the hub task manager of the packet-based member hubs, a
// singleton of the channel thread. Here only its life: its hub tasks come with the hub
// clients. DestroyInstance (the channel's closing command) frees every open hub task
// and does nothing while no instance exists.
#pragma once

class OfflineTaskManager {
 public:
  // Channel thread only: the instance, made on first use.
  static OfflineTaskManager* GetInstance();
  static bool HasInstance();
  static void DestroyInstance();

 private:
  OfflineTaskManager() = default;
  ~OfflineTaskManager() = default;
  static OfflineTaskManager* s_instance;
};
