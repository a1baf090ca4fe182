#include "unified_access_sdk/src/http_dns_task/CacheQuery.h"

#include "unified_access_sdk/src/common/StatHelper.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {

int CacheQuery::Start(const std::vector<std::string>& hosts,
                      const std::map<std::string, int32_t>& host_protocol_map, Callback cb) {
  if (m_state != E_QUERY_NOT_STARTED)
    return ZVUAGC_ERR_QUERY_CANNOT_START_TWICE;
  m_start_us = NowUs();
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "IPCacheTriggerCount", 1, true);
  ResultMap results;
  for (const auto& host : hosts) {
    auto it = host_protocol_map.find(host);
    const int protocol = it == host_protocol_map.end() ? 0 : it->second;
    GSLBAddr addr = g_host_ip_cache.QueryBestGSLBAddr(host, protocol, m_source_mask);
    if (!addr.ip.empty())
      results.emplace(host, addr);
  }
  m_state = E_QUERY_STARTED;
  m_callback = std::move(cb);
  size_t found = 0;
  for (const auto& host : hosts)
    found += results.count(host);
  const int code = found == hosts.size() ? ZVUAGC_ERR_NO_ERRNO
                   : found > 0           ? ZVUAGC_ERR_QUERY_HOSTS_HALF_FAIL
                                         : ZVUAGC_ERR_QUERY_HOSTS_FAIL;
  g_zvuagc_stat_module.AddAvgStatInfo(m_report_id, "IPCacheUsedTime",
                                      (NowUs() - m_start_us) / 1000, false);
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "IPCacheResult", code == 0 ? "success" : "fail");
  PostResult(hosts, results, code);
  return ZVUAGC_ERR_NO_ERRNO;
}

}  // namespace zvuagc
