// RequestBody: the body bytes of one HTTP request (hub commands post them; the data
// pipes send none). Owns its copy. Plain value of the thread that builds the request.
#pragma once

#include <cstdint>

class RequestBody {
 public:
  RequestBody() = default;
  virtual ~RequestBody();
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  // Releases any earlier body and keeps a copy of exactly length bytes (any values).
  void SetContent(uint32_t length, const char* bytes);
  // Releases the bytes; the length becomes 0.
  void Clear();

  const char* data() const { return m_data; }
  uint32_t length() const { return m_length; }

 private:
  char* m_data = nullptr;
  uint32_t m_length = 0;
};
