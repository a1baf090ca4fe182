/*
 * Resolves a set of host names by a small state machine. Request sets literal addresses apart,
 * HandleRequest stores the answers so far and starts the query of the current state, and
 * OnQueryCallback picks the next state and hands the hosts still open back to HandleRequest.
 * Answers gather in m_results across the steps until PostFinishStop closes the statistics and
 * posts the report. m_state must be set before HandleRequest is called, because it alone decides
 * what that call does. Init has to come before Request, and Uninit ends the lookup between two
 * steps.
 */
#include "unified_access_sdk/src/http_dns_task/HttpDNSTask.h"

#include <arpa/inet.h>

#include <chrono>
#include <mutex>

#include "unified_access_sdk/src/common/GlobalInfo.h"
#include "unified_access_sdk/src/common/StatHelper.h"
#include "unified_access_sdk/src/http_dns_task/CacheQuery.h"
#include "unified_access_sdk/src/http_dns_task/DNSQuery.h"
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"
#include "unified_access_sdk/src/http_dns_task/HttpQuery.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {

namespace {

constexpr int kReportKindHttpDNS = 2;

std::mutex g_maker_mutex;
HttpDNSTask::GSLBQueryMaker g_gslb_maker;

// Microseconds of the steady clock, so a change of the system time during a lookup cannot distort
// the measured durations; only differences of two values mean anything.
int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// An empty maker brings back the default, since HandleRequest then builds an HttpQuery.
void HttpDNSTask::SetGSLBQueryMaker(GSLBQueryMaker maker) {
  std::lock_guard<std::mutex> lk(g_maker_mutex);
  g_gslb_maker = std::move(maker);
}

HttpDNSTask::HttpDNSTask(const TaskBaseInfo& base,
                         const std::map<std::string, int>& host_protocol_map,
                         ThreadHelper* thread)
    : Task(base.type, base.host, base.port, base.task_id), m_thread(thread) {
  // The map's keys are unique and sorted, so m_query_hosts holds no duplicates. PostFinishStop
  // relies on this when it compares counts.
  for (const auto& [host, protocol] : host_protocol_map) {
    m_query_host_protocol_map[host] = protocol;
    m_query_hosts.push_back(host);
  }
}

HttpDNSTask::~HttpDNSTask() { Uninit(); }

bool HttpDNSTask::IsDomain(const std::string& host) {
  in_addr addr{};
  return inet_pton(AF_INET, host.c_str(), &addr) != 1 || host.find('\0') != std::string::npos;
}

bool HttpDNSTask::OneProtocol() const {
  return GetTaskType() == E_TASK_HTTP_DNS_PROTOCOL || GetTaskType() == E_TASK_AGW_HTTP_DNS_POST;
}

bool HttpDNSTask::Init() {
  if (m_state != E_HTTP_DNS_TASK_CREATED)
    return true;
  m_state = E_HTTP_DNS_TASK_INIT;
  m_report_id = g_zvuagc_stat_module.GenerateReportId("http_dns");
  if (m_report_id >= 1)
    g_zvuagc_stat_module.StartTrackEventId(m_report_id, kReportKindHttpDNS);
  for (const auto& [host, protocol] : m_query_host_protocol_map) {
    // As an unsigned number a negative protocol becomes very large, -1 turning into 4294967295, so
    // the one upper bound covers both ends.
    const auto p = static_cast<uint32_t>(protocol);
    if (p > GSLBAddr::E_IP_PROTOCOL_ANY)
      return false;
    // The task type and the protocol have to agree for each host: a one-protocol task refuses
    // "any", and every other task accepts nothing but "any".
    if (p == GSLBAddr::E_IP_PROTOCOL_ANY ? OneProtocol() : !OneProtocol())
      return false;
  }
  return true;
}

int HttpDNSTask::Request() {
  // Also turns away a second Request, because the first one moves the state on.
  if (m_state != E_HTTP_DNS_TASK_INIT)
    return ZVUAGC_ERR_TASK_NOT_INIT;
  m_start_us = NowUs();
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "RequestTriggerCount", 1, true);
  std::string joined;
  for (const auto& h : m_query_hosts)
    joined += (joined.empty() ? "" : ";") + h;
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "RequestHost", joined);
  std::vector<std::string> retain_hosts;
  // Literals get the asked protocol and port 0, and go in as ready results, so no query is ever
  // given them.
  Query::ResultMap literals;
  for (const auto& host : m_query_hosts) {
    if (IsDomain(host))
      retain_hosts.push_back(host);
    else
      literals.emplace(host, GSLBAddr{host, m_query_host_protocol_map[host], 0});
  }
  m_state = retain_hosts.empty() ? E_HTTP_DNS_TASK_FINISH : E_HTTP_DNS_TASK_CACHE;
  HandleRequest(retain_hosts, literals, ZVUAGC_ERR_NO_ERRNO);
  return ZVUAGC_ERR_NO_ERRNO;
}

Query::Callback HttpDNSTask::QueryCallback() {
  // The callback holds only a weak reference, so a waiting answer does not keep the task's token
  // alive; the check has to come before any use of this.
  std::weak_ptr<bool> alive = m_alive;
  return [this, alive](const std::vector<std::string>& hosts, const Query::ResultMap& results,
                       int code) {
    if (alive.expired())
      return;
    OnQueryCallback(hosts, results, code);
  };
}

// Each query step either starts and returns to wait for its callback, or fails to start and calls
// this method again in the next state with the same hosts. The code argument is read in the finish
// state alone, so the report carries the code of the last step: a cache miss followed by a good
// GSLB answer leaves no trace of the miss.
void HttpDNSTask::HandleRequest(const std::vector<std::string>& hosts,
                                const Query::ResultMap& results, int code) {
  for (const auto& [host, addr] : results) {
    // A source never answers success with an empty address for a host.
    if (!addr.ip.empty())
      m_results.emplace(host, addr);
  }
  switch (m_state) {
    case E_HTTP_DNS_TASK_CACHE: {
      if (m_cache_query)
        m_cache_query->Stop();
      auto q = std::make_shared<CacheQuery>(m_thread, m_report_id);
      // Has to match the source under which HttpQuery stores its answers: version 2 enters them as
      // GSLB_AGW and version 1 as GSLB_STATIC. With another source here the cache step would miss
      // what earlier lookups learnt.
      q->SetSourceType(OneProtocol() ? HostIPCache::E_IP_SOURCE_GSLB_AGW
                                     : HostIPCache::E_IP_SOURCE_GSLB_STATIC);
      m_cache_query = q;
      int rc = q->Start(hosts, m_query_host_protocol_map, QueryCallback());
      if (rc != 0) {
        m_state = E_HTTP_DNS_TASK_GSLB;
        HandleRequest(hosts, {}, rc);
      }
      return;
    }
    case E_HTTP_DNS_TASK_GSLB: {
      if (m_gslb_query)
        m_gslb_query->Stop();
      // The maker is copied under the lock and called after its release, so a maker that itself
      // calls SetGSLBQueryMaker does not deadlock.
      GSLBQueryMaker maker;
      {
        std::lock_guard<std::mutex> lk(g_maker_mutex);
        maker = g_gslb_maker;
      }
      const int version = OneProtocol() ? 2 : 1;
      if (maker) {
        m_gslb_query = maker(m_thread, m_report_id, version);
      } else {
        auto query = std::make_shared<HttpQuery>(m_thread, m_report_id);
        query->SetVersion(version);
        m_gslb_query = query;
      }
      int rc = m_gslb_query ? m_gslb_query->Start(hosts, m_query_host_protocol_map, QueryCallback())
                            : ZVUAGC_ERR_GSLB_CACHE_EMPTY;
      if (rc != 0) {
        // The GSLB server cannot be asked: the system resolver serves every request.
        m_state = E_HTTP_DNS_TASK_DNS;
        HandleRequest(hosts, {}, rc);
      }
      return;
    }
    case E_HTTP_DNS_TASK_DNS: {
      if (m_dns_query)
        m_dns_query->Stop();
      m_dns_query = std::make_shared<DNSQuery>(m_thread, m_report_id);
      int rc = m_dns_query->Start(hosts, m_query_host_protocol_map, QueryCallback());
      if (rc != 0) {
        m_state = E_HTTP_DNS_TASK_FINISH;
        HandleRequest(hosts, {}, rc);
      }
      return;
    }
    case E_HTTP_DNS_TASK_FINISH: {
      // hosts are the ones left without an address and m_results the answered ones, so together
      // they name the whole request, literals included.
      std::vector<std::string> list = hosts;
      for (const auto& [host, addr] : m_results)
        list.push_back(host);
      PostFinishStop(list, m_results, code);
      return;
    }
    default:
      return;  // a late event after Uninit
  }
}

void HttpDNSTask::OnQueryCallback(const std::vector<std::string>& hosts,
                                  const Query::ResultMap& results, int code) {
  // A host stays open when it is missing from the results or has an empty address. If a and b were
  // asked and only a was answered, the next source is asked for b alone, while HandleRequest keeps
  // a.
  std::vector<std::string> open;
  for (const auto& h : hosts) {
    auto it = results.find(h);
    if (it == results.end() || it->second.ip.empty())
      open.push_back(h);
  }
  switch (m_state) {
    case E_HTTP_DNS_TASK_CACHE:
      m_cache_query->Stop();
      m_cache_query.reset();
      m_state = open.empty() ? E_HTTP_DNS_TASK_FINISH : E_HTTP_DNS_TASK_GSLB;
      break;
    case E_HTTP_DNS_TASK_GSLB:
      m_gslb_query->Stop();
      m_gslb_query.reset();
      // A request for one protocol never reaches the system resolver after a GSLB answer.
      m_state = open.empty() || OneProtocol() ? E_HTTP_DNS_TASK_FINISH : E_HTTP_DNS_TASK_DNS;
      break;
    case E_HTTP_DNS_TASK_DNS:
      m_dns_query->Stop();
      m_dns_query.reset();
      m_state = E_HTTP_DNS_TASK_FINISH;
      break;
    default:
      return;
  }
  HandleRequest(open, results, code);
}

void HttpDNSTask::PostFinishStop(const std::vector<std::string>& hosts,
                                 const Query::ResultMap& results, int code) {
  // Equal size and a hit for each host together mean that the two sets match. With hosts a and b,
  // an answer for a alone and code 0, the result is ZVUAGC_ERR_DNS_RESPONSE_IP_EMPTY; had code
  // been nonzero, it would be passed on.
  bool all = results.size() == hosts.size();
  for (const auto& h : hosts)
    all = all && results.count(h) > 0;
  // Never 0 without an address for every host.
  const int final_code = all ? ZVUAGC_ERR_NO_ERRNO
                         : code != 0 ? code
                                     : ZVUAGC_ERR_DNS_RESPONSE_IP_EMPTY;
  g_zvuagc_stat_module.AddAvgStatInfo(m_report_id, "RequestUsedTime",
                                      (NowUs() - m_start_us) / 1000, false);
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "RequestResult", final_code == 0 ? "success" : "fail");
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "RequestFinialErrCode", final_code, false);
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "SDKVersion", g_zvuagc_global_info.GetSDKVersion());
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "StopReason", "finish");
  StopQueries();
  if (m_report_id >= 1)
    g_zvuagc_stat_module.FinishTrackEventId(m_report_id, kReportKindHttpDNS);
  // Marks the statistics as closed, so a later Uninit does not record the finished request as
  // cancelled.
  m_report_id = -1;
  if (!m_dns_finish)
    return;
  HttpDNSFinish finish = m_dns_finish;
  const uint64_t id = GetTaskId();
  // The message carries copies of everything it needs and does not touch the task. Its id is kept
  // so that Uninit can withdraw it.
  m_finish_msg_id = m_thread->Post(
      [finish, id, hosts, results, final_code] { finish(id, hosts, results, final_code); },
      __FILE__, __LINE__);
}

void HttpDNSTask::StopQueries() {
  // Goes through the addresses of the members, so that reset clears the members themselves and not
  // copies.
  for (QueryPtr* q : {&m_cache_query, &m_gslb_query, &m_dns_query}) {
    if (*q)
      (*q)->Stop();
    q->reset();
  }
}

void HttpDNSTask::Uninit() {
  // Makes repeated calls harmless, such as an explicit Uninit followed by the destructor's.
  if (m_state == E_HTTP_DNS_TASK_CREATED || m_state == E_HTTP_DNS_TASK_UNINIT)
    return;
  m_state = E_HTTP_DNS_TASK_UNINIT;
  // Expires the token held by QueryCallback, so an answer already on its way returns without
  // entering OnQueryCallback.
  m_alive.reset();
  if (m_finish_msg_id > 0 && m_thread->IsOnThread())
    m_thread->CancelSameThreadMsg(m_finish_msg_id);
  m_finish_msg_id = -1;
  StopQueries();
  if (m_report_id >= 1) {
    g_zvuagc_stat_module.AddStatInfo(m_report_id, "StopReason", "cancel");
    g_zvuagc_stat_module.FinishTrackEventId(m_report_id, kReportKindHttpDNS);
  }
  m_report_id = -1;
}

}  // namespace zvuagc
