// The channel's digests and ciphers over OpenSSL 3 (EVP only), behind the ZvCrypto
// interfaces. This OpenSSLCrypto is the one in the global namespace, an object behind
// ZvCrypto; the engine runtime's static helpers are engine_crypto::OpenSSLCrypto.
// Everything is synchronous, keeps no shared state and may run on any thread; an
// object is used by one thread at a time.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "vipchannel/channel/ZvCrypto.h"

// Single-block AES in ECB mode without padding.
class OpenSSLCryptoAES : public ZvCryptoAES {
 public:
  OpenSSLCryptoAES() = default;
  ~OpenSSLCryptoAES() override;
  OpenSSLCryptoAES(const OpenSSLCryptoAES&) = delete;
  OpenSSLCryptoAES& operator=(const OpenSSLCryptoAES&) = delete;

  int init(int bits, const unsigned char* key, bool encrypt) override;
  int encrypt(unsigned char* in, unsigned char* out) override;
  int decrypt(unsigned char* in, unsigned char* out) override;

 private:
  int block(unsigned char* in, unsigned char* out, bool encrypt);

  EVP_CIPHER_CTX* m_key = nullptr;  // null before a successful init
  bool m_encrypt = true;
};

// The digest engines: each keeps one context, made by its first init. update and
// final answer 1 for success, -1 before init.
class OpenSSLCryptoSHA1 : public ZvCryptoSHA {
 public:
  ~OpenSSLCryptoSHA1() override;
  int init(int bits) override;
  int update(const void* data, size_t length) override;
  // 20 bytes.
  int final(unsigned char* out) override;

 protected:
  int start(const char* name);
  EVP_MD_CTX* m_ctx = nullptr;
  bool m_started = false;
};

// SHA-256, or SHA-224 (28 bytes) when init is given 224.
class OpenSSLCryptoSHA256 : public OpenSSLCryptoSHA1 {
 public:
  int init(int bits) override;
};

// SHA-512, or SHA-384 (48 bytes) when init is given 384.
class OpenSSLCryptoSHA512 : public OpenSSLCryptoSHA1 {
 public:
  int init(int bits) override;
};

// Picks the engine by size: 1 SHA-1, 224 and 256 the SHA-256 engine, 384 and 512 the
// SHA-512 engine; init answers 0, or -1 with no engine for any other size.
class OpenSSLCryptoSHA : public ZvCryptoSHA {
 public:
  int init(int bits) override;
  int update(const void* data, size_t length) override;
  int final(unsigned char* out) override;

 private:
  std::unique_ptr<ZvCryptoSHA> m_engine;
};

class OpenSSLCrypto : public ZvCrypto {
 public:
  std::string md5(const std::string& text) override;
  std::string md5(const std::string& text, bool hex) override;
  // Raw RSA (no padding) under (modulus in hex, 65537), piece by piece of the key size
  // (the last piece zero-filled); upper-case hex of the blocks, empty when the modulus
  // does not parse or a piece is not below it.
  std::string rsaEncode(const std::string& plain, const std::string& modulus) override;
  void sha1(const std::string& text, std::string& out) override;
  // The base64 filter's text: a line feed after every 64 characters and at the end.
  void base64(const std::string& text, std::string& out) override;
  // The bytes of a base64 text without line breaks; empty when it does not decode.
  std::string decodeBase64(const std::string& text) override;
  // Never throw: a failing pass-phrase cipher gives an empty text.
  std::string encodeAES(const std::string& a, const std::string& b) override;
  std::string decodeAES(const std::string& a, const std::string& b) override;
  // AES-ECB with PKCS#7 padding; empty for an empty text, a null key or another size.
  std::string aesEncrypt(const unsigned char* key, int bits, const std::string& text) override;
  // Empty unless the data is a non-empty multiple of 16 whose padding is 1 to 16 bytes
  // all equal to the pad length.
  std::string aesDecrypt(const unsigned char* key, int bits, const std::string& text) override;

  // Appends the base64 text to out, without CR and LF when strip.
  static void Base64(const std::string& text, std::string& out, bool strip);
};
