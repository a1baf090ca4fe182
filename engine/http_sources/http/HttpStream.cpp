#include "engine/http_sources/http/HttpStream.h"

#include <cstring>
#include <vector>

#include "engine/http_sources/http/HttpRequestMessage.h"
#include "engine/http_sources/http/HttpResource.h"
#include "engine/http_sources/model/http_errno.h"
#include "runtime/codec/wyr_base_n.h"
#include "runtime/types/Uri.h"

const char* const HttpStream::kDefaultUserAgent =
    "Mozilla/5.0 (Linux; Android) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/34.0.1847.131 Safari/537.36";

namespace {
constexpr int32_t kHeadTooLong = 199200;

std::string Base64(const std::string& text) {
  std::vector<char> out(4 * ((text.size() + 2) / 3) + 1, '\0');
  wyr_base64_encode(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), out.data());
  return std::string(out.data());
}
}  // namespace

HttpStream::HttpStream(HttpResource* resource) : m_resource(resource), m_request(0, 0) {}

HttpStream::~HttpStream() { Reset(); }

void HttpStream::Reset() {
  m_head.reset();
  m_request = range(0, 0);
  m_recvBytes = 0;
  m_lastBlockLength = 0;
  m_bodyLimit = range::nlength;
  m_headBuffer.clear();
}

void HttpStream::SetRequestRange(const range& r) {
  m_request = r;
  if (m_head) LearnBodyLimit();
}

bool HttpStream::IsRangeRequest() const {
  return m_request.length != 0 && !(m_request.pos == 0 && m_request.length == range::nlength);
}

int32_t HttpStream::CreateRequestHeader(const range& r, std::string& out) {
  out.clear();
  HttpRequestMessage message;
  int32_t rc = BuildRequestHeader(&message, r);
  if (rc != 0) return rc;
  if (!message.ToString(out)) return HTTP_ERR_REQUEST_REFUSED;
  return 0;
}

int32_t HttpStream::BuildRequestHeader(HttpRequestMessage* message, const range& r) {
  SetRequestRange(r);
  if (message == nullptr || m_resource == nullptr) return HTTP_ERR_REQUEST_REFUSED;
  std::string path;
  m_resource->GetCurrentEncodePath(path, m_encodeIndex);
  // The stored path goes out only as a request-target: escaped where it must be, and
  // never with a line end or NUL in it.
  std::string target;
  if (!Uri::BuildRequestTarget(path, target)) return HTTP_ERR_REQUEST_REFUSED;
  message->SetRequestLine("GET", target, "HTTP/1.1");

  std::string agent;
  m_resource->GetUserAgent(agent);
  message->InsertOneHeader(KeyValue("User-Agent", agent.empty() ? kDefaultUserAgent : agent));
  message->InsertOneHeader(KeyValue("Accept-Encoding", "identity"));

  Uri uri;
  m_resource->GetRequestUri(uri);
  std::string host = uri.host;
  if (!Uri::IsPortDefault(uri.port, uri.schema_type())) host += ":" + std::to_string(uri.port);
  message->InsertOneHeader(KeyValue("Host", host));
  message->InsertOneHeader(KeyValue("Connection", "Keep-Alive"));

  if (IsRangeRequest()) {
    // An open range asks for everything from its start: "bytes=N-". A closed last byte
    // of 2^64 - 2 overflows a server's offsets (nginx answers 416).
    std::string value = "bytes=" + std::to_string(r.pos) + "-";
    if (r.length != range::nlength && r.end() != range::nlength) value += std::to_string(r.end() - 1);
    message->InsertOneHeader(KeyValue("Range", value));
  }

  Uri ref;
  m_resource->GetRefUrl(ref);
  if (ref.port != 0) message->InsertOneHeader(KeyValue("Referer", ref.to_noauth_string()));

  std::string cookie;
  m_resource->GetCookie(uri, cookie);
  if (!cookie.empty()) message->InsertOneHeader(KeyValue("Cookie", cookie));

  if (!uri.user.empty()) message->InsertOneHeader(KeyValue("Authorization", "Basic " + Base64(uri.user + ":" + uri.password)));

  std::vector<KeyValue> extra;
  m_resource->GetHeaders(extra);
  for (const KeyValue& h : extra) message->InsertOneHeader(h);
  return 0;
}

namespace {
// The last byte of the head: the "\n" that ends its first empty line, which is the
// first "\n\n" or "\n\r\n" from from on (a line end followed by an empty line, in
// either line-end form). Taking the first of both keeps the answer the same however
// the bytes were split across reads; npos when there is none.
size_t HeadEnd(const char* data, size_t size, size_t from) {
  for (size_t i = from; i + 1 < size; ++i) {
    if (data[i] != '\n') continue;
    if (data[i + 1] == '\n') return i + 1;
    if (data[i + 1] == '\r' && i + 2 < size && data[i + 2] == '\n') return i + 2;
  }
  return std::string::npos;
}
}  // namespace

int64_t HttpStream::FindHeaderEnd(const std::string& text) const {
  size_t e = HeadEnd(text.data(), text.size(), 0);
  return e == std::string::npos ? -1 : static_cast<int64_t>(e);
}

const char* HttpStream::FindHeaderEnd(const char* text) const {
  if (text == nullptr) return nullptr;
  size_t e = HeadEnd(text, std::strlen(text), 0);
  return e == std::string::npos ? nullptr : text + e;
}

int32_t HttpStream::RecvHeaderData(const char* data, uint32_t length, char** bodyStart) {
  if (m_head) return 0;
  size_t before = m_headBuffer.size();
  if (data != nullptr && length != 0) m_headBuffer.append(data, length);
  // No end was in the earlier bytes, so one can only start in their last two or
  // later: searching from there keeps a head that trickles in byte by byte linear.
  size_t from = before > 2 ? before - 2 : 0;
  size_t end = HeadEnd(m_headBuffer.data(), m_headBuffer.size(), from);
  if (end == std::string::npos) return m_headBuffer.size() > kMaxHeadBytes ? kHeadTooLong : HTTP_ERR_HEAD_INCOMPLETE;
  if (end + 1 > kMaxHeadBytes + 1) return kHeadTooLong;
  m_head = new HttpResponseHeader(this, m_headBuffer.data(), end + 1);
  size_t extra = m_headBuffer.size() - (end + 1);
  if (extra > 0 && bodyStart != nullptr) *bodyStart = const_cast<char*>(data) + (length - extra);
  m_headBuffer.resize(end + 1);
  LearnBodyLimit();
  return 0;
}

void HttpStream::LearnBodyLimit() {
  m_bodyLimit = range::nlength;
  if (!m_head) return;
  // A request for nothing ({0, 0}: the head only) reads its head like a whole-file one.
  bool whole = m_request.length == 0 || (m_request.pos == 0 && m_request.length == range::nlength);
  if (!whole && m_request.length != range::nlength && m_request.end() != range::nlength) {
    m_bodyLimit = m_request.length;  // a bounded range
    return;
  }
  // An open range or the whole file: a 206 covers its Content-Range, a 200 its length.
  if (m_head->StatusCode() == 206) {
    range cr;
    int64_t total = m_head->ContentRange(cr);
    if (cr.length != 0 && cr.pos == m_request.pos && cr.length != range::nlength) m_bodyLimit = cr.length;
    (void)total;
    return;
  }
  if (whole && m_head->HasContentLength() && !m_head->IsChunked())
    m_bodyLimit = static_cast<uint64_t>(m_head->ContentLength());
}

int32_t HttpStream::CheckPartialContent() const {
  if (!m_head) return HTTP_ERR_RANGE_MISMATCH;
  range cr;
  int64_t total = m_head->ContentRange(cr);
  if (cr.length == 0 || cr.length == range::nlength || cr.pos != m_request.pos) return HTTP_ERR_RANGE_MISMATCH;
  bool totalKnown = m_head->HasEntityLength() && total > 0;
  if (totalKnown && cr.end() > static_cast<uint64_t>(total)) return HTTP_ERR_RANGE_MISMATCH;
  bool bounded = m_request.length != range::nlength && m_request.end() != range::nlength;
  if (bounded) {
    if (cr.end() != m_request.end()) return HTTP_ERR_RANGE_MISMATCH;
  } else if (!totalKnown || cr.end() != static_cast<uint64_t>(total)) {
    return HTTP_ERR_RANGE_MISMATCH;
  }
  if (m_head->HasContentLength() && static_cast<uint64_t>(m_head->ContentLength()) != cr.length)
    return HTTP_ERR_RANGE_MISMATCH;
  return 0;
}

int32_t HttpStream::RecvData(uint32_t n, range& out) {
  out.pos = m_request.pos + m_recvBytes;
  out.length = n;
  if (out.length > range::nlength - out.pos) out.length = range::nlength - out.pos;
  uint64_t limit = m_bodyLimit;
  if (limit != range::nlength && limit < m_recvBytes + n) {
    uint64_t inside = limit > m_recvBytes ? limit - m_recvBytes : 0;
    m_lastBlockLength = inside;
    out.length = inside;
    m_recvBytes = limit;
    return HTTP_ERR_BODY_PAST_RANGE;
  }
  m_recvBytes += n;
  m_lastBlockLength = n;
  return 0;
}

bool HttpStream::IsDataAllRecved() const {
  if (!m_head) return false;
  return m_bodyLimit != range::nlength && m_recvBytes >= m_bodyLimit;
}

range HttpStream::GetUncompleteRange() const {
  if (!m_head) return m_request;
  if (m_bodyLimit == range::nlength) {
    if (!IsRangeRequest()) return range(0, range::nlength);
    uint64_t pos = m_request.pos + m_recvBytes;
    return range(pos, range::nlength - pos);
  }
  uint64_t left = m_bodyLimit > m_recvBytes ? m_bodyLimit - m_recvBytes : 0;
  return range(m_request.pos + m_recvBytes, left);
}

int64_t HttpStream::ContentLength() const { return m_head ? m_head->ContentLength() : 0; }
bool HttpStream::HasContentLength() const { return m_head && m_head->HasContentLength(); }

range HttpStream::GetReponseRange() const {
  if (!m_head) return range(0, 0);
  return range(m_request.pos, m_recvBytes);
}

RangeSupportStatus HttpStream::GetRangeSupportStatus() const {
  if (!m_head) return RSS_UNKNOWN;
  if (IsRangeRequest()) return CheckPartialContent() == 0 ? RSS_RANGE_MATCHED : RSS_RANGE_MISMATCHED;
  std::string accept = m_head->AcceptRanges();
  if (accept == "none") return RSS_NOT_SUPPORTED;
  if (accept == "bytes") return RSS_ANNOUNCED;
  return m_head->IsChunked() ? RSS_NOT_SUPPORTED : RSS_UNKNOWN;
}

std::string HttpStream::Domain() {
  if (m_resource == nullptr) return "";
  Uri uri;
  m_resource->GetRequestUri(uri);
  return uri.domain();
}
