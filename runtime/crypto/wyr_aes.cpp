/*
 * Implements the AES block cipher on a caller-owned context. aes_init must succeed first: it fixes
 * the round count and expands the key into the schedule that both directions read. aes_cipher and
 * aes_invcipher then load a block into State, run the step functions on it in place and copy the
 * result out. The substitution tables are computed at compile time, and the column steps build
 * their products from repeated doubling.
 */
#include "runtime/crypto/wyr_aes.h"

#include <array>
#include <cstring>

#include "runtime/platform/wyr_errno.h"

namespace {

using ByteTable = std::array<uint8_t, 256>;

// Doubles b in GF(2^8): when bit 7 is shifted out, XOR with 0x1B reduces the result, so 0x80
// becomes 0x1B.
constexpr uint8_t xtime(uint8_t b) {
  return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) != 0 ? 0x1B : 0x00));
}

// Shift-and-add without carries: a doubles for each bit of b and is XORed in where that bit is
// set, so b = 3 gives a ^ xtime(a).
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b != 0) {
    if ((b & 1) != 0) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

// The S-box of FIPS 197 5.1.1: the multiplicative inverse (a^254; 0 maps to 0)
// followed by the affine transform with the constant 0x63. Built at compile time so
// that no table of 256 literals has to be checked by eye.
constexpr ByteTable make_sbox() {
  ByteTable box{};
  for (int x = 0; x < 256; ++x) {
    uint8_t inv = 1;
    uint8_t base = static_cast<uint8_t>(x);
    // Square-and-multiply: 254 is binary 11111110, so inv collects the powers 2, 4, 8 up to 128,
    // which add up to 254.
    for (int e = 254; e != 0; e >>= 1) {
      if ((e & 1) != 0) inv = gf_mul(inv, base);
      base = gf_mul(base, base);
    }
    if (x == 0) inv = 0;
    uint8_t s = inv;
    // The cast drops bits above 7, turning each pair of shifts into a left rotation by i.
    for (int i = 1; i <= 4; ++i) s ^= static_cast<uint8_t>((inv << i) | (inv >> (8 - i)));
    box[x] = static_cast<uint8_t>(s ^ 0x63);
  }
  return box;
}

// Relies on box being a permutation: each value occurs once, so every slot of inv gets filled.
constexpr ByteTable make_inv_sbox(const ByteTable& box) {
  ByteTable inv{};
  for (int x = 0; x < 256; ++x) inv[box[x]] = static_cast<uint8_t>(x);
  return inv;
}

constexpr ByteTable kSbox = make_sbox();
constexpr ByteTable kInvSbox = make_inv_sbox(kSbox);
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16,
              "S-box differs from FIPS 197 figure 7");

// Round constants of the key schedule (first byte of Rcon[i]).
constexpr uint8_t kRcon[11] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

}  // namespace

uint8_t gfmultby01(uint8_t b) { return b; }
uint8_t gfmultby02(uint8_t b) { return xtime(b); }
uint8_t gfmultby03(uint8_t b) { return static_cast<uint8_t>(xtime(b) ^ b); }
// The larger factors are sums of doublings: 09 is 8 ^ 1, 0b is 8 ^ 2 ^ 1, 0d is 8 ^ 4 ^ 1 and 0e
// is 8 ^ 4 ^ 2.
uint8_t gfmultby09(uint8_t b) { return static_cast<uint8_t>(xtime(xtime(xtime(b))) ^ b); }
uint8_t gfmultby0b(uint8_t b) { return static_cast<uint8_t>(xtime(xtime(xtime(b))) ^ xtime(b) ^ b); }
uint8_t gfmultby0d(uint8_t b) { return static_cast<uint8_t>(xtime(xtime(xtime(b))) ^ xtime(xtime(b)) ^ b); }
uint8_t gfmultby0e(uint8_t b) {
  return static_cast<uint8_t>(xtime(xtime(xtime(b))) ^ xtime(xtime(b)) ^ xtime(b));
}

int SetNbNkNr(ctx_aes* ctx, uint32_t key_len) {
  if (ctx == nullptr) return WYR_ERR_INVALID_ARG;
  switch (key_len) {
    case 16: ctx->Nk = 4; ctx->Nr = 10; break;
    case 24: ctx->Nk = 6; ctx->Nr = 12; break;
    case 32: ctx->Nk = 8; ctx->Nr = 14; break;
    default: return WYR_ERR_INVALID_ARG;
  }
  ctx->Nb = 4;
  return SUCCESS;
}

void RotWord(uint8_t word[4]) {
  const uint8_t first = word[0];
  word[0] = word[1];
  word[1] = word[2];
  word[2] = word[3];
  word[3] = first;
}

void SubWord(uint8_t word[4]) {
  for (int i = 0; i < 4; ++i) word[i] = kSbox[word[i]];
}

// Needs Nb, Nk, Nr and key set. A 16-byte key yields 44 words (176 bytes); a 32-byte key yields
// 60, filling all 240 bytes of w.
void KeyExpansion(ctx_aes* ctx) {
  const uint32_t nk = ctx->Nk;
  const uint32_t total = ctx->Nb * (ctx->Nr + 1);
  std::memcpy(ctx->w, ctx->key, nk * 4);
  for (uint32_t i = nk; i < total; ++i) {
    uint8_t temp[4];
    std::memcpy(temp, ctx->w + 4 * (i - 1), 4);
    if (i % nk == 0) {
      RotWord(temp);
      SubWord(temp);
      // The index peaks at 10, for Nk = 4 and i = 43, the last entry of kRcon.
      temp[0] ^= kRcon[i / nk];
    } else if (nk > 6 && i % nk == 4) {
      // Only 32-byte keys get this extra substitution, halfway through each group of eight words.
      SubWord(temp);
    }
    for (int j = 0; j < 4; ++j) ctx->w[4 * i + j] = ctx->w[4 * (i - nk) + j] ^ temp[j];
  }
}

int aes_init(ctx_aes* ctx, uint32_t key_len, const uint8_t* key) {
  if (ctx == nullptr || key == nullptr) return WYR_ERR_INVALID_ARG;
  // Built aside and assigned at the end, so key may even point into *ctx.
  ctx_aes fresh;
  int rc = SetNbNkNr(&fresh, key_len);
  if (rc != SUCCESS) return rc;
  std::memset(fresh.State, 0, sizeof fresh.State);
  std::memset(fresh.key, 0, sizeof fresh.key);
  std::memset(fresh.w, 0, sizeof fresh.w);
  std::memcpy(fresh.key, key, key_len);
  KeyExpansion(&fresh);
  *ctx = fresh;
  return SUCCESS;
}

// round must lie in 0 to Nr; at 14 the key starts at byte 224 and ends with the schedule.
void AddRoundKey(ctx_aes* ctx, uint32_t round) {
  // The state and the schedule are both column-major, so round key bytes line up.
  const uint8_t* k = ctx->w + 16 * round;
  for (int i = 0; i < 16; ++i) ctx->State[i] ^= k[i];
}

void SubBytes(ctx_aes* ctx) {
  for (int i = 0; i < 16; ++i) ctx->State[i] = kSbox[ctx->State[i]];
}

void InvSubBytes(ctx_aes* ctx) {
  for (int i = 0; i < 16; ++i) ctx->State[i] = kInvSbox[ctx->State[i]];
}

// Row r moves r columns to the left.
void ShiftRows(ctx_aes* ctx) {
  uint8_t* s = ctx->State;
  // A separate buffer is needed because moving bytes in place would overwrite sources still to be
  // read. For r = 1, c = 3, t[13] takes s[1].
  uint8_t t[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) t[r + 4 * c] = s[r + 4 * ((c + r) & 3)];
  std::memcpy(s, t, 16);
}

void InvShiftRows(ctx_aes* ctx) {
  uint8_t* s = ctx->State;
  uint8_t t[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) t[r + 4 * ((c + r) & 3)] = s[r + 4 * c];
  std::memcpy(s, t, 16);
}

void MixColumns(ctx_aes* ctx) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = ctx->State + 4 * c;
    // All four inputs are saved first, since each output byte depends on the whole old column.
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = gfmultby02(a0) ^ gfmultby03(a1) ^ gfmultby01(a2) ^ gfmultby01(a3);
    col[1] = gfmultby01(a0) ^ gfmultby02(a1) ^ gfmultby03(a2) ^ gfmultby01(a3);
    col[2] = gfmultby01(a0) ^ gfmultby01(a1) ^ gfmultby02(a2) ^ gfmultby03(a3);
    col[3] = gfmultby03(a0) ^ gfmultby01(a1) ^ gfmultby01(a2) ^ gfmultby02(a3);
  }
}

void InvMixColumns(ctx_aes* ctx) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = ctx->State + 4 * c;
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    // These factors invert the MixColumns matrix; for the first entry, 0e*02 ^ 0b*01 ^ 0d*01 ^
    // 09*03 = 1c ^ 0b ^ 0d ^ 1b = 01.
    col[0] = gfmultby0e(a0) ^ gfmultby0b(a1) ^ gfmultby0d(a2) ^ gfmultby09(a3);
    col[1] = gfmultby09(a0) ^ gfmultby0e(a1) ^ gfmultby0b(a2) ^ gfmultby0d(a3);
    col[2] = gfmultby0d(a0) ^ gfmultby09(a1) ^ gfmultby0e(a2) ^ gfmultby0b(a3);
    col[3] = gfmultby0b(a0) ^ gfmultby0d(a1) ^ gfmultby09(a2) ^ gfmultby0e(a3);
  }
}

void aes_cipher(ctx_aes* ctx, const uint8_t in[16], uint8_t out[16]) {
  std::memcpy(ctx->State, in, 16);
  AddRoundKey(ctx, 0);
  for (uint32_t round = 1; round < ctx->Nr; ++round) {
    SubBytes(ctx);
    ShiftRows(ctx);
    MixColumns(ctx);
    AddRoundKey(ctx, round);
  }
  // The last round leaves out MixColumns, so the inverse starts without InvMixColumns.
  SubBytes(ctx);
  ShiftRows(ctx);
  AddRoundKey(ctx, ctx->Nr);
  std::memcpy(out, ctx->State, 16);
}

void aes_invcipher(ctx_aes* ctx, const uint8_t in[16], uint8_t out[16]) {
  std::memcpy(ctx->State, in, 16);
  AddRoundKey(ctx, ctx->Nr);
  // Round keys run backwards. The unsigned counter stops at 1 because key 0 belongs to the final
  // step below.
  for (uint32_t round = ctx->Nr - 1; round >= 1; --round) {
    InvShiftRows(ctx);
    InvSubBytes(ctx);
    // The key must come off before InvMixColumns, as encryption added it after MixColumns;
    // swapping the two would require transformed round keys.
    AddRoundKey(ctx, round);
    InvMixColumns(ctx);
  }
  InvShiftRows(ctx);
  InvSubBytes(ctx);
  AddRoundKey(ctx, 0);
  std::memcpy(out, ctx->State, 16);
}
