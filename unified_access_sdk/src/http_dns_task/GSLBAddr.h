// GSLBAddr: the access client's address value, an IPv4 text with a protocol and a port.
// A plain value; ordered by ip (as bytes), then protocol, then port.
#pragma once

#include <cstdint>
#include <string>

namespace zvuagc {

struct GSLBAddr {
  // Protocol bits.
  enum ENUM_IP_PROTOCOL {
    E_IP_PROTOCOL_HTTP = 1,
    E_IP_PROTOCOL_HTTPS = 2,
    E_IP_PROTOCOL_GRPC = 4,
    E_IP_PROTOCOL_GRPC_SSL = 8,
    E_IP_PROTOCOL_ANY = 16,
  };

  std::string ip;         // as received, never resolved or checked here; empty: none
  int32_t protocol = 0;   // ENUM_IP_PROTOCOL
  uint32_t port = 0;      // 0 where the source gives none

  bool ValidProtocol() const { return IsValidProtocol(protocol); }
  static bool IsValidProtocol(int value);
  // Exact, case-sensitive: "any", "http", "https", "grpc", "grpc-ssl"; else 0.
  static int ConvertToProtocol(const std::string& text);
  // The protocol's text; empty for any other value.
  static std::string ProtocolString(int value);

  bool operator<(const GSLBAddr& other) const;
  bool operator==(const GSLBAddr& other) const {
    return ip == other.ip && protocol == other.protocol && port == other.port;
  }
};

}  // namespace zvuagc
