// HttpResponse: the access client's reading of HTTP/1.1 answers, without state; and
// HttpResponseReader, which takes an answer's bytes as they arrive and says when the
// header, a redirect or the whole body is there. Any thread (pure).
//
// Accepted: 200 with a Content-Length (digits only, at most 8 MiB, repeats only with the
// same value), 301 and 302 with a Location. The header may end in CR LF CR LF or LF LF
// and may not grow past 64 KiB before its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvuagc {

class HttpResponse {
 public:
  struct RespStatusLine {
    std::string version;
    int32_t status_code = -1;
    std::string reason;  // the words after the code; may be empty
  };
  struct RespHeader {
    RespStatusLine status_line;
    std::string location;
    std::string content_type;
    int32_t content_length = -1;
  };
  struct RespRedirectInfo {
    std::string scheme;
    std::string host;
    int32_t port = 0;
    std::string path;  // without its leading "/"
  };

  // The largest body accepted and the longest header.
  static constexpr int32_t kMaxContentLength = 8 * 1024 * 1024;
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;

  // Index of the last byte of the first CR LF CR LF (else LF LF) at or after start; -1.
  static int64_t SearchHeaderEnd(const std::string& text, int32_t start);
  // 0 or 5301, 5302, 5303, 5307, 5308.
  static int GetHeader(const std::string& text, RespHeader* header);
  // "version code [reason]": 5301 for fewer than two words or a code that is not digits.
  static int GetStatusLine(const std::string& line, RespStatusLine* result);
  // "key: value" (value trimmed of spaces, may be empty): 5302 without ':'.
  static int GetHeaderKey(const std::string& line, std::string* key, std::string* value);
  // "scheme://host[:port]/path": 5304 without "://".
  static int GetRedirectInfo(const std::string& location, RespRedirectInfo* info);
};

class HttpResponseReader {
 public:
  enum Result {
    E_NEED_MORE = 0,  // wait for more bytes
    E_REDIRECT = 1,   // a 301 or 302 header was read; header().location names the target
    E_DONE = 2,       // a 200 and its whole body arrived; later bytes are ignored
    E_ERROR = 3,      // error() holds the code
  };

  // Takes the next bytes of the answer.
  Result Feed(const char* data, size_t len);
  // Forgets everything (for the answer of a redirected request).
  void Reset();

  int error() const { return m_error; }
  bool header_done() const { return m_header_done; }
  const HttpResponse::RespHeader& header() const { return m_header; }
  const std::vector<char>& body() const { return m_body; }

 private:
  std::string m_buffer;
  int32_t m_scan = 0;
  bool m_header_done = false;
  Result m_result = E_NEED_MORE;
  int m_error = 0;
  HttpResponse::RespHeader m_header;
  std::vector<char> m_body;
};

}  // namespace zvuagc
