#include "runtime/net/wyr_peer_addr.h"

#include <arpa/inet.h>

#include "runtime/identity/Setting.h"

bool wyr_peer_address_ok(uint32_t ip, uint16_t port, bool allow_loopback) {
  if (port == 0)
    return false;
  const uint32_t host = ntohl(ip);
  const uint32_t first = host >> 24;
  if (first == 0)
    return false;
  if (first >= 224)  // multicast, reserved and broadcast
    return false;
  if (first == 127)
    return allow_loopback;
  return true;
}

bool wyr_peer_address_allowed(uint32_t ip, uint16_t port) {
  bool loopback = false;
  if (Setting* s = Setting::GetInstance())
    s->GetBool("P2P", "allow_loopback_peers", loopback, false);
  return wyr_peer_address_ok(ip, port, loopback);
}
