// IPv4 and IPv6 address text, the host's own LAN address, and the test whether a host
// text is already an address.
//
// IPv4 addresses are 32-bit words in network byte order, as inet_addr gives them;
// 0xFFFFFFFF is inet_addr's failure value and never a valid result here. Any thread
// may call these; the only shared state is the cached local address.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/net/wyr_socket.h"

// The platform's inet_addr of a dotted text (0xFFFFFFFF when it does not parse).
uint32_t wyr_inet_addr(const char* text);
// 0 and *out, or 111050 when the text does not parse (255.255.255.255 is refused too).
int wyr_inet_aton(const char* text, uint32_t* out);
// Dotted text of an address into out, always terminated (cut to capacity - 1). 0, or
// 111041 for a null output or no capacity.
int wyr_inet_ntoa(uint32_t address, char* out, int capacity);
// 0 and 16 bytes, or 116002 when the text is not an IPv6 address.
int wyr_inet6_pton(const char* text, uint8_t* out);
// IPv6 text of 16 bytes: 0, or 111039 (out then empty) when it does not fit.
int wyr_inet6_ntop(const uint8_t* bytes, char* out, int capacity);
// Resolves a host name to IPv4 through the system resolver and writes the first
// address as dotted text. Returns the resolver's error code, or 0 (also when no
// address came back; out is then untouched). Blocks for the lookup: never call it on
// the download or network thread.
int wyr_getaddrinfo(const char* host, char* out, int capacity);
// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16 (address in network order).
bool wyr_is_lan_ip(uint32_t address);
// The host's LAN IPv4 address (network order): the last interface that is up, not a
// loopback and has an IPv4 address. Found once and cached; 0 when there is none (the
// search is then repeated at the next call).
uint32_t wyr_get_local_ip();
// Forgets the cached address and searches again; for the network-change handler.
// Returns the new address (0 when none).
uint32_t wyr_refresh_local_ip();
// True when host is an address literal (dotted IPv4, or IPv6 in square brackets) and
// address was set to it; false leaves address untouched. On an IPv6-only network the
// system may answer an IPv4 literal with a synthesised IPv6 address, which is taken.
bool wyr_try_convert_host2address(const std::string& host, WYR_IPADDR& address);
