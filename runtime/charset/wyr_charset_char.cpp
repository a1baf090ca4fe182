// Character-level lookups over the built-in GBK and Big5 tables.
#include <algorithm>
#include <vector>

#include "runtime/charset/wyr_charset.h"
#include "runtime/charset/wyr_charset_tables.h"

namespace {

// Table bases of the GBK row groups (see wyr_charset_tables.h for the layout).
constexpr int kGbkBaseA1 = 32 * 190;                      // after leads 81-A0
constexpr int kGbkBaseAA = kGbkBaseA1 + kWyrGbkA1A9Size;  // after rows A1-A9
constexpr int kGbkBaseB0 = kGbkBaseAA + 6 * 96;           // after leads AA-AF
constexpr int kGbkBaseF8 = kGbkBaseB0 + 72 * 190;         // after leads B0-F7
static_assert(kGbkBaseF8 + 7 * 96 == kWyrGbkTableSize);

constexpr int kBig5RowSize = 157;
constexpr int kBig5A3Gap = 63;  // A3C0-A3FE are not in the table

// Slot of a GBK trail among 40-7E, 80-FE (0..189); -1 for no trail.
inline int gbk_trail_slot(unsigned trail) {
  if (trail < 0x40 || trail == 0x7F || trail == 0xFF)
    return -1;
  return trail < 0x7F ? static_cast<int>(trail - 0x40) : static_cast<int>(trail - 0x41);
}

// Slot of a Big5 trail among 40-7E, A1-FE (0..156); -1 for no trail.
inline int big5_trail_slot(unsigned trail) {
  if (trail >= 0x40 && trail <= 0x7E)
    return static_cast<int>(trail - 0x40);
  if (trail >= 0xA1 && trail <= 0xFE)
    return static_cast<int>(trail - 0xA1 + 63);
  return -1;
}

inline uint16_t bytes_code(const char* p) {
  return static_cast<uint16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}

inline void put_code(uint16_t code, char* out) {
  out[0] = static_cast<char>(code >> 8);
  out[1] = static_cast<char>(code & 0xFF);
}

// Code points sorted ascending with the table position each comes from; for a point held
// by several codes only the first in table order is kept. Built once, on first use, by
// whichever thread gets there first (the others wait in the static initialisation).
struct InverseIndex {
  std::vector<uint16_t> points;
  std::vector<uint16_t> positions;
};

InverseIndex build_inverse(const uint16_t* table, int size) {
  std::vector<std::pair<uint16_t, uint16_t>> pairs;
  pairs.reserve(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) {
    if (table[i] != kWyrNoChar && table[i] >= 0x80)
      pairs.emplace_back(table[i], static_cast<uint16_t>(i));
  }
  std::sort(pairs.begin(), pairs.end());
  InverseIndex idx;
  idx.points.reserve(pairs.size());
  idx.positions.reserve(pairs.size());
  for (const auto& [point, pos] : pairs) {
    if (!idx.points.empty() && idx.points.back() == point)
      continue;
    idx.points.push_back(point);
    idx.positions.push_back(pos);
  }
  return idx;
}

const InverseIndex& gbk_inverse() {
  static const InverseIndex idx = build_inverse(kWyrGbkTable, kWyrGbkTableSize);
  return idx;
}

const InverseIndex& big5_inverse() {
  static const InverseIndex idx = build_inverse(kWyrBig5Table, kWyrBig5TableSize);
  return idx;
}

int inverse_lookup(const InverseIndex& idx, uint16_t code_point) {
  if (code_point < 0x80 || code_point == kWyrNoChar)
    return -1;
  int k = wyr_binary_search(idx.points.data(), code_point, static_cast<int>(idx.points.size()));
  return k < 0 ? -1 : idx.positions[static_cast<size_t>(k)];
}

}  // namespace

int wyr_unicode_to_uft8(uint16_t code_point, char* out) {
  if (code_point > 0xFFE5)
    return -1;
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    out[1] = 0;
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    out[2] = 0;
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (code_point >> 12));
  out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 3;
}

uint16_t wyr_uft8_to_unicode(const char* bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  unsigned c = p[0];
  if (c == 0 || c > 0xEF)
    return kWyrNoChar;
  if (c >= 0xE0 && p[1] != 0 && p[2] != 0)
    return static_cast<uint16_t>(((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
  if (c >= 0xC0 && p[1] != 0)
    return static_cast<uint16_t>(((c & 0x1F) << 6) | (p[1] & 0x3Fu));
  return static_cast<uint16_t>(c);
}

int wyr_get_gbk_char_index(uint16_t code) {
  unsigned lead = code >> 8;
  unsigned trail = code & 0xFF;
  int slot = gbk_trail_slot(trail);
  if (slot < 0)
    return -1;
  if (lead >= 0x81 && lead <= 0xA0)
    return static_cast<int>(lead - 0x81) * 190 + slot;
  if (lead >= 0xA1 && lead <= 0xA9) {
    int pos = kWyrGbkA1A9Index[(lead - 0xA1) * 190 + static_cast<unsigned>(slot)];
    return pos < 0 ? -1 : kGbkBaseA1 + pos;
  }
  if (lead >= 0xB0 && lead <= 0xF7)
    return kGbkBaseB0 + static_cast<int>(lead - 0xB0) * 190 + slot;
  // Leads AA-AF and F8-FE carry only the trails 40-A0 (slots 0..95).
  if (slot > 95)
    return -1;
  if (lead >= 0xAA && lead <= 0xAF)
    return kGbkBaseAA + static_cast<int>(lead - 0xAA) * 96 + slot;
  if (lead >= 0xF8 && lead <= 0xFE)
    return kGbkBaseF8 + static_cast<int>(lead - 0xF8) * 96 + slot;
  return -1;
}

uint16_t wyr_get_gbk_char_value(int index) {
  auto code_of = [](unsigned lead, int slot) {
    unsigned trail = slot < 63 ? 0x40u + static_cast<unsigned>(slot) : 0x41u + static_cast<unsigned>(slot);
    return static_cast<uint16_t>((lead << 8) | trail);
  };
  if (index < 0 || index >= kWyrGbkTableSize)
    return kWyrNoChar;
  if (index < kGbkBaseA1)
    return code_of(0x81u + static_cast<unsigned>(index / 190), index % 190);
  if (index < kGbkBaseAA)
    return kWyrGbkA1A9Codes[index - kGbkBaseA1];
  if (index < kGbkBaseB0)
    return code_of(0xAAu + static_cast<unsigned>((index - kGbkBaseAA) / 96), (index - kGbkBaseAA) % 96);
  if (index < kGbkBaseF8)
    return code_of(0xB0u + static_cast<unsigned>((index - kGbkBaseB0) / 190), (index - kGbkBaseB0) % 190);
  return code_of(0xF8u + static_cast<unsigned>((index - kGbkBaseF8) / 96), (index - kGbkBaseF8) % 96);
}

bool is_gbk_char(uint16_t code) {
  int index = wyr_get_gbk_char_index(code);
  return index >= 0 && wyr_get_gbk_char_value(index) == code;
}

int wyr_get_gbk_unicode_char_index(uint16_t code_point) {
  return inverse_lookup(gbk_inverse(), code_point);
}

uint16_t wyr_get_gbk_unicode_char_value(int index) {
  if (index < 0 || index >= kWyrGbkTableSize)
    return kWyrNoChar;
  return kWyrGbkTable[index];
}

int wyr_get_big5_char_index(uint16_t code) {
  unsigned lead = code >> 8;
  int slot = big5_trail_slot(code & 0xFF);
  if (slot < 0 || lead < 0xA1 || lead > 0xF9 || lead == 0xC8 || code > 0xF9D5)
    return -1;
  if (code >= 0xA3C0 && code <= 0xA3FE)
    return -1;
  int row = static_cast<int>(lead - 0xA1) - (lead > 0xC8 ? 1 : 0);
  int index = row * kBig5RowSize + slot;
  if (lead > 0xA3)
    index -= kBig5A3Gap;
  return index;
}

uint16_t wyr_get_big5_char_value(int index) {
  if (index < 0 || index >= kWyrBig5TableSize)
    return kWyrNoChar;
  // Rows A1-A3 are whole up to A3BF; later rows are shifted by the A3C0-A3FE gap.
  int full = index;
  if (full >= 2 * kBig5RowSize + 94)  // past A3BF, the last code before the gap
    full += kBig5A3Gap;
  int row = full / kBig5RowSize;
  int slot = full % kBig5RowSize;
  unsigned lead = 0xA1u + static_cast<unsigned>(row);
  if (lead >= 0xC8)
    ++lead;
  unsigned trail = slot < 63 ? 0x40u + static_cast<unsigned>(slot) : 0xA1u + static_cast<unsigned>(slot - 63);
  return static_cast<uint16_t>((lead << 8) | trail);
}

bool is_big5_char(uint16_t code) {
  int index = wyr_get_big5_char_index(code);
  return index >= 0 && wyr_get_big5_char_value(index) == code;
}

int wyr_get_big5_unicode_char_index(uint16_t code_point) {
  return inverse_lookup(big5_inverse(), code_point);
}

uint16_t wyr_get_big5_unicode_char_value(int index) {
  if (index < 0 || index >= kWyrBig5TableSize)
    return kWyrNoChar;
  return kWyrBig5Table[index];
}

int wyr_gbk_2_unicode_char(const char* code, uint16_t* code_point) {
  uint16_t cp = wyr_get_gbk_unicode_char_value(wyr_get_gbk_char_index(bytes_code(code)));
  if (cp == kWyrNoChar)
    return -1;
  *code_point = cp;
  return 0;
}

int wyr_big5_2_unicode_char(const char* code, uint16_t* code_point) {
  uint16_t cp = wyr_get_big5_unicode_char_value(wyr_get_big5_char_index(bytes_code(code)));
  if (cp == kWyrNoChar)
    return -1;
  *code_point = cp;
  return 0;
}

int wyr_gbk_2_utf8_char(const char* code, char* out) {
  uint16_t cp = 0;
  if (wyr_gbk_2_unicode_char(code, &cp) != 0)
    return -1;
  return wyr_unicode_to_uft8(cp, out);
}

int wyr_big5_2_utf8_char(const char* code, char* out) {
  uint16_t cp = 0;
  if (wyr_big5_2_unicode_char(code, &cp) != 0)
    return -1;
  return wyr_unicode_to_uft8(cp, out);
}

int wyr_unidoe_2_gbk_char(uint16_t code_point, char* out) {
  int index = wyr_get_gbk_unicode_char_index(code_point);
  if (index < 0)
    return -1;
  put_code(wyr_get_gbk_char_value(index), out);
  return 0;
}

int wyr_utf8_2_gbk_char(const char* utf8, char* out) {
  return wyr_unidoe_2_gbk_char(wyr_uft8_to_unicode(utf8), out);
}

int wyr_utf8_2_big5_char(const char* utf8, char* out) {
  int index = wyr_get_big5_unicode_char_index(wyr_uft8_to_unicode(utf8));
  if (index < 0)
    return -1;
  put_code(wyr_get_big5_char_value(index), out);
  return 0;
}

int wyr_big5_2_gbk_char(const char* big5, char* out) {
  uint16_t cp = 0;
  if (wyr_big5_2_unicode_char(big5, &cp) != 0 || wyr_unidoe_2_gbk_char(cp, out) != 0)
    return -1;
  return 2;
}

int wyr_get_gbk_type(uint16_t code) {
  unsigned lead = code >> 8;
  unsigned trail = code & 0xFF;
  if (lead >= 0x81 && lead <= 0xA0)
    return (trail < 0x40 || trail == 0xFF) ? GBK_CHAR_INVALID : GBK_CHAR_EXT_LOW;
  bool high_trail = trail >= 0xA0 && trail <= 0xFE;
  if (lead >= 0xB0 && lead <= 0xD8 && high_trail)
    return GBK_CHAR_LEVEL1;
  if (lead >= 0xD9 && lead <= 0xF7 && high_trail)
    return GBK_CHAR_LEVEL2;
  if (lead >= 0xAA && lead <= 0xFE && trail >= 0x40 && trail <= 0xA0)
    return GBK_CHAR_EXT_HIGH;
  if (lead >= 0xA1 && lead <= 0xA9 && trail >= 0xA0 && trail <= 0xEF)
    return GBK_CHAR_SYMBOL;
  if (lead >= 0xA8 && lead <= 0xA9 && trail >= 0x40 && trail <= 0x95)
    return GBK_CHAR_SYMBOL_EXT;
  return GBK_CHAR_INVALID;
}

bool wyr_is_gbk_type(int type, int mask) {
  return (type & mask) != 0;
}

int wyr_binary_search(const uint16_t* table, uint16_t key, int count) {
  int lo = 0;
  int hi = count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (table[mid] == key)
      return mid;
    if (table[mid] < key)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

int wyr_binary_search_partial(const uint16_t* table, uint16_t key, int first, int last) {
  int lo = first;
  int hi = last;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    // Step forward over empty entries to the next real one inside the window.
    int probe = mid;
    while (probe <= hi && table[probe] == kWyrNoChar)
      ++probe;
    if (probe > hi) {
      hi = mid - 1;
      continue;
    }
    if (table[probe] == key)
      return probe;
    if (table[probe] < key)
      lo = probe + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

int wyr_one_by_one_search(const uint16_t* table, uint16_t key, int start, int count) {
  for (int i = start; i < start + count; ++i) {
    if (table[i] == key)
      return i;
  }
  return -1;
}
