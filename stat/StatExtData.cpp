#include "stat/StatExtData.h"

#include <cstdio>

#include "runtime/types/url.h"

namespace zvdownloadlib {

void StatExtData::AddPair(const std::string& key, const std::string& value) {
  if (!m_first)
    m_text += ',';
  m_text += key;
  m_text += '=';
  m_text += value;
  m_first = false;
}

void StatExtData::AddString(const std::string& key, const std::string& value) {
  AddPair(key, value.empty() ? std::string("null") : url::UrlEncodeArgs(value));
}

void StatExtData::AddInt64(const std::string& key, uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  AddPair(key, text);
}

}  // namespace zvdownloadlib
