// Feeding bytes to a 64-byte block digest (SHA-1, MD5): fill the context's partial
// block first, hash whole blocks straight from the caller's bytes without a copy,
// keep the rest for the next call. Inline, so the digests' update paths stay as fast.
#pragma once

#include <cstdint>
#include <cstring>

// buffer holds `used` bytes (0..63) of a partial block; blocks_fn(data, count) hashes
// count whole 64-byte blocks.
template <typename BlocksFn>
inline void wyr_feed_blocks(uint8_t (&buffer)[64], uint32_t used, const uint8_t* p,
                            uint32_t length, BlocksFn&& blocks_fn) {
  if (used != 0) {
    const uint32_t room = 64u - used;
    if (length < room) {
      std::memcpy(buffer + used, p, length);
      return;
    }
    std::memcpy(buffer + used, p, room);
    blocks_fn(buffer, 1u);
    p += room;
    length -= room;
  }
  const uint32_t blocks = length / 64u;
  if (blocks != 0) {
    blocks_fn(p, blocks);
    p += static_cast<size_t>(blocks) * 64u;
    length -= blocks * 64u;
  }
  if (length != 0)
    std::memcpy(buffer, p, length);
}
