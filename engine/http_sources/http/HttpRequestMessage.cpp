#include "engine/http_sources/http/HttpRequestMessage.h"

#include <algorithm>
#include <cctype>

HttpRequestMessage::~HttpRequestMessage() = default;

void HttpRequestMessage::SetRequestLine(const std::string& method, const std::string& uri,
                                        const std::string& version) {
  m_method = method;
  for (char& c : m_method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  m_uri = uri;
  m_version = version;
}

void HttpRequestMessage::InsertOneHeader(const KeyValue& header) {
  if (header.key.empty()) return;
  if (header.value.empty()) {
    RemoveOneHeader(header);
    return;
  }
  SetKeyValue(m_headers, header.key, header.value);
}

void HttpRequestMessage::RemoveOneHeader(const KeyValue& header) {
  auto it = std::find_if(m_headers.begin(), m_headers.end(), [&](const KeyValue& h) { return h.key == header.key; });
  if (it != m_headers.end()) m_headers.erase(it);
}

void HttpRequestMessage::InsertHeaders(const std::vector<KeyValue>& headers) {
  for (const KeyValue& h : headers) InsertOneHeader(h);
}

void HttpRequestMessage::GetMessageHeader(const std::string& key, std::string& out) const {
  out.clear();
  if (key.empty()) return;
  for (const KeyValue& h : m_headers)
    if (h.key == key) {
      out = h.value;
      return;
    }
}

void HttpRequestMessage::GetAllHeaders(std::vector<KeyValue>& out) const {
  out.insert(out.end(), m_headers.begin(), m_headers.end());
}

void HttpRequestMessage::FixRequestContentLength() {
  std::string length = std::to_string(m_body.length());
  for (KeyValue& h : m_headers)
    if (h.key == "content-length") {
      h.value = length;
      return;
    }
  if (m_body.length() != 0) InsertOneHeader(KeyValue("Content-Length", length));
}

bool HttpRequestMessage::IsSafeHeaderText(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool HttpRequestMessage::ToString(std::string& out) {
  out.clear();
  if (!IsSafeHeaderText(m_method) || !IsSafeHeaderText(m_uri) || !IsSafeHeaderText(m_version)) return false;
  FixRequestContentLength();
  for (const KeyValue& h : m_headers)
    if (!IsSafeHeaderText(h.key) || h.key.find(':') != std::string::npos || !IsSafeHeaderText(h.value))
      return false;
  out.reserve(256 + m_body.length());
  out += m_method;
  out += ' ';
  out += m_uri;
  out += ' ';
  out += m_version;
  out += "\r\n";
  for (const KeyValue& h : m_headers) {
    out += h.key;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  out += "\r\n";
  if (m_body.length() != 0) out.append(m_body.data(), m_body.length());
  return true;
}
