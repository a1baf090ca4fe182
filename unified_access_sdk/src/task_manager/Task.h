// Task: the base of the access client's requests (HTTP-DNS lookups and gateway
// requests), owned by the task manager's table on the access client thread. After a
// successful Request a task reports exactly once, from a function it posted on that
// thread, through the finish function the manager gave it; Uninit stops all its work and
// reports nothing.
//
// TaskMakers: how the manager makes the tasks and the GSLB server selection. The
// client's own HTTP-DNS task, gateway task and GSLB selection serve unless a test
// installs others; without a maker a task cannot be made and its request fails with
// 2006 through the callback.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "unified_access_sdk/src/common/ThreadHelper.h"
#include "unified_access_sdk/src/http_dns_task/GSLBAddr.h"

namespace zvuagc {

class StatHelper;

enum ENUM_TASK_TYPE {
  E_TASK_HTTP_DNS_GET = 1,       // one host, any protocol
  E_TASK_HTTP_DNS_PROTOCOL = 2,  // one host, one protocol
  E_TASK_HTTP_DNS_OTHER = 3,     // made by no interface
  E_TASK_AGW_HTTP_DNS_POST = 4,  // made by no interface
  E_TASK_COMMUNICATION = 5,      // gateway request
};

// (task id, hosts, host -> chosen address, error).
using HttpDNSFinish = std::function<void(uint64_t, const std::vector<std::string>&,
                                         const std::map<std::string, GSLBAddr>&, int)>;
// (task id, received bytes, error): bytes non-empty exactly when error is 0.
using CommunicationFinish = std::function<void(uint64_t, const std::vector<char>&, int)>;

class Task {
 public:
  Task(int type, const std::string& host, int port, uint64_t task_id)
      : m_type(type), m_host(host), m_port(port), m_task_id(task_id) {}
  virtual ~Task() = default;
  // Whether the task is ready.
  virtual bool Init() = 0;
  virtual void Uninit() = 0;
  // 0 when the work was started.
  virtual int Request() { return 0; }

  int GetTaskType() const { return m_type; }
  const std::string& GetConnectHost() const { return m_host; }
  int GetPort() const { return m_port; }
  uint64_t GetTaskId() const { return m_task_id; }
  void SetHttpDNSFinish(HttpDNSFinish f) { m_dns_finish = std::move(f); }
  void SetCommunicationFinish(CommunicationFinish f) { m_communication_finish = std::move(f); }

 protected:
  HttpDNSFinish m_dns_finish;
  CommunicationFinish m_communication_finish;

 private:
  int m_type;
  std::string m_host;
  int m_port;
  uint64_t m_task_id;
};

// The GSLB server selection as the manager drives it.
class IGSLBParser {
 public:
  virtual ~IGSLBParser() = default;
  virtual int Init() = 0;
  // The best GSLB server address known now (empty: none); a search of the GSLB host by
  // the system resolver may go on behind it to fill the cache.
  virtual GSLBAddr GetBestAddr() = 0;
  virtual void Uninit() = 0;
};

// The base fields of a task: type, host (the GSLB service for lookups, the subdomain for
// gateway requests), port (80, or 0 for gateway requests) and id.
struct TaskBaseInfo {
  int type = 0;
  std::string host;
  int port = 0;
  uint64_t task_id = 0;
};

// A gateway request's record as four fields.
struct CommunicationInfo {
  std::string service, interface_name, interface_version;
  int channel_type = 0;
};

struct TaskMakers {
  // An HTTP-DNS task for the map host -> protocol (one entry).
  std::function<std::unique_ptr<Task>(const TaskBaseInfo&, const std::map<std::string, int>&, ThreadHelper*)>
      http_dns;
  std::function<std::unique_ptr<Task>(const TaskBaseInfo&, const CommunicationInfo&, const std::vector<char>&,
                                       ThreadHelper*)>
      communication;
  std::function<std::unique_ptr<IGSLBParser>(ThreadHelper*, StatHelper*)> gslb_parser;
};

// Installs the makers (only while the client is down).
void SetTaskMakers(const TaskMakers& makers);
const TaskMakers& GetTaskMakers();

}  // namespace zvuagc
