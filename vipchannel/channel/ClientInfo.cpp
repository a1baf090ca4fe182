#include "vipchannel/channel/ClientInfo.h"

#include <mutex>

#include <openssl/crypto.h>

#include "vipchannel/channel/OpenSSLCrypto.h"
#include "vipchannel/zv_common/zv_vip_platform.h"

namespace {

struct Store {
  std::mutex lock;
  VipClientRecord record;
  std::string app_key, app_name, guid, app_version;
  VipUserRecord user;
  std::string authorization;
};

// Overwrites a secret before its bytes are dropped.
void wipe(std::string* s) {
  if (!s->empty())
    OPENSSL_cleanse(s->data(), s->size());
  s->clear();
}

std::string basic(const std::string& credentials) {
  std::string out = "Basic ";
  OpenSSLCrypto::Base64(credentials, out, true);
  return out;
}

Store& store() {
  static Store s;
  return s;
}

std::string cut(const char* text, size_t max) {
  if (text == nullptr)
    return std::string();
  std::string s(text);
  if (s.size() > max)
    s.resize(max);
  return s;
}

void set_counted(std::string* slot, const char* text, int64_t length) {
  if (text != nullptr && length > 0)
    slot->assign(text, static_cast<size_t>(length));
}

}  // namespace

void InitClientInfo(const VipChannelInitArgs* args) {
  if (args == nullptr)
    return;
  {
    std::lock_guard<std::mutex> lk(store().lock);
    Store& s = store();
    s.record.client_name = cut(args->client_name, kVipClientNameMax);
    s.record.client_version = args->client_version;
    s.record.peer_id = cut(args->peer_id, kVipPeerIdMax);
    set_counted(&s.app_key, args->app_key, args->app_key_len);
    set_counted(&s.app_name, args->app_name, args->app_name_len);
    set_counted(&s.guid, args->guid, args->guid_len);
    set_counted(&s.app_version, args->app_version, args->app_version_len);
  }
  wyr_set_storage_path(args->storage_path, args->storage_path_len);
}

VipClientRecord GetClientInfo() {
  std::lock_guard<std::mutex> lk(store().lock);
  return store().record;
}

std::string GetAppKey() {
  std::lock_guard<std::mutex> lk(store().lock);
  return store().app_key;
}

std::string GetAppName() {
  std::lock_guard<std::mutex> lk(store().lock);
  return store().app_name;
}

std::string GetGuid() {
  std::lock_guard<std::mutex> lk(store().lock);
  return store().guid;
}

std::string GetAppVersion() {
  std::lock_guard<std::mutex> lk(store().lock);
  return store().app_version;
}

void UpdateUserInfo(const VipChannelUserInfo* info) {
  if (info == nullptr)
    return;
  {
    std::lock_guard<std::mutex> lk(store().lock);
    VipUserRecord& u = store().user;
    wipe(&u.session_id);
    u.user_id = info->user_id;
    u.session_id = cut(info->session_id, kVipSessionIdMax);
    u.user_tag = cut(info->user_tag, kVipUserTagMax);
    u.client_tag = cut(info->client_tag, kVipUserTagMax);
  }
  UpdateAuthorizationBase64();
}

void UpdateAuthorizationBase64() {
  std::lock_guard<std::mutex> lk(store().lock);
  const VipUserRecord& u = store().user;
  std::string credentials = std::to_string(u.user_id) + ":" + u.session_id + ":" + u.user_tag + ":" + u.client_tag;
  wipe(&store().authorization);
  store().authorization = basic(credentials);
  wipe(&credentials);
}

VipUserRecord GetUserRecord() {
  std::lock_guard<std::mutex> lk(store().lock);
  return store().user;
}

uint64_t GetUserInfo() {
  std::lock_guard<std::mutex> lk(store().lock);
  return store().user.user_id;
}

std::string GetComAuthoritation() {
  std::lock_guard<std::mutex> lk(store().lock);
  return store().authorization;
}

std::string GetTrialAuthoritation(const std::string& trial_key) {
  std::string credentials = std::to_string(GetUserInfo()) + ":" + trial_key;
  std::string out = basic(credentials);
  wipe(&credentials);
  return out;
}

void ResetClientInfo() {
  {
    std::lock_guard<std::mutex> lk(store().lock);
    store().record = VipClientRecord();
    wipe(&store().user.session_id);
    store().user = VipUserRecord();
    wipe(&store().authorization);
    store().app_key.clear();
    store().app_name.clear();
    store().guid.clear();
    store().app_version.clear();
  }
  wyr_reset_process_values_vip();
}
