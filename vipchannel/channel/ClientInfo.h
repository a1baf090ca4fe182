// The channel's client information: who the host client is, filled once at channel
// start from VipChannelInitArgs (on the caller's thread, before the channel thread
// runs) and read afterwards by the channel thread's start-up (the access client's init
// record, the report instance) and by the request builders.
#pragma once

#include <cstdint>
#include <string>

#include "service/tavm/task/tavm_vipchannel_hooks.h"

// Kept lengths of the record's fixed texts.
constexpr size_t kVipClientNameMax = 50;
constexpr size_t kVipPeerIdMax = 100;

struct VipClientRecord {
  std::string client_name;  // at most 50 bytes
  uint32_t client_version = 0;
  std::string peer_id;  // at most 100 bytes
};

// Copies the client name and peer id (cut to their sizes; null as empty), the client
// version and, each only when set with a length above 0, the app key, app name, guid,
// app version and storage path (the storage path also becomes the channel's process
// value). A later call overwrites what it sets.
void InitClientInfo(const VipChannelInitArgs* args);
// Copies of the stored values.
VipClientRecord GetClientInfo();
std::string GetAppKey();
std::string GetAppName();
std::string GetGuid();
std::string GetAppVersion();
// Back to the program-start values (tests).
void ResetClientInfo();
