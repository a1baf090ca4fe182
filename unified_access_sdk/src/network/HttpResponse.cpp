#include "unified_access_sdk/src/network/HttpResponse.h"

#include <algorithm>
#include <map>

#include "unified_access_sdk/src/common/StringHelper.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {
namespace {

// An optional sign and the leading digits; the rest is ignored, no digits read as 0.
// Clamped to the 32-bit range instead of overflowing.
int32_t ReadDecimal(const std::string& text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > INT32_MAX) {
      value = INT32_MAX;
      break;
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// A Content-Length: digits only and at most the accepted body size; -1 otherwise.
int32_t ReadContentLength(const std::string& text) {
  if (text.empty() || text.size() > 10)
    return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return -1;
    value = value * 10 + (c - '0');
  }
  return value <= HttpResponse::kMaxContentLength ? static_cast<int32_t>(value) : -1;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

int64_t HttpResponse::SearchHeaderEnd(const std::string& text, int32_t start) {
  if (start < 0 || text.size() < static_cast<size_t>(start))
    return -1;
  size_t at = text.find("\r\n\r\n", static_cast<size_t>(start));
  if (at != std::string::npos)
    return static_cast<int64_t>(at + 3);
  at = text.find("\n\n", static_cast<size_t>(start));
  if (at != std::string::npos)
    return static_cast<int64_t>(at + 1);
  return -1;
}

int HttpResponse::GetHeader(const std::string& text, RespHeader* header) {
  std::vector<std::string> lines = StringHelper::SplitFistOf(text, "\r\n");
  if (lines.size() < 2)
    return ZVUAGC_ERR_HTTP_HEADER_NOT_COMPLETE;
  int rc = GetStatusLine(lines[0], &header->status_line);
  if (rc != 0)
    return rc;
  std::map<std::string, std::string> values;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string key, value;
    rc = GetHeaderKey(lines[i], &key, &value);
    if (rc != 0)
      return rc;
    key = Lower(key);
    // Two different lengths leave the body's end open: refused rather than guessed.
    if (key == "content-length" && values.count(key) != 0 && values[key] != value)
      return ZVUAGC_ERR_HTTP_HEADER_FORMAT_INVALID;
    values[key] = value;
  }
  const int32_t status = header->status_line.status_code;
  if (status == 301 || status == 302) {
    auto it = values.find("location");
    if (it == values.end())
      return ZVUAGC_ERR_HTTP_HEADER_NOT_FOUND_LOCATION;
    header->location = it->second;
    return 0;
  }
  if (status == 200) {
    auto type = values.find("content-type");
    if (type != values.end())
      header->content_type = type->second;
    auto it = values.find("content-length");
    if (it == values.end())
      return ZVUAGC_ERR_HTTP_HEADER_NOT_FOUND_CONTENT_LENGTH;
    int32_t length = ReadContentLength(it->second);
    if (length < 0)
      return ZVUAGC_ERR_HTTP_HEADER_FORMAT_INVALID;
    header->content_length = length;
  }
  return 0;
}

int HttpResponse::GetStatusLine(const std::string& line, RespStatusLine* result) {
  std::vector<std::string> words = StringHelper::Split(line, " ");
  // A status line without a reason phrase is valid HTTP.
  if (words.size() < 2)
    return ZVUAGC_ERR_HTTP_STATUS_LINE_INVALID;
  result->version = words[0];
  result->status_code = ReadDecimal(words[1]);
  result->reason.clear();
  for (size_t i = 2; i < words.size(); ++i) {
    if (i > 2)
      result->reason += " ";
    result->reason += words[i];
  }
  return 0;
}

int HttpResponse::GetHeaderKey(const std::string& line, std::string* key, std::string* value) {
  size_t colon = line.find(':');
  if (colon == std::string::npos)
    return ZVUAGC_ERR_HTTP_HEADER_FORMAT_INVALID;
  *key = line.substr(0, colon);
  // An empty value is valid HTTP.
  *value = StringHelper::Trim(line.substr(colon + 1), true, true);
  return 0;
}

int HttpResponse::GetRedirectInfo(const std::string& location, RespRedirectInfo* info) {
  std::string text = StringHelper::Trim(location, true, true);
  size_t sep = text.find("://");
  if (sep == std::string::npos)
    return ZVUAGC_ERR_HTTP_LOCATION_INVALID;
  info->scheme = text.substr(0, sep);
  size_t start = sep + 3;
  size_t slash = text.find('/', start);
  if (slash == std::string::npos) {
    info->host.clear();
    info->port = 0;
    info->path.clear();
    return 0;
  }
  std::string host_port = text.substr(start, slash - start);
  size_t colon = host_port.find(':');
  if (colon != std::string::npos) {
    info->host = host_port.substr(0, colon);
    info->port = ReadDecimal(host_port.substr(colon + 1));
  } else {
    info->host = host_port;
    info->port = 80;
  }
  info->path = text.substr(slash + 1);
  return 0;
}

void HttpResponseReader::Reset() { *this = HttpResponseReader(); }

HttpResponseReader::Result HttpResponseReader::Feed(const char* data, size_t len) {
  if (m_result != E_NEED_MORE)
    return m_result;
  if (!m_header_done) {
    m_buffer.append(data, len);
    if (m_buffer.size() <= 4)
      return E_NEED_MORE;
    int64_t end = HttpResponse::SearchHeaderEnd(m_buffer, m_scan);
    if (end < 0 || static_cast<size_t>(end) >= HttpResponse::kMaxHeaderBytes) {
      if (end >= 0 || m_buffer.size() > HttpResponse::kMaxHeaderBytes) {
        m_error = ZVUAGC_ERR_HTTP_HEADER_NOT_COMPLETE;
        return m_result = E_ERROR;
      }
      m_scan = static_cast<int32_t>(m_buffer.size() - 4);
      return E_NEED_MORE;
    }
    const size_t header_len = static_cast<size_t>(end) + 1;
    int rc = HttpResponse::GetHeader(m_buffer.substr(0, header_len), &m_header);
    if (rc != 0) {
      m_error = rc;
      return m_result = E_ERROR;
    }
    m_header_done = true;
    const int32_t status = m_header.status_line.status_code;
    if (status == 301 || status == 302)
      return m_result = E_REDIRECT;
    if (status != 200) {
      m_error = ZVUAGC_ERR_HTTP_STATUS_CODE_NOT_SUPPORT;
      return m_result = E_ERROR;
    }
    const size_t want = static_cast<size_t>(m_header.content_length);
    const size_t have = std::min(want, m_buffer.size() - header_len);
    m_body.reserve(want);
    m_body.assign(m_buffer.begin() + static_cast<std::ptrdiff_t>(header_len),
                  m_buffer.begin() + static_cast<std::ptrdiff_t>(header_len + have));
    m_buffer = std::string();
    if (m_body.size() == want)
      return m_result = E_DONE;
    return E_NEED_MORE;
  }
  const size_t want = static_cast<size_t>(m_header.content_length);
  const size_t take = std::min(want - m_body.size(), len);
  m_body.insert(m_body.end(), data, data + take);
  if (m_body.size() == want)
    return m_result = E_DONE;
  return E_NEED_MORE;
}

}  // namespace zvuagc
