// CacheQuery: answers from the host address cache, for the sources in its mask. The
// answer comes posted on the next turn of the access client thread, also on a hit.
#pragma once

#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"
#include "unified_access_sdk/src/http_dns_task/Query.h"

namespace zvuagc {

class CacheQuery : public Query {
 public:
  CacheQuery(ThreadHelper* thread, int64_t report_id) : Query(thread, report_id) {}

  // Code: 0 every host found, 4201 some, 4202 none.
  int Start(const std::vector<std::string>& hosts,
            const std::map<std::string, int32_t>& host_protocol_map, Callback cb) override;
  // Sources to serve from (HostIPCache::ENUM_IP_SOURCE_TYPE bits, 0 to 7).
  void SetSourceType(int mask) { m_source_mask = mask & HostIPCache::E_IP_SOURCE_ALL; }

 private:
  int m_source_mask = HostIPCache::E_IP_SOURCE_ALL;
  int64_t m_start_us = 0;
};

}  // namespace zvuagc
