// The engine's own AES block cipher (FIPS 197).
//
// The resource hubs' packet encryption and the ECB helpers (wyr_aes_helper.h) run on
// it. A context holds the cipher's working state as well as the key schedule, so one
// context serves one thread at a time; make one per thread or per connection.
// Nothing here blocks or allocates.
#pragma once

#include <cstdint>

constexpr uint32_t AES_BLOCK_LEN = 16;

struct ctx_aes {
  uint32_t Nb;        // columns of the state, always 4
  uint32_t Nk;        // 32-bit words of the key: 4, 6 or 8
  uint32_t Nr;        // rounds: 10, 12 or 14
  uint8_t State[16];  // working state, column-major: byte r + 4c is row r, column c
  uint8_t key[32];    // the key (Nk * 4 bytes in use)
  uint8_t w[240];     // key schedule: Nb * (Nr + 1) words of 4 bytes
};

// Sets Nb, Nk and Nr for a key of key_len bytes (16, 24 or 32), copies the key and
// expands it. 0, or 111041 for a null argument or another key length (the context
// is then left unchanged).
int aes_init(ctx_aes* ctx, uint32_t key_len, const uint8_t* key);
// Encrypts one 16-byte block; in and out may be the same buffer.
void aes_cipher(ctx_aes* ctx, const uint8_t in[16], uint8_t out[16]);
// Decrypts one 16-byte block; in and out may be the same buffer.
void aes_invcipher(ctx_aes* ctx, const uint8_t in[16], uint8_t out[16]);

// ---- The steps of the cipher, as FIPS 197 names them ----

// Nb, Nk and Nr for a key of key_len bytes: 0, or 111041 for another length.
int SetNbNkNr(ctx_aes* ctx, uint32_t key_len);
// Expands ctx->key into ctx->w.
void KeyExpansion(ctx_aes* ctx);
// XORs round round's key into the state.
void AddRoundKey(ctx_aes* ctx, uint32_t round);
void SubBytes(ctx_aes* ctx);
void ShiftRows(ctx_aes* ctx);
void MixColumns(ctx_aes* ctx);
void InvSubBytes(ctx_aes* ctx);
void InvShiftRows(ctx_aes* ctx);
void InvMixColumns(ctx_aes* ctx);
// A key-schedule word as 4 bytes, first byte first: rotates left by one byte.
void RotWord(uint8_t word[4]);
// The S-box applied to each byte of a key-schedule word.
void SubWord(uint8_t word[4]);
// Multiplications by constants in GF(2^8) with the polynomial x^8 + x^4 + x^3 + x + 1.
uint8_t gfmultby01(uint8_t b);
uint8_t gfmultby02(uint8_t b);
uint8_t gfmultby03(uint8_t b);
uint8_t gfmultby09(uint8_t b);
uint8_t gfmultby0b(uint8_t b);
uint8_t gfmultby0d(uint8_t b);
uint8_t gfmultby0e(uint8_t b);
