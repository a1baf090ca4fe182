// ExtensionPexNode: one peer of a received peer-exchange message (BEP 11).
#pragma once

#include <cstdint>
#include <list>

#include "runtime/net/wyr_socket.h"

namespace BT {

struct ExtensionPexNode {
  WYR_IPADDR address;              // family 2 (IPv4) or 30 (IPv6)
  uint16_t port = 0;               // host order
  // The entry's flag byte (BEP 11 bits 0x01, 0x02, 0x04, 0x08, 0x10).
  uint8_t preferEncryption = 0;
  uint8_t seed = 0;                // seed or upload only
  uint8_t supportUtp = 0;
  uint8_t supportHolePunch = 0;
  uint8_t reachable = 0;           // reachable by an outgoing connection
  uint8_t dropped = 0;             // from "dropped" / "dropped6"
};

// The peers of one message, in message order.
typedef std::list<ExtensionPexNode> PexNodeList;

}  // namespace BT
