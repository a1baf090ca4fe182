/*
 * Moves typed values and counted blocks in and out of a ZVStatBuffer at one shared position. The
 * copying itself is done by put and get, which ask fits first and advance only after the copy, so
 * a refused copy leaves position and memory alone. The prefixed forms are two such steps, count
 * then bytes, and take back the count's step themselves when the second fails.
 */
#include "stat/report/base/BufferStream.h"

#include <cstring>

namespace zvstat {

// The stream's own reference, given back in the destructor, keeps the buffer object alive even if
// its creator releases it first.
BufferStream::BufferStream(ZVStatBuffer* buffer) : m_buffer(buffer) {
  if (m_buffer)
    m_buffer->add_ref();
}

BufferStream::~BufferStream() {
  if (m_buffer)
    m_buffer->release();
}

bool BufferStream::fits(size_t n) const {
  if (m_buffer == nullptr || m_buffer->get_buffer() == nullptr || m_pos < 0)
    return false;
  // Size and memory are looked up on each call, so a buffer cleared or refilled meanwhile is
  // judged by its present state. Subtracting from size, once pos is known to be below it, cannot
  // wrap as pos + n could: with size 8 and pos 6, n = 2 fits and n = 3 does not.
  const size_t size = m_buffer->get_size();
  const size_t pos = static_cast<size_t>(m_pos);
  return pos < size && n <= size - pos;
}

int BufferStream::put(const void* v, size_t n) {
  if (!fits(n))
    return -1;
  std::memcpy(m_buffer->get_buffer() + m_pos, v, n);
  m_pos += static_cast<int64_t>(n);
  return 0;
}

int BufferStream::get(void* v, size_t n) {
  if (v == nullptr || !fits(n))
    return -1;
  std::memcpy(v, m_buffer->get_buffer() + m_pos, n);
  m_pos += static_cast<int64_t>(n);
  return 0;
}

int BufferStream::write_bytes(const void* memory, uint32_t length) {
  // Answered before fits is asked, since fits refuses even zero bytes once the position stands at
  // the end.
  if (length == 0)
    return 0;
  if (memory == nullptr)
    return -1;
  return put(memory, length);
}

int BufferStream::read_bytes(void* memory, uint32_t length, uint32_t* done) {
  if (done)
    *done = 0;
  if (length == 0)
    return 0;
  if (memory == nullptr || get(memory, length) != 0)
    return -1;
  if (done)
    *done = length;
  return 0;
}

int BufferStream::write_utf8_string(const char* text) {
  if (text == nullptr)
    return -1;
  return put(text, std::strlen(text) + 1);
}

int BufferStream::read_utf8_string(char* out, uint32_t length) {
  if (length == 0 || out == nullptr)
    return -1;
  return get(out, length);
}

int BufferStream::write_bytes_with_short_length(const void* memory, uint16_t length) {
  if (length == 0 || memory == nullptr)
    return -1;
  if (write_ushort(length) != 0)
    return -1;
  if (put(memory, length) != 0) {
    // Steps back over the u16 just written; its two bytes stay in the buffer until overwritten.
    // With 10 bytes and position 4, a length of 6 moves to 6, finds 4 bytes left and returns to 4.
    m_pos -= 2;
    return -1;
  }
  return 0;
}

int BufferStream::read_bytes_with_short_length(void* memory, uint16_t capacity, uint16_t* count) {
  uint16_t n = 0;
  if (read_ushort(&n) != 0)
    return -1;
  // Stored before the capacity check, so a caller whose memory was too small learns the size to
  // retry with.
  if (count)
    *count = n;
  // The n > 0 guard lets an empty block that ends the buffer succeed, because get would fail
  // there.
  if (memory == nullptr || n > capacity || (n > 0 && get(memory, n) != 0)) {
    m_pos -= 2;
    return -1;
  }
  return 0;
}

int BufferStream::write_utf8_string_with_short_length(const char* text) {
  if (text == nullptr)
    return -1;
  const size_t n = std::strlen(text);
  // Without this limit the cast would cut the length: 65537 would be written as 1.
  if (n > 0xFFFF)
    return -1;
  return write_bytes_with_short_length(text, static_cast<uint16_t>(n));
}

int BufferStream::read_utf8_string_with_short_length(char* out, uint16_t capacity, uint16_t* count) {
  return read_bytes_with_short_length(out, capacity, count);
}

int BufferStream::write_bytes_with_int_length(const void* memory, uint32_t length) {
  if (length == 0)
    return write_uint32(0);
  if (memory == nullptr)
    return -1;
  if (write_uint32(length) != 0)
    return -1;
  if (put(memory, length) != 0) {
    m_pos -= 4;
    return -1;
  }
  return 0;
}

int BufferStream::read_bytes_with_int_length(void* memory, uint32_t capacity, uint32_t* count) {
  uint32_t n = 0;
  if (read_uint32(&n) != 0)
    return -1;
  if (count)
    *count = n;
  // Unlike the short form, an empty block succeeds here even without memory, and the position
  // stays past the count.
  if (n == 0)
    return 0;
  if (memory == nullptr || n > capacity || get(memory, n) != 0) {
    m_pos -= 4;
    return -1;
  }
  return 0;
}

int BufferStream::write_utf8_with_int_length(const char* text) {
  if (text == nullptr)
    return -1;
  const size_t n = std::strlen(text);
  if (n > 0xFFFFFFFFu)
    return -1;
  return write_bytes_with_int_length(text, static_cast<uint32_t>(n));
}

int BufferStream::read_utf8_with_int_length(char* out, uint32_t capacity, uint32_t* count) {
  return read_bytes_with_int_length(out, capacity, count);
}

int BufferStream::set_current_pos(int64_t offset, int origin) {
  if (m_buffer == nullptr)
    return -1;
  const int64_t size = static_cast<int64_t>(m_buffer->get_size());
  int64_t base = 0;
  if (origin == 1)
    base = m_pos;
  else if (origin == 2)
    base = size;
  else if (origin != 0)
    return -1;
  // The position may equal size, where reads and writes of data fail until it is moved back. With
  // size 10 and position 4, origin 1 accepts offsets from -4 to 6.
  const int64_t next = base + offset;
  if (next < 0 || next > size)
    return -1;
  m_pos = next;
  return 0;
}

}  // namespace zvstat
