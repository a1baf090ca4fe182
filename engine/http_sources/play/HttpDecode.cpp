/*
 * Turns the bytes of a player's request into a field table, and writes response heads from that
 * table. Input gathers until the empty line arrives; the head is then cut off and decoded, with
 * the parts of the request line stored under names of their own beside the header fields. Every
 * query and every head except the fixed 404 reads this table, so they mean something only after a
 * write has returned 1 and before the next reset.
 */
#include "engine/http_sources/play/HttpDecode.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "runtime/platform/StringHelper.h"

namespace {

const char kServerVersion[] = "2.7.26";

// Compared with a lower-cased extension, so each entry must be lower case.
const char* const kVideoExtensions[] = {
    "3gp",   "asf",   "avi",  "dat", "divx", "dv",  "f4v",  "flv",  "m1v",   "m2p",
    "m2t",   "m2ts",  "m2v",  "m4v", "mkv",  "moov", "mov", "mka",  "mp4",   "mpe",
    "mpeg1", "mpeg2", "mpeg4", "mpg", "mpv", "mxf", "mt2",  "mts",  "oga",   "rm",
    "rmvb",  "tp",    "ts",   "video", "vod", "webm", "wm", "wmv",  "xv"};

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Leading decimal digits; saturates instead of overflowing on absurd values.
int64_t leading_number(const std::string& s) {
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    int d = c - '0';
    // Tests before multiplying: v * 10 + d fits exactly when v is at most (INT64_MAX - d) / 10.
    if (v > (INT64_MAX - d) / 10) return INT64_MAX;
    v = v * 10 + d;
  }
  return v;
}

std::string format_i64(int64_t v) { return std::to_string(static_cast<long long>(v)); }

}  // namespace

int HttpDecode::Reset() {
  m_fields.clear();
  m_raw.clear();
  m_head.clear();
  m_body.clear();
  return 1;
}

int HttpDecode::Write(const char* bytes, size_t n) {
  // An empty write is no error while earlier bytes are pending; it just repeats the search.
  if (bytes != nullptr && n > 0) m_raw.append(bytes, n);
  if (m_raw.empty()) {
    Reset();
    return -1;
  }
  size_t p = m_raw.find("\r\n\r\n");
  if (p == std::string::npos) {
    // Exactly 8190 bytes without an end still wait for more; 8191 are refused.
    if (m_raw.size() <= kMaxPendingInput) return 0;
    Reset();
    return -2;
  }
  // The raw input is kept after success, so without a reset the next write would find this same
  // head again.
  m_head = m_raw.substr(0, p + 4);
  m_body = m_raw.substr(p + 4);
  if (!DecodeHead()) {
    Reset();
    return -3;
  }
  // One large write can bring an oversized head together with its end, which the pending limit
  // above does not catch.
  if (m_head.size() >= kMaxHeadSize) {
    Reset();
    return -4;
  }
  return 1;
}

bool HttpDecode::DecodeHead() {
  m_fields.clear();
  size_t pos = 0;
  bool first = true;
  while (pos < m_head.size()) {
    size_t eol = m_head.find("\r\n", pos);
    if (eol == std::string::npos) eol = m_head.size();
    std::string line = m_head.substr(pos, eol - pos);
    bool isRequestLine = first;
    first = false;
    pos = eol + 2;
    if (isRequestLine) {
      if (StringHelper::Upper(line).find("HTTP") == std::string::npos) return false;
      size_t b1 = line.find(' ');
      if (b1 == std::string::npos) return false;
      size_t b2 = line.find(' ', b1 + 1);
      if (b2 == std::string::npos || b2 + 1 >= line.size()) return false;
      // "GET /a.mp4 HTTP/1.1" gives GET, /a.mp4 and HTTP/1.1.
      m_fields["METHOD"] = line.substr(0, b1);
      m_fields["URI"] = line.substr(b1 + 1, b2 - b1 - 1);
      m_fields["HTTP-VERSION"] = line.substr(b2 + 1);
      continue;
    }
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // A repeated field replaces the earlier one, so the last value counts.
    m_fields[StringHelper::Upper(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  return true;
}

// The pointer leads into the table and dangles after a reset or a new decode.
const std::string* HttpDecode::GetKeyValue(const std::string& name) const {
  auto it = m_fields.find(StringHelper::Upper(name));
  return it == m_fields.end() ? nullptr : &it->second;
}

int HttpDecode::GetMethod() const {
  const std::string* m = GetKeyValue("METHOD");
  if (m == nullptr) return 2;
  if (*m == "GET") return 0;
  if (*m == "HEAD") return 1;
  return 2;
}

int64_t HttpDecode::GetContentLength() const {
  const std::string* v = GetKeyValue("Content-Length");
  return v == nullptr ? -1 : leading_number(*v);
}

// Only the first dash splits the value and digits end at the first other character, so
// "bytes=0-99,200-299" gives 0 and 99, result 1. "bytes=100-" gives start 100, result 2.
int HttpDecode::GetRange(int64_t& start, int64_t& end) const {
  const std::string* v = GetKeyValue("Range");
  if (v == nullptr) return 0;
  int rc = 0;
  size_t unit = v->find("bytes=");
  if (v->size() < 6 || unit == std::string::npos) {
    rc = -1;
  } else {
    std::string spec = trim(v->substr(unit + 6));
    size_t dash = spec.find('-');
    if (spec.empty()) {
      rc = -2;
    } else if (dash == std::string::npos) {
      rc = -3;
    } else {
      std::string first = trim(spec.substr(0, dash));
      std::string last = trim(spec.substr(dash + 1));
      if (first.empty() && (last.empty() || last[0] < '0' || last[0] > '9')) {
        rc = -4;
      } else if (first.empty()) {
        // "bytes=-N": the last N bytes; the session knows the size.
        start = 0;
        // Here end is a count, not a position: "bytes=-500" gives 500, and the caller must turn it
        // into bounds.
        end = leading_number(last);
        return 3;
      } else {
        start = leading_number(first);
        if (!last.empty()) {
          end = leading_number(last);
          return 1;
        }
        end = 0;
        return 2;
      }
    }
  }
  start = 0;
  end = -1;
  return rc;
}

// "/dir/Film.MP4" gives "video/mp4"; a name such as ".mp4", with nothing before the dot, gives "".
std::string HttpDecode::GetMIME() const {
  const std::string* uri = GetUri();
  if (uri == nullptr) return std::string();
  size_t slash = uri->rfind('/');
  if (slash == std::string::npos) return std::string();
  std::string name = uri->substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::string();
  std::string ext = StringHelper::Lower(name.substr(dot + 1));
  for (const char* v : kVideoExtensions)
    if (ext == v) return "video/" + ext;
  return std::string();
}

// A request without the field gets "close", whatever its HTTP version. The heads and isKeepAlive()
// both use this result, so what the player is told matches what the session does.
std::string HttpDecode::GetConection() const {
  const std::string* v = GetKeyValue("CONNECTION");
  if (v != nullptr && StringHelper::Lower(trim(*v)) == "keep-alive") return "keep-alive";
  return "close";
}

// Without a known type the whole line drops out, rather than leaving an empty field in the head.
std::string HttpDecode::ContentTypeLine() const {
  std::string mime = GetMIME();
  return mime.empty() ? std::string() : "Content-Type: " + mime + "\r\n";
}

std::string HttpDecode::BuildOk(int64_t length) const {
  return std::string("HTTP/1.1 200 OK\r\nServer: zvairplay/") + kServerVersion + "\r\n" + ContentTypeLine() +
         "Content-Length: " + format_i64(length) + "\r\nConnection: " + GetConection() +
         "\r\nAccept-Ranges: bytes\r\n\r\n";
}

// The last byte is inclusive: start 100 and length 50 give "100-149". The sum is unsigned because
// signed overflow would be undefined.
std::string HttpDecode::BuildPartialContent(int64_t start, int64_t length, int64_t total) const {
  return std::string("HTTP/1.1 206 Partial Content\r\nServer: zvairplay/") + kServerVersion + "\r\n" +
         ContentTypeLine() + "Content-Length: " + format_i64(length) + "\r\nConnection: " + GetConection() +
         "\r\nContent-Range: bytes " + format_i64(start) + "-" + format_i64(static_cast<int64_t>(static_cast<uint64_t>(start) + static_cast<uint64_t>(length) - 1u)) + "/" +
         format_i64(total) + "\r\nAccept-Ranges: bytes\r\n\r\n";
}

std::string HttpDecode::BuildHead(int64_t size) const {
  if (GetMIME().empty()) return std::string();
  return BuildOk(size);
}

// Content-Length must match the body: 4 + 13 + 5 = 22 bytes.
std::string HttpDecode::BuildNotFound() {
  return "HTTP/1.1 404 Not Found\r\nServer: zvairplay/2.7.26\r\nContent-Type: text/html\r\n"
         "Content-Length: 22\r\nConnection: close\r\n\r\n<h1>404 Not Found</h1>";
}
