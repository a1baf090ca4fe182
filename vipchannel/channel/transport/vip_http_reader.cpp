#include "vipchannel/channel/transport/vip_http_reader.h"

#include <cctype>
#include <cstring>

#include "vipchannel/channel/transport/vip_transport_codes.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n)
    return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string trim_blanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
    --e;
  return s.substr(b, e - b);
}

}  // namespace

int vip_http_status_code(const std::string& head) {
  // "HTTP/1." digit SP three digits (SP reason | CR LF)
  if (head.size() < 12 || head.compare(0, 7, "HTTP/1.") != 0 || !is_digit(head[7]) || head[8] != ' ')
    return 0;
  if (!is_digit(head[9]) || !is_digit(head[10]) || !is_digit(head[11]))
    return 0;
  if (head.size() > 12 && head[12] != ' ' && head[12] != '\r')
    return 0;
  return (head[9] - '0') * 100 + (head[10] - '0') * 10 + (head[11] - '0');
}

uint32_t vip_http_parse_head(const std::string& head, VipHttpHead* out) {
  out->status = vip_http_status_code(head);
  out->content_length = 0;
  if (out->status != 200)
    return kVipTransportNotOk;
  size_t at = head.find("\r\n");
  if (at == std::string::npos)
    return kVipTransportNotOk;
  at += 2;
  bool have_length = false;
  uint64_t length = 0;
  while (at < head.size()) {
    const size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at)
      break;  // the blank line
    const std::string line = head.substr(at, end - at);
    at = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
      return kVipTransportNotOk;
    const std::string name = line.substr(0, colon);
    if (iequals(name, "Transfer-Encoding"))
      return kVipTransportNoLength;
    if (!iequals(name, "Content-Length"))
      continue;
    const std::string value = trim_blanks(line.substr(colon + 1));
    if (value.empty())
      return kVipTransportNoLength;
    for (char c : value)
      if (!is_digit(c))
        return kVipTransportNoLength;
    if (value.size() > 8)
      return kVipTransportBadLength;
    const uint64_t v = std::stoull(value);
    if (have_length && v != length)
      return kVipTransportNoLength;
    have_length = true;
    length = v;
  }
  if (!have_length)
    return kVipTransportNoLength;
  if (length > kVipHttpBodyMax)
    return kVipTransportBadLength;
  out->content_length = static_cast<uint32_t>(length);
  return 0;
}

uint32_t VipHttpHeadCollector::Append(const char* data, size_t length) {
  m_text.append(data, length);
  const size_t p = m_text.find("\r\n\r\n", m_search);
  if (p == std::string::npos) {
    if (m_text.size() > kVipHttpHeadMax)
      return kVipTransportHeadTooLong;
    // A blank line split over two reads is found from here.
    m_search = m_text.size() >= 3 ? m_text.size() - 3 : 0;
    return 0;
  }
  if (p + 4 > kVipHttpHeadMax)
    return kVipTransportHeadTooLong;
  m_head = m_text.substr(0, p + 4);
  m_rest = m_text.substr(p + 4);
  m_text.clear();
  m_search = 0;
  return 1;
}

void VipHttpHeadCollector::Reset() {
  m_text.clear();
  m_head.clear();
  m_rest.clear();
  m_search = 0;
}

uint32_t VipHttpReader::Feed(const char* data, size_t length) {
  if (m_result != 0)
    return m_result;
  if (!m_inBody) {
    const uint32_t rc = m_collector.Append(data, length);
    if (rc == 0)
      return 0;
    if (rc != 1)
      return m_result = rc;
    const uint32_t head_rc = vip_http_parse_head(m_collector.head(), &m_head);
    if (head_rc != 0)
      return m_result = head_rc;
    m_inBody = true;
    m_body = m_collector.rest().substr(0, m_head.content_length);
  } else {
    const size_t want = m_head.content_length - m_body.size();
    m_body.append(data, length < want ? length : want);
  }
  if (m_body.size() == m_head.content_length)
    return m_result = 1;
  return 0;
}
