// The statistics application id carried by an application key, for the hub clients
// (request headers and the reserve block). A key is the Base64 text of a name, a
// NUL, the id (u16 little-endian) and a kind byte. Touches no shared state: any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/codec/wyr_base_n.h"

// The id read from the key; 0 for a null key or one that does not decode.
inline uint32_t zv_stat_get_appid(const char* key) {
  if (key == nullptr)
    return 0;
  std::string text(key);
  if (text.empty() || text.size() > WYR_BASE64_DECODE_MAX_TEXT)
    return 0;
  std::vector<uint8_t> bytes(text.size() + 1, 0);
  int32_t count = 0;
  if (wyr_base64_decode(text.c_str(), bytes.data(), &count) != 0 || count < 1)
    return 0;
  const size_t decoded = static_cast<size_t>(count - 1);
  size_t name = 0;
  while (name < decoded && bytes[name] != 0)
    ++name;
  // The name, its NUL and the two id bytes at least.
  if (name + 3 > decoded)
    return 0;
  return static_cast<uint32_t>(bytes[name + 1]) | (static_cast<uint32_t>(bytes[name + 2]) << 8);
}
