#include "runtime/net/wyr_addr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/platform/wyr_errno.h"

namespace {

// The cached LAN address; 0 until found. Concurrent first calls may both search and
// store the same value.
std::atomic<uint32_t> s_local_ip{0};

uint32_t SearchLocalIp() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  uint32_t found = 0;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    sockaddr_in in4;
    std::memcpy(&in4, it->ifa_addr, sizeof(in4));
    found = in4.sin_addr.s_addr;  // the last one listed wins
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

uint32_t wyr_inet_addr(const char* text) {
  if (text == nullptr) return INADDR_NONE;
  return ::inet_addr(text);
}

int wyr_inet_aton(const char* text, uint32_t* out) {
  const uint32_t a = wyr_inet_addr(text);
  if (a == INADDR_NONE) return WYR_ERR_INET_ATON;
  *out = a;
  return SUCCESS;
}

int wyr_inet_ntoa(uint32_t address, char* out, int capacity) {
  if (out == nullptr || capacity <= 0) return WYR_ERR_INVALID_ARG;
  // inet_ntop, not inet_ntoa: the latter writes one static buffer shared by all threads.
  char text[INET_ADDRSTRLEN] = {};
  in_addr a;
  a.s_addr = address;
  ::inet_ntop(AF_INET, &a, text, sizeof(text));
  const size_t n = std::min(std::strlen(text), static_cast<size_t>(capacity - 1));
  std::memcpy(out, text, n);
  out[n] = '\0';
  return SUCCESS;
}

int wyr_inet6_pton(const char* text, uint8_t* out) {
  if (text == nullptr || out == nullptr || ::inet_pton(AF_INET6, text, out) != 1) return WYR_ERR_INET6_PTON;
  return SUCCESS;
}

int wyr_inet6_ntop(const uint8_t* bytes, char* out, int capacity) {
  if (out == nullptr || capacity <= 0) return WYR_ERR_INVALID_ARG;
  if (::inet_ntop(AF_INET6, bytes, out, static_cast<socklen_t>(capacity)) == nullptr) {
    out[0] = '\0';
    return WYR_ERR_BUFFER_TOO_SMALL;
  }
  return SUCCESS;
}

int wyr_getaddrinfo(const char* host, char* out, int capacity) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  addrinfo* answers = nullptr;
  const int rc = ::getaddrinfo(host, nullptr, &hints, &answers);
  if (rc != 0) return rc;
  for (const addrinfo* it = answers; it != nullptr; it = it->ai_next) {
    if (it->ai_family != AF_INET || it->ai_addr == nullptr) continue;
    sockaddr_in in4;
    std::memcpy(&in4, it->ai_addr, sizeof(in4));
    wyr_inet_ntoa(in4.sin_addr.s_addr, out, capacity);
    break;
  }
  ::freeaddrinfo(answers);
  return SUCCESS;
}

bool wyr_is_lan_ip(uint32_t address) {
  const uint32_t h = ntohl(address);
  return (h >> 24) == 10 || (h >> 20) == ((172u << 4) | 1u) || (h >> 16) == ((192u << 8) | 168u);
}

uint32_t wyr_get_local_ip() {
  const uint32_t cached = s_local_ip.load(std::memory_order_relaxed);
  if (cached != 0) return cached;
  const uint32_t found = SearchLocalIp();
  if (found != 0) s_local_ip.store(found, std::memory_order_relaxed);
  return found;
}

uint32_t wyr_refresh_local_ip() {
  const uint32_t found = SearchLocalIp();
  s_local_ip.store(found, std::memory_order_relaxed);
  return found;
}

bool wyr_try_convert_host2address(const std::string& host, WYR_IPADDR& address) {
  const uint32_t v4 = wyr_inet_addr(host.c_str());
  if (v4 == INADDR_NONE) {
    // Only a bracketed IPv6 literal ("[::1]") is an address here.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    uint8_t bytes[16];
    if (wyr_inet6_pton(host.substr(1, host.size() - 2).c_str(), bytes) != SUCCESS) return false;
    return address.SetIPv6(bytes) == SUCCESS;
  }
  // Ask the system anyway: on an IPv6-only (NAT64) network it answers an IPv4 literal
  // with the synthesised IPv6 address, the only one that can be reached.
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answers = nullptr;
  bool done = false;
  if (::getaddrinfo(host.c_str(), "http", &hints, &answers) == 0 && answers != nullptr) {
    if (answers->ai_family == AF_INET6 && answers->ai_addr != nullptr) {
      sockaddr_in6 in6;
      std::memcpy(&in6, answers->ai_addr, sizeof(in6));
      done = address.SetIPv6(in6.sin6_addr.s6_addr) == SUCCESS;
    }
  }
  if (answers != nullptr) ::freeaddrinfo(answers);
  if (!done) address.SetIPv4(v4);
  return true;
}
