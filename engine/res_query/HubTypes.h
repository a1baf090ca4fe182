// The values the hub commands and their transports share: transport kinds, the keys
// of IHubClient::SetParam, the reply-header flags and the common field of a reply.
#pragma once

#include <cstdint>

// The transport HubClientsManager::get makes for each value.
enum HubType : int32_t {
  HUB_TYPE_SHUB = 0,             // hub packets in an HTTP POST (HubClientSHUB)
  HUB_TYPE_HTTP_AES = 1,         // AES-encrypted body POSTed to a path (HubClientHttpAes)
  HUB_TYPE_DPHUB = 2,            // HubClientSHUB with the DPhub reply header
  HUB_TYPE_ANTI_HIJACK = 3,      // JSON POST with the product headers (HubClientAntiHijack)
  HUB_TYPE_HTTP_HIJACK_AES = 4,  // JSON POST of the hex text of an AES body (HubClientHttpHijackAes)
  HUB_TYPE_ZVUAGC = 5,           // hub packets through the unified access client (HubClientZVUAGC)
  HUB_TYPE_BT_HTTP_TRACKER = 6,  // BitTorrent HTTP tracker announce
  HUB_TYPE_BT_UDP_TRACKER = 7,   // BitTorrent UDP tracker connect and announce
};

// Keys of IHubClient::SetParam.
enum HubClientParamType : int32_t {
  HUB_PARAM_AES = 0,               // AES mode on (value non-zero)
  HUB_PARAM_RSA = 1,               // RSA header on
  HUB_PARAM_RETRY_COUNT = 2,       // retry count (also resets the retries left)
  HUB_PARAM_TIMEOUT = 3,           // time-out in seconds
  HUB_PARAM_PROTOCOL_VERSION = 4,  // protocol version (kept only)
  HUB_PARAM_KEEP_ALIVE = 5,        // keep the HTTP connection
  HUB_PARAM_NO_REPLY = 6,          // no reply awaited
  HUB_PARAM_ZVUAGC_SERVICE = 7,    // access-client hub service: 0 "mshub", 1 "phub"
  HUB_PARAM_ZVUAGC_OPERATION = 8,  // access-client operation: 0 "query" ... 4 "is_online"
  HUB_PARAM_USE_HTTPS = 9,         // use HTTPS
  HUB_PARAM_HTTP_DNS = 10,         // HubHttpConnection only: HTTP-DNS allowed
};

// How the reply header of a binary hub command looks (bit flags).
enum ExtraSpecialType : uint32_t {
  EXTRA_SPECIAL_NONE = 0,
  EXTRA_SPECIAL_EXTENDED_HEADER = 1,  // six bytes, a reserve (version 60+) and a u16 command
  EXTRA_SPECIAL_U32_RESULT = 2,       // the result is a u32 (else a u8)
  EXTRA_SPECIAL_ZERO_IS_SUCCESS = 4,  // a zero result means success
  EXTRA_SPECIAL_CONTROL_CODE = 8,     // a server control code may follow a failing result (version 60+)
};
// What the commands of the hub protocols pass: extended header with control code.
constexpr uint32_t kExtraSpecialCommands = EXTRA_SPECIAL_EXTENDED_HEADER | EXTRA_SPECIAL_CONTROL_CODE;

// Filled by IHubClient::ParsePlainPackCommonField. With 115015 the control code and
// argument say what the server asked for (the JSON transports put their mapped
// error code and the retry delay in seconds there).
struct PlainPackCommonField {
  uint32_t protocol_version = 0;  // of the reply
  uint32_t control_code = 0;      // server control code
  uint32_t control_arg = 0;       // control argument
};
