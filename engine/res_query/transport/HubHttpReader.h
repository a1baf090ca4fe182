// HubHttpReader: the head and body framing of one hub HTTP response, fed with the
// chunks as they arrive (HubHttpConnection). Pure, so that it can be tested and
// fuzzed in any split; one owner at a time, any thread.
//
// The head ends at the first "\r\n\r\n" (found also when split across chunks) and
// may be at most 262,143 bytes. Its Content-Length (name in any case, decimal
// digits only, at most 8 of them) delimits the body; without one the body runs to
// the server's close. Either way a body above the cap (a setting) is refused, so a
// hostile server cannot make the engine buffer without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class HubHttpReader {
 public:
  static constexpr size_t kMaxHeadBytes = 262143;
  static constexpr size_t kMaxLengthDigits = 8;
  static constexpr uint64_t kDefaultBodyCap = 8ull << 20;
  // Results of the Feed operations.
  static constexpr int32_t kNeedMore = 0;
  static constexpr int32_t kComplete = 1;

  explicit HubHttpReader(uint64_t body_cap = kDefaultBodyCap) : m_bodyCap(body_cap) {}

  // Forgets everything and waits for a new head.
  void Reset();
  // Appends a chunk of the head: kNeedMore, kComplete (head() is the head with its
  // blank line; the bytes after it are kept for the body) or 115103 over the cap.
  int32_t FeedHead(const char* data, size_t length);
  // The check of a head that is not offered to the owner: longer than 5 bytes and
  // "200 OK" starting within its first 21 bytes. 0 or 115103.
  static int32_t CheckStatus(const std::string& head);
  // The Content-Length of head: 0 with *length set (-1 when there is none), or
  // 115105 for a value that is not 1 to 8 decimal digits or exceeds body_cap.
  static int32_t ParseContentLength(const std::string& head, uint64_t body_cap, int64_t* length);
  // Starts the body after a complete head: reads Content-Length and takes the bytes
  // that followed the head. kNeedMore, kComplete or 115105.
  int32_t BeginBody();
  // Appends a chunk of the body; bytes past Content-Length are dropped. kNeedMore,
  // kComplete or 115105 (over the cap).
  int32_t FeedBody(const char* data, size_t length);
  // The server closed the connection while the body was read: kComplete when the
  // head gave no length (the body is what arrived), else kNeedMore (truncated).
  int32_t EndByClose() const { return m_contentLength < 0 ? kComplete : kNeedMore; }

  const std::string& head() const { return m_head; }
  const std::string& body() const { return m_body; }
  int64_t content_length() const { return m_contentLength; }
  uint64_t body_cap() const { return m_bodyCap; }

 private:
  uint64_t m_bodyCap;
  std::string m_head;
  std::string m_rest;           // bytes received after the head, before BeginBody
  size_t m_searched = 0;        // bytes of the head already searched for the terminator
  std::string m_body;
  int64_t m_contentLength = -1;
};
