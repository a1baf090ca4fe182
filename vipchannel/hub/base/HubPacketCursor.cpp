#include "vipchannel/hub/base/HubPacketCursor.h"

#include <cstring>

bool HubPacketWriter::Room(size_t n) {
  if (!m_ok || n > m_capacity - m_bytes.size()) {
    m_ok = false;
    return false;
  }
  return true;
}

void HubPacketWriter::PutBytes(const void* data, size_t n) {
  if (n == 0 || !Room(n))
    return;
  m_bytes.append(static_cast<const char*>(data), n);
}

void HubPacketWriter::PutZeros(size_t n) {
  if (n == 0 || !Room(n))
    return;
  m_bytes.append(n, '\0');
}

void HubPacketWriter::SetU32At(size_t offset, uint32_t value) {
  if (offset > m_bytes.size() || m_bytes.size() - offset < 4)
    return;
  for (size_t i = 0; i < 4; ++i)
    m_bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

HubReadCursor::HubReadCursor(const char* data, size_t size, size_t offset)
    : m_data(data), m_size(data != nullptr ? size : 0), m_pos(offset) {
  if (data == nullptr || offset > m_size) {
    m_pos = m_size;
    m_ok = false;
  }
}

bool HubReadCursor::Room(size_t n) {
  if (!m_ok || n > m_size - m_pos) {
    m_ok = false;
    return false;
  }
  return true;
}

bool HubReadCursor::Skip(size_t n) {
  if (!Room(n))
    return false;
  m_pos += n;
  return true;
}

bool HubReadCursor::Take(size_t n, const char** out) {
  if (!Room(n))
    return false;
  *out = m_data + m_pos;
  m_pos += n;
  return true;
}

bool HubReadCursor::GetText(std::string* out) {
  uint32_t n = 0;
  const char* p = nullptr;
  if (!Get(&n) || !Take(n, &p)) {
    out->clear();
    return false;
  }
  out->assign(p, n);
  return true;
}

bool HubReadCursor::SkipText() {
  uint32_t n = 0;
  return Get(&n) && Skip(n);
}
