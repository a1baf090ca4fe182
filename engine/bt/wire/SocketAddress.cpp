#include "engine/bt/wire/SocketAddress.h"

#include <cstring>

namespace BT {

SocketAddress SocketAddress::IPv4(uint32_t addressNet, uint16_t portNet) {
  SocketAddress a;
  a.family = WYR_AF_INET;
  a.v4 = addressNet;
  a.port = portNet;
  return a;
}

SocketAddress SocketAddress::FromRecord(const WYR_SOCKADDR& record) {
  SocketAddress a;
  a.family = record.family;
  a.port = record.port;
  if (record.family == WYR_AF_INET6)
    std::memcpy(a.v6, record.addr.v6, 16);
  else
    a.v4 = record.addr.v4;
  return a;
}

WYR_SOCKADDR SocketAddress::ToRecord() const {
  WYR_SOCKADDR r;
  std::memset(&r, 0, sizeof(r));
  r.family = family;
  r.port = port;
  if (family == WYR_AF_INET6)
    std::memcpy(r.addr.v6, v6, 16);
  else
    r.addr.v4 = v4;
  return r;
}

bool SocketAddress::operator==(const SocketAddress& o) const {
  if (family != o.family || port != o.port)
    return false;
  if (family == WYR_AF_INET6)
    return scope == o.scope && std::memcmp(v6, o.v6, 16) == 0;
  return v4 == o.v4;
}

uint64_t Hash(const SocketAddress& address) {
  if (address.family != WYR_AF_INET6)
    return HashCombine(address.port, address.v4);
  uint64_t first = 0;
  uint64_t last = 0;
  std::memcpy(&first, address.v6, 8);
  std::memcpy(&last, address.v6 + 8, 8);
  const uint64_t h1 = HashCombine(first, last);
  const uint64_t h2 = HashCombine(address.port, h1);
  return HashCombine(h2, address.scope);
}

}  // namespace BT
