// HttpResponseHeader: the parsed head of one HTTP response.
//
// The request stream builds one from the received head bytes as soon as the blank
// line that ends it has arrived and hands it on, reference-counted, to the pipe, the
// data manager and the hub transports. Built once, never changed; every accessor
// computes its answer from the stored lines. Header names compare ASCII
// case-insensitively and are never trimmed. Nothing here fails: malformed lines are
// dropped and missing or unreadable values give 0, false or "". Download thread; only
// the reference count is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/http_sources/http/HttpCookie.h"
#include "engine/http_sources/http/IHttpRequestInfo.h"
#include "runtime/platform/RefBase.h"
#include "runtime/types/range.h"

// The content coding of a response body, as its Content-Encoding headers name it.
enum class HttpContentCoding {
  kIdentity,  // none, empty or "identity": the body is the data
  kGzip,      // "gzip" or "x-gzip"
  kDeflate,   // "deflate"
  kOther,     // anything else ("br", "zstd", "compress", unknown) or more than one coding
};

class HttpResponseHeader : public RefBase {
 public:
  // The one value that means "the size is not known" wherever a response tells a
  // size: a Content-Range total of "*" or an unreadable total. It is the all-ones
  // 64-bit value the data side uses for an unknown file size, read as signed.
  static constexpr int64_t kUnknownSize = -1;

  // Parses length bytes of a head. info is not owned; only CookieSet uses it.
  HttpResponseHeader(IHttpRequestInfo* info, const char* data, size_t length);
  ~HttpResponseHeader() override;

  // The status code from the status line; 0 when none can be read.
  int32_t StatusCode() const;
  bool SupportKeepAlive() const;
  bool SupportGzipEncoding() const;
  // Every Content-Encoding header's comma-separated list, "identity" entries left out,
  // read case-insensitively.
  HttpContentCoding ContentCoding() const;
  bool IsChunked() const;
  // True when the first Content-Length header holds a valid length: decimal digits
  // only (no sign, no blanks inside) that fit 63 bits. A malformed one counts as
  // absent, so that no body is read as 0 bytes or negative on its say-so.
  bool HasContentLength() const;
  // That length; 0 without a valid header.
  int64_t ContentLength() const;
  bool HasEntityLength() const;
  // The total after "/" of the first Content-Range(s): kUnknownSize for "*" or an
  // unreadable total; 0 without the header or without "/".
  int64_t EntityLength() const;
  // The first byte position of that Content-Range; 0 when it cannot be read.
  int64_t entity_pos() const;
  // Fills r from the first Content-Range(s) and returns the total (kUnknownSize for
  // "*"). Without the header r stays and 0 is returned; a malformed or inverted range
  // gives (0, 0) and 0.
  int64_t ContentRange(range& r) const;
  std::string Location() const;
  // The value of Content-Type up to its first ";", trimmed; case kept.
  std::string content_type() const;
  // Accept-Ranges trimmed and lower-cased.
  std::string AcceptRanges() const;
  // The name Content-Disposition proposes, made safe to create (url::MakeSafeFileName);
  // "" when there is none or nothing usable is left of it.
  std::string file_name() const;
  bool has_file_name() const;
  bool has_file_type() const;
  // Trimmed value of the first header of that name; "" when none.
  std::string GetValuebyName(const std::string& name) const;
  // Position of the first line feed in the bytes, or npos.
  static size_t search_line_end(const char* data, size_t length);
  // Every Set-Cookie header, in order, with the request's registrable domain as the
  // default domain; a CookieJar decides what is kept.
  std::vector<HttpCookie> CookieSet() const;
  // The head rebuilt: status line, each stored pair as name ":" value, CR LF endings.
  std::string to_string() const;

  static bool is_equalex(const std::string& a, const std::string& b);
  // A Content-Length whose value is not a decimal number ("12abc"): the body's end
  // cannot be known, so the response is unusable (a chunked one ignores it).
  bool HasBadContentLength() const;

  const std::string& status_line() const { return m_statusLine; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return m_headers; }

 private:
  // The stored value of the first header of that name, or null.
  const std::string* Find(const char* name) const;
  const std::string* FindContentRange() const;

  std::string m_statusLine;
  std::vector<std::pair<std::string, std::string>> m_headers;  // as received, in order
  IHttpRequestInfo* m_requestInfo;
};
