// Agent: the process-wide facade behind the zvuagc_ functions. Each operation takes one
// lock for its whole run (so task ids and posts to the access client thread follow call
// order across threads) and checks the calling thread's own initialisation state first.
// Requests are posted to the access client thread, where the task manager runs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "unified_access_sdk/src/common/ThreadHelper.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {

class Agent {
 public:
  static int Init(const TAG_ZVUAGC_INIT_PARAM& record);
  static int Uninit();
  static int GetAddrInfo(const std::string& host, void* user, uint64_t* task_id, zvuagc_addrinfo_cb cb);
  static int GetAddrInfo(const std::string& host, int protocol, void* user, uint64_t* task_id,
                         zvuagc_addrinfo_protocol_cb cb);
  static int GetAddrInfo(const std::vector<std::string>& hosts, void* user, uint64_t* task_id,
                         zvuagc_addrinfo_list_cb cb);
  static int StartCommunicateTask(const std::string& subdomain, const TAG_ZVUAGC_COMMUNICATION_PARAM& record,
                                  std::vector<char> data, void* user, uint64_t* task_id, zvuagc_communication_cb cb);
  static int CancelRequest(uint64_t task_id);
  static int ReportConnectStatus(const std::string& ip, int port, int protocol, bool success, long value);
  static int NotifyNetworkType(int type);
  static int NotifyNetworkCarrier(int carrier);
  static int NotifyWifiBSSID(const std::string& bssid);

  // The calling thread's state: 0 never initialised, 1 initialised, 2 uninitialised.
  static int ThreadState();
  // The last task id handed out (0 before the first; for tests).
  static uint64_t LastTaskId();
};

// The access client thread.
extern ThreadHelper g_zvuagc_main_thread;

}  // namespace zvuagc
