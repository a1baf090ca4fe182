// HttpDNSTask: one address lookup of the access client for one or more hosts, asking its
// sources in order until every host has an address: a literal IPv4 address answers
// itself, then the host address cache (only addresses learnt from GSLB answers), then the
// GSLB server, then the system resolver (after a GSLB answer only for requests of any
// protocol; for every request when the GSLB query cannot start).
//
// Runs on the access client thread. The task reports once, through a message it posts,
// with code 0 exactly when every host has an address; Uninit withdraws everything,
// including an undelivered report, and records the request as cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "unified_access_sdk/src/http_dns_task/Query.h"
#include "unified_access_sdk/src/task_manager/Task.h"

namespace zvuagc {

class HttpDNSTask : public Task {
 public:
  enum {
    E_HTTP_DNS_TASK_CREATED = 0,
    E_HTTP_DNS_TASK_INIT = 1,
    E_HTTP_DNS_TASK_CACHE = 2,
    E_HTTP_DNS_TASK_GSLB = 3,
    E_HTTP_DNS_TASK_DNS = 4,
    E_HTTP_DNS_TASK_FINISH = 5,
    E_HTTP_DNS_TASK_UNINIT = 6,
  };
  // Makes the GSLB query of a task (thread, report id, version 1 for any protocol, 2 for
  // one protocol) in tests; none installed: the HTTP query to the GSLB server. A maker
  // that gives null: the GSLB step cannot start (4200).
  using GSLBQueryMaker = std::function<QueryPtr(ThreadHelper*, int64_t, int)>;

  HttpDNSTask(const TaskBaseInfo& base, const std::map<std::string, int>& host_protocol_map,
              ThreadHelper* thread);
  ~HttpDNSTask() override;

  bool Init() override;
  void Uninit() override;
  // 2016 unless initialised; else 0 and the report follows, posted.
  int Request() override;

  int GetState() const { return m_state; }

  // A literal address: the text inet_pton takes as IPv4. Everything else is a name.
  static bool IsDomain(const std::string& host);
  static void SetGSLBQueryMaker(GSLBQueryMaker maker);

 private:
  void HandleRequest(const std::vector<std::string>& hosts, const Query::ResultMap& results,
                     int code);
  void OnQueryCallback(const std::vector<std::string>& hosts, const Query::ResultMap& results,
                       int code);
  void PostFinishStop(const std::vector<std::string>& hosts, const Query::ResultMap& results,
                      int code);
  void StopQueries();
  Query::Callback QueryCallback();
  bool OneProtocol() const;

  ThreadHelper* m_thread;
  int m_state = E_HTTP_DNS_TASK_CREATED;
  std::map<std::string, int32_t> m_query_host_protocol_map;
  std::vector<std::string> m_query_hosts;
  Query::ResultMap m_results;
  QueryPtr m_cache_query, m_gslb_query, m_dns_query;
  int64_t m_finish_msg_id = -1;
  int64_t m_report_id = -1;
  int64_t m_start_us = 0;
  // Cleared at Uninit: a query's answer posted before it was stopped finds no task.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zvuagc
