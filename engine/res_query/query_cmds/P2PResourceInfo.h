// P2PResourceInfo: one peer as the peer hub's resource query and the DCDN peer query
// return it. The task turns each into a peer resource through the resource builder.
// Plain record; the reply that holds it owns it.
#pragma once

#include <cstdint>
#include <string>

struct P2PResourceInfo {
  std::string peerId;     // the peer's id; its first 16 bytes are used
  std::string extra;      // carried, not used further
  uint32_t ip = 0;        // IPv4 address as the hub reported it
  uint16_t tcpPort = 0;
  uint16_t udpPort = 0;
  uint8_t attribute1 = 0;  // first one-byte attribute (the peer's type)
  uint8_t attribute2 = 0;  // second one-byte attribute (the peer's level)
  uint32_t capability = 0; // the peer's capability word
  uint64_t value1 = 0;     // left 0 by the peer query; the DCDN query fills it (offered position)
  uint64_t value2 = 0;     // likewise (offered length)
};
