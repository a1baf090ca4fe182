// The channel's abstract crypto interfaces; OpenSSLCrypto.h implements them over
// OpenSSL. Every operation reports failure through its result and never throws.
#pragma once

#include <cstddef>
#include <string>

// One 16-byte AES block at a time.
class ZvCryptoAES {
 public:
  virtual ~ZvCryptoAES() = default;
  // Sets the key for one direction: 0, or a negative value for a null key or a size
  // other than 128, 192 or 256 bits.
  virtual int init(int bits, const unsigned char* key, bool encrypt) = 0;
  // One block in the direction init chose: 0, or -1 before a successful init or in the
  // other direction.
  virtual int encrypt(unsigned char* in, unsigned char* out) = 0;
  virtual int decrypt(unsigned char* in, unsigned char* out) = 0;
};

// A SHA digest of one size, fed piece by piece.
class ZvCryptoSHA {
 public:
  virtual ~ZvCryptoSHA() = default;
  virtual int init(int bits) = 0;
  virtual int update(const void* data, size_t length) = 0;
  virtual int final(unsigned char* out) = 0;
};

class ZvCrypto {
 public:
  virtual ~ZvCrypto() = default;
  // 32 lower-case hexadecimal characters.
  virtual std::string md5(const std::string& text) = 0;
  // 16 raw bytes, or the 32 characters when hex.
  virtual std::string md5(const std::string& text, bool hex) = 0;
  virtual std::string rsaEncode(const std::string& plain, const std::string& modulus) = 0;
  virtual void sha1(const std::string& text, std::string& out) = 0;
  virtual void base64(const std::string& text, std::string& out) = 0;
  virtual std::string decodeBase64(const std::string& text) = 0;
  // The pass-phrase cipher's text form of b under pass phrase a, and back.
  virtual std::string encodeAES(const std::string& a, const std::string& b) = 0;
  virtual std::string decodeAES(const std::string& a, const std::string& b) = 0;
  virtual std::string aesEncrypt(const unsigned char* key, int bits, const std::string& text) = 0;
  virtual std::string aesDecrypt(const unsigned char* key, int bits, const std::string& text) = 0;
};
