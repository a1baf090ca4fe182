// The engine's own MD5 (RFC 1321).
//
// Used for message digests and to derive AES keys from key texts. A context belongs
// to one caller at a time; different contexts may be used on different threads at
// once. Nothing here blocks or allocates.
#pragma once

#include <cstdint>

constexpr uint32_t MD5_DIGEST_LEN = 16;

struct _tag_ctx_md5 {
  uint32_t state[4];   // chaining words A..D
  uint32_t count[2];   // message length in bits: low word, high word
  uint8_t buffer[64];  // the bytes of a block not yet complete
};

// Sets the initial chaining values and clears length and buffer.
void md5_initialize(_tag_ctx_md5* ctx);
// Appends length bytes; a zero length does nothing (data may then be null).
void md5_update(_tag_ctx_md5* ctx, const void* data, uint32_t length);
// Pads, writes the 16-byte digest (chaining words little-endian) and re-initialises
// the context.
void md5_finish(_tag_ctx_md5* ctx, uint8_t out[16]);
// The compression function: folds one 64-byte block into the chaining words.
void md5_handle(_tag_ctx_md5* ctx, const uint8_t block[64]);
// Writes len / 4 words little-endian into len bytes.
void md5_encode(uint8_t* out, const uint32_t* in, uint32_t len);
// Reads len bytes as len / 4 little-endian words.
void md5_decode(uint32_t* out, const uint8_t* in, uint32_t len);

// One-shot digest of length bytes.
void md5_digest(const void* data, uint32_t length, uint8_t out[16]);
