// DNSQuery: asks the system resolver for every host at once (one DNSParser each) and
// answers when the last lookup ended or the query's time-out passed, with every address
// found entered into the host address cache as learnt from DNS.
//
// Code: 0 only when every host has an address; otherwise the failing libuv status of the
// lookup that ended last, 5101 when that lookup succeeded without an address, or 3503
// when the time-out ended the lookups still open (the hosts found are kept).
#pragma once

#include <memory>

#include "unified_access_sdk/src/common/Timer.h"
#include "unified_access_sdk/src/http_dns_task/Query.h"
#include "unified_access_sdk/src/network/DNSParser.h"

namespace zvuagc {

class DNSQuery : public Query {
 public:
  DNSQuery(ThreadHelper* thread, int64_t report_id) : Query(thread, report_id) {}
  ~DNSQuery() override;

  // The protocol map is not used: every lookup asks for any protocol. When no lookup
  // could start, the last start error (no callback follows).
  int Start(const std::vector<std::string>& hosts,
            const std::map<std::string, int32_t>& host_protocol_map, Callback cb) override;
  void Stop() override;

 private:
  void OnDNSParser(const std::string& host, const std::vector<std::string>& ips, int code);
  void OnTimeout();
  // Lets go of every lookup and the timer, records the stop and posts the answer.
  void Finish(int code);
  void DropResolvers();
  void AddStopStatInfo(int code);

  std::vector<std::shared_ptr<DNSParser>> m_resolvers;
  size_t m_finished_count = 0;
  std::vector<std::string> m_hosts;
  ResultMap m_results;
  std::unique_ptr<Timer> m_timer;
  int64_t m_start_us = 0;
};

}  // namespace zvuagc
