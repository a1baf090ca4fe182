// The byte pattern the data-file tests and their helper programs write: byte p of a
// file is PatternByte(p), so any byte read back can be checked where it lies.
#pragma once

#include <cstdint>
#include <string>

namespace dm_test {

constexpr uint64_t kTaskId = 77;

inline char PatternByte(uint64_t pos) { return static_cast<char>((pos * 131 + (pos >> 9) * 7) & 0xFF); }

inline bool MatchesPattern(const std::string& bytes, uint64_t pos) {
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != PatternByte(pos + i)) return false;
  return true;
}

}  // namespace dm_test
