#include "unified_access_sdk/src/http_dns_task/DNSQuery.h"

#include "unified_access_sdk/src/common/Durations.h"
#include "unified_access_sdk/src/common/StatHelper.h"
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {

DNSQuery::~DNSQuery() { DropResolvers(); }

int DNSQuery::Start(const std::vector<std::string>& hosts,
                    const std::map<std::string, int32_t>& /*host_protocol_map*/, Callback cb) {
  if (m_state != E_QUERY_NOT_STARTED)
    return ZVUAGC_ERR_QUERY_CANNOT_START_TWICE;
  m_start_us = NowUs();
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "DNSTriggerCount", 1, true);
  m_hosts = hosts;
  m_results.clear();
  int last_error = ZVUAGC_ERR_NO_ERRNO;
  for (const auto& host : hosts) {
    auto parser = std::make_shared<DNSParser>(m_thread);
    // The parser belongs to this query, which resets it in Stop and on its end, so the
    // callback never outlives the query.
    int rc = parser->GetAddrInfo(host, [this](const std::string& h,
                                              const std::vector<std::string>& ips,
                                              int code) { OnDNSParser(h, ips, code); });
    if (rc != 0) {
      ++m_finished_count;
      last_error = rc;
      continue;
    }
    m_resolvers.push_back(std::move(parser));
  }
  m_callback = std::move(cb);
  m_state = E_QUERY_STARTED;
  if (m_resolvers.empty()) {
    AddStopStatInfo(last_error);
    return last_error != 0 ? last_error : ZVUAGC_ERR_DNS_HOST_EMPTY;
  }
  // A silent resolver would otherwise hold the query, and a libuv worker, for ever.
  m_timer = std::make_unique<Timer>(m_thread);
  int rc = m_timer->Start(GetDurations().dns_query_timeout_ms, 0, [this](int) { OnTimeout(); });
  if (rc != 0)
    m_timer.reset();
  return ZVUAGC_ERR_NO_ERRNO;
}

void DNSQuery::OnDNSParser(const std::string& host, const std::vector<std::string>& ips,
                           int code) {
  if (m_state != E_QUERY_STARTED)
    return;
  ++m_finished_count;
  if (code == 0 && !ips.empty()) {
    std::vector<GSLBAddr> addrs;
    for (const auto& ip : ips)
      addrs.push_back(GSLBAddr{ip, GSLBAddr::E_IP_PROTOCOL_ANY, 0});
    g_host_ip_cache.Insert(host, addrs, HostIPCache::E_IP_SOURCE_DNS);
    GSLBAddr best = g_host_ip_cache.QueryBestGSLBAddr(host, GSLBAddr::E_IP_PROTOCOL_ANY,
                                                      HostIPCache::E_IP_SOURCE_DNS);
    if (!best.ip.empty())
      m_results.emplace(host, best);
  }
  if (m_finished_count < m_hosts.size())
    return;
  bool all = true;
  for (const auto& h : m_hosts)
    all = all && m_results.count(h) > 0;
  // Success is reported only with an address for every host.
  Finish(all ? ZVUAGC_ERR_NO_ERRNO : (code != 0 ? code : ZVUAGC_ERR_DNS_RESPONSE_IP_EMPTY));
}

void DNSQuery::OnTimeout() {
  if (m_state != E_QUERY_STARTED)
    return;
  bool all = true;
  for (const auto& h : m_hosts)
    all = all && m_results.count(h) > 0;
  Finish(all ? ZVUAGC_ERR_NO_ERRNO : ZVUAGC_ERR_TIME_OUT);
}

void DNSQuery::Finish(int code) {
  // Called from a resolver's or the timer's callback: the objects are let go here and
  // freed by their own posted messages' copies, never while their callback still runs.
  DropResolvers();
  AddStopStatInfo(code);
  PostResult(m_hosts, m_results, code);
  // Nothing more may come in: a late lookup or the timer finds the query done.
  m_finished_count = m_hosts.size();
}

void DNSQuery::Stop() {
  if (m_state != E_QUERY_STARTED)
    return;
  Query::Stop();
  m_results.clear();
  DropResolvers();
}

void DNSQuery::DropResolvers() {
  for (auto& parser : m_resolvers)
    parser->Reset();
  m_resolvers.clear();
  if (m_timer != nullptr) {
    m_timer->Stop();
    m_timer.reset();
  }
}

void DNSQuery::AddStopStatInfo(int code) {
  g_zvuagc_stat_module.AddAvgStatInfo(m_report_id, "DNSUsedTime", (NowUs() - m_start_us) / 1000,
                                      false);
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "DNSErrCode", code, false);
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "DNSResult", code == 0 ? "success" : "fail");
}

}  // namespace zvuagc
