// The encryption layers of the hub packets.
//
// - AES mode (zv_aes_encrypt / zv_aes_decrypt): the packet's own key hides its body
//   (hub_aes_mode.h); the transports' form also rewrites the body length field.
// - Whole-buffer AES (aes_encrypt / aes_decrypt): AES-128-ECB under a key the command
//   supplies, no padding added or removed (the HTTP AES transports zero-pad first).
// - RSA header: a fresh 16-byte session key per packet, encrypted with RSA PKCS#1
//   v1.5 under the hub operator's public key and announced in a 144-byte header:
//   u32 magic 0x26035888, u32 key id, u32 128, 128 cipher bytes, u32 data length.
// Any thread; nothing is kept between calls.
#pragma once

#include <cstdint>

constexpr uint32_t kRsaHeaderMagic = 0x26035888;
constexpr uint32_t kRsaHeaderLength = 144;
constexpr uint32_t kRsaCipherLength = 128;
constexpr uint32_t kSessionKeyLength = 16;
// The key id the hub packet transport announces.
constexpr uint32_t kRsaTransportKeyId = 10000;

// Results of res_query_rsa_pub_encrypt.
enum RsaPubEncryptResult : int {
  RSA_PUB_OK = 0,
  RSA_PUB_BAD_ARG = -1,      // missing argument or an id outside the key table
  RSA_PUB_BAD_KEY = -2,      // the key does not decode
  RSA_PUB_NO_SIZE = -3,      // the key has no size
  RSA_PUB_TOO_LONG = -4,     // the data does not fit one PKCS#1 v1.5 block of the key
  RSA_PUB_ENCRYPT = -5,      // the encryption itself failed, or the output has no room
};

// AES mode in place: buffer holds a plain hub packet of *length bytes (at least 12)
// with room for 16 more; the body is encrypted, bytes 8-11 receive the encrypted
// body length and *length the new total. 0, or -1 (nothing changed).
int zv_aes_encrypt(uint8_t* buffer, uint32_t* length);
// The inverse in place: 0 with *length reduced by the pad; -1 (nothing changed) for a
// null buffer, a length that is not 12 plus a positive multiple of 16 (a bare
// 12-byte header included) or a bad pad. The body length field stays as received.
int zv_aes_decrypt(uint8_t* buffer, uint32_t* length);

// Each 16-byte block of buffer encrypted (decrypted) in place under key. -1 for a
// null buffer or key, or a length that is not a multiple of 16.
int aes_encrypt(uint8_t* buffer, uint32_t length, const uint8_t key[16]);
int aes_decrypt(uint8_t* buffer, uint32_t length, const uint8_t key[16]);

// A fresh session key for packet from the kernel's random source (the packet is not
// used). 0, or the error of the random source (out is then zeroed and must not be
// used).
int gen_aes_key_by_user_data(const uint8_t* packet, uint8_t out[16]);

// RSA PKCS#1 v1.5 public encryption of data under the key of key_id (OpenSSL 3 EVP).
// *out_length holds out's capacity on entry and the cipher length on success.
int res_query_rsa_pub_encrypt(int32_t data_length, const uint8_t* data, uint8_t* out, int32_t* out_length,
                              uint32_t key_id);

// Writes the 144-byte RSA header at *pos (advancing it and shrinking *room): the
// session key encrypted under key_id and data_length. 0; -1 when the encryption did
// not give exactly 128 bytes; the cursor's code (111039) when the header does not fit.
int build_rsa_encrypt_header(char** pos, int32_t* room, uint32_t key_id, const uint8_t session_key[16],
                             uint32_t data_length);
