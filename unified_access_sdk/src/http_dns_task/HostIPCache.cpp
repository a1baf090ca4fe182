#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"

#include <algorithm>

namespace zvuagc {

HostIPCache g_host_ip_cache;

void HostIPCache::Insert(const std::string& host, const std::vector<GSLBAddr>& addrs, int source) {
  if (source != E_IP_SOURCE_DNS && source != E_IP_SOURCE_GSLB_STATIC && source != E_IP_SOURCE_GSLB_AGW)
    return;
  std::vector<GSLBAddr> current;
  auto listed = m_host_addrs_map.find(host);
  if (listed != m_host_addrs_map.end())
    current = listed->second;
  std::vector<GSLBAddr> fresh;
  std::vector<GSLBAddr> promote;
  for (const GSLBAddr& addr : addrs) {
    bool known = std::find(current.begin(), current.end(), addr) != current.end();
    if (!known) {
      // Also keeps a repeat inside one answer from being listed twice.
      if (std::find(fresh.begin(), fresh.end(), addr) == fresh.end())
        fresh.push_back(addr);
      continue;
    }
    if (source == E_IP_SOURCE_GSLB_STATIC && QueryGSLBAddrSource(addr) == E_IP_SOURCE_DNS)
      promote.push_back(addr);
  }
  IPProperty figures;
  figures.priority = source == E_IP_SOURCE_DNS ? 16 : 32;
  figures.source = source;
  std::vector<GSLBAddr>& list = m_host_addrs_map[host];
  for (const GSLBAddr& addr : fresh) {
    list.push_back(addr);
    m_addr_property_map[addr] = figures;
    m_addr_host_map.emplace(addr, host);
  }
  for (const GSLBAddr& addr : promote) {
    IPProperty& p = m_addr_property_map[addr];
    p.priority = 32;
    p.source = E_IP_SOURCE_GSLB_STATIC;
  }
  SortIPListOf(host);
}

GSLBAddr HostIPCache::QueryBestGSLBAddr(const std::string& host, int protocol, int source_mask) const {
  auto listed = m_host_addrs_map.find(host);
  if (listed == m_host_addrs_map.end())
    return GSLBAddr();
  for (const GSLBAddr& addr : listed->second) {
    if (addr.protocol != protocol)
      continue;
    auto p = m_addr_property_map.find(addr);
    if (p != m_addr_property_map.end() && (p->second.source & source_mask) != 0)
      return addr;
  }
  return GSLBAddr();
}

int HostIPCache::QueryGSLBAddrSource(const GSLBAddr& addr) const {
  auto p = m_addr_property_map.find(addr);
  return p == m_addr_property_map.end() ? E_IP_SOURCE_UNKNOWN : p->second.source;
}

void HostIPCache::Update(const GSLBAddr& addr, uint64_t value, int property) {
  IPProperty figures;
  auto p = m_addr_property_map.find(addr);
  if (p != m_addr_property_map.end())
    figures = p->second;
  switch (property) {
    case E_IP_PROPERTY_PRIORITY: figures.priority = static_cast<uint8_t>(value & 0xFF); break;
    case E_IP_PROPERTY_SUCCESS_TIMES: figures.success_times += value; break;
    case E_IP_PROPERTY_FAIL_TIMES: figures.fail_times += value; break;
    case E_IP_PROPERTY_LAST_SUCCESS_TIMES: figures.last_success_times = static_cast<int64_t>(value); break;
    case E_IP_PROPERTY_LAST_SPEED: figures.last_speed = value; break;
    default: return;
  }
  m_addr_property_map[addr] = figures;
  auto range = m_addr_host_map.equal_range(addr);
  std::vector<std::string> hosts;
  for (auto it = range.first; it != range.second; ++it)
    hosts.push_back(it->second);
  for (const std::string& host : hosts) {
    auto listed = m_host_addrs_map.find(host);
    if (listed != m_host_addrs_map.end() &&
        std::find(listed->second.begin(), listed->second.end(), addr) != listed->second.end())
      SortIPListOf(host);
  }
}

void HostIPCache::SortIPListOf(const std::string& host) {
  auto listed = m_host_addrs_map.find(host);
  if (listed == m_host_addrs_map.end())
    return;
  // Stable insertion sort: an entry moves ahead only past entries it goes strictly
  // before, so it reads nothing outside the list whatever IPCompare answers, and entries
  // that compare neither way keep their order. The lists are short.
  std::vector<GSLBAddr> list = listed->second;
  for (size_t i = 1; i < list.size(); ++i) {
    GSLBAddr moving = list[i];
    size_t j = i;
    while (j > 0 && IPCompare(moving, list[j - 1])) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = moving;
  }
  listed->second = std::move(list);
}

bool HostIPCache::IPCompare(const GSLBAddr& a, const GSLBAddr& b) const {
  auto pa = m_addr_property_map.find(a);
  if (pa == m_addr_property_map.end())
    return false;
  auto pb = m_addr_property_map.find(b);
  if (pb == m_addr_property_map.end())
    return true;
  const IPProperty& x = pa->second;
  const IPProperty& y = pb->second;
  if (x.success_times + x.fail_times == 0)
    return y.fail_times > 0;
  if (y.success_times + y.fail_times == 0)
    return x.success_times > 0 && x.fail_times == 0;
  if (x.success_times == 0 && y.success_times == 0)
    return x.fail_times < y.fail_times;
  double ra = static_cast<double>(x.success_times) / static_cast<double>(x.success_times + x.fail_times);
  double rb = static_cast<double>(y.success_times) / static_cast<double>(y.success_times + y.fail_times);
  if (ra > rb + 0.01)
    return true;
  if (rb > ra + 0.01)
    return false;
  if (x.last_success_times != y.last_success_times)
    return x.last_success_times > y.last_success_times;
  return x.last_speed < y.last_speed;
}

int HostIPCache::Delete(const GSLBAddr& addr) {
  auto range = m_addr_host_map.equal_range(addr);
  for (auto it = range.first; it != range.second; ++it) {
    auto listed = m_host_addrs_map.find(it->second);
    if (listed == m_host_addrs_map.end())
      continue;
    auto at = std::find(listed->second.begin(), listed->second.end(), addr);
    if (at != listed->second.end())
      listed->second.erase(at);
    if (listed->second.empty())
      m_host_addrs_map.erase(listed);
  }
  m_addr_host_map.erase(addr);
  return m_addr_property_map.erase(addr) > 0 ? 1 : 0;
}

void HostIPCache::Clear() {
  m_host_addrs_map.clear();
  m_addr_property_map.clear();
  m_addr_host_map.clear();
}

std::string HostIPCache::OutputAddrListDetail(const std::vector<GSLBAddr>& addrs) const {
  std::string out;
  for (const GSLBAddr& addr : addrs) {
    IPProperty p;
    GetProperty(addr, &p);
    out += "\n\t" + std::to_string(addr.protocol) + " " + addr.ip + " " + std::to_string(addr.port) + ":\t";
    out += "priority=[" + std::to_string(p.priority) + "]\t";
    out += "success_times=[" + std::to_string(p.success_times) + "]\t";
    out += "fail_times=[" + std::to_string(p.fail_times) + "]\t";
    out += "last_success_times=[" + std::to_string(p.last_success_times) + "]\t";
    out += "last_speed=[" + std::to_string(p.last_speed) + "]\t";
  }
  return out;
}

std::vector<GSLBAddr> HostIPCache::AddrsOf(const std::string& host) const {
  auto listed = m_host_addrs_map.find(host);
  return listed == m_host_addrs_map.end() ? std::vector<GSLBAddr>() : listed->second;
}

bool HostIPCache::GetProperty(const GSLBAddr& addr, IPProperty* out) const {
  auto p = m_addr_property_map.find(addr);
  if (p == m_addr_property_map.end())
    return false;
  *out = p->second;
  return true;
}

}  // namespace zvuagc
