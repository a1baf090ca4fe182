// JSON of the member services: the writer of request bodies (compact, members in
// ascending byte order of their keys, one line feed at the end: the bytes of jsoncpp's
// fast writer) and the reader of answers (depth at most 64), and JsonAssistant, the
// typed getters over a parsed answer: each requires an object and a member of the
// right type and range, else gives its default. Texts stay owned by the parsed value.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

// The body text of a value.
std::string VipJsonWrite(const Json::Value& value);
// Parses a whole text into out (one value, nothing after it but blanks, nested at most
// 64 deep): true, or false (never throws).
bool VipJsonRead(const std::string& text, Json::Value* out);

class JsonAssistant {
 public:
  explicit JsonAssistant(const Json::Value* value) : m_value(value) {}

  // The member's text (its bytes stay in the parsed value) when it is a string.
  const char* GetString(const Json::StaticString& key, const char* def) const;
  uint32_t GetUint32(const Json::StaticString& key, uint32_t def) const;
  uint64_t GetUint64(const Json::StaticString& key, uint64_t def) const;
  // The member when it is an array (object), with found set; else a shared empty one.
  const Json::Value& GetArray(const Json::StaticString& key, bool& found) const;
  const Json::Value& GetMap(const Json::StaticString& key, bool& found) const;

 private:
  const Json::Value* Member(const Json::StaticString& key) const;
  const Json::Value* m_value;
};
