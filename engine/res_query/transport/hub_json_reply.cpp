#include "engine/res_query/transport/hub_json_reply.h"

#include <json/json.h>

#include <cstring>

#include "engine/http_sources/http/HttpResponseHeader.h"
#include "engine/http_sources/http/HttpStream.h"
#include "engine/res_query/hub_errno.h"
#include "runtime/codec/JsonHelper.h"
#include "runtime/platform/RefBase.h"

int32_t hub_map_json_error(int64_t error_code) {
  switch (error_code) {
    case kJsonError1010001:
      return HUB_ERR_JSON_1010001;
    case kJsonError1010011:
      return HUB_ERR_JSON_1010011;
    case kJsonError2020001:
      return HUB_ERR_JSON_2020001;
    case kJsonError2030001:
      return HUB_ERR_JSON_2030001;
    case kJsonError2030002:
      return HUB_ERR_JSON_2030002;
    default:
      return HUB_ERR_BAD_REPLY;
  }
}

HubJsonReplyHead hub_read_json_reply_head(const char* head, uint32_t length) {
  HubJsonReplyHead out;
  HttpStream stream(nullptr);
  if (stream.RecvHeaderData(head, length, nullptr) != 0 || !stream.HasResponseHeader()) {
    out.status = 0;  // no head: neither a reply nor an error object
    return out;
  }
  RCPtr<HttpResponseHeader> h = stream.GetResponseHeader();
  out.status = h->StatusCode();
  out.request_id = h->GetValuebyName(kHeaderRequestId);
  out.request_route = h->GetValuebyName(kHeaderRequestRoute);
  return out;
}

namespace {

bool IsInteger(const Json::Value& v) { return v.type() == Json::intValue || v.type() == Json::uintValue; }

}  // namespace

int32_t hub_parse_json_common_field(int32_t status, const uint8_t* data, uint64_t length,
                                    PlainPackCommonField* field) {
  if (field == nullptr)
    return HUB_ERR_NO_PACKET;
  *field = PlainPackCommonField{};
  if (status != kJsonStatusError)
    return 0;
  if (data == nullptr)
    return HUB_ERR_NO_PACKET;
  // The text ends at a first zero byte (the zero padding of an AES body) and never
  // runs past the body.
  const char* text = reinterpret_cast<const char*>(data);
  const size_t n = strnlen(text, static_cast<size_t>(length));
  Json::Value parsed;
  if (JsonHelper::Parse(text, n, parsed) != 0 || !parsed.isObject())
    return HUB_ERR_NO_PACKET;
  const Json::Value& root = parsed;  // const: a missing member is not inserted
  const Json::Value& code = root["error_code"];
  const Json::Value& retry = root["error_retry_seconds"];
  if (!IsInteger(code) || (root.isMember("error") && !root["error"].isString()) ||
      (root.isMember("error_text") && !root["error_text"].isString()) ||
      (root.isMember("error_retry_seconds") && !IsInteger(retry)))
    return HUB_ERR_NO_PACKET;
  if ((code.type() == Json::uintValue && !code.isInt64()) ||
      (retry.type() != Json::nullValue && !retry.isUInt()))
    return HUB_ERR_NO_PACKET;
  field->control_code = static_cast<uint32_t>(hub_map_json_error(code.asInt64()));
  field->control_arg = retry.isNull() ? 0 : retry.asUInt();
  return HUB_ERR_CONTROL_CODE;
}

bool hub_hex_decode(const char* text, size_t length, std::string* out) {
  if (text == nullptr || length % 2 != 0)
    return false;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(length / 2);
  for (size_t i = 0; i < length; i += 2) {
    int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    bytes.push_back(static_cast<char>(hi << 4 | lo));
  }
  out->swap(bytes);
  return true;
}

std::string hub_hex_encode(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}
