#include "engine/http_sources/http/HttpResponseHeader.h"

#include <cstring>

#include "engine/http_sources/http/http_text.h"
#include "runtime/platform/StringHelper.h"
#include "runtime/charset/wyr_iconv.h"
#include "runtime/types/url.h"

namespace {

// A non-negative decimal made of digits only that fits 63 bits.
bool parse_digits(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    if (v > (INT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

int64_t read_total(const std::string& text) {
  std::string t = http_trim(text);
  if (t == "*") return HttpResponseHeader::kUnknownSize;
  int64_t v = 0;
  return parse_digits(t, v) ? v : HttpResponseHeader::kUnknownSize;
}

}  // namespace

HttpResponseHeader::HttpResponseHeader(IHttpRequestInfo* info, const char* data, size_t length)
    : m_requestInfo(info) {
  if (data == nullptr) length = 0;
  size_t lf = search_line_end(data, length);
  if (lf == std::string::npos) {
    m_statusLine.assign(data, length);
    return;
  }
  m_statusLine.assign(data, lf);
  if (!m_statusLine.empty() && m_statusLine.back() == '\r') m_statusLine.pop_back();
  if (m_statusLine.empty()) return;
  size_t pos = lf + 1;
  while (pos < length) {
    size_t end = search_line_end(data + pos, length - pos);
    if (end == std::string::npos) break;  // bytes after the last line feed are no line
    std::string line(data + pos, end);
    pos += end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == line.size()) continue;
    m_headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
}

HttpResponseHeader::~HttpResponseHeader() = default;

size_t HttpResponseHeader::search_line_end(const char* data, size_t length) {
  if (data == nullptr) return std::string::npos;
  const void* p = std::memchr(data, '\n', length);
  return p == nullptr ? std::string::npos : static_cast<size_t>(static_cast<const char*>(p) - data);
}

bool HttpResponseHeader::is_equalex(const std::string& a, const std::string& b) {
  return StringHelper::Lower(a) == StringHelper::Lower(b);
}

const std::string* HttpResponseHeader::Find(const char* name) const {
  for (const auto& h : m_headers)
    if (is_equalex(h.first, name)) return &h.second;
  return nullptr;
}

const std::string* HttpResponseHeader::FindContentRange() const {
  for (const auto& h : m_headers)
    if (is_equalex(h.first, "Content-Range") || is_equalex(h.first, "Content-Ranges")) return &h.second;
  return nullptr;
}

int32_t HttpResponseHeader::StatusCode() const {
  size_t blank = m_statusLine.find(' ');
  if (blank == std::string::npos || blank + 1 >= m_statusLine.size()) return 0;
  std::string code = m_statusLine.substr(blank + 1, 3);
  size_t next = code.find(' ');
  if (next != std::string::npos) code.resize(next);
  if (code.empty()) return 0;
  int32_t v = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool HttpResponseHeader::SupportKeepAlive() const {
  const std::string* v = Find("Connection");
  if (v == nullptr) return m_statusLine.find("HTTP/1.1") != std::string::npos;
  std::string l = StringHelper::Lower(*v);
  return l == "keep-alive" || l == " keep-alive";
}

bool HttpResponseHeader::SupportGzipEncoding() const {
  const std::string* v = Find("Content-Encoding");
  if (v == nullptr) return false;
  std::string l = StringHelper::Lower(*v);
  return l == "gzip" || l == " gzip";
}

HttpContentCoding HttpResponseHeader::ContentCoding() const {
  std::vector<std::string> codings;
  for (const auto& h : m_headers) {
    if (!is_equalex(h.first, "Content-Encoding")) continue;
    size_t from = 0;
    while (from <= h.second.size()) {
      size_t comma = h.second.find(',', from);
      if (comma == std::string::npos) comma = h.second.size();
      std::string c = StringHelper::Lower(http_trim(h.second.substr(from, comma - from)));
      if (!c.empty() && c != "identity") codings.push_back(c);
      from = comma + 1;
    }
  }
  if (codings.empty()) return HttpContentCoding::kIdentity;
  if (codings.size() > 1) return HttpContentCoding::kOther;  // stacked codings are not undone
  if (codings[0] == "gzip" || codings[0] == "x-gzip") return HttpContentCoding::kGzip;
  if (codings[0] == "deflate") return HttpContentCoding::kDeflate;
  return HttpContentCoding::kOther;
}

bool HttpResponseHeader::IsChunked() const {
  const std::string* v = Find("Transfer-Encoding");
  return v != nullptr && StringHelper::Lower(http_trim(*v)) == "chunked";
}

bool HttpResponseHeader::HasContentLength() const {
  const std::string* v = Find("Content-Length");
  int64_t n = 0;
  return v != nullptr && parse_digits(http_trim(*v), n);
}

bool HttpResponseHeader::HasBadContentLength() const {
  return Find("Content-Length") != nullptr && !HasContentLength() && !IsChunked();
}

int64_t HttpResponseHeader::ContentLength() const {
  const std::string* v = Find("Content-Length");
  int64_t n = 0;
  return v != nullptr && parse_digits(http_trim(*v), n) ? n : 0;
}

bool HttpResponseHeader::HasEntityLength() const { return FindContentRange() != nullptr; }

int64_t HttpResponseHeader::EntityLength() const {
  const std::string* v = FindContentRange();
  if (v == nullptr) return 0;
  size_t slash = v->find('/');
  if (slash == std::string::npos) return 0;
  return read_total(v->substr(slash + 1));
}

int64_t HttpResponseHeader::entity_pos() const {
  const std::string* v = FindContentRange();
  if (v == nullptr) return 0;
  size_t dash = v->find('-');
  if (dash == std::string::npos) return 0;
  std::string before = v->substr(0, dash);
  size_t blank = before.rfind(' ');
  if (blank == std::string::npos) return 0;
  int64_t pos = 0;
  return parse_digits(http_trim(before.substr(blank + 1)), pos) ? pos : 0;
}

int64_t HttpResponseHeader::ContentRange(range& r) const {
  const std::string* v = FindContentRange();
  if (v == nullptr) return 0;
  r = range(0, 0);
  size_t unit = v->find("bytes");
  if (unit == std::string::npos) return 0;
  size_t blank = v->find(' ', unit);
  if (blank == std::string::npos) return 0;
  size_t dash = v->find('-', blank);
  if (dash == std::string::npos) return 0;
  size_t slash = v->find('/', dash);
  if (slash == std::string::npos) return 0;
  int64_t start = 0, end = 0;
  if (!parse_digits(http_trim(v->substr(blank + 1, dash - blank - 1)), start) ||
      !parse_digits(http_trim(v->substr(dash + 1, slash - dash - 1)), end))
    return 0;
  size_t stop = v->find_first_of("\r\n", slash + 1);
  int64_t total = read_total(v->substr(slash + 1, stop == std::string::npos ? std::string::npos : stop - slash - 1));
  if (end < start) return 0;
  uint64_t s = static_cast<uint64_t>(start);
  uint64_t len = static_cast<uint64_t>(end - start) + 1;
  if (len > range::nlength - s) len = range::nlength - s;
  r = range(s, len);
  return total;
}

std::string HttpResponseHeader::Location() const {
  const std::string* v = Find("Location");
  return v == nullptr ? std::string() : http_trim(*v);
}

std::string HttpResponseHeader::content_type() const {
  const std::string* v = Find("Content-Type");
  return v == nullptr ? std::string() : http_trim(v->substr(0, v->find(';')));
}

std::string HttpResponseHeader::AcceptRanges() const {
  const std::string* v = Find("Accept-Ranges");
  return v == nullptr ? std::string() : StringHelper::Lower(http_trim(*v));
}

std::string HttpResponseHeader::file_name() const {
  const std::string* v = Find("Content-Disposition");
  if (v == nullptr) return std::string();
  size_t at = StringHelper::Lower(*v).find("filename=");
  if (at == std::string::npos) return std::string();
  std::string candidate = http_trim(v->substr(at + 9));
  if (candidate.empty()) return std::string();
  std::string name;
  size_t close = candidate[0] == '"' ? candidate.find('"', 1) : std::string::npos;
  if (close != std::string::npos) {
    name = http_trim(candidate.substr(1, close - 1));
  } else {
    if (candidate[0] == '"') candidate.erase(0, 1);
    name = http_trim(candidate.substr(0, candidate.find(';')));
  }
  if (name.empty()) return std::string();
  return url::MakeSafeFileName(wyr_iconv::to_utf8(name));
}

bool HttpResponseHeader::has_file_name() const { return Find("Content-Disposition") != nullptr; }
bool HttpResponseHeader::has_file_type() const { return Find("Content-Type") != nullptr; }

std::string HttpResponseHeader::GetValuebyName(const std::string& name) const {
  const std::string* v = Find(name.c_str());
  return v == nullptr ? std::string() : http_trim(*v);
}

std::vector<HttpCookie> HttpResponseHeader::CookieSet() const {
  std::vector<HttpCookie> cookies;
  std::string domain;
  bool asked = false;
  for (const auto& h : m_headers) {
    if (!is_equalex(h.first, "Set-Cookie")) continue;
    if (!asked && m_requestInfo != nullptr) domain = m_requestInfo->Domain();
    asked = true;
    HttpCookie cookie(domain, "");
    if (HttpCookie::ConvertStringToCookie(h.second, cookie)) cookies.push_back(std::move(cookie));
  }
  return cookies;
}

std::string HttpResponseHeader::to_string() const {
  std::string s = m_statusLine + "\r\n";
  for (const auto& h : m_headers) {
    s += h.first;
    s += ':';
    s += h.second;
    s += "\r\n";
  }
  s += "\r\n";
  return s;
}
