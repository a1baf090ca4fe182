#include "vipchannel/channel/vip_channel_thread.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/platform/wyr_errno.h"
#include "vipchannel/channel/ClientInfo.h"
#include "vipchannel/channel/VipChannelCommandSender.h"
#include "vipchannel/channel/VipChannelDnsContainer.h"
#include "vipchannel/channel/VipStatModule.h"
#include "vipchannel/zv_common/zv_net_reactor_offline.h"
#include "vipchannel/zv_common/zv_thread_vip.h"
#include "vipchannel/zv_common/zv_vip_platform.h"

namespace {

// Serialises the channel's start and stop.
std::mutex g_start_stop;
std::atomic<bool> g_running{false};
std::atomic<WYR_TASK_ID> g_thread_id{};

// The command notice: made and destroyed on the channel thread, signalled from any
// thread, so its pointer is read and cleared under this lock.
std::mutex g_notice_lock;
NOTICE_HANDLE g_command_notice = nullptr;
// Set by the command notice's callback; channel thread only.
bool g_commands_pending = false;

// Messages popped in one turn; reserved once per thread life.
constexpr size_t kBatchReserve = 1000;

void command_notice_fired(NOTICE_HANDLE) { g_commands_pending = true; }

void channel_init_routine(void*) {
  zv_net_reactor_init_offline(nullptr, nullptr);
  NOTICE_HANDLE handle = nullptr;
  if (creat_notice_handle_withcb_offline(&handle, nullptr, command_notice_fired) == SUCCESS) {
    add_notice_handle(get_wait_container_vip(), handle);
    std::lock_guard<std::mutex> lk(g_notice_lock);
    g_command_notice = handle;
  }
  VipStatModule::GetInstance();
  vip_zvuagc_init();
}

void channel_body(void*) {
  std::vector<TAG_MSG*> batch;
  batch.reserve(kBatchReserve);
  for (;;) {
    const uint32_t stop = static_cast<uint32_t>(zv_need_stop_thread_vip());
    dispatch_messages_vip(stop, &batch);
    if (stop != 0)
      break;
    g_commands_pending = false;
    // What the handlers posted to this thread runs on the next turn without waiting.
    zv_net_poll_once_offline(has_message_vip() ? 0 : WYR_WAIT_INFINITE);
    if (g_commands_pending)
      handle_sdk_msg_vip();
  }
  drain_messages_on_stop_vip();
  {
    std::lock_guard<std::mutex> lk(g_notice_lock);
    if (g_command_notice != nullptr) {
      del_notice_handle(get_wait_container_vip(), g_command_notice);
      destory_notice_handle_offline(g_command_notice, nullptr);
      g_command_notice = nullptr;
    }
  }
  zv_net_reactor_uninit_offline();
  VipStatModule::DestroyInstance();
  VipChannelDnsContainer::DestroyInstance();
  zvuagc_uninit();
}

void copy_cut(char* slot, size_t size, const std::string& text) {
  std::memset(slot, 0, size);
  std::memcpy(slot, text.data(), text.size() < size ? text.size() : size - 1);
}

}  // namespace

int OfflineChannelInit(const char* path) { return main_thread_init_vip(path); }

int main_thread_init_vip(const char* /*path*/) {
  std::lock_guard<std::mutex> lk(g_start_stop);
  if (g_running.load())
    return kVipChannelAlreadyStarted;
  zv_thread_manager_init_vip();
  VipChannelCommandSender::GetInstance();
  WYR_TASK_ID id{};
  if (zv_create_thread_vip(channel_init_routine, nullptr, channel_body, nullptr, 1, &id) != SUCCESS) {
    zv_thread_manager_uninit_vip();
    return kVipChannelAlreadyStarted;
  }
  g_thread_id.store(id);
  g_running.store(true);
  return kVipChannelOk;
}

int OfflineChannelUninit() {
  VipChannelCommandSender::DestroyInstance();
  return main_thread_uninit_vip();
}

int main_thread_uninit_vip() {
  std::lock_guard<std::mutex> lk(g_start_stop);
  if (!g_running.load())
    return kVipChannelNotStarted;
  zv_stop_thread_vip(g_thread_id.load());
  zv_thread_manager_uninit_vip();
  g_running.store(false);
  g_thread_id.store(WYR_TASK_ID{});
  return kVipChannelOk;
}

WYR_TASK_ID get_main_thread_id(bool* running) {
  if (running != nullptr)
    *running = g_running.load();
  return g_thread_id.load();
}

void down_load_sdk_notify_vip() {
  std::lock_guard<std::mutex> lk(g_notice_lock);
  if (g_command_notice != nullptr)
    notice(g_command_notice);
}

void handle_sdk_msg_vip() {
  if (auto sender = VipChannelCommandSender::Current())
    sender->HandleSdkCommand();
}

void vip_fill_zvuagc_init_param(TAG_ZVUAGC_INIT_PARAM* param) {
  std::memset(param, 0, sizeof *param);
  const VipClientRecord client = GetClientInfo();
  const std::string app_name = GetAppName(), app_version = GetAppVersion();
  const std::string storage = wyr_get_storage_path();
  copy_cut(param->app_name, sizeof param->app_name, app_name);
  copy_cut(param->peer_id, sizeof param->peer_id, client.peer_id);
  copy_cut(param->guid, sizeof param->guid, GetGuid());
  copy_cut(param->app_key, sizeof param->app_key, GetAppKey());
  copy_cut(param->product_name, sizeof param->product_name, app_name);
  copy_cut(param->product_version, sizeof param->product_version, app_version);
  copy_cut(param->stat_save_path, sizeof param->stat_save_path, storage);
  copy_cut(param->stat_config_path, sizeof param->stat_config_path, storage);
}

int vip_zvuagc_init() {
  TAG_ZVUAGC_INIT_PARAM param;
  vip_fill_zvuagc_init_param(&param);
  return zvuagc_init(&param);
}

extern "C" int NotifyDnsFinish(const char* host, const char* address, zvuagc_addrinfo_cb callback,
                               uint64_t lookup_id, int result) {
  std::shared_ptr<VipChannelCommandSender> sender = VipChannelCommandSender::Current();
  if (!sender) {
    VipChannelDnsContainer::Remove(lookup_id);
    return kVipChannelNotStarted;
  }
  return sender->NotifyDnsFinish(host, address, callback, lookup_id, result);
}
