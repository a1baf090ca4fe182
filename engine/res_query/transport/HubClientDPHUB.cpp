#include "engine/res_query/transport/HubClientDPHUB.h"

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"

namespace {

constexpr uint16_t kResultFailed = 1;
constexpr uint16_t kResultOwnerChanged = 2;
constexpr int32_t kSkipped = 6;

}  // namespace

int32_t hub_parse_dphub_reply_header(const uint8_t** data, uint64_t* length, uint16_t expected_command) {
  if (data == nullptr || length == nullptr || *data == nullptr)
    return HUB_ERR_NO_PACKET;
  // A reply shorter than the whole header has no result and no body to read.
  if (*length < kDphubReplyHeaderLength)
    return HUB_ERR_REPLY_TOO_SHORT;
  PackageHelper r(*data, static_cast<int32_t>(kDphubReplyHeaderLength));
  uint32_t version = 0, sequence = 0, body_length = 0;
  uint16_t command = 0, result = 0;
  r.PopValue(version);
  r.PopValue(sequence);
  r.PopValue(body_length);
  r.PopValue(command);
  r.IgnoreByte(kSkipped);
  r.PopValue(result);
  if (command != expected_command)
    return HUB_ERR_COMMAND_MISMATCH;
  if (result == kResultFailed)
    return HUB_ERR_SERVER_FAILED;
  if (result == kResultOwnerChanged)
    return HUB_ERR_CONTROL_CODE;
  if (result != 0)
    return HUB_ERR_BAD_REPLY;
  *data += kDphubReplyHeaderLength;
  *length -= kDphubReplyHeaderLength;
  return 0;
}

int32_t HubClientDPHUB::ParsePlainPackCommonField(const uint8_t** data, uint64_t* length, uint16_t expected_command,
                                                  PlainPackCommonField*, uint32_t) {
  const int32_t rc = hub_parse_dphub_reply_header(data, length, expected_command);
  if (rc != 0)
    m_clientState = SHUB_PARSE_ERROR;
  return rc;
}
