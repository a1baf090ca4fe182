// AESAssistant: the body cipher of one member service call, AES-128 in ECB mode with
// PKCS#7 padding, on two OpenSSL cipher contexts (encryption first, decryption second).
// Encrypt always pads (a whole block of 16 for a length that is a multiple of 16), so
// the output is (length + 16) rounded down to a multiple of 16 bytes; Decrypt takes
// only whole blocks and only a strict pad (1 to 16 bytes, all of that value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

class AESAssistant {
 public:
  AESAssistant();
  ~AESAssistant();
  AESAssistant(const AESAssistant&) = delete;
  AESAssistant& operator=(const AESAssistant&) = delete;

  // The 16-byte key of both directions; false (and no key) when OpenSSL refuses it.
  bool SetKey(const unsigned char key[16]);
  bool HasKey() const { return m_ready; }

  // The cipher length of a plain text of that length.
  static size_t CipherLength(size_t length) { return (length + 16) / 16 * 16; }
  // Into out, which holds CipherLength(length) bytes; false without a key.
  bool Encrypt(const char* data, size_t length, unsigned char* out);
  // Appended to out; false (out unchanged) without a key.
  bool Encrypt(const char* data, size_t length, std::string* out);
  std::string Encrypt(const std::string& data);
  // Into out (room for length bytes), *out_length the plain length. False for a length
  // that is not whole blocks, a bad pad or no key. An empty input gives an empty output.
  bool Decrypt(const char* data, size_t length, unsigned char* out, size_t* out_length);
  // Appended to out; on failure out keeps its old length.
  bool Decrypt(const char* data, size_t length, std::string* out);

 private:
  EVP_CIPHER_CTX* m_encrypt;
  EVP_CIPHER_CTX* m_decrypt;
  bool m_ready = false;
};
