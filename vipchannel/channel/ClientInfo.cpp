#include "vipchannel/channel/ClientInfo.h"

#include <mutex>

#include "vipchannel/zv_common/zv_vip_platform.h"

namespace {

struct Store {
  std::mutex lock;
  VipClientRecord record;
  std::string app_key, app_name, guid, app_version;
};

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

void ResetClientInfo() {
  {
    std::lock_guard<std::mutex> lk(store().lock);
    store().record = VipClientRecord();
    store().app_key.clear();
    store().app_name.clear();
    store().guid.clear();
    store().app_version.clear();
  }
  wyr_reset_process_values_vip();
}
