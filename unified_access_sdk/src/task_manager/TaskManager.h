// TaskManager: every running request of the access client, keyed by task id; the users
// (threads that initialised the client); the callback thread that runs the users'
// callbacks; and the two periodic jobs (statistics flush, host address cache reset).
// One process-wide instance, g_zvuagc_task_manager.
//
// Init runs on the initialising thread under the facade's lock (its libuv steps are sent
// to the access client thread); everything else runs on the access client thread, one
// operation at a time, so the tables have no lock. Callbacks run only on the callback
// thread, in the order their results were posted; the tables are never touched there.
//
// A task knows its user: a user's uninit while others remain closes that user's tasks
// and withdraws its callbacks not yet run (waiting for one that runs), so nothing of it
// is called afterwards; the last user's uninit tears everything down.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "unified_access_sdk/src/common/ThreadHelper.h"
#include "unified_access_sdk/src/common/Timer.h"
#include "unified_access_sdk/src/task_manager/Task.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {

class TaskManager {
 public:
  using UserId = std::thread::id;
  // The caller's callback of a task, by task type.
  struct TaskCallback {
    zvuagc_addrinfo_cb addr = nullptr;            // type 1
    zvuagc_addrinfo_protocol_cb protocol = nullptr;  // type 2
    zvuagc_communication_cb communication = nullptr;  // type 5
  };

  TaskManager();
  ~TaskManager();

  // On the initialising thread: registers user; the first user's record is applied and
  // the shared pieces started on main_thread. 0, or 3202 when the callback thread cannot
  // start (no user is registered then). A statistics module that cannot start leaves the
  // client running without reports.
  int Init(const TAG_ZVUAGC_INIT_PARAM& record, UserId user, ThreadHelper* main_thread);
  // 2014 for an unknown user, 2013 while other users remain (this user's tasks closed
  // and callbacks withdrawn), else the result of stopping the callback thread.
  int Uninit(UserId user);
  // Whether user is the only registered user.
  bool IsOnlyUser(UserId user) const;

  void GetAddrInfo(UserId user, const std::string& host, int protocol, void* user_data, uint64_t task_id,
                   TaskCallback callback, int task_type);
  void StartCommunicationTask(UserId user, const std::string& subdomain, const CommunicationInfo& info,
                              const std::vector<char>& data, void* user_data, uint64_t task_id,
                              zvuagc_communication_cb callback);
  // Ends a task without a callback; unknown ids are ignored.
  void CloseTask(uint64_t task_id);
  void OnHttpDNSCallback(uint64_t task_id, const std::vector<std::string>& hosts,
                         const std::map<std::string, GSLBAddr>& addrs, int error);
  void OnCommunicationCallback(uint64_t task_id, const std::vector<char>& bytes, int error);
  void ReportConnectStatus(const std::string& ip, int port, int protocol, bool success, long value);
  void NotifyNetworkType(int type);
  void NotifyNetworkCarrier(int carrier);
  void NotifyWifiBSSID(const std::string& bssid);
  void OnStatTimeout(int code);
  void OnHostIPCacheTimeout(int code);

  // For tests.
  size_t TaskCount() const { return m_tasks.size(); }
  int UserCount() const { return m_user_count; }

 private:
  struct Entry {
    std::unique_ptr<Task> task;
    UserId user;
    std::string host;  // the requested host, for the failure report
    void* user_data = nullptr;
    TaskCallback callback;
  };
  struct PendingCallback {
    UserId user;
    int64_t msg_id;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Runs fn on the callback thread for user; kept so the user's uninit can withdraw it.
  void PostCallback(UserId user, std::function<void()> fn);
  void WithdrawCallbacks(UserId user);
  void ReportFailure(UserId user, int type, const std::string& host, void* user_data, uint64_t task_id,
                     const TaskCallback& cb, int code);
  // Starts a task made by a maker: table entry, Init, Request; the failure is reported.
  void StartTask(std::unique_ptr<Task> task, Entry entry, int type);
  void CloseTasksOf(UserId user);
  void MakeGSLBParser();
  void DestroyGSLBParser();
  void StopTimer(std::unique_ptr<Timer>* timer);
  // On the access client thread: the timers and GSLB selection of a fresh start.
  void StartOnThread();

  std::map<uint64_t, Entry> m_tasks;
  ThreadHelper m_callback_thread;
  ThreadHelper* m_main_thread = nullptr;
  std::unique_ptr<Timer> m_stat_timer;
  std::unique_ptr<Timer> m_host_ip_cache_timer;
  std::unique_ptr<IGSLBParser> m_gslb_parser;
  int32_t m_user_count = 0;
  uint64_t m_user_seq = 0;
  std::map<UserId, uint64_t> m_users;
  std::list<PendingCallback> m_pending_callbacks;
  bool m_stat_ok = false;
};

extern TaskManager g_zvuagc_task_manager;

}  // namespace zvuagc
