#include "runtime/types/vod_bitmap.h"

#include <cstring>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"

namespace {

uint32_t BytesFor(uint32_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

}  // namespace

int vod_bitmap_init(tagBITMAP* bm) {
  bm->bits = nullptr;
  bm->bit_count = 0;
  bm->capacity = 0;
  return 0;
}

int vod_bitmap_uninit(tagBITMAP* bm) {
  if (bm->bits != nullptr) wyr_free(bm->bits);
  return vod_bitmap_init(bm);
}

int vod_bitmap_init_with_bit_count(tagBITMAP* bm, uint32_t bit_count) {
  vod_bitmap_init(bm);
  if (bit_count == 0) return 0;
  return vod_bitmap_resize(bm, bit_count);
}

int vod_bitmap_resize(tagBITMAP* bm, uint32_t bit_count) {
  const uint32_t need = BytesFor(bit_count);
  if (bm->capacity >= need) {
    bm->bit_count = bit_count;
    if (bm->bits != nullptr) std::memset(bm->bits, 0, bm->capacity);
    return 0;
  }
  uint8_t* fresh = nullptr;
  if (wyr_malloc(need, &fresh) != SUCCESS) return -1;
  std::memset(fresh, 0, need);
  if (bm->bits != nullptr) wyr_free(bm->bits);
  bm->bits = fresh;
  bm->capacity = need;
  bm->bit_count = bit_count;
  return 0;
}

int vod_bitmap_set(tagBITMAP* bm, uint32_t bit, bool value) {
  if (bm->bits == nullptr || bit >= bm->bit_count) return -1;
  const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
  if (value) {
    bm->bits[bit / 8] |= mask;
  } else {
    bm->bits[bit / 8] &= static_cast<uint8_t>(~mask);
  }
  return 0;
}

bool vod_bitmap_at(const tagBITMAP* bm, uint32_t bit) {
  if (bm->bits == nullptr || bit >= bm->bit_count) return false;
  return (bm->bits[bit / 8] & (0x80u >> (bit % 8))) != 0;
}

uint32_t vod_bitmap_bit_count(const tagBITMAP* bm) { return bm->bit_count; }

bool vod_bitmap_all_none(const tagBITMAP* bm) {
  if (bm->bits == nullptr) return true;
  for (uint32_t i = 0; i < bm->capacity; ++i)
    if (bm->bits[i] != 0) return false;
  return true;
}

int vod_bitmap_from_bits(tagBITMAP* bm, const uint8_t* bytes, uint32_t byte_length, uint32_t bit_count) {
  if (byte_length != BytesFor(bit_count)) return -1;
  if (bm->capacity < byte_length) {
    uint8_t* fresh = nullptr;
    if (wyr_malloc(byte_length, &fresh) != SUCCESS) return -1;
    if (bm->bits != nullptr) wyr_free(bm->bits);
    bm->bits = fresh;
    bm->capacity = byte_length;
  }
  if (byte_length != 0) std::memcpy(bm->bits, bytes, byte_length);
  // Old bytes past the new ones would otherwise leak into the byte-wise operations.
  if (bm->capacity > byte_length) std::memset(bm->bits + byte_length, 0, bm->capacity - byte_length);
  bm->bit_count = bit_count;
  return 0;
}

int vod_bitmap_adjust(tagBITMAP* target, const tagBITMAP* other) {
  if (target->bits == nullptr || other->bits == nullptr) return -1;
  if (target->bit_count != other->bit_count || target->capacity != other->capacity) return -1;
  for (uint32_t i = 0; i < target->capacity; ++i) target->bits[i] &= other->bits[i];
  return 0;
}

int vod_bitmap_xor(const tagBITMAP* a, const tagBITMAP* b, tagBITMAP* result) {
  if (a->bits == nullptr || b->bits == nullptr) return WYR_ERR_INVALID_ARG;
  if (a->bit_count != b->bit_count || a->capacity != b->capacity) return WYR_ERR_INVALID_ARG;
  if (a->bit_count == 0) return -1;
  // The result gets the whole capacity the XOR runs over (the inputs may hold more
  // storage than their count needs), and is built before the old storage goes, since
  // result may be a or b.
  const uint32_t bytes = a->capacity;
  const uint32_t bit_count = a->bit_count;
  uint8_t* fresh = nullptr;
  if (wyr_malloc(bytes, &fresh) != SUCCESS) return -1;
  for (uint32_t i = 0; i < bytes; ++i) fresh[i] = static_cast<uint8_t>(a->bits[i] ^ b->bits[i]);
  if (result->bits != nullptr) wyr_free(result->bits);
  result->bits = fresh;
  result->capacity = bytes;
  result->bit_count = bit_count;
  return 0;
}

bool vod_bitmap_is_equal(const tagBITMAP* a, const tagBITMAP* b, uint32_t start_bit) {
  if (a->bits == nullptr || b->bits == nullptr) return false;
  if (a->bit_count != b->bit_count || a->capacity != b->capacity) return false;
  const uint32_t from = BytesFor(start_bit);
  if (from >= a->capacity) return true;
  return std::memcmp(a->bits + from, b->bits + from, a->capacity - from) == 0;
}

int vod_bitmap_copy(const tagBITMAP* source, tagBITMAP* target) {
  if (source->bits == nullptr || target->bits == nullptr) return WYR_ERR_INVALID_ARG;
  if (target->bit_count < source->bit_count || target->capacity < source->capacity) return WYR_ERR_INVALID_ARG;
  std::memcpy(target->bits, source->bits, source->capacity);
  return 0;
}

int vod_bitmap_compare(const tagBITMAP* a, const tagBITMAP* b, int* order) {
  if (a->bits == nullptr || a->capacity == 0 || b->bits == nullptr) return WYR_ERR_INVALID_ARG;
  if (b->bit_count < a->bit_count || b->capacity < a->capacity) return WYR_ERR_INVALID_ARG;
  const int c = std::memcmp(a->bits, b->bits, a->capacity);  // memcmp compares unsigned bytes
  *order = c > 0 ? 1 : (c < 0 ? -1 : 0);
  return 0;
}

bool vod_bitmap_range_is_all_set(const tagBITMAP* bm, uint32_t first, uint32_t last) {
  if (bm->bits == nullptr || first >= bm->bit_count || last >= bm->bit_count || first > last) return false;
  const uint32_t fb = first / 8, lb = last / 8;
  const uint8_t head = static_cast<uint8_t>(0xFFu >> (first % 8));
  const uint8_t tail = static_cast<uint8_t>(0xFFu << (7 - last % 8));
  if (fb == lb) {
    const uint8_t mask = head & tail;
    return (bm->bits[fb] & mask) == mask;
  }
  if ((bm->bits[fb] & head) != head || (bm->bits[lb] & tail) != tail) return false;
  for (uint32_t i = fb + 1; i < lb; ++i)
    if (bm->bits[i] != 0xFF) return false;
  return true;
}

uint8_t* vod_bitmap_get_bits(const tagBITMAP* bm) { return bm->bits; }

void vod_bitmap_print(const tagBITMAP*) {}
