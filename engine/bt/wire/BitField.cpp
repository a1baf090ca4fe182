#include "engine/bt/wire/BitField.h"

#include <cstdlib>
#include <cstring>

namespace BT {

namespace {

bool Bit(const uint8_t* bytes, uint64_t i) { return (bytes[i / 8] & (0x80u >> (i % 8))) != 0; }

}  // namespace

uint32_t RangeCountInBitField(const uint8_t* bytes, uint32_t count) {
  uint32_t runs = 0;
  bool inRun = false;
  for (uint64_t i = 0; i < uint64_t{count} * 8; ++i) {
    const bool set = Bit(bytes, i);
    if (set && !inRun)
      ++runs;
    inRun = set;
  }
  return runs;
}

void UnpackBitField(uint64_t fileSize, uint64_t pieceLength, const uint8_t* bytes, uint32_t count,
                    std::vector<range>& out) {
  out.clear();
  if (pieceLength == 0 || fileSize == 0 || bytes == nullptr)
    return;
  out.reserve(RangeCountInBitField(bytes, count));
  const uint64_t pieces = (fileSize - 1) / pieceLength + 1;
  uint64_t bits = uint64_t{count} * 8;
  if (bits > pieces)
    bits = pieces;
  uint64_t i = 0;
  while (i < bits) {
    if (!Bit(bytes, i)) {
      ++i;
      continue;
    }
    const uint64_t first = i;
    while (i < bits && Bit(bytes, i))
      ++i;
    const uint64_t start = first * pieceLength;
    uint64_t end = i * pieceLength;
    if (end > fileSize || end / pieceLength != i)
      end = fileSize;
    out.push_back(range::from_to(start, end));
  }
}

range RequestToRange(const Request& request, uint64_t pieceLength) {
  return range(pieceLength * request.index + request.begin, request.length);
}

BitField* CreateBitField(uint32_t count) {
  auto* field = static_cast<BitField*>(std::malloc(sizeof(BitField) + count));
  if (field == nullptr)
    return nullptr;
  field->count = count;
  field->bits = reinterpret_cast<uint8_t*>(field + 1);
  return field;
}

bool EnlargeBitField(BitField*& field, uint32_t extra) {
  const uint32_t old = field != nullptr ? field->count : 0;
  if (extra > UINT32_MAX - old)
    return false;
  auto* grown = static_cast<BitField*>(std::realloc(field, sizeof(BitField) + old + extra));
  if (grown == nullptr)
    return false;
  grown->count = old + extra;
  grown->bits = reinterpret_cast<uint8_t*>(grown + 1);
  std::memset(grown->bits + old, 0, extra);
  field = grown;
  return true;
}

bool PlaceBitField(BitField*& field, uint32_t index) {
  const uint32_t byte = index / 8;
  if (field == nullptr || byte >= field->count) {
    const uint32_t old = field != nullptr ? field->count : 0;
    if (!EnlargeBitField(field, byte + 17 - old))
      return false;
  }
  field->bits[byte] = static_cast<uint8_t>(field->bits[byte] | (0x80u >> (index % 8)));
  return true;
}

void FreeBitField(BitField* field) { std::free(field); }

bool HasBit(const BitField* field, uint32_t index) {
  return field != nullptr && index / 8 < field->count && Bit(field->bits, index);
}

}  // namespace BT
