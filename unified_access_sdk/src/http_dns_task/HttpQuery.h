// HttpQuery: the query that asks a GSLB server for the addresses of a set of hosts: a
// GET for one host, a POST for several. Each attempt picks a server (GSLBParser), sends
// one HTTP/1.1 request to it, records how the server behaved in the host address cache,
// enters the answer's addresses there and answers the best cached address of each
// answered host. A connection that timed out (3503) or closed before the answer was
// whole (5206) is tried again with a new server pick and a shorter connect time-out, at
// most three attempts; nothing else is retried.
//
// A host of the answer with no address of the asked protocol is left out of the result
// (so its owner's next source follows): a one-host answer without one gives 4001.
//
// Runs on the access client thread only; answers once, posted (the Query contract).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "unified_access_sdk/src/http_dns_task/GSLBParser.h"
#include "unified_access_sdk/src/http_dns_task/Query.h"
#include "unified_access_sdk/src/network/HttpClient.h"

namespace zvuagc {

class HttpQuery : public Query {
 public:
  static constexpr int kAttempts = 3;

  HttpQuery(ThreadHelper* thread, int64_t report_id);
  ~HttpQuery() override;

  // 1 (bare addresses, any protocol) or 2 (addresses with protocol and port); any other
  // value changes nothing. Before Start.
  void SetVersion(int version);
  int Start(const std::vector<std::string>& hosts, const std::map<std::string, int32_t>& host_protocol_map,
            Callback cb) override;
  void Stop() override;

  // Reads an answer to hosts into host -> addresses: 0 or the packet's code (4002 when
  // a POST answer lists another number of hosts; the map is still filled).
  int HandleResponse(const std::string& text, const std::vector<std::string>& hosts,
                     std::map<std::string, std::vector<GSLBAddr>>& host_addr_list_map);

  int AttemptsLeft() const { return m_attempts_left; }
  // The connect time-out of each attempt so far, in milliseconds.
  const std::vector<uint64_t>& ConnectTimeouts() const { return m_connect_timeouts; }
  const GSLBAddr& ServerAddr() const { return m_gslb_addr; }

 private:
  void OnHttpClientFinish(const std::vector<char>& body, int error, int stage);
  void AddHttpStopStatInfo(int code, int stage, bool first);
  void AddWholeStopStatInfo(int code);
  void CloseClient();
  void CloseParser();

  std::vector<std::string> m_hosts;
  std::map<std::string, int32_t> m_host_protocol_map;
  GSLBAddr m_gslb_addr;
  std::shared_ptr<GSLBParser> m_gslb_parser;
  std::shared_ptr<HttpClient> m_http_client;
  int64_t m_whole_start_us = 0, m_http_start_us = 0;
  int m_attempts_left = kAttempts;
  std::vector<uint64_t> m_connect_timeouts;
  bool m_retrying = false;
  int m_version = 1;
  int m_cache_source_type = 2;
  // Cleared by Stop: a finish the client posted before it was closed finds no query.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zvuagc
