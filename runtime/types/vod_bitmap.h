// A bitmap over a fixed number of bits with byte-wise operations; the reliable UDP
// transport keeps its acknowledgement and lost-packet maps in it.
//
// Bit i lives in byte i / 8 under the mask 0x80 >> (i % 8): the first bit is the most
// significant bit of the first byte. The storage may be longer than the bits need
// (capacity bytes); the bytes and bits past the bit count take part in the byte-wise
// operations, so every operation that fills the storage clears what it does not
// write. Not locked: a bitmap belongs to the thread of its owner.
//
// Results: 0 for success unless stated; -1 and 111041 are failures.
#pragma once

#include <cstdint>

typedef struct tagBITMAP {
  uint8_t* bits;       // the storage, from the engine allocator; null when empty
  uint32_t bit_count;  // bits in use
  uint32_t capacity;   // bytes of storage, at least (bit_count + 7) / 8
} BITMAP;

// An empty bitmap: no storage, count and capacity 0.
int vod_bitmap_init(tagBITMAP* bm);
// Frees the storage; count and capacity 0.
int vod_bitmap_uninit(tagBITMAP* bm);
// init, then vod_bitmap_resize when bit_count is not 0.
int vod_bitmap_init_with_bit_count(tagBITMAP* bm, uint32_t bit_count);
// Sets the count and clears every bit: the storage is kept when it is large enough,
// else replaced by exactly (bit_count + 7) / 8 bytes (-1 when that allocation fails).
int vod_bitmap_resize(tagBITMAP* bm, uint32_t bit_count);
// Sets or clears one bit; -1 without storage or for a bit at or beyond the count.
int vod_bitmap_set(tagBITMAP* bm, uint32_t bit, bool value);
// True when the bit is set; false without storage or beyond the count.
bool vod_bitmap_at(const tagBITMAP* bm, uint32_t bit);
uint32_t vod_bitmap_bit_count(const tagBITMAP* bm);
// True without storage or when every byte of the capacity is 0.
bool vod_bitmap_all_none(const tagBITMAP* bm);
// Takes byte_length bytes for bit_count bits: -1 unless byte_length is
// (bit_count + 7) / 8; grows the storage when needed (-1 when that fails). Storage
// beyond the copied bytes is cleared.
int vod_bitmap_from_bits(tagBITMAP* bm, const uint8_t* bytes, uint32_t byte_length, uint32_t bit_count);
// target &= other byte-wise; -1 when either has no storage or counts or capacities
// differ.
int vod_bitmap_adjust(tagBITMAP* target, const tagBITMAP* other);
// result = a ^ b byte-wise over the capacity: 111041 when counts or capacities differ
// or either has no storage; -1 for a count of 0 or when memory runs out. result's
// earlier storage is released; result may be a or b.
int vod_bitmap_xor(const tagBITMAP* a, const tagBITMAP* b, tagBITMAP* result);
// False when counts or capacities differ or either has no storage; else whether the
// bytes from byte (start_bit + 7) / 8 to the end of the capacity are equal.
bool vod_bitmap_is_equal(const tagBITMAP* a, const tagBITMAP* b, uint32_t start_bit);
// Copies source's capacity bytes into target: 111041 unless target's count and
// capacity are at least source's and both have storage.
int vod_bitmap_copy(const tagBITMAP* source, tagBITMAP* target);
// *order = 1, -1 or 0 as a's capacity bytes compare with b's (unsigned, in order):
// 111041 unless b's count and capacity are at least a's, a has storage and a non-zero
// capacity, and b has storage.
int vod_bitmap_compare(const tagBITMAP* a, const tagBITMAP* b, int* order);
// True when every bit from first to last (inclusive) is set; false when either is at
// or beyond the count or first is after last.
bool vod_bitmap_range_is_all_set(const tagBITMAP* bm, uint32_t first, uint32_t last);
// The storage.
uint8_t* vod_bitmap_get_bits(const tagBITMAP* bm);
// Does nothing (kept for callers that trace bitmaps).
void vod_bitmap_print(const tagBITMAP* bm);
