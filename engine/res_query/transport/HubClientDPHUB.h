// HubClientDPHUB: the transport of the DPhub commands (HubType 2): a HubClientSHUB
// that sends the packet the same way (HTTP POST, AES mode when set, retries) but
// reads the DPhub reply header. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/transport/HubClientSHUB.h"

// The bytes of the DPhub reply header: u32 version, u32 sequence, u32 body length,
// u16 command, six bytes, u16 result.
inline constexpr uint64_t kDphubReplyHeaderLength = 22;

// Checks and strips the DPhub reply header for expected_command. Pure, so that it
// can be fuzzed; any thread. 0 with *data and *length past the 22 bytes; 115004 for
// no reply; 115010 for a reply shorter than the header (its body would lie past the
// end); 115014 for another command; result 1 gives 115017, 2 (the region's owner
// changed) 115015, any other non-zero result 115018.
int32_t hub_parse_dphub_reply_header(const uint8_t** data, uint64_t* length, uint16_t expected_command);

class HubClientDPHUB : public HubClientSHUB {
 public:
  HubClientDPHUB(const std::string& host, uint16_t port, uint64_t owner_value)
      : HubClientSHUB(host, port, owner_value) {}

  // The DPhub reply header; field is not filled and special is not read.
  int32_t ParsePlainPackCommonField(const uint8_t** data, uint64_t* length, uint16_t expected_command,
                                    PlainPackCommonField* field, uint32_t special) override;
};
