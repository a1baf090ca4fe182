// ZVStatBuffer: a reference-counted byte buffer of the report library, owning its
// memory or viewing memory of someone else. Used on one thread at a time (the thread
// that builds or reads a packet); the count is not atomic.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zvstat {

class ZVStatBuffer {
 public:
  // A new owning buffer of size bytes (not cleared); null for size 0 or no memory.
  static ZVStatBuffer* create_buffer(size_t size);
  // A buffer over memory it does not own; null for no memory or size 0.
  static ZVStatBuffer* create_bind_buffer(void* memory, size_t size);

  // A non-owning view of [offset, offset + size); null when size is 0 or the range
  // does not lie within this buffer. The view does not keep this buffer alive.
  ZVStatBuffer* clip_sub_bind_buffer(size_t offset, size_t size);

  bool is_valid() const { return m_valid; }
  size_t get_size() const { return m_size; }
  uint8_t* get_buffer() const { return m_data; }

  // Copy length bytes out of / into the buffer at offset; the length, or 0 without
  // copying when offset + length exceeds the size.
  size_t read(size_t offset, void* memory, size_t length) const;
  size_t write(size_t offset, const void* memory, size_t length);

  // Frees owned memory; the buffer is then empty and not valid.
  void clear();
  // Refill this buffer: owned memory of size bytes / a view of memory.
  bool init(size_t size);
  bool init_bind_buffer(void* memory, size_t size);

  void add_ref() { ++m_refs; }
  // Drops one reference; the last frees the buffer (and its memory when owned).
  void release();

 private:
  ZVStatBuffer() = default;
  ~ZVStatBuffer() { clear(); }

  int64_t m_refs = 1;
  bool m_valid = false;
  bool m_owns = false;
  uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

// Holds one reference to a ZVStatBuffer for a scope (or a member's lifetime).
class ZVStatBufferRef {
 public:
  ZVStatBufferRef() = default;
  // Takes over the creator's reference.
  explicit ZVStatBufferRef(ZVStatBuffer* adopt) : m_p(adopt) {}
  ~ZVStatBufferRef() { reset(); }
  ZVStatBufferRef(const ZVStatBufferRef&) = delete;
  ZVStatBufferRef& operator=(const ZVStatBufferRef&) = delete;
  void reset(ZVStatBuffer* adopt = nullptr) {
    if (m_p)
      m_p->release();
    m_p = adopt;
  }
  ZVStatBuffer* get() const { return m_p; }
  ZVStatBuffer* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  ZVStatBuffer* m_p = nullptr;
};

}  // namespace zvstat
