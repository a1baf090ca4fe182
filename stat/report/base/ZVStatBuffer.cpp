/*
 * Creates, refills and frees the byte buffers that streams and views work on. A buffer starts with
 * one reference, belonging to whoever created it, and deletes itself when release drops the last.
 * Both init forms go through clear first, and m_owns alone decides whether clear frees the memory
 * or just forgets it.
 */
#include "stat/report/base/ZVStatBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zvstat {

ZVStatBuffer* ZVStatBuffer::create_buffer(size_t size) {
  if (size == 0)
    return nullptr;
  ZVStatBuffer* b = new (std::nothrow) ZVStatBuffer();
  if (b == nullptr)
    return nullptr;
  if (!b->init(size)) {
    // Dropping the only reference deletes the object; the destructor is private, so outside code
    // has to end a buffer this way too.
    b->release();
    return nullptr;
  }
  return b;
}

ZVStatBuffer* ZVStatBuffer::create_bind_buffer(void* memory, size_t size) {
  if (memory == nullptr || size == 0)
    return nullptr;
  ZVStatBuffer* b = new (std::nothrow) ZVStatBuffer();
  if (b == nullptr)
    return nullptr;
  b->init_bind_buffer(memory, size);
  return b;
}

ZVStatBuffer* ZVStatBuffer::clip_sub_bind_buffer(size_t offset, size_t size) {
  // Comparing with m_size - offset avoids the wrap offset + size could have. In a buffer of 10,
  // offset 4 allows a view of 6 bytes but not 7.
  if (size == 0 || m_data == nullptr || offset > m_size || size > m_size - offset)
    return nullptr;
  return create_bind_buffer(m_data + offset, size);
}

size_t ZVStatBuffer::read(size_t offset, void* memory, size_t length) const {
  if (m_data == nullptr || memory == nullptr || offset > m_size || length > m_size - offset)
    return 0;
  std::memcpy(memory, m_data + offset, length);
  return length;
}

size_t ZVStatBuffer::write(size_t offset, const void* memory, size_t length) {
  if (m_data == nullptr || memory == nullptr || offset > m_size || length > m_size - offset)
    return 0;
  std::memcpy(m_data + offset, memory, length);
  return length;
}

void ZVStatBuffer::clear() {
  if (m_owns)
    std::free(m_data);
  // Resetting the fields makes a second clear harmless, which matters as the destructor calls it
  // again.
  m_data = nullptr;
  m_size = 0;
  m_owns = false;
  m_valid = false;
}

bool ZVStatBuffer::init(size_t size) {
  clear();
  if (size == 0)
    return false;
  m_data = static_cast<uint8_t*>(std::malloc(size));
  if (m_data == nullptr)
    return false;
  m_size = size;
  m_owns = true;
  m_valid = true;
  return true;
}

bool ZVStatBuffer::init_bind_buffer(void* memory, size_t size) {
  // The old contents go before the arguments are checked, so a refused refill leaves the buffer
  // empty. It also leaves m_owns false, as a view needs.
  clear();
  if (memory == nullptr || size == 0)
    return false;
  m_data = static_cast<uint8_t*>(memory);
  m_size = size;
  m_valid = true;
  return true;
}

void ZVStatBuffer::release() {
  if (--m_refs <= 0)
    delete this;
}

}  // namespace zvstat
