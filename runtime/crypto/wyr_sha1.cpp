#include "runtime/crypto/wyr_sha1.h"

#include <atomic>
#include <cstring>

#include "runtime/crypto/wyr_block_feed.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define WYR_SHA1_X86 1
#else
#define WYR_SHA1_X86 0
#endif

namespace {

inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

bool detect_shani() {
#if WYR_SHA1_X86
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  if (!ssse3 || !sse41) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & (1u << 29)) != 0;  // SHA extensions
#else
  return false;
#endif
}

// Read once; the answer cannot change while the process runs.
bool cpu_has_shani() {
  static const bool has = detect_shani();
  return has;
}

std::atomic<bool> g_force_portable{false};

// The block function in use now.
inline void sha1_blocks(uint32_t state[5], const uint8_t* data, uint32_t blocks) {
  if (cpu_has_shani() && !g_force_portable.load(std::memory_order_relaxed))
    sha1_blocks_shani(state, data, blocks);
  else
    sha1_blocks_portable(state, data, blocks);
}

}  // namespace

// ---- Portable block function ----
//
// Fully unrolled over a 16-word circular schedule, with the five working variables
// renamed from round to round instead of moved, so that the compiler keeps them all
// in registers.

#define SHA1_W0(i) (w[i] = load_be32(data + 4 * (i)))
#define SHA1_W(i) \
  (w[(i) & 15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define SHA1_R0(a, b, c, d, e, i)                                      \
  e += (d ^ (b & (c ^ d))) + SHA1_W0(i) + 0x5A827999u + rol(a, 5); \
  b = rol(b, 30);
#define SHA1_R1(a, b, c, d, e, i)                                     \
  e += (d ^ (b & (c ^ d))) + SHA1_W(i) + 0x5A827999u + rol(a, 5); \
  b = rol(b, 30);
#define SHA1_R2(a, b, c, d, e, i)                          \
  e += (b ^ c ^ d) + SHA1_W(i) + 0x6ED9EBA1u + rol(a, 5); \
  b = rol(b, 30);
#define SHA1_R3(a, b, c, d, e, i)                                          \
  e += ((b & c) | ((b | c) & d)) + SHA1_W(i) + 0x8F1BBCDCu + rol(a, 5); \
  b = rol(b, 30);
#define SHA1_R4(a, b, c, d, e, i)                          \
  e += (b ^ c ^ d) + SHA1_W(i) + 0xCA62C1D6u + rol(a, 5); \
  b = rol(b, 30);

// Five rounds of one kind, starting at round i, with the variables in their usual
// rotation.
#define SHA1_FIVE(R, i)     \
  R(a, b, c, d, e, (i));     \
  R(e, a, b, c, d, (i) + 1); \
  R(d, e, a, b, c, (i) + 2); \
  R(c, d, e, a, b, (i) + 3); \
  R(b, c, d, e, a, (i) + 4);

void sha1_blocks_portable(uint32_t state[5], const uint8_t* data, uint32_t blocks) {
  uint32_t w[16];
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    SHA1_FIVE(SHA1_R0, 0)
    SHA1_FIVE(SHA1_R0, 5)
    SHA1_FIVE(SHA1_R0, 10)
    SHA1_R0(a, b, c, d, e, 15)
    SHA1_R1(e, a, b, c, d, 16)
    SHA1_R1(d, e, a, b, c, 17)
    SHA1_R1(c, d, e, a, b, 18)
    SHA1_R1(b, c, d, e, a, 19)
    SHA1_FIVE(SHA1_R2, 20)
    SHA1_FIVE(SHA1_R2, 25)
    SHA1_FIVE(SHA1_R2, 30)
    SHA1_FIVE(SHA1_R2, 35)
    SHA1_FIVE(SHA1_R3, 40)
    SHA1_FIVE(SHA1_R3, 45)
    SHA1_FIVE(SHA1_R3, 50)
    SHA1_FIVE(SHA1_R3, 55)
    SHA1_FIVE(SHA1_R4, 60)
    SHA1_FIVE(SHA1_R4, 65)
    SHA1_FIVE(SHA1_R4, 70)
    SHA1_FIVE(SHA1_R4, 75)
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#undef SHA1_FIVE
#undef SHA1_R4
#undef SHA1_R3
#undef SHA1_R2
#undef SHA1_R1
#undef SHA1_R0
#undef SHA1_W
#undef SHA1_W0

// ---- Block function on the SHA extensions ----
//
// Four rounds per sha1rnds4; sha1nexte derives the next E from the A of four rounds
// before; sha1msg1, a XOR and sha1msg2 extend the schedule four words at a time,
// each step started three groups ahead of its use. The chaining words live in one
// register as D C B A (hence the 0x1B shuffles at both ends) and E in the top lane of
// a second one.

#if WYR_SHA1_X86

// One group of four rounds in the steady state: msg is the schedule of this group,
// m1/m2/m3 those of the next three groups (each finished, continued, started here).
#define SHA1_NI_GROUP(e_use, e_keep, msg, m1, m2, m3, f) \
  e_use = _mm_sha1nexte_epu32(e_use, msg);              \
  e_keep = abcd;                                        \
  m1 = _mm_sha1msg2_epu32(m1, msg);                     \
  abcd = _mm_sha1rnds4_epu32(abcd, e_use, f);           \
  m3 = _mm_sha1msg1_epu32(m3, msg);                     \
  m2 = _mm_xor_si128(m2, msg);

__attribute__((target("sha,sse4.1"))) void sha1_blocks_shani(uint32_t state[5], const uint8_t* data,
                                                              uint32_t blocks) {
  const __m128i kByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  __m128i e1, m0, m1, m2, m3;

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcd_save = abcd;
    const __m128i e_save = e0;

    // Rounds 0-3.
    m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), kByteSwap);
    e0 = _mm_add_epi32(e0, m0);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

    // Rounds 4-7.
    m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), kByteSwap);
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
    m0 = _mm_sha1msg1_epu32(m0, m1);

    // Rounds 8-11.
    m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), kByteSwap);
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);

    // Rounds 12-15, then the steady state up to round 67.
    m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), kByteSwap);
    SHA1_NI_GROUP(e1, e0, m3, m0, m1, m2, 0)
    SHA1_NI_GROUP(e0, e1, m0, m1, m2, m3, 0)  // 16-19
    SHA1_NI_GROUP(e1, e0, m1, m2, m3, m0, 1)  // 20-23
    SHA1_NI_GROUP(e0, e1, m2, m3, m0, m1, 1)
    SHA1_NI_GROUP(e1, e0, m3, m0, m1, m2, 1)
    SHA1_NI_GROUP(e0, e1, m0, m1, m2, m3, 1)
    SHA1_NI_GROUP(e1, e0, m1, m2, m3, m0, 1)  // 36-39
    SHA1_NI_GROUP(e0, e1, m2, m3, m0, m1, 2)  // 40-43
    SHA1_NI_GROUP(e1, e0, m3, m0, m1, m2, 2)
    SHA1_NI_GROUP(e0, e1, m0, m1, m2, m3, 2)
    SHA1_NI_GROUP(e1, e0, m1, m2, m3, m0, 2)
    SHA1_NI_GROUP(e0, e1, m2, m3, m0, m1, 2)  // 56-59
    SHA1_NI_GROUP(e1, e0, m3, m0, m1, m2, 3)  // 60-63
    SHA1_NI_GROUP(e0, e1, m0, m1, m2, m3, 3)  // 64-67

    // Rounds 68-71: the schedule of round 80 and later is not needed.
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    m2 = _mm_sha1msg2_epu32(m2, m1);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
    m3 = _mm_xor_si128(m3, m1);

    // Rounds 72-75.
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    m3 = _mm_sha1msg2_epu32(m3, m2);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);

    // Rounds 76-79.
    e1 = _mm_sha1nexte_epu32(e1, m3);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);

    // Add this block's result to the chaining words.
    e0 = _mm_sha1nexte_epu32(e0, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef SHA1_NI_GROUP

#else

// Never chosen on other processors; kept so that callers link everywhere.
void sha1_blocks_shani(uint32_t state[5], const uint8_t* data, uint32_t blocks) {
  sha1_blocks_portable(state, data, blocks);
}

#endif

// ---- Selection ----

bool sha1_cpu_has_shani() { return cpu_has_shani(); }

bool sha1_uses_shani() { return cpu_has_shani() && !g_force_portable.load(std::memory_order_relaxed); }

void sha1_force_portable(bool force) { g_force_portable.store(force, std::memory_order_relaxed); }

// ---- Context functions ----

void sha1_initialize(_tag_ctx_sha1* ctx) {
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xEFCDAB89u;
  ctx->state[2] = 0x98BADCFEu;
  ctx->state[3] = 0x10325476u;
  ctx->state[4] = 0xC3D2E1F0u;
  ctx->count[0] = 0;
  ctx->count[1] = 0;
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void sha1_handle(_tag_ctx_sha1* ctx, const uint8_t block[64]) { sha1_blocks(ctx->state, block, 1); }

void sha1_update(_tag_ctx_sha1* ctx, const void* data, uint32_t length) {
  if (length == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint32_t used = ctx->count[0] & 63u;
  const uint32_t low = ctx->count[0] + length;
  if (low < ctx->count[0]) ++ctx->count[1];
  ctx->count[0] = low;

  wyr_feed_blocks(ctx->buffer, used, p, length,
                  [ctx](const uint8_t* data, uint32_t n) { sha1_blocks(ctx->state, data, n); });
}

void sha1_finish(_tag_ctx_sha1* ctx, uint8_t out[20]) {
  const uint64_t bits = ((static_cast<uint64_t>(ctx->count[1]) << 32) | ctx->count[0]) << 3;
  uint32_t used = ctx->count[0] & 63u;
  ctx->buffer[used++] = 0x80;
  if (used > 56) {
    std::memset(ctx->buffer + used, 0, 64 - used);
    sha1_blocks(ctx->state, ctx->buffer, 1);
    used = 0;
  }
  std::memset(ctx->buffer + used, 0, 56 - used);
  store_be32(ctx->buffer + 56, static_cast<uint32_t>(bits >> 32));
  store_be32(ctx->buffer + 60, static_cast<uint32_t>(bits));
  sha1_blocks(ctx->state, ctx->buffer, 1);
  for (int i = 0; i < 5; ++i) store_be32(out + 4 * i, ctx->state[i]);
  sha1_initialize(ctx);
}

void sha1_digest(const void* data, uint32_t length, uint8_t out[20]) {
  _tag_ctx_sha1 ctx;
  sha1_initialize(&ctx);
  sha1_update(&ctx, data, length);
  sha1_finish(&ctx, out);
}
