// ExtHandShakeCase: one extended handshake (BEP 10), as this side builds it or as the
// peer's was decoded. A value of 0 (or a clear present flag) means "not given".
#pragma once

#include <cstdint>

#include "runtime/net/wyr_socket.h"

namespace BT {

struct ExtHandShakeCase {
  uint8_t utPex = 0;            // the "ut_pex" id of "m"
  uint8_t utMetadata = 0;       // the "ut_metadata" id of "m"
  WYR_IPADDR yourIp;            // "yourip": kept for a 4-byte value
  uint8_t yourIpPresent = 0;    // "yourip" was given (4 or 16 bytes)
  uint16_t port = 0;            // "p", the peer's listen port
  uint16_t reqq = 0;            // "reqq", the peer's request queue length
  uint32_t metadataSize = 0;    // "metadata_size"
};

}  // namespace BT
