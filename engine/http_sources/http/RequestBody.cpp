/*
 * Frees the old body before copying the new one, so bytes must not point into the current content;
 * null bytes give zeros.
 */
#include "engine/http_sources/http/RequestBody.h"

#include <cstring>

RequestBody::~RequestBody() { Clear(); }

void RequestBody::SetContent(uint32_t length, const char* bytes) {
  Clear();
  if (length == 0) return;
  m_data = new char[length];
  if (bytes != nullptr)
    std::memcpy(m_data, bytes, length);
  else
    std::memset(m_data, 0, length);
  m_length = length;
}

void RequestBody::Clear() {
  delete[] m_data;
  m_data = nullptr;
  m_length = 0;
}
