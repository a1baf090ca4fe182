// ProtTransManager: the channel's table of open transactions, a singleton of the
// channel thread. Here only its life: the transactions themselves come with the
// service protocols. DestroyInstance (the channel's closing command) destroys every
// open transaction with it and does nothing while no instance exists.
#pragma once

class ProtTransManager {
 public:
  // Channel thread only: the instance, made on first use.
  static ProtTransManager* GetInstance();
  static bool HasInstance();
  static void DestroyInstance();

 private:
  ProtTransManager() = default;
  ~ProtTransManager() = default;
  static ProtTransManager* s_instance;
};
