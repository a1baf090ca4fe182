#include "engine/data_manager/file/BufferHelper.h"

#include <cstring>
#include <new>

char* BufferHelper::Alloc(uint32_t n) {
  if (m_capacity < n || m_data == nullptr) {
    Release();
    m_data = new (std::nothrow) char[n == 0 ? 1 : n];
    if (m_data == nullptr)
      return nullptr;
    m_capacity = n;
  }
  m_pos = 0;
  m_size = n;
  memset(m_data, 0, m_capacity);
  return m_data;
}

void BufferHelper::Release() {
  delete[] m_data;
  Clear();
}

void BufferHelper::Clear() {
  m_data = nullptr;
  m_pos = 0;
  m_capacity = 0;
  m_size = 0;
}
