#include "engine/bt/wire/BitField.h"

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

}  // namespace BT
