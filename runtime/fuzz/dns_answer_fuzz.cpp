// Fuzz target of what the resolver makes of an answer: the host name up to the first
// line feed, then records of one tag byte each: 0 an IPv4 address (4 bytes), 1 an
// IPv6 address (16 bytes), 2 an address of an unknown family, 3 an HTTP-DNS address
// text up to the next line feed. The answer goes through the result record
// (dns_fill_response) and the DNS cache (Set, Get, votes); the texts through the
// dotted-text reader. A result holds at most ten addresses, IPv4 before IPv6, each
// one from the answer in its order; the cache hands out only addresses it was given;
// a text that reads as an address reads back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/net/DnsNewParser.h"
#include "runtime/net/DnsParseCache.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

uint32_t g_now = 1000;
uint32_t Clock(void*) { return g_now; }

bool Contains(const std::vector<WYR_IPADDR>& list, const WYR_IPADDR& a) {
  for (const WYR_IPADDR& b : list)
    if (a == b) return true;
  return false;
}

void CheckText(const std::string& text) {
  uint32_t v4 = 0;
  if (wyr_inet_aton(text.c_str(), &v4) == SUCCESS) {
    char back[32];
    fuzz_check(wyr_inet_ntoa(v4, back, sizeof back) == SUCCESS);
    uint32_t again = 0;
    fuzz_check(wyr_inet_aton(back, &again) == SUCCESS && again == v4);
  }
  uint8_t v6[16];
  if (wyr_inet6_pton(text.c_str(), v6) == SUCCESS) {
    char back[64];
    fuzz_check(wyr_inet6_ntop(v6, back, sizeof back) == SUCCESS);
    uint8_t again[16];
    fuzz_check(wyr_inet6_pton(back, again) == SUCCESS && std::memcmp(again, v6, 16) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* end = text + size;
  const char* lf = static_cast<const char*>(std::memchr(text, '\n', size));
  // The host as the resolver takes it: a terminated text.
  const std::string host = std::string(text, lf != nullptr ? lf : end).c_str();
  const char* p = lf != nullptr ? lf + 1 : end;

  std::vector<WYR_IPADDR> answer;
  while (p < end) {
    const uint8_t tag = static_cast<uint8_t>(*p++) % 4;
    WYR_IPADDR a;
    if (tag == 0 && end - p >= 4) {
      uint32_t v4 = 0;
      std::memcpy(&v4, p, 4);
      p += 4;
      a.SetIPv4(v4);
      answer.push_back(a);
    } else if (tag == 1 && end - p >= 16) {
      if (a.SetIPv6(reinterpret_cast<const uint8_t*>(p)) == SUCCESS) answer.push_back(a);
      p += 16;
    } else if (tag == 2) {
      a.family = 7;  // neither IPv4 nor IPv6
      answer.push_back(a);
    } else if (tag == 3) {
      const char* stop = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (stop == nullptr) stop = end;
      CheckText(std::string(p, stop));
      p = stop == end ? end : stop + 1;
    } else {
      break;
    }
  }

  // The result record.
  TAG_DNS_RESPONSE_DATA r{};
  dns_fill_response(&r, answer);
  fuzz_check(r._count >= 0 && static_cast<uint32_t>(r._count) <= DNS_MAX_ADDRESSES);
  size_t known = 0;
  for (const WYR_IPADDR& a : answer)
    if (a.family == WYR_AF_INET || a.family == WYR_AF_INET6) ++known;
  fuzz_check(static_cast<size_t>(r._count) == (known < DNS_MAX_ADDRESSES ? known : DNS_MAX_ADDRESSES));
  bool seen_v6 = false;
  for (int32_t i = 0; i < r._count; ++i) {
    fuzz_check(r._addrs[i].family == WYR_AF_INET || r._addrs[i].family == WYR_AF_INET6);
    if (r._addrs[i].family == WYR_AF_INET6) seen_v6 = true;
    fuzz_check(!(seen_v6 && r._addrs[i].family == WYR_AF_INET));
    fuzz_check(Contains(answer, r._addrs[i]));
  }

  // The cache, filled with the record's addresses, hands out only those.
  DnsParseCache cache;
  cache.SetClock(&Clock, nullptr);
  std::vector<WYR_IPADDR> given(r._addrs, r._addrs + r._count);
  int rc = cache.Set(host.c_str(), r._addrs, static_cast<uint32_t>(r._count));
  if (r._count == 0 || host.size() > DnsParseCache::kMaxHostLen) fuzz_check(rc != SUCCESS);
  for (int round = 0; round < 3; ++round) {
    WYR_IPADDR out[DnsParseCache::kMaxAddresses + 1];
    uint32_t count = DnsParseCache::kMaxAddresses + 1;
    int got = cache.Get(host.c_str(), out, &count);
    if (got == SUCCESS) {
      fuzz_check(count >= 1 && count <= DnsParseCache::kMaxAddresses);
      for (uint32_t i = 0; i < count; ++i) fuzz_check(Contains(given, out[i]));
      cache.NotifyIpAddressValid(host.c_str(), out[0], round != 1);
    } else if (got == -1) {
      fuzz_check(count == 0);  // a miss
    } else {
      fuzz_check(got == WYR_ERR_INVALID_ARG && host.size() > DnsParseCache::kMaxHostLen);
    }
    g_now += 3;
  }
  return 0;
}
