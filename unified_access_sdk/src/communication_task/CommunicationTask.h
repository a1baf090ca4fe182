// CommunicationTask: carries one request body to the access gateway and brings back its
// answer. The gateway is named by a host (the connect host); its address comes from the
// host address cache (addresses learnt from one-protocol GSLB answers) or else from a
// GSLB query (version 2, up to 3 queries), and the body is posted over HTTP/1.1 to
// "/service/version/name" (up to 3 exchanges; a refused connection is not tried again).
// The task reports exactly once, posted: 0 with a non-empty answer, 6000 for an empty
// one, or the last real error (never 6001, "no attempt left").
//
// Runs on the access client thread only; Uninit withdraws everything, including an
// undelivered report.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "unified_access_sdk/src/http_dns_task/CacheQuery.h"
#include "unified_access_sdk/src/http_dns_task/HttpQuery.h"
#include "unified_access_sdk/src/network/HttpClient.h"
#include "unified_access_sdk/src/task_manager/Task.h"

namespace zvuagc {

class CommunicationTask : public Task {
 public:
  enum {
    E_COMMUNICATION_CREATED = 0,
    E_COMMUNICATION_INIT = 1,
    E_COMMUNICATION_CACHE = 2,
    E_COMMUNICATION_GSLB = 3,
    E_COMMUNICATION_EXCHANGE = 4,
    E_COMMUNICATION_FINISH = 5,
    E_COMMUNICATION_UNINIT = 6,
  };
  static constexpr int kAttempts = 3;

  CommunicationTask(const TaskBaseInfo& base, const CommunicationInfo& info, const std::vector<char>& body,
                    ThreadHelper* thread);
  ~CommunicationTask() override;

  bool Init() override;
  void Uninit() override;
  int Request() override;

  int GetState() const { return m_state; }
  const GSLBAddr& GatewayAddr() const { return m_agw_addr; }
  // The channel type's header text: "http-udef", "http-json", else empty.
  static std::string ChannelText(int channel_type);

 private:
  void HandleRequest(const std::string& host, const GSLBAddr& addr, const std::vector<char>& body, int code);
  int HandleQueryCache(const std::string& host);
  int HandleQueryGSLB(const std::string& host);
  int HandleCommunicate(const GSLBAddr& addr);
  void OnHttpDNSCallback(const std::vector<std::string>& hosts, const Query::ResultMap& results, int code);
  void OnCommunicateCallback(const std::vector<char>& body, int code, int stage);
  void PostFinishStop(const std::vector<char>& body, int code);
  void StopAll();
  void AddStopStat(const char* prefix, int64_t start_us, int code);

  ThreadHelper* m_thread;
  int m_state = E_COMMUNICATION_CREATED;
  std::shared_ptr<CacheQuery> m_cache_query;
  std::shared_ptr<HttpQuery> m_http_query;
  std::shared_ptr<HttpClient> m_http_client;
  CommunicationInfo m_communication_param;
  std::vector<char> m_body;
  GSLBAddr m_agw_addr;
  int64_t m_report_id = -1;
  int64_t m_finish_msg_id = -1;
  int m_communicate_attempts_left = kAttempts;
  int m_gslb_attempts_left = kAttempts;
  int64_t m_start_us = 0, m_cache_start_us = 0, m_gslb_start_us = 0, m_exchange_start_us = 0;
  // Cleared at Uninit: a completion posted before its work was stopped finds no task.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zvuagc
