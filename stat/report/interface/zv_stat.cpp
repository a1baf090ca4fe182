// The flat interface of the report library over StatisticManager and Statistic.
#include "stat/report/interface/zv_stat.h"

#include <cstring>
#include <memory>

#include "runtime/platform/SingletonEx.h"
#include "stat/report/interface/Statistic.h"
#include "stat/report/interface/StatisticManager.h"
#include "stat/report/psid/ProductServiceId.h"

using zvstat::Statistic;
using zvstat::StatisticManager;

namespace {

// Serialises creations and destructions of instances.
Mutex g_interface_lock;

// One call on a registered instance: holds it so that an overlapping uninit waits.
class InstanceCall {
 public:
  // A handle that is not registered leaves m_stat null; callers must test the object before using
  // the arrow.
  explicit InstanceCall(uint64_t handle) : m_stat(StatisticManager::enter(handle)) {}
  ~InstanceCall() {
    if (m_stat)
      m_stat->leave_call();
  }
  InstanceCall(const InstanceCall&) = delete;
  InstanceCall& operator=(const InstanceCall&) = delete;
  Statistic* operator->() const { return m_stat; }
  explicit operator bool() const { return m_stat != nullptr; }

 private:
  Statistic* m_stat;
};

// Eleven characters and the NUL make 12 bytes, the smallest buffer zv_stat_get_sdk_version
// accepts.
constexpr const char kSdkVersion[] = "1.2.239.889";

}  // namespace

int zv_stat_prepare_param(tagZVStatParam* param) {
  if (param == nullptr)
    return 0;
  // Clearing first leaves every text pointer null, so a client fills in only the fields it needs.
  std::memset(static_cast<void*>(param), 0, sizeof *param);
  param->report_delay = 1;
  param->report_interval = 1;
  param->config_update = 0;
  param->net_type = 1;
  param->net_timeout = 30;
  param->reserved_value1 = 0;
  param->reserved_value2 = 300;
  param->report_switch = true;
  return 1;
}

int zv_stat_init(const tagZVStatParam* param, uint64_t* handle) {
  MutexLocker lock(g_interface_lock);
  // Cleared before anything can fail, so each failure below leaves the caller with handle 0.
  if (handle)
    *handle = 0;
  // The user is counted before the arguments are checked, and zv_stat_uninit drops one even for a
  // handle it does not find, so one uninit balances one init, including an init that answered 0.
  StatisticManager* manager = StatisticManager::add_user();
  if (param == nullptr || handle == nullptr)
    return 0;
  auto runner = std::make_unique<zvstat::LooperRunner>();
  if (!runner->init())
    return 0;
  // Declared after the runner, so on an early return the instance is destroyed first, while the
  // runner it points to still exists.
  auto stat = std::make_unique<Statistic>(runner.get(), param->report_switch);
  if (!stat->init(*param))
    return 0;
  if (!runner->run())
    return 0;
  // The instance is registered last, once its thread runs. Until then no other thread can find it,
  // and the two releases hand ownership to the registry entry, which zv_stat_uninit takes back.
  stat->send_start_wakeup();
  *handle = manager->add(stat.release(), runner.release());
  return 1;
}

void zv_stat_uninit(uint64_t handle) {
  MutexLocker lock(g_interface_lock);
  StatisticManager* manager = StatisticManager::instance();
  if (manager == nullptr)
    return;
  Statistic* stat = nullptr;
  zvstat::LooperRunner* runner = nullptr;
  if (manager->remove(handle, &stat, &runner)) {
    // No new call can find the handle now; wait for those still running.
    stat->wait_calls();
    // The order matters: the thread is joined first because Statistic::uninit must not run beside
    // it, and the runner is deleted last because the instance keeps a pointer to it.
    runner->exit();
    stat->uninit();
    delete stat;
    delete runner;
  }
  StatisticManager::drop_user();
}

int zv_stat_generate_seq_id(uint64_t handle, uint32_t* seq_id) {
  InstanceCall call(handle);
  if (!call) {
    if (seq_id)
      *seq_id = 0;
    return 0;
  }
  const uint32_t id = call->generate_seq_id();
  if (seq_id)
    *seq_id = id;
  return 1;
}

int zv_stat_set_net_timeout(uint64_t handle, uint32_t seconds) {
  // The call object lives to the end of the function, so the instance cannot be deleted before the
  // setter returns; the other per-instance calls rely on the same scope.
  InstanceCall call(handle);
  if (!call)
    return 0;
  call->set_net_timeout(seconds);
  return 1;
}

int zv_stat_track_event(uint64_t handle, const char* key, const char* attribute1, const char* attribute2,
                        uint32_t cost1, uint32_t cost2, uint32_t cost3, uint32_t cost4, const char* ext_data) {
  InstanceCall call(handle);
  if (!call)
    return 0;
  return call->track_event(key, attribute1, attribute2, cost1, cost2, cost3, cost4, ext_data);
}

int zv_stat_start_heartbeat(uint64_t handle, const char* key, uint32_t seq_id, const char* ext_data) {
  InstanceCall call(handle);
  // The three heartbeat calls differ only in the status they pass on.
  return call ? call->track_heartbeat(key, seq_id, zvstat::HEARTBEAT_START, ext_data) : 0;
}

int zv_stat_track_heartbeat(uint64_t handle, const char* key, uint32_t seq_id, const char* ext_data) {
  InstanceCall call(handle);
  return call ? call->track_heartbeat(key, seq_id, zvstat::HEARTBEAT_TRACK, ext_data) : 0;
}

int zv_stat_end_heartbeat(uint64_t handle, const char* key, uint32_t seq_id, const char* ext_data) {
  InstanceCall call(handle);
  return call ? call->track_heartbeat(key, seq_id, zvstat::HEARTBEAT_END, ext_data) : 0;
}

void zv_stat_set_current_net_type(uint64_t handle, uint32_t net_type) {
  InstanceCall call(handle);
  if (call)
    call->set_current_net_type(net_type);
}

int zv_stat_get_sdk_version(char* buffer, int32_t length) {
  if (buffer == nullptr || length < 12)
    return 0;
  std::memset(buffer, 0, static_cast<size_t>(length));
  // Copies the NUL as well; with a length of 20, bytes 12 to 19 keep the zeros written above.
  std::memcpy(buffer, kSdkVersion, sizeof kSdkVersion);
  return 1;
}

void zv_stat_realtime_report(uint64_t handle) {
  InstanceCall call(handle);
  if (call)
    call->realtime_report();
}

uint32_t zv_stat_get_appid(const char* key) {
  if (key == nullptr)
    return 0;
  uint16_t id = 0;
  // Only the id is asked for; the name and kind are skipped by passing null.
  if (!psid::ProductServiceId::DecryptKey(key, std::strlen(key), nullptr, &id, nullptr))
    return 0;
  return id;
}

void zv_stat_set_report_switch(uint64_t handle, bool on) {
  InstanceCall call(handle);
  if (call)
    call->set_report_switch(on);
}
