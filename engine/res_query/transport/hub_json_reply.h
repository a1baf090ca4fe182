// What the two JSON hub transports (HubClientAntiHijack, HubClientHttpHijackAes)
// share of the hub's answers: the status codes, the reply head's request id and
// route, and the one mapping of a 598 error object to hub result codes. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/HubTypes.h"

constexpr int32_t kJsonStatusGood = 298;   // a normal reply
constexpr int32_t kJsonStatusError = 598;  // a JSON error object
constexpr const char* kHeaderRequestId = "X-ZV-Request-ID";
constexpr const char* kHeaderRequestRoute = "X-ZV-Request-Route";

// The hub's JSON error codes and the results they map to (any other: 115018).
constexpr int64_t kJsonError1010001 = 1010001;
constexpr int64_t kJsonError1010011 = 1010011;
constexpr int64_t kJsonError2020001 = 2020001;
constexpr int64_t kJsonError2030001 = 2030001;
constexpr int64_t kJsonError2030002 = 2030002;
int32_t hub_map_json_error(int64_t error_code);

struct HubJsonReplyHead {
  int32_t status = kJsonStatusGood;
  std::string request_id;
  std::string request_route;
};
// Reads the status and the two headers of a response head.
HubJsonReplyHead hub_read_json_reply_head(const char* head, uint32_t length);

// The common field of a JSON reply of the given status: cleared; for 598 the bytes
// (read as text within length, up to a first zero byte) must be a JSON object whose
// "error_code" is an integer, "error" and "error_text" strings where present and
// "error_retry_seconds" an integer where present. 115004 without a field or for an
// unreadable object; 115015 with the mapped code and the retry seconds; 0 for any
// other status.
int32_t hub_parse_json_common_field(int32_t status, const uint8_t* data, uint64_t length, PlainPackCommonField* field);

// Strict hexadecimal: an even number of digits of either case, nothing else.
bool hub_hex_decode(const char* text, size_t length, std::string* out);
// Upper-case hexadecimal, two characters a byte.
std::string hub_hex_encode(const uint8_t* data, size_t length);
