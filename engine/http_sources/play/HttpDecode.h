// HttpDecode: the request reader and response-head writer of the local play server.
//
// Each play session owns one. It gathers the bytes a player sends until the request
// head is complete, splits it into the request line and a table of fields, answers the
// session's questions (method, URI, range, keep-alive, content length) and writes the
// four response heads the server sends. It does no I/O and holds one request at a
// time; the session resets it between requests. Runs on the download thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class HttpDecode {
 public:
  // A head that has not ended within this many bytes of input is refused.
  static constexpr size_t kMaxPendingInput = 8190;
  // A complete head of this many bytes or more is refused.
  static constexpr size_t kMaxHeadSize = 8191;

  explicit HttpDecode(bool requestMode = true) : m_requestMode(requestMode) {}

  // Appends input and tries to complete the head: 1 complete and decoded, 0 more input
  // needed, -1 no input at all, -2 no end of head within 8190 bytes, -3 malformed
  // request line, -4 head of 8191 bytes or more. Every negative result resets.
  int Write(const char* bytes, size_t n);
  // Empties the field table, the input, the head and the body. Returns 1.
  int Reset();

  // 0 for "GET", 1 for "HEAD", 2 for anything else or no method (case-sensitive).
  int GetMethod() const;
  // The request-target as sent, or null before a head was decoded.
  const std::string* GetUri() const { return GetKeyValue("URI"); }
  // The value of a field, looked up ASCII-case-insensitively, or null.
  const std::string* GetKeyValue(const std::string& name) const;
  // The leading digits of "Content-Length" (0 without digits), -1 without the field.
  int64_t GetContentLength() const;
  // The first range of the "Range" field: 0 no field (start and end untouched), 1 a
  // closed range, 2 an open-ended one (end 0), 3 a suffix range "-N" (start 0, end N,
  // the number of last bytes asked for); negative for a refused value (-1 not
  // "bytes=", -2 empty, -3 no '-', -4 neither a start nor a suffix length), with
  // start 0 and end -1. The bounds are as sent: the session fits them to the file.
  int GetRange(int64_t& start, int64_t& end) const;
  // "video/" + the URI's extension when it is one the server plays, else "".
  std::string GetMIME() const;
  // "keep-alive" when the Connection field says exactly that, else "close".
  std::string GetConection() const;
  bool isKeepAlive() const { return GetConection() == "keep-alive"; }

  // The 200 head of a whole-file answer.
  std::string BuildOk(int64_t length) const;
  // The 206 head for [start, start + length) of a total of total bytes.
  std::string BuildPartialContent(int64_t start, int64_t length, int64_t total) const;
  // The head answering a HEAD request: the same fields a GET of the whole file gets,
  // Content-Length included, so that a player learns the size without fetching;
  // "" when the URI names no playable type (the session then answers 404).
  std::string BuildHead(int64_t size) const;
  // The complete 404 answer, body included.
  static std::string BuildNotFound();

  const std::string& head() const { return m_head; }
  const std::string& body() const { return m_body; }
  bool requestMode() const { return m_requestMode; }

 private:
  bool DecodeHead();
  std::string ContentTypeLine() const;

  std::string m_raw;   // every byte written since the last reset
  std::string m_head;  // the head through its empty line
  std::string m_body;  // bytes after the head in the same input (never read)
  std::map<std::string, std::string> m_fields;  // upper-cased name -> trimmed value
  bool m_requestMode;
};
