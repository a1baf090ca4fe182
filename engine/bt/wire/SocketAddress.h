// SocketAddress: a peer's UDP or TCP address in the form the uTP link table keys on,
// and BT::Hash of it. The engine speaks IPv4; the IPv6 form (engine family 30, turned
// into the platform's family only at the system boundary) is kept so that keys and
// hashes stay the same for both. Plain value code.
#pragma once

#include <cstdint>

#include "runtime/net/wyr_socket.h"

namespace BT {

struct SocketAddress {
  uint16_t family = WYR_AF_INET;  // WYR_AF_INET or WYR_AF_INET6
  uint16_t port = 0;              // network byte order
  uint32_t v4 = 0;                // IPv4 address, network byte order
  uint8_t v6[16] = {};            // IPv6 address bytes
  uint32_t scope = 0;             // IPv6 scope id

  static SocketAddress IPv4(uint32_t addressNet, uint16_t portNet);
  static SocketAddress FromRecord(const WYR_SOCKADDR& record);
  // The socket layer's record (no scope id there).
  WYR_SOCKADDR ToRecord() const;
  // Same family and port, and the same IPv4 word or the same scope id and 16 bytes.
  bool operator==(const SocketAddress& o) const;
};

// seed xor (value + 0x9e3779b9 + (seed << 6) + (seed >> 2)), in 64-bit arithmetic.
inline uint64_t HashCombine(uint64_t seed, uint64_t value) {
  return seed ^ (value + 0x9e3779b9u + (seed << 6) + (seed >> 2));
}

// The hash of an address in its IPv6 form: combine(first 8 address bytes, last 8),
// then combine(port, that), then combine(that, scope id). An IPv4 address is hashed as
// combine(port, address word).
uint64_t Hash(const SocketAddress& address);

}  // namespace BT
