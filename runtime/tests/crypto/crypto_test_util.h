// Helpers shared by the digest and cipher tests: hex text, seeded random bytes and
// OpenSSL EVP as the reference implementation.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Writes the high half of each byte first and in lower case, so 0x0F becomes "0f". Expected texts
// must be lower case as well.
inline std::string crypto_hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

inline std::string crypto_hex(const std::string& bytes) {
  return crypto_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Accepts both letter cases. An unpaired last digit is dropped, so "abc" gives the single byte
// 0xAB, and std::stoi throws if a pair does not start with a hex digit.
inline std::vector<uint8_t> crypto_unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The standard fixes the mt19937 sequence, so the same length and seed give the same bytes on
// every platform.
inline std::vector<uint8_t> crypto_random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// The digest OpenSSL computes for the bytes.
inline std::string crypto_evp_digest(const EVP_MD* md, const uint8_t* p, size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(p, n, out, &len, md, nullptr);
  return crypto_hex(out, len);
}

// AES-ECB through OpenSSL; padding on or off.
inline std::vector<uint8_t> crypto_evp_ecb(const EVP_CIPHER* cipher, const uint8_t* key, bool encrypt,
                                           bool padding, const std::vector<uint8_t>& in, bool* ok) {
  // Room beyond the input for the padding block, which adds at most 16 bytes.
  std::vector<uint8_t> out(in.size() + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int outl = 0, finl = 0;
  *ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key, nullptr, encrypt ? 1 : 0) == 1;
  EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
  *ok = *ok && EVP_CipherUpdate(ctx, out.data(), &outl, in.data(), static_cast<int>(in.size())) == 1;
  *ok = *ok && EVP_CipherFinal_ex(ctx, out.data() + outl, &finl) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // A failure gives an empty vector; ok tells it apart from a genuinely empty result.
  out.resize(*ok ? static_cast<size_t>(outl + finl) : 0);
  return out;
}
