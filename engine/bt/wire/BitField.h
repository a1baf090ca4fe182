// Bitfield helpers of the peer wire: a peer's bitfield and its requests as byte
// ranges of the torrent, and the peer's bitfield record. Bit i of a bitfield is bit 7 - i % 8 of byte i / 8 (the most
// significant bit first) and stands for piece i. Plain value code.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/bt/wire/MessageReceiver.h"
#include "runtime/types/range.h"

namespace BT {

// A peer's bitfield: the byte count, then the bytes in the same allocation.
struct BitField {
  uint32_t count;
  uint8_t* bits;  // points just past the record
};

// A new bitfield of count bytes (not cleared); null without memory.
BitField* CreateBitField(uint32_t count);
// Grows the bitfield by extra bytes, zeroed; false without memory (the old one stays).
bool EnlargeBitField(BitField*& field, uint32_t extra);
// Sets piece index's bit. Without a bitfield, or when the byte is past its end, the
// bitfield is (re)made with index / 8 + 17 bytes, the new ones zeroed. False without
// memory (the old one stays).
bool PlaceBitField(BitField*& field, uint32_t index);
void FreeBitField(BitField* field);
// Whether piece index's bit is set (false past the end or without a bitfield).
bool HasBit(const BitField* field, uint32_t index);

// The byte ranges of the set bits, adjacent pieces merged, ascending, the last piece
// cut at the file size. Bits past the last piece (the spare bits of the last byte, or
// a bitfield longer than the torrent) name nothing and are dropped. out is emptied
// first; nothing for a piece length or file size of 0.
void UnpackBitField(uint64_t fileSize, uint64_t pieceLength, const uint8_t* bytes, uint32_t count,
                    std::vector<range>& out);
// The number of runs of consecutive set bits.
uint32_t RangeCountInBitField(const uint8_t* bytes, uint32_t count);
// The bytes a request names: (piece length x index + begin, length).
range RequestToRange(const Request& request, uint64_t pieceLength);

}  // namespace BT
