#include "unified_access_sdk/src/interface/Agent.h"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "unified_access_sdk/src/task_manager/TaskManager.h"

namespace zvuagc {

ThreadHelper g_zvuagc_main_thread;

namespace {

std::mutex s_agent_mutex;
thread_local int s_init_state = 0;
uint64_t s_task_id = 0;

enum { kNotInit = 0, kInit = 1, kUninit = 2 };

// Posts one step for the task manager; 3201 when the access client thread is down (the
// caller would otherwise wait for a callback that never comes).
int PostStep(std::function<void()> fn) {
  return g_zvuagc_main_thread.Post(std::move(fn), __FILE__, __LINE__) < 0 ? ZVUAGC_ERR_THREAD_NOT_INIT : 0;
}

}  // namespace

int Agent::ThreadState() { return s_init_state; }

uint64_t Agent::LastTaskId() {
  std::lock_guard<std::mutex> lk(s_agent_mutex);
  return s_task_id;
}

int Agent::Init(const TAG_ZVUAGC_INIT_PARAM& record) {
  if (s_init_state == kInit)
    return 0;
  std::lock_guard<std::mutex> lk(s_agent_mutex);
  int rc = g_zvuagc_main_thread.Init(false, true);
  if (rc != 0)
    return rc;
  rc = g_zvuagc_task_manager.Init(record, std::this_thread::get_id(), &g_zvuagc_main_thread);
  if (rc != 0) {
    // Nothing would ever answer this thread's requests: it stays uninitialised, and a
    // client thread started for nobody is stopped again.
    if (g_zvuagc_task_manager.UserCount() == 0)
      g_zvuagc_main_thread.Uninit();
    return rc;
  }
  s_init_state = kInit;
  return 0;
}

int Agent::Uninit() {
  if (s_init_state != kInit)
    return ZVUAGC_ERR_SDK_NOT_INIT;
  std::lock_guard<std::mutex> lk(s_agent_mutex);
  const auto user = std::this_thread::get_id();
  int result = 0;
  g_zvuagc_main_thread.Send(
      [&] {
        // The last user's queued work dies with the client; with other users left only
        // this user's tasks and callbacks go.
        if (g_zvuagc_task_manager.IsOnlyUser(user))
          g_zvuagc_main_thread.CancelAllMsg();
        result = g_zvuagc_task_manager.Uninit(user);
      },
      __FILE__, __LINE__);
  if (result != ZVUAGC_ERR_TASK_MANAGER_NOT_NEED_UNINIT && result != ZVUAGC_ERR_TASK_MANAGER_NOT_FOUND_USER) {
    int rc = g_zvuagc_main_thread.Uninit();
    if (rc != 0 && result == 0)
      result = rc;
  }
  s_init_state = kUninit;
  return result == ZVUAGC_ERR_TASK_MANAGER_NOT_NEED_UNINIT ? 0 : result;
}

namespace {

// A request's hand-off: the calling thread's state, a new task id stored before the
// step is posted (so no callback can come before the caller knows its id), the post.
int HandOff(uint64_t* task_id, const std::function<void(std::thread::id, uint64_t)>& step) {
  if (s_init_state != kInit)
    return ZVUAGC_ERR_SDK_NOT_INIT;
  std::lock_guard<std::mutex> lk(s_agent_mutex);
  const uint64_t id = *task_id = ++s_task_id;
  const auto owner = std::this_thread::get_id();
  return PostStep([step, owner, id] { step(owner, id); });
}

// A cancel, report or notice: the calling thread's state and the post.
int Notice(std::function<void()> step) {
  if (s_init_state != kInit)
    return ZVUAGC_ERR_SDK_NOT_INIT;
  std::lock_guard<std::mutex> lk(s_agent_mutex);
  return PostStep(std::move(step));
}

}  // namespace

int Agent::GetAddrInfo(const std::string& host, void* user, uint64_t* task_id, zvuagc_addrinfo_cb cb) {
  TaskManager::TaskCallback callback;
  callback.addr = cb;
  return HandOff(task_id, [=](std::thread::id owner, uint64_t id) {
    g_zvuagc_task_manager.GetAddrInfo(owner, host, 16, user, id, callback, E_TASK_HTTP_DNS_GET);
  });
}

int Agent::GetAddrInfo(const std::string& host, int protocol, void* user, uint64_t* task_id,
                       zvuagc_addrinfo_protocol_cb cb) {
  TaskManager::TaskCallback callback;
  callback.protocol = cb;
  return HandOff(task_id, [=](std::thread::id owner, uint64_t id) {
    g_zvuagc_task_manager.GetAddrInfo(owner, host, protocol, user, id, callback, E_TASK_HTTP_DNS_PROTOCOL);
  });
}

int Agent::GetAddrInfo(const std::vector<std::string>&, void*, uint64_t* task_id, zvuagc_addrinfo_list_cb) {
  if (s_init_state != kInit)
    return ZVUAGC_ERR_SDK_NOT_INIT;
  std::lock_guard<std::mutex> lk(s_agent_mutex);
  // Hands out an id and looks nothing up.
  *task_id = ++s_task_id;
  return 0;
}

int Agent::StartCommunicateTask(const std::string& subdomain, const TAG_ZVUAGC_COMMUNICATION_PARAM& record,
                                std::vector<char> data, void* user, uint64_t* task_id, zvuagc_communication_cb cb) {
  CommunicationInfo info;
  info.service = record.service;
  info.interface_name = record.interface_name;
  info.interface_version = record.interface_version;
  info.channel_type = record.channel_type;
  auto bytes = std::make_shared<const std::vector<char>>(std::move(data));
  return HandOff(task_id, [=](std::thread::id owner, uint64_t id) {
    g_zvuagc_task_manager.StartCommunicationTask(owner, subdomain, info, *bytes, user, id, cb);
  });
}

int Agent::CancelRequest(uint64_t task_id) {
  return Notice([task_id] { g_zvuagc_task_manager.CloseTask(task_id); });
}

int Agent::ReportConnectStatus(const std::string& ip, int port, int protocol, bool success, long value) {
  return Notice([=] { g_zvuagc_task_manager.ReportConnectStatus(ip, port, protocol, success, value); });
}

int Agent::NotifyNetworkType(int type) {
  return Notice([type] { g_zvuagc_task_manager.NotifyNetworkType(type); });
}

int Agent::NotifyNetworkCarrier(int carrier) {
  return Notice([carrier] { g_zvuagc_task_manager.NotifyNetworkCarrier(carrier); });
}

int Agent::NotifyWifiBSSID(const std::string& bssid) {
  return Notice([bssid] { g_zvuagc_task_manager.NotifyWifiBSSID(bssid); });
}

}  // namespace zvuagc
