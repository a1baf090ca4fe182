// IDnsParserListener: who waits for a host lookup of a resource's DNS adapter (the
// HTTP pipes). Called on the download thread, once per wait.
#pragma once

#include <cstdint>

#include "runtime/net/wyr_socket.h"

class IDnsParserListener {
 public:
  virtual ~IDnsParserListener() = default;
  // 0 and the address, or the lookup's code (119203 failed, 119204 timed out, 119226
  // the host changed while it was pending).
  virtual void OnDnsParseFinsh(int32_t result, const WYR_IPADDR& address) = 0;
};
