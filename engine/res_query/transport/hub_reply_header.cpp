#include "engine/res_query/transport/hub_reply_header.h"

#include <cstdint>
#include <limits>

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"

int32_t hub_parse_reply_header(const uint8_t** data, uint64_t* length, uint16_t expected_command,
                               PlainPackCommonField* field, uint32_t special, int32_t* state) {
  if (data == nullptr || length == nullptr || field == nullptr)
    return HUB_ERR_NO_PACKET;
  if (*data == nullptr || *length < 12)
    return HUB_ERR_REPLY_TOO_SHORT;
  const int32_t n = *length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                        ? std::numeric_limits<int32_t>::max()
                        : static_cast<int32_t>(*length);
  PackageHelper r(*data, n);
  uint32_t version = 0, sequence = 0, body_length = 0;
  r.PopValue(version);
  r.PopValue(sequence);
  r.PopValue(body_length);
  uint16_t command = 0;
  if (special & EXTRA_SPECIAL_EXTENDED_HEADER) {
    if (!r.IgnoreByte(6))
      return HUB_ERR_REPLY_TOO_SHORT;
    if (version >= kHubReplyExtendedVersion) {
      uint32_t reserve = 0;
      if (!r.PopValue(reserve))
        return HUB_ERR_REPLY_TOO_SHORT;
      if (reserve > static_cast<uint32_t>(r.Remaining()) || !r.IgnoreByte(static_cast<int32_t>(reserve)))
        return HUB_ERR_NO_PACKET;
    }
    if (!r.PopValue(command))
      return HUB_ERR_REPLY_TOO_SHORT;
  } else {
    uint8_t c = 0;
    if (!r.PopValue(c))
      return HUB_ERR_REPLY_TOO_SHORT;
    command = c;
  }
  if (command != expected_command)
    return HUB_ERR_COMMAND_MISMATCH;
  uint8_t result = 0;
  if (special & EXTRA_SPECIAL_U32_RESULT) {
    uint32_t wide = 0;
    if (!r.PopValue(wide))
      return HUB_ERR_REPLY_TOO_SHORT;
    result = static_cast<uint8_t>(wide & 0xFF);
  } else if (!r.PopValue(result)) {
    return HUB_ERR_REPLY_TOO_SHORT;
  }
  const bool zero_is_success = (special & EXTRA_SPECIAL_ZERO_IS_SUCCESS) != 0;
  const bool failed = zero_is_success ? result != 0 : result == 0;
  if (failed) {
    if ((special & EXTRA_SPECIAL_CONTROL_CODE) && version >= kHubReplyExtendedVersion) {
      uint32_t code = 0, arg = 0;
      if (!r.PopValue(code))
        return HUB_ERR_REPLY_TOO_SHORT;
      if (code == kHubControlCodeWithArg && r.Remaining() >= 4)
        r.PopValue(arg);
      *field = PlainPackCommonField{version, code, arg};
      if (state != nullptr)
        *state = kHubReplyStateParseError;
      return HUB_ERR_CONTROL_CODE;
    }
    return zero_is_success ? static_cast<int32_t>(result) : static_cast<int32_t>(HUB_ERR_SERVER_FAILED);
  }
  *field = PlainPackCommonField{version, 0, 0};
  const int32_t consumed = r.Consumed();
  *data += consumed;
  *length -= static_cast<uint64_t>(consumed);
  return 0;
}
