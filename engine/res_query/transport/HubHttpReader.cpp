#include "engine/res_query/transport/HubHttpReader.h"

#include "engine/res_query/hub_errno.h"

namespace {

constexpr const char kTerminator[] = "\r\n\r\n";
constexpr const char kStatusOk[] = "200 OK";
constexpr size_t kStatusWithin = 21;  // "200 OK" must start within the first 21 bytes
constexpr const char kContentLength[] = "content-length";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void HubHttpReader::Reset() {
  m_head.clear();
  m_rest.clear();
  m_body.clear();
  m_searched = 0;
  m_contentLength = -1;
}

int32_t HubHttpReader::FeedHead(const char* data, size_t length) {
  m_head.append(data, length);
  // Resume three bytes before the end of what was searched, so that a terminator
  // split across two chunks is found.
  size_t from = m_searched >= 3 ? m_searched - 3 : 0;
  size_t at = m_head.find(kTerminator, from);
  if (at == std::string::npos) {
    m_searched = m_head.size();
    return m_head.size() > kMaxHeadBytes ? static_cast<int32_t>(HUB_HTTP_ERR_BAD_STATUS) : kNeedMore;
  }
  const size_t end = at + 4;
  if (end > kMaxHeadBytes)
    return HUB_HTTP_ERR_BAD_STATUS;
  m_rest = m_head.substr(end);
  m_head.resize(end);
  return kComplete;
}

int32_t HubHttpReader::CheckStatus(const std::string& head) {
  if (head.size() <= 5)
    return HUB_HTTP_ERR_BAD_STATUS;
  size_t at = head.find(kStatusOk);
  return at != std::string::npos && at < kStatusWithin ? 0 : static_cast<int32_t>(HUB_HTTP_ERR_BAD_STATUS);
}

int32_t HubHttpReader::ParseContentLength(const std::string& head, uint64_t body_cap, int64_t* length) {
  *length = -1;
  // Header lines start after a line feed; the status line is never a header.
  size_t line = head.find('\n');
  while (line != std::string::npos && line + 1 < head.size()) {
    const size_t start = line + 1;
    const size_t name_len = sizeof kContentLength - 1;
    bool match = head.size() - start > name_len;
    for (size_t i = 0; match && i < name_len; ++i)
      match = Lower(head[start + i]) == kContentLength[i];
    if (match && head[start + name_len] == ':') {
      size_t p = start + name_len + 1;
      while (p < head.size() && (head[p] == ' ' || head[p] == '\t'))
        ++p;
      size_t digits = 0;
      uint64_t value = 0;
      while (p < head.size() && head[p] >= '0' && head[p] <= '9') {
        if (++digits > kMaxLengthDigits)
          return HUB_HTTP_ERR_BAD_LENGTH;
        value = value * 10 + static_cast<uint64_t>(head[p] - '0');
        ++p;
      }
      while (p < head.size() && (head[p] == ' ' || head[p] == '\t'))
        ++p;
      if (digits == 0 || p >= head.size() || (head[p] != '\r' && head[p] != '\n') || value > body_cap)
        return HUB_HTTP_ERR_BAD_LENGTH;
      *length = static_cast<int64_t>(value);
      return 0;
    }
    line = head.find('\n', start);
  }
  return 0;
}

int32_t HubHttpReader::BeginBody() {
  m_body.clear();
  int32_t rc = ParseContentLength(m_head, m_bodyCap, &m_contentLength);
  if (rc != 0)
    return rc;
  std::string rest;
  rest.swap(m_rest);
  return FeedBody(rest.data(), rest.size());
}

int32_t HubHttpReader::FeedBody(const char* data, size_t length) {
  if (m_contentLength >= 0) {
    const size_t want = static_cast<size_t>(m_contentLength) - m_body.size();
    m_body.append(data, length < want ? length : want);
    return m_body.size() == static_cast<size_t>(m_contentLength) ? kComplete : kNeedMore;
  }
  if (m_body.size() + length > m_bodyCap)
    return HUB_HTTP_ERR_BAD_LENGTH;
  m_body.append(data, length);
  return kNeedMore;
}
