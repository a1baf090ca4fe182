// Query: one source of host addresses for the HTTP-DNS task (the host address cache, the
// system resolver or a GSLB server). A query answers once with a map from host to address
// and a code, always through a message posted to the access client thread, so Stop
// withdraws an answer that has not run yet. A query is started once, stopped by its
// owner before it is dropped, and never reused.
//
// Runs on the access client thread only.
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

class Query {
 public:
  enum { E_QUERY_NOT_STARTED = 0, E_QUERY_STARTED = 1, E_QUERY_STOPPED = 2 };
  using ResultMap = std::map<std::string, GSLBAddr>;
  // (the asked hosts, the hosts found with their address, the code).
  using Callback =
      std::function<void(const std::vector<std::string>&, const ResultMap&, int)>;

  Query(ThreadHelper* thread, int64_t report_id) : m_thread(thread), m_report_id(report_id) {}
  virtual ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // 0: cb is called exactly once, later, posted, unless Stop comes first. Else the query
  // did not start and never calls back (4203 for a second start). host_protocol_map
  // holds every host.
  virtual int Start(const std::vector<std::string>& hosts,
                    const std::map<std::string, int32_t>& host_protocol_map, Callback cb) = 0;
  // Started: withdraws the posted answer and the query's own work; state 2.
  virtual void Stop();

  int GetState() const { return m_state; }

 protected:
  // Posts cb(hosts, results, code) and keeps the message's id for Stop.
  void PostResult(const std::vector<std::string>& hosts, const ResultMap& results, int code);
  // Microseconds of the monotonic clock, for the used-time figures.
  static int64_t NowUs();

  ThreadHelper* m_thread;
  int m_state = E_QUERY_NOT_STARTED;
  int64_t m_report_id;
  int64_t m_result_msg_id = -1;
  Callback m_callback;
};

using QueryPtr = std::shared_ptr<Query>;

}  // namespace zvuagc
