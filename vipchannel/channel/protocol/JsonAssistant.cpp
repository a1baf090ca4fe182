#include "vipchannel/channel/protocol/JsonAssistant.h"

#include <exception>
#include <memory>
#include <sstream>

namespace {

const Json::Value& empty_array() {
  static const Json::Value v(Json::arrayValue);
  return v;
}

const Json::Value& empty_object() {
  static const Json::Value v(Json::objectValue);
  return v;
}

}  // namespace

std::string VipJsonWrite(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  builder["enableYAMLCompatibility"] = false;
  builder["dropNullPlaceholders"] = false;
  builder["emitUTF8"] = false;
  return Json::writeString(builder, value) + "\n";
}

bool VipJsonRead(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["stackLimit"] = 64;
  builder["allowSpecialFloats"] = false;
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  // Past the depth limit the reader throws instead of answering false.
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors))
      return false;
  } catch (const std::exception&) {
    return false;
  }
  *out = std::move(parsed);
  return true;
}

const Json::Value* JsonAssistant::Member(const Json::StaticString& key) const {
  if (m_value == nullptr || !m_value->isObject())
    return nullptr;
  return m_value->find(key.c_str(), key.c_str() + std::char_traits<char>::length(key.c_str()));
}

const char* JsonAssistant::GetString(const Json::StaticString& key, const char* def) const {
  const Json::Value* v = Member(key);
  if (v == nullptr || !v->isString())
    return def;
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!v->getString(&begin, &end) || begin == nullptr)
    return "";
  return begin;
}

uint32_t JsonAssistant::GetUint32(const Json::StaticString& key, uint32_t def) const {
  const Json::Value* v = Member(key);
  if (v == nullptr || !v->isIntegral() || !v->isUInt())
    return def;
  return v->asUInt();
}

uint64_t JsonAssistant::GetUint64(const Json::StaticString& key, uint64_t def) const {
  const Json::Value* v = Member(key);
  if (v == nullptr || !v->isIntegral() || !v->isUInt64())
    return def;
  return v->asUInt64();
}

const Json::Value& JsonAssistant::GetArray(const Json::StaticString& key, bool& found) const {
  const Json::Value* v = Member(key);
  found = v != nullptr && v->isArray();
  return found ? *v : empty_array();
}

const Json::Value& JsonAssistant::GetMap(const Json::StaticString& key, bool& found) const {
  const Json::Value* v = Member(key);
  found = v != nullptr && v->isObject();
  return found ? *v : empty_object();
}
