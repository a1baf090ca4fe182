// DPhubPeerRcInfo: one peer of a DPhub resource reply. The task turns each into a
// peer resource through the resource builder. Plain record; the reply owns it.
#pragma once

#include <cstdint>
#include <string>

struct DPhubPeerRcInfo {
  std::string peerId;       // the peer's id; its first 16 bytes are used
  uint32_t capability = 0;  // the peer's capability word
  uint32_t ip = 0;          // IPv4 address
  uint16_t tcpPort = 0;
  uint16_t udpPort = 0;
  uint8_t attribute1 = 0;   // the peer's type
  uint8_t attribute2 = 0;   // the peer's level
  uint16_t carried1 = 0;    // carried, not used further
  uint16_t carried2 = 0;
  uint8_t carried3 = 0;
  std::string carriedText;
};
