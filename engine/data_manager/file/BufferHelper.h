// BufferHelper: a byte buffer with a read position, for the reads of the download
// file and the play server. Owned by one object on one thread.
#pragma once

#include <cstdint>

class BufferHelper {
 public:
  BufferHelper() = default;
  ~BufferHelper() { Release(); }
  BufferHelper(const BufferHelper&) = delete;
  BufferHelper& operator=(const BufferHelper&) = delete;

  // Makes room for n bytes: a block smaller than n is freed and n bytes are allocated
  // (null on failure, the helper then empty); a large enough block is kept. Position
  // 0, size n, and the whole block zero-filled. Returns the data.
  char* Alloc(uint32_t n);
  char* GetData() const { return m_data; }
  uint32_t GetSize() const { return m_size; }
  uint32_t GetPos() const { return m_pos; }
  void AddPos(uint32_t n) { m_pos += n; }
  // Frees the block and zeroes the fields.
  void Release();
  // Zeroes the fields without freeing the block: for a block whose pending read was
  // cancelled, whose completion frees it.
  void Clear();

 private:
  char* m_data = nullptr;
  uint32_t m_pos = 0;
  uint32_t m_capacity = 0;
  uint32_t m_size = 0;
};
