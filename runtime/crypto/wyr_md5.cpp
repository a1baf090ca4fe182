/*
 * Computes MD5 digests over input that may arrive in pieces. A context carries the chaining words,
 * the bit count and up to 63 waiting bytes from call to call; md5_update passes new bytes through
 * wyr_feed_blocks, which hands whole blocks to md5_blocks, and md5_finish pads the rest through
 * the same function. A context must go through md5_initialize before its first update; md5_finish
 * leaves it ready for another message.
 */
#include "runtime/crypto/wyr_md5.h"

#include <cstring>

#include "runtime/crypto/wyr_block_feed.h"

namespace {

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
// The step amounts used below run from 4 to 23.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Built byte by byte, so p needs no alignment and the result is the same on any host byte order.
// The casts come before the shifts because a plain uint8_t would be promoted to signed int, where
// p[3] << 24 can overflow.
inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Bitwise choice: y where x has a 1 bit, z where it has a 0. MD5_G is the same choice with z as
// the selector between x and y.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Changes only a. The rounds therefore pass the four variables in rotated order (a b c d, then d a
// b c) instead of moving values between them, and each step depends on the one before it.
#define MD5_STEP(f, a, b, c, d, x, s, t) \
  a += f(b, c, d) + (x) + (t);           \
  a = rol(a, s) + b;

// Folds blocks * 64 bytes into state; the rounds are unrolled with the constants of
// RFC 1321 (the integer part of 2^32 * |sin(i)|).
void md5_blocks(uint32_t state[4], const uint8_t* data, uint32_t blocks) {
  uint32_t x[16];
  for (; blocks > 0; --blocks, data += 64) {
    for (int i = 0; i < 16; ++i) x[i] = load_le32(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478u)
    MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756u)
    MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070dbu)
    MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceeeu)
    MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0fafu)
    MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62au)
    MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613u)
    MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501u)
    MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8u)
    MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7afu)
    MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1u)
    MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7beu)
    MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122u)
    MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193u)
    MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438eu)
    MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821u)

    MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562u)
    MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340u)
    MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51u)
    MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aau)
    MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105du)
    MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453u)
    MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681u)
    MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8u)
    MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6u)
    MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6u)
    MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87u)
    MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14edu)
    MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905u)
    MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8u)
    MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9u)
    MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8au)

    MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942u)
    MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681u)
    MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122u)
    MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380cu)
    MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44u)
    MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9u)
    MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60u)
    MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70u)
    MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6u)
    MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fau)
    MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085u)
    MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05u)
    MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039u)
    MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5u)
    MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8u)
    MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665u)

    MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244u)
    MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97u)
    MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7u)
    MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039u)
    MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3u)
    MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92u)
    MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47du)
    MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1u)
    MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4fu)
    MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0u)
    MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314u)
    MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1u)
    MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82u)
    MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235u)
    MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bbu)
    MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391u)

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}

#undef MD5_STEP
#undef MD5_I
#undef MD5_H
#undef MD5_G
#undef MD5_F

}  // namespace

void md5_encode(uint8_t* out, const uint32_t* in, uint32_t len) {
  // Writes whole words only: with a len of 10, bytes 0 to 7 are written and the last two are left
  // alone.
  for (uint32_t i = 0, j = 0; j + 4 <= len; ++i, j += 4) {
    out[j] = static_cast<uint8_t>(in[i]);
    out[j + 1] = static_cast<uint8_t>(in[i] >> 8);
    out[j + 2] = static_cast<uint8_t>(in[i] >> 16);
    out[j + 3] = static_cast<uint8_t>(in[i] >> 24);
  }
}

void md5_decode(uint32_t* out, const uint8_t* in, uint32_t len) {
  for (uint32_t i = 0, j = 0; j + 4 <= len; ++i, j += 4) out[i] = load_le32(in + j);
}

void md5_initialize(_tag_ctx_md5* ctx) {
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xefcdab89u;
  ctx->state[2] = 0x98badcfeu;
  ctx->state[3] = 0x10325476u;
  ctx->count[0] = 0;
  ctx->count[1] = 0;
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

// Leaves count and buffer untouched, so a block folded in here is not part of the length that
// md5_finish appends.
void md5_handle(_tag_ctx_md5* ctx, const uint8_t block[64]) { md5_blocks(ctx->state, block, 1); }

void md5_update(_tag_ctx_md5* ctx, const void* data, uint32_t length) {
  if (length == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Must be read before count is advanced. The count is in bits: after 70 bytes it is 560, 560 >>
  // 3 is 70, and 70 & 63 gives 6 waiting bytes. The low word is enough, since its wrap at 2^32
  // bits is a whole number of 512-bit blocks.
  const uint32_t used = (ctx->count[0] >> 3) & 63u;
  // The bit count is 64 bits wide over two words; a length of up to 2^32 - 1 bytes
  // adds up to 35 bits.
  const uint64_t bits = ((static_cast<uint64_t>(ctx->count[1]) << 32) | ctx->count[0]) +
                        (static_cast<uint64_t>(length) << 3);
  ctx->count[0] = static_cast<uint32_t>(bits);
  ctx->count[1] = static_cast<uint32_t>(bits >> 32);

  wyr_feed_blocks(ctx->buffer, used, p, length,
                  [ctx](const uint8_t* data, uint32_t n) { md5_blocks(ctx->state, data, n); });
}

void md5_finish(_tag_ctx_md5* ctx, uint8_t out[16]) {
  uint8_t bits[8];
  md5_encode(bits, ctx->count, 8);
  uint32_t used = (ctx->count[0] >> 3) & 63u;
  // The marker byte always fits, because at most 63 bytes are waiting here. Padding is written
  // straight to the buffer, so it never enters the bit count.
  ctx->buffer[used++] = 0x80;
  // The last 8 bytes of the final block are reserved for the length. With 55 waiting bytes, used
  // is now 56 and one block suffices; with 56 it is 57, so this block is zero-filled and hashed,
  // and the length goes into a second one.
  if (used > 56) {
    std::memset(ctx->buffer + used, 0, 64 - used);
    md5_blocks(ctx->state, ctx->buffer, 1);
    used = 0;
  }
  std::memset(ctx->buffer + used, 0, 56 - used);
  std::memcpy(ctx->buffer + 56, bits, 8);
  md5_blocks(ctx->state, ctx->buffer, 1);
  md5_encode(out, ctx->state, 16);
  // Also wipes the message tail from the buffer. It has to follow the encoding of state into out,
  // which it resets.
  md5_initialize(ctx);
}

void md5_digest(const void* data, uint32_t length, uint8_t out[16]) {
  _tag_ctx_md5 ctx;
  md5_initialize(&ctx);
  md5_update(&ctx, data, length);
  md5_finish(&ctx, out);
}
