// zv::crypto: the report library's AES with a clear prefix and padding, Base64 and
// MD5, over mbedTLS's block cipher, coder and digest. No locks: an aes object belongs
// to one thread; the free functions touch no shared state.
#pragma once

#include <mbedtls/aes.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv::crypto {

class aes {
 public:
  aes();
  ~aes();
  aes(const aes&) = delete;
  aes& operator=(const aes&) = delete;

  // Prepares both key schedules; false for a size other than 128, 192 or 256 bits.
  bool set_key(const uint8_t* key, uint32_t bits);
  // One 16-byte block in ECB mode.
  bool encrypt(const uint8_t in[16], uint8_t out[16]);
  bool decrypt(const uint8_t in[16], uint8_t out[16]);

  // Copies the first prefix bytes unchanged and encrypts the rest in ECB blocks with
  // 1 to 16 pad bytes, each holding the pad count. *out_length holds the capacity
  // and receives prefix + (n rounded down to 16) + 16 for n = total - prefix; false
  // (nothing written) when the capacity is smaller or prefix >= total. in and out
  // may be the same memory.
  bool encrypt(const uint8_t* in, size_t total, size_t prefix, uint8_t* out, size_t* out_length);
  // The reverse: the part after the prefix must be whole blocks and the capacity at
  // least total; the last byte is the pad count (1 to 16), else false.
  bool decrypt(const uint8_t* in, size_t total, size_t prefix, uint8_t* out, size_t* out_length);
  // The same over texts, the result sized to fit.
  bool encrypt(const std::string& in, size_t prefix, std::string* out);
  bool decrypt(const std::string& in, size_t prefix, std::string* out);

 private:
  mbedtls_aes_context m_enc;
  mbedtls_aes_context m_dec;
  bool m_keyed = false;
};

class base64 {
 public:
  // Into a caller's buffer: *out_length holds the capacity and receives the length
  // written, or the length needed when false is returned for a too-small buffer.
  // Decoding skips line feeds and CR LF pairs and refuses any other character
  // outside the alphabet, more than two "=" and letters after an "="; an empty input
  // gives nothing and fails.
  static bool encode(const uint8_t* in, size_t length, char* out, size_t* out_length);
  static bool decode(const char* in, size_t length, uint8_t* out, size_t* out_length);
  static bool encode(const std::string& in, std::string* out);
  static bool decode(const std::string& in, std::string* out);
  // A-Z, a-z, 0-9, "+" and "/".
  static bool is_base64(unsigned char c);
};

// MD5 of length bytes into digest (16 bytes).
void xyssl_md5_data(const uint8_t* bytes, size_t length, uint8_t digest[16]);

}  // namespace zv::crypto
