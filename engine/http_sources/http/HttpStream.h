// HttpStream: the request and response accounting of one HTTP connection.
//
// It builds the GET head a data pipe sends for a byte range (from what its
// HttpResource knows: URL after redirects, path encoding, referer, cookies, extra
// headers), collects the response head out of the received bytes into an
// HttpResponseHeader, and counts body bytes against what the response covers so that
// no byte past its end is ever handed on. Without a resource (the hub transports) only
// the head reading and the body accounting are used. Lives as long as its pipe or
// transport; Reset between two requests on one connection. Owner's thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/http_sources/model/DataPipeTypes.h"
#include "engine/http_sources/http/HttpResponseHeader.h"
#include "engine/http_sources/http/IHttpRequestInfo.h"
#include "runtime/platform/RefBase.h"
#include "runtime/types/range.h"

class HttpResource;
class HttpRequestMessage;

class HttpStream : public IHttpRequestInfo {
 public:
  // A head that has not ended within this many buffered bytes is refused (199200).
  static constexpr size_t kMaxHeadBytes = 0x3FFFF;
  // The user agent sent when the resource gives none.
  static const char* const kDefaultUserAgent;

  explicit HttpStream(HttpResource* resource);
  ~HttpStream() override;
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // Drops the head and the counts of the last request; the path encoding index stays.
  void Reset();
  // The wire text of the GET head for r into out: 0, or 119240 when the current path
  // encoding or a header value cannot go on the wire (out is then empty).
  int32_t CreateRequestHeader(const range& r, std::string& out);
  // Fills message with the GET head for r (and records r as the requested range):
  // 0, or 119240 when the path encoding gives no request-target.
  int32_t BuildRequestHeader(HttpRequestMessage* message, const range& r);
  // Records r as the requested range without building a request (a response already
  // under way continues for r; the hub transports, which build their own requests).
  void SetRequestRange(const range& r);

  // Appends received bytes to the head and parses it once complete: 0 (the head is
  // parsed; *bodyStart points into data at the first body byte when some came with
  // it, else it is left alone), 119201 more bytes needed, 199200 no end within
  // kMaxHeadBytes.
  int32_t RecvHeaderData(const char* data, uint32_t length, char** bodyStart);
  // Index of the last byte of the head in text (the "\n" that ends its first empty
  // line, "\n\n" or "\n\r\n"), or -1. The earliest one wins whatever its form, so
  // the end does not depend on how the bytes were split across reads.
  int64_t FindHeaderEnd(const std::string& text) const;
  // The same in a NUL-terminated text; a pointer to that byte or null.
  const char* FindHeaderEnd(const char* text) const;

  // Accounts n body bytes: out is their place in the file. 0, or 119202 when they run
  // past the end of what the response covers: out is cut to the part inside it.
  int32_t RecvData(uint32_t n, range& out);

  RCPtr<HttpResponseHeader> GetResponseHeader() const { return m_head; }
  bool HasResponseHeader() const { return static_cast<bool>(m_head); }
  // Every byte the response covers has been counted. A response whose length is not
  // known before its end (chunked, close-delimited) never reports it here.
  bool IsDataAllRecved() const;
  // What is still to come of the request (before a head) or of the response.
  range GetUncompleteRange() const;
  int64_t ContentLength() const;
  bool HasContentLength() const;
  // {requested start, bytes received} once a head exists, else {0, 0}.
  range GetReponseRange() const;
  RangeSupportStatus GetRangeSupportStatus() const;
  // For a 206: 0 when its Content-Range starts at the requested start, ends within its
  // total, ends where a bounded request ends (an open or whole-file request: at the
  // total) and any Content-Length equals its length; else 119211.
  int32_t CheckPartialContent() const;
  // The number of body bytes the response covers, learnt from the request and the
  // head; range::nlength while unknown (chunked or close-delimited whole file).
  uint64_t ExpectedBodyLength() const { return m_bodyLimit; }

  // IHttpRequestInfo: the domain of the resource's request URI ("" without one).
  std::string Domain() override;

  const range& RequestRange() const { return m_request; }
  // True for a request of a specific range (not the whole file and not empty).
  bool IsRangeRequest() const;
  uint64_t RecvBytes() const { return m_recvBytes; }
  uint64_t LastBlockLength() const { return m_lastBlockLength; }
  int16_t EncodeIndex() const { return m_encodeIndex; }
  size_t BufferedHeadBytes() const { return m_headBuffer.size(); }

 private:
  void LearnBodyLimit();

  std::string m_headBuffer;
  HttpResource* m_resource;
  RCPtr<HttpResponseHeader> m_head;
  range m_request;                      // length range::nlength: to the end of the file
  uint64_t m_recvBytes = 0;
  uint64_t m_lastBlockLength = 0;
  uint64_t m_bodyLimit = range::nlength;  // body bytes the response covers
  int16_t m_encodeIndex = 0;
};
