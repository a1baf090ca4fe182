// The channel's reading of one HTTP/1.x answer, kept free of sockets so that it can be
// fuzzed: the head is collected until its blank line (at most 16 KiB), its status line
// and headers parsed, then a body of exactly Content-Length bytes (at most 10 MiB) is
// taken; bytes beyond it are ignored.
//
// Only "HTTP/1.x 200" passes (11103 otherwise, the status still read). Header names
// are matched without regard to case; Content-Length is digits with optional blanks
// around them (11104 when missing, not digits, given twice with different values, or
// when a Transfer-Encoding is present; 11105 for more than 8 digits or above 10 MiB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kVipHttpHeadMax = 16 * 1024;
constexpr uint32_t kVipHttpBodyMax = 10 * 1024 * 1024;

struct VipHttpHead {
  int status = 0;               // of a well-formed status line, else 0
  uint32_t content_length = 0;  // when the head passed
};

// The status code of the head's status line ("HTTP/1.x", a blank, three digits, then a
// blank or the line's end), 0 when it is not one.
int vip_http_status_code(const std::string& head);

// Parses a head that ends with its blank line: 0 when it passed, else 11103, 11104 or
// 11105. out->status is set in every case.
uint32_t vip_http_parse_head(const std::string& head, VipHttpHead* out);

// Collects received bytes until the head's end.
class VipHttpHeadCollector {
 public:
  // Appends bytes. 0: more wanted; 1: the head is complete (head() holds it through the
  // blank line, rest() the bytes after it); 11106: the head passed 16 KiB.
  uint32_t Append(const char* data, size_t length);
  const std::string& head() const { return m_head; }
  const std::string& rest() const { return m_rest; }
  void Reset();

 private:
  std::string m_text;
  size_t m_search = 0;  // where the next search for the blank line starts
  std::string m_head, m_rest;
};

// A whole answer from its bytes, in any split: the collector, the head's checks and the
// body.
class VipHttpReader {
 public:
  // 0: more wanted; 1: complete; else the failure code (it stays).
  uint32_t Feed(const char* data, size_t length);
  const VipHttpHead& head() const { return m_head; }
  const std::string& body() const { return m_body; }

 private:
  VipHttpHeadCollector m_collector;
  VipHttpHead m_head;
  bool m_inBody = false;
  uint32_t m_result = 0;
  std::string m_body;
};
