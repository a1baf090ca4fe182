#include "engine/res_query/query_cmds/hub_json_text.h"

#include <cstring>
#include <memory>

#include "runtime/codec/JsonHelper.h"

std::string_view hub_json_reply_text(const uint8_t* data, uint64_t length) {
  if (data == nullptr || length == 0)
    return {};
  const size_t n = static_cast<size_t>(length);
  const void* zero = std::memchr(data, 0, n);
  const size_t text_length = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : n;
  return {reinterpret_cast<const char*>(data), text_length};
}

bool hub_json_reply_object(const uint8_t* data, uint64_t length, Json::Value& out) {
  const std::string_view text = hub_json_reply_text(data, length);
  // The bounded reader: a reply nested past its depth is refused instead of making
  // the parser throw.
  Json::Value value;
  if (JsonHelper::Parse(text.data(), text.size(), value) != 0 || !value.isObject())
    return false;
  out = std::move(value);
  return true;
}

std::string hub_json_styled_text(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  return Json::writeString(builder, value) + "\n";
}
