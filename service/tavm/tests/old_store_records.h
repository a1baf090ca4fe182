// The earlier release's task store and progress records, written field by field for
// the import's tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "service/tavm/upgrade/tavmUpgrade.h"

namespace tavm_test {

// Builds in memory the bytes that the import reads: OldRecord::Bytes makes one task record, Store
// joins records behind a header, and OldCfg makes the progress record of one partial data file.
// Numbers go in low byte first whatever the host's byte order. Callers write the returned strings
// to disk themselves, and can override a length or count so that it disagrees with the data.
inline void Put(std::string& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// An old task record, written field by field; body overrides its length word.
struct OldRecord {
  uint16_t live = 1;
  uint32_t id = 1;
  uint32_t kind = 0, state = 2;
  bool trash = false;
  std::string folder = "/dl", name = "a.bin", url = "http://h/a.bin", text4, text5, cid, seed;
  std::vector<uint16_t> selected;
  uint64_t size = 5000, done = 1000;
  uint32_t created = 1600000000, finished = 0;
  int64_t body = -1;

  std::string Bytes() const {
    // The fixed head is 80 zero bytes, so offsets not set below stay zero; the texts are appended
    // after it.
    std::string r(80, '\0');
    auto at = [&r](size_t pos, uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i)
        r[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // Kinds 1 and 7 use the words at 16 and 18 for the selection count and seed length, where
    // other kinds keep the lengths of url and text4.
    const bool torrent = kind == 1 || kind == 7;
    at(0, live, 2);
    at(8, id, 4);
    // Kind takes the low four bits, state the next four, trash bit 8: kind 0 in state 2 gives
    // 0x20, or 0x120 when trashed. Kind and state must stay below 16 or they spill into their
    // neighbours.
    at(12, kind | (state << 4) | (trash ? 0x100 : 0), 2);
    at(14, folder.size(), 1);
    at(15, name.size(), 1);
    at(16, torrent ? selected.size() : url.size(), 2);
    at(18, torrent ? seed.size() : text4.size(), 2);
    at(20, text5.size(), 4);
    at(44, size, 8);
    at(52, done, 8);
    at(60, created, 4);
    at(64, finished, 4);
    r += folder + name;
    if (torrent) {
      r += seed + text5;
      for (uint16_t n : selected)
        Put(r, n, 2);
      for (size_t i = 0; i < selected.size(); ++i) {
        std::string e(24, '\0');
        e[2] = 3;  // completed
        e[12] = static_cast<char>(0x10 + i);
        r += e;
      }
    } else {
      // The head stores no length for cid, so only the record's length word tells where it ends.
      r += url + text4 + text5 + cid;
    }
    // Set last, once the full size is known, and leaves out the first 8 bytes. The defaults give
    // 80 + 3 + 5 + 14 = 102 bytes, so 94 is stored.
    at(4, body >= 0 ? static_cast<uint64_t>(body) : r.size() - 8, 4);
    return r;
  }
};

inline std::string Store(const std::vector<std::string>& records, uint16_t version = 1) {
  std::string s(kTavmOldStoreHeader, '\0');
  s[2] = static_cast<char>(version & 0xFF);
  s[3] = static_cast<char>(version >> 8);
  for (const std::string& r : records)
    s += r;
  return s;
}

// An old progress record.
inline std::string OldCfg(uint32_t version, uint64_t size, const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                   uint32_t block = 0, const std::string& cid = "", int64_t count = -1,
                   const std::string& url = "http://h/a.bin") {
  std::string b;
  auto text = [&b](const std::string& s) {
    Put(b, s.size(), 4);
    b += s;
  };
  Put(b, version, 4);
  if (version == 5 || version == 6)
    Put(b, block, 4);
  Put(b, size, 8);
  Put(b, 1, 1);
  text("A");
  text(url);
  text("C");
  Put(b, 0, 4);
  Put(b, cid.size(), 4);
  Put(b, cid.empty() ? 0 : 1, 4);
  b += cid;
  // A count of 0 or more is written as given, so a test can claim more or fewer pairs than follow.
  Put(b, count >= 0 ? static_cast<uint64_t>(count) : pairs.size(), 4);
  // A pair is a first block and a run length: {0, 20} covers blocks 0 to 19.
  for (const auto& [first, n] : pairs) {
    Put(b, first, 4);
    Put(b, n, 4);
  }
  if (version >= 4) {
    Put(b, 0, 4);
    if (version == 6)
      Put(b, 0, 4);
  }
  return b;
}

}  // namespace tavm_test
