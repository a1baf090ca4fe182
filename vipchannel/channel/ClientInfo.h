// The channel's client and user information: who the host client is, filled once at
// channel start from VipChannelInitArgs (on the caller's thread, before the channel
// thread runs) and read afterwards by the channel thread's start-up (the access
// client's init record, the report instance) and by the request builders; and the
// logged-in user with the member authorization built from it, replaced on every user
// update (channel thread). The session id and the authorizations are secrets: never
// logged or shown.
#pragma once

#include <cstdint>
#include <string>

#include "service/tavm/task/tavm_vipchannel_hooks.h"

// Kept lengths of the record's fixed texts.
constexpr size_t kVipClientNameMax = 50;
constexpr size_t kVipPeerIdMax = 100;
constexpr size_t kVipSessionIdMax = 256;
constexpr size_t kVipUserTagMax = 20;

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
struct VipUserRecord {
  uint64_t user_id = 0;
  std::string session_id;  // at most 256 bytes
  std::string user_tag;    // at most 20 bytes
  std::string client_tag;  // at most 20 bytes
};

// Copies the user (texts cut to their sizes; null as empty) and rebuilds the member
// authorization.
void UpdateUserInfo(const VipChannelUserInfo* info);
// Member authorization := "Basic " + Base64 (no line breaks) of "id:session:user:client".
void UpdateAuthorizationBase64();
VipUserRecord GetUserRecord();
// The user id.
uint64_t GetUserInfo();
// The member authorization (empty until the first user update).
std::string GetComAuthoritation();
// "Basic " + Base64 of "<user id>:<trial key>".
std::string GetTrialAuthoritation(const std::string& trial_key);

// Back to the program-start values (tests).
void ResetClientInfo();
