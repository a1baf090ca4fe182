#include "unified_access_sdk/src/task_manager/TaskManager.h"

#include <cstring>

#include "unified_access_sdk/src/common/Deployment.h"
#include "unified_access_sdk/src/common/Durations.h"
#include "unified_access_sdk/src/common/GlobalInfo.h"
#include "unified_access_sdk/src/common/StatHelper.h"
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"

namespace zvuagc {

TaskManager g_zvuagc_task_manager;

namespace {

// A record text: at most size - 1 bytes, whether or not the caller terminated it.
std::string Slot(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

TaskManager::TaskManager() = default;

TaskManager::~TaskManager() = default;

bool TaskManager::IsOnlyUser(UserId user) const { return m_users.size() == 1 && m_users.count(user) == 1; }

int TaskManager::Init(const TAG_ZVUAGC_INIT_PARAM& record, UserId user, ThreadHelper* main_thread) {
  if (m_user_count == 0) {
    GlobalInfo& info = g_zvuagc_global_info;
    info.SetPeerId(Slot(record.peer_id, sizeof record.peer_id));
    info.SetGUID(Slot(record.guid, sizeof record.guid));
    info.SetProductInfo(Slot(record.app_key, sizeof record.app_key),
                        Slot(record.product_name, sizeof record.product_name),
                        Slot(record.product_version, sizeof record.product_version));
    info.SetProductChannel(Slot(record.app_name, sizeof record.app_name));
    info.SetSDKInfo(Slot(record.stat_config_path, sizeof record.stat_config_path),
                    Slot(record.stat_save_path, sizeof record.stat_save_path));
    info.SetPermissionLevel(record.permission_level);
    m_main_thread = main_thread;
    int rc = m_callback_thread.Init(false, true);
    if (rc != 0) {
      m_main_thread->Send([] { g_host_ip_cache.Clear(); }, __FILE__, __LINE__);
      return rc;
    }
    if (m_main_thread->Send([this] { StartOnThread(); }, __FILE__, __LINE__) < 0) {
      m_callback_thread.Uninit();
      return ZVUAGC_ERR_THREAD_NOT_INIT;
    }
  }
  m_user_count += 1;
  m_user_seq += 1;
  m_users[user] = m_user_seq;
  return 0;
}

void TaskManager::StartOnThread() {
  g_host_ip_cache.Clear();
  const ZvuagcDeployment& deployment = GetDeployment();
  StatHelper& stat = g_zvuagc_stat_module;
  stat.SetCollector(deployment.collector_host, deployment.collector_port, deployment.report_interval_s);
  // Without a statistics instance the client still resolves and carries requests; its
  // figures are dropped.
  m_stat_ok = stat.Init() == 0;
  if (m_stat_ok)
    stat.SetReportSwitch(true);
  const Durations& d = GetDurations();
  StopTimer(&m_stat_timer);
  m_stat_timer = std::make_unique<Timer>(m_main_thread);
  if (m_stat_timer->Start(d.stat_timer_ms, d.stat_timer_ms, [this](int code) { OnStatTimeout(code); }) != 0)
    m_stat_timer.reset();
  StopTimer(&m_host_ip_cache_timer);
  m_host_ip_cache_timer = std::make_unique<Timer>(m_main_thread);
  if (m_host_ip_cache_timer->Start(d.host_ip_cache_timer_ms, d.host_ip_cache_timer_ms,
                                   [this](int code) { OnHostIPCacheTimeout(code); }) != 0)
    m_host_ip_cache_timer.reset();
  DestroyGSLBParser();
  MakeGSLBParser();
}

int TaskManager::Uninit(UserId user) {
  auto it = m_users.find(user);
  if (it == m_users.end())
    return ZVUAGC_ERR_TASK_MANAGER_NOT_FOUND_USER;
  m_users.erase(it);
  m_user_count -= 1;
  if (m_user_count > 0) {
    CloseTasksOf(user);
    WithdrawCallbacks(user);
    return ZVUAGC_ERR_TASK_MANAGER_NOT_NEED_UNINIT;
  }
  std::map<uint64_t, Entry> tasks = std::move(m_tasks);
  m_tasks.clear();
  for (auto& [id, entry] : tasks)
    entry.task->Uninit();
  tasks.clear();
  DestroyGSLBParser();
  StopTimer(&m_stat_timer);
  StopTimer(&m_host_ip_cache_timer);
  StatHelper& stat = g_zvuagc_stat_module;
  if (m_stat_ok) {
    stat.ReportFinishTrackEventId();
    stat.SetReportSwitch(false);
  }
  stat.Uninit();
  m_stat_ok = false;
  g_host_ip_cache.Clear();
  m_pending_callbacks.clear();
  return m_callback_thread.Uninit();
}

void TaskManager::CloseTasksOf(UserId user) {
  std::vector<uint64_t> ids;
  for (const auto& [id, entry] : m_tasks)
    if (entry.user == user)
      ids.push_back(id);
  for (uint64_t id : ids)
    CloseTask(id);
}

void TaskManager::PostCallback(UserId user, std::function<void()> fn) {
  m_pending_callbacks.remove_if([](const PendingCallback& p) { return p.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  int64_t id = m_callback_thread.Post(
      [fn = std::move(fn), done] {
        fn();
        done->store(true);
      },
      __FILE__, __LINE__);
  if (id > 0)
    m_pending_callbacks.push_back({user, id, done});
}

void TaskManager::WithdrawCallbacks(UserId user) {
  // First every queued one is removed, so none can start while a running one is waited
  // for; then the one running (if any) is waited for.
  std::vector<int64_t> running;
  for (auto it = m_pending_callbacks.begin(); it != m_pending_callbacks.end();) {
    if (it->user != user) {
      ++it;
      continue;
    }
    if (m_callback_thread.CancelOtherThreadMsg(it->msg_id, 0) == ZVUAGC_ERR_THREAD_MSG_EXEC_NOT_CANCEL)
      running.push_back(it->msg_id);
    it = m_pending_callbacks.erase(it);
  }
  for (int64_t id : running)
    m_callback_thread.CancelOtherThreadMsg(id, -1);
}

void TaskManager::ReportFailure(UserId user, int type, const std::string& host, void* user_data, uint64_t task_id,
                                const TaskCallback& cb, int code) {
  if (type == E_TASK_HTTP_DNS_GET && cb.addr != nullptr) {
    PostCallback(user, [cb, host, user_data, task_id, code] { cb.addr(host.c_str(), nullptr, user_data, task_id, code); });
  } else if (type == E_TASK_HTTP_DNS_PROTOCOL && cb.protocol != nullptr) {
    PostCallback(user, [cb, host, user_data, task_id, code] {
      cb.protocol(host.c_str(), nullptr, 0, 0, user_data, task_id, code);
    });
  } else if (type == E_TASK_COMMUNICATION && cb.communication != nullptr) {
    PostCallback(user, [cb, user_data, task_id, code] { cb.communication(nullptr, 0, task_id, user_data, code); });
  }
}

void TaskManager::StartTask(std::unique_ptr<Task> task, Entry entry, int type) {
  const uint64_t task_id = task != nullptr ? task->GetTaskId() : 0;
  if (task == nullptr) {
    ReportFailure(entry.user, type, entry.host, entry.user_data, task_id, entry.callback, ZVUAGC_ERR_TASK_INIT_FAIL);
    return;
  }
  Task* raw = task.get();
  entry.task = std::move(task);
  m_tasks[task_id] = std::move(entry);
  auto fail = [&](int code) {
    Entry failed = std::move(m_tasks[task_id]);
    m_tasks.erase(task_id);
    failed.task->Uninit();
    ReportFailure(failed.user, type, failed.host, failed.user_data, task_id, failed.callback, code);
  };
  if (!raw->Init()) {
    fail(ZVUAGC_ERR_TASK_INIT_FAIL);
    return;
  }
  if (type == E_TASK_COMMUNICATION) {
    raw->SetCommunicationFinish(
        [this](uint64_t id, const std::vector<char>& bytes, int error) { OnCommunicationCallback(id, bytes, error); });
  } else {
    raw->SetHttpDNSFinish([this](uint64_t id, const std::vector<std::string>& hosts,
                                 const std::map<std::string, GSLBAddr>& addrs,
                                 int error) { OnHttpDNSCallback(id, hosts, addrs, error); });
  }
  int rc = raw->Request();
  if (rc != 0)
    fail(rc);
}

void TaskManager::GetAddrInfo(UserId user, const std::string& host, int protocol, void* user_data, uint64_t task_id,
                              TaskCallback callback, int task_type) {
  TaskBaseInfo base;
  base.type = task_type;
  base.host = GetDeployment().gslb_host;
  base.port = 80;
  base.task_id = task_id;
  std::map<std::string, int> hosts{{host, protocol}};
  const TaskMakers& makers = GetTaskMakers();
  std::unique_ptr<Task> task = makers.http_dns ? makers.http_dns(base, hosts, m_main_thread) : nullptr;
  Entry entry;
  entry.user = user;
  entry.host = host;
  entry.user_data = user_data;
  entry.callback = callback;
  if (task == nullptr) {
    ReportFailure(user, task_type, host, user_data, task_id, callback, ZVUAGC_ERR_TASK_INIT_FAIL);
    return;
  }
  StartTask(std::move(task), std::move(entry), task_type);
}

void TaskManager::StartCommunicationTask(UserId user, const std::string& subdomain, const CommunicationInfo& info,
                                         const std::vector<char>& data, void* user_data, uint64_t task_id,
                                         zvuagc_communication_cb callback) {
  TaskBaseInfo base;
  base.type = E_TASK_COMMUNICATION;
  base.host = subdomain;
  base.port = 0;
  base.task_id = task_id;
  const TaskMakers& makers = GetTaskMakers();
  std::unique_ptr<Task> task = makers.communication ? makers.communication(base, info, data, m_main_thread) : nullptr;
  Entry entry;
  entry.user = user;
  entry.host = subdomain;
  entry.user_data = user_data;
  entry.callback.communication = callback;
  if (task == nullptr) {
    ReportFailure(user, E_TASK_COMMUNICATION, subdomain, user_data, task_id, entry.callback,
                  ZVUAGC_ERR_TASK_INIT_FAIL);
    return;
  }
  StartTask(std::move(task), std::move(entry), E_TASK_COMMUNICATION);
}

void TaskManager::CloseTask(uint64_t task_id) {
  auto it = m_tasks.find(task_id);
  if (it == m_tasks.end())
    return;
  Entry entry = std::move(it->second);
  m_tasks.erase(it);
  entry.task->Uninit();
}

void TaskManager::OnHttpDNSCallback(uint64_t task_id, const std::vector<std::string>& hosts,
                                    const std::map<std::string, GSLBAddr>& addrs, int error) {
  auto it = m_tasks.find(task_id);
  if (it == m_tasks.end())
    return;
  const Entry& e = it->second;
  const int type = e.task->GetTaskType();
  if (type == E_TASK_HTTP_DNS_GET || type == E_TASK_HTTP_DNS_PROTOCOL) {
    // A lookup always has one host; the requested one stands in if the list is empty.
    std::string host = hosts.empty() ? e.host : hosts.front();
    GSLBAddr addr;
    auto found = addrs.find(host);
    if (found != addrs.end())
      addr = found->second;
    int code = error;
    // A success without an address for the host would hand the caller a null address
    // with error 0.
    if (code == 0 && addr.ip.empty())
      code = ZVUAGC_ERR_DNS_RESPONSE_IP_EMPTY;
    TaskCallback cb = e.callback;
    void* ud = e.user_data;
    PostCallback(e.user, [type, cb, host, addr, ud, task_id, code] {
      const char* ip = code == 0 ? addr.ip.c_str() : nullptr;
      if (type == E_TASK_HTTP_DNS_GET) {
        if (cb.addr != nullptr)
          cb.addr(host.c_str(), ip, ud, task_id, code);
      } else if (cb.protocol != nullptr) {
        cb.protocol(host.c_str(), ip, code == 0 ? static_cast<int>(addr.port) : 0, code == 0 ? addr.protocol : 0, ud,
                    task_id, code);
      }
    });
  }
  CloseTask(task_id);
}

void TaskManager::OnCommunicationCallback(uint64_t task_id, const std::vector<char>& bytes, int error) {
  auto it = m_tasks.find(task_id);
  if (it == m_tasks.end())
    return;
  const Entry& e = it->second;
  zvuagc_communication_cb cb = e.callback.communication;
  void* ud = e.user_data;
  if (cb != nullptr) {
    PostCallback(e.user, [cb, bytes, ud, task_id, error] {
      cb(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()), task_id, ud, error);
    });
  }
  CloseTask(task_id);
}

void TaskManager::ReportConnectStatus(const std::string& ip, int port, int protocol, bool success, long value) {
  if (ip.empty())
    return;
  if (protocol == GSLBAddr::E_IP_PROTOCOL_ANY && port != 0)
    return;
  if (!GSLBAddr::IsValidProtocol(protocol))
    return;
  if (protocol != GSLBAddr::E_IP_PROTOCOL_ANY && port < 1)
    return;
  IPQualityStat::AddStatInfo(ip, success);
  GSLBAddr addr;
  addr.ip = ip;
  addr.protocol = protocol;
  addr.port = static_cast<uint32_t>(port);
  if (success) {
    g_host_ip_cache.Update(addr, 1, HostIPCache::E_IP_PROPERTY_SUCCESS_TIMES);
    g_host_ip_cache.Update(addr, static_cast<uint64_t>(value), HostIPCache::E_IP_PROPERTY_LAST_SUCCESS_TIMES);
  } else {
    g_host_ip_cache.Update(addr, 1, HostIPCache::E_IP_PROPERTY_FAIL_TIMES);
  }
}

void TaskManager::NotifyNetworkType(int type) {
  g_zvuagc_global_info.SetNetworkType(type);
  g_zvuagc_stat_module.SetNetworkType(type);
}

void TaskManager::NotifyNetworkCarrier(int carrier) { g_zvuagc_global_info.SetNetworkCarrier(carrier); }

void TaskManager::NotifyWifiBSSID(const std::string& bssid) { g_zvuagc_global_info.SetWifiBSSID(bssid); }

void TaskManager::OnStatTimeout(int) { g_zvuagc_stat_module.ReportFinishTrackEventId(); }

void TaskManager::OnHostIPCacheTimeout(int) {
  g_host_ip_cache.Clear();
  DestroyGSLBParser();
  MakeGSLBParser();
}

void TaskManager::MakeGSLBParser() {
  const TaskMakers& makers = GetTaskMakers();
  if (!makers.gslb_parser)
    return;
  m_gslb_parser = makers.gslb_parser(m_main_thread, &g_zvuagc_stat_module);
  if (m_gslb_parser && m_gslb_parser->Init() == 0) {
    m_gslb_parser->GetBestAddr();
  }
}

void TaskManager::DestroyGSLBParser() {
  if (m_gslb_parser) {
    m_gslb_parser->Uninit();
    m_gslb_parser.reset();
  }
}

void TaskManager::StopTimer(std::unique_ptr<Timer>* timer) {
  if (*timer) {
    (*timer)->Stop();
    timer->reset();
  }
}

}  // namespace zvuagc
