#include "engine/res_query/query/ProtocolHelper.h"

#include <cstring>

ProtocolHelper::ProtocolHelper(char* buffer, int32_t size)
    : m_buffer(buffer), m_size(buffer != nullptr && size > 0 ? size : 0) {}

int32_t ProtocolHelper::push(const void* bytes, int32_t n) {
  if (n < 0 || n > getRemain() || (n > 0 && bytes == nullptr))
    return -1;
  if (n > 0)
    std::memcpy(m_buffer + m_offset, bytes, static_cast<size_t>(n));
  m_offset += n;
  return m_offset;
}

int32_t ProtocolHelper::pushString(const std::string& text) {
  if (text.size() > static_cast<size_t>(INT32_MAX - 4))
    return -1;
  const uint32_t length = static_cast<uint32_t>(text.size());
  if (push(length) < 0)
    return -1;
  return push(text.data(), static_cast<int32_t>(length));
}

bool ProtocolHelper::Take(void* out, int32_t n, int32_t* status) {
  if (n > getRemain()) {
    if (status != nullptr)
      *status = -1;
    return false;
  }
  std::memcpy(out, m_buffer + m_offset, static_cast<size_t>(n));
  m_offset += n;
  if (status != nullptr)
    *status = 1;
  return true;
}

uint8_t ProtocolHelper::getUint8(int32_t* status) {
  uint8_t v = 0;
  return Take(&v, 1, status) ? v : 0;
}

uint16_t ProtocolHelper::getUint16(int32_t* status) {
  uint16_t v = 0;
  return Take(&v, 2, status) ? v : 0;
}

uint32_t ProtocolHelper::getUint32(int32_t* status) {
  uint32_t v = 0;
  return Take(&v, 4, status) ? v : 0;
}

uint64_t ProtocolHelper::getUint64(int32_t* status) {
  uint64_t v = 0;
  return Take(&v, 8, status) ? v : 0;
}

std::string ProtocolHelper::getString(int32_t* status) {
  int32_t st = 0;
  const uint32_t length = getUint32(&st);
  if (st != 1) {
    if (status != nullptr)
      *status = -1;
    return std::string();
  }
  if (length > static_cast<uint32_t>(getRemain())) {
    if (status != nullptr)
      *status = -2;
    return std::string();
  }
  return getString(static_cast<int32_t>(length), status);
}

std::string ProtocolHelper::getString(int32_t n, int32_t* status) {
  if (n < 0 || n > getRemain()) {
    if (status != nullptr)
      *status = -2;
    return std::string();
  }
  std::string text(m_buffer + m_offset, static_cast<size_t>(n));
  m_offset += n;
  if (status != nullptr)
    *status = 1;
  return text;
}

int32_t ProtocolHelper::getString(char* destination, int32_t n) {
  if (destination == nullptr || n < 0 || n > getRemain())
    return -1;
  std::memcpy(destination, m_buffer + m_offset, static_cast<size_t>(n));
  destination[n] = '\0';
  m_offset += n;
  return 1;
}

const char* ProtocolHelper::getBuf(int32_t n, int32_t* status) {
  if (n < 0 || n > getRemain()) {
    if (status != nullptr)
      *status = -1;
    return nullptr;
  }
  const char* p = m_buffer + m_offset;
  m_offset += n;
  if (status != nullptr)
    *status = 1;
  return p;
}
