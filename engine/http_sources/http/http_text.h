// Small text steps the response-head and cookie readers share. Stateless; any thread
// may call them.
#pragma once

#include <string>

#include "runtime/types/Uri.h"

// s without leading and trailing blanks: space, tab, CR and LF (a header or cookie
// line may still carry its line end).
inline std::string http_trim(const std::string& s) {
  size_t b = 0, e = s.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// True for a host that is no domain name: empty, bracketed (IPv6) or with no byte that
// makes Uri::HostIsDomain call it a name (IPv4). Such a host is never domain-matched.
inline bool http_host_is_address_literal(const std::string& host) {
  return host.empty() || host[0] == '[' || !Uri::HostIsDomain(host);
}
