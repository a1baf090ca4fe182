// AES-128 helpers of the engine: whole buffers in ECB mode with PKCS#7 padding, with
// a given 16-byte key or with the MD5 of a key text, and the in-place decryption of a
// whole file.
//
// ECB (every block on its own, no chaining) is kept because the hub packets and the
// files that these helpers read were written that way by peers and servers. It shows
// repeated plaintext blocks and authenticates nothing: do not use these helpers for
// any new format or protocol.
//
// Padding: the encrypters always add 1 to 16 bytes, each holding the pad length (a
// whole block of sixteen 0x10 when the input is a multiple of 16). The decrypters
// accept exactly that: a pad length of 1 to 16 and every pad byte equal to it; any
// other ending is refused as a failure, never cut off silently.
//
// All functions run on the calling thread; only wyr_aes_decrypt_file blocks (on the
// disk).
#pragma once

#include <cstdint>

// Results of aes_encrypt_with_known_key / aes_decrypt_with_known_key.
constexpr int AES_KNOWN_KEY_NULL = -1;       // a null buffer, length or key
constexpr int AES_KNOWN_KEY_NOT_BLOCKS = -2;  // the length is not a multiple of 16
constexpr int AES_KNOWN_KEY_BAD_PAD = -3;    // zero length, or the padding is not 1 to 16 equal bytes

// The pad length that a decrypted last block ends with: 1 to 16 when its last byte p
// is in that range and its last p bytes all equal p; 0 for any other ending. The
// check takes the same time whatever the bytes are.
uint32_t wyr_pkcs7_pad_length(const uint8_t last_block[16]);

// Writes a fresh 16-byte key from the kernel's random source (getrandom). The first
// argument is not used. 0, or the error number when no random bytes can be had (the
// output is then zeroed, never a weak key).
int gen_aes_key_by_ptr(const void* any, uint8_t out[16]);

// Encrypts *len bytes of buffer in place with padding; *len becomes len - len % 16 +
// 16, and buffer must have room for that many bytes. 0; -1 for a null argument;
// 111041 when the padded length would not fit 32 bits; 111026 without memory.
int aes_encrypt_with_known_key(uint8_t* buffer, uint32_t* len, const uint8_t key[16]);
// Decrypts *len bytes of buffer in place and removes the padding: 0 with *len set to
// the plaintext length; -1 for a null argument; -2 when the length is not a multiple
// of 16; -3 for a zero length or a bad pad. On -2 and -3 buffer and *len are unchanged.
int aes_decrypt_with_known_key(uint8_t* buffer, uint32_t* len, const uint8_t key[16]);

// Encrypts in_len bytes with the key MD5(key_text) (the text without its terminator)
// into out, whose capacity is *out_len on entry. *out_len is set to 0 first, then to
// the padded length. 0; 111041 for a null or empty key text, a null input or output,
// in_len 0, or a capacity below in_len + 16; 111026 without memory.
int wyr_aes_encrypt(const char* key_text, const uint8_t* in, uint32_t in_len, uint8_t* out,
                    uint32_t* out_len);
// The inverse: *out_len is set to 0 first, then to the plaintext length. 0; 111041 for
// the same null or empty arguments or a capacity below in_len; -1 when in_len is not
// a multiple of 16 or the padding is bad; 111026 without memory.
int wyr_aes_decrypt(const char* key_text, const uint8_t* in, uint32_t in_len, uint8_t* out,
                    uint32_t* out_len);

// Decrypts the file at path in place with the key MD5(key_text). The plaintext is
// written to path + ".tmp", forced to disk and then renamed over path, so a crash
// leaves either the encrypted file or the decrypted one, never neither. Blocks on the
// disk. 0; 111041 for a null or empty key text or path; the open or size error of the
// source (0x0FFFFFFF as -1); the create error of the temporary file; -1 for an empty
// file, a size that is not a multiple of 16, a short read, a bad pad or a write error
// (the temporary file is then removed and path is unchanged); the rename's errno.
int wyr_aes_decrypt_file(const char* key_text, const char* path);

// Encrypts len bytes into out with padding; *out_len holds the capacity on entry and
// the padded length (len - len % 16 + 16) on success. 0; 111041 for a null argument;
// 111039 when the capacity is below the padded length.
int em_aes_encrypt(const uint8_t* in, uint32_t len, uint8_t* out, uint32_t* out_len,
                   const uint8_t key[16]);
// Decrypts len bytes into out and removes the padding; *out_len holds the capacity on
// entry and the plaintext length on success. 0; 111041 for a null argument, a length
// of 0 or one that is not a multiple of 16, or a bad pad; 111039 when the capacity is
// below len. On failure nothing is written to out and *out_len is unchanged.
int em_aes_decrypt(const uint8_t* in, uint32_t len, uint8_t* out, uint32_t* out_len,
                   const uint8_t key[16]);
