// HostIPCache: for every host name the access client resolved, its known addresses best
// first, and for every address its connection figures and where it was learnt. One
// process-wide instance, g_host_ip_cache, used only on the access client thread (no
// lock). Memory only; the task manager empties it at its start, every hour and at its
// end. Results are copies.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "unified_access_sdk/src/http_dns_task/GSLBAddr.h"

namespace zvuagc {

class HostIPCache {
 public:
  // Where an address was learnt (bits, also used as masks).
  enum ENUM_IP_SOURCE_TYPE {
    E_IP_SOURCE_UNKNOWN = 0,      // no figures, or figures made by Update alone
    E_IP_SOURCE_DNS = 1,          // the system resolver
    E_IP_SOURCE_GSLB_STATIC = 2,  // an any-protocol GSLB answer
    E_IP_SOURCE_GSLB_AGW = 4,     // a one-protocol GSLB answer (protocol and port)
    E_IP_SOURCE_ALL = 7,
  };
  // The figure Update changes.
  enum ENUM_IP_PROPERTY_TYPE {
    E_IP_PROPERTY_PRIORITY = 1,
    E_IP_PROPERTY_SUCCESS_TIMES = 2,
    E_IP_PROPERTY_FAIL_TIMES = 3,
    E_IP_PROPERTY_LAST_SUCCESS_TIMES = 4,
    E_IP_PROPERTY_LAST_SPEED = 5,
  };

  // The figures of one address.
  struct IPProperty {
    uint8_t priority = 0;            // 16 learnt from DNS, 32 from a GSLB answer
    uint64_t success_times = 0;      // connections that worked
    uint64_t fail_times = 0;         // connections that failed
    int64_t last_success_times = 0;  // as the caller of Update gave it (seconds since 1970)
    uint64_t last_speed = 0;         // lower is better
    int32_t source = E_IP_SOURCE_UNKNOWN;
  };

  // Adds a host's addresses learnt from one source (DNS, GSLB static or GSLB AGW; any
  // other source changes nothing). Known addresses are not listed twice; a DNS address
  // seen in a GSLB static answer is promoted to it, keeping its counts.
  void Insert(const std::string& host, const std::vector<GSLBAddr>& addrs, int source);
  // The best listed address of host with exactly this protocol and a source in the mask;
  // an empty address when none.
  GSLBAddr QueryBestGSLBAddr(const std::string& host, int protocol, int source_mask) const;
  int QueryGSLBAddrSource(const GSLBAddr& addr) const;
  // Changes one figure (unknown types are ignored) and re-sorts the lists holding addr.
  void Update(const GSLBAddr& addr, uint64_t value, int property);
  void SortIPListOf(const std::string& host);
  // Whether a goes before b. Not a strict weak ordering (the 0.01 band of the success
  // ratio is not transitive), so the lists are sorted by an own stable insertion sort.
  bool IPCompare(const GSLBAddr& a, const GSLBAddr& b) const;
  // Removes addr everywhere: 1 when it had figures, else 0.
  int Delete(const GSLBAddr& addr);
  void Clear();
  // One diagnostic line per address.
  std::string OutputAddrListDetail(const std::vector<GSLBAddr>& addrs) const;

  // For tests and diagnostics.
  std::vector<GSLBAddr> AddrsOf(const std::string& host) const;
  bool GetProperty(const GSLBAddr& addr, IPProperty* out) const;

 private:
  std::map<std::string, std::vector<GSLBAddr>> m_host_addrs_map;
  std::map<GSLBAddr, IPProperty> m_addr_property_map;
  std::multimap<GSLBAddr, std::string> m_addr_host_map;
};

extern HostIPCache g_host_ip_cache;

}  // namespace zvuagc
