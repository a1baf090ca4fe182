#include "runtime/crypto/OpenSSLCrypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/platform/StringHelper.h"
#include "runtime/crypto/wyr_aes_helper.h"

namespace engine_crypto {

namespace {

// Largest input handed to one OpenSSL call that takes an int length.
constexpr size_t kMaxOneShot = static_cast<size_t>(INT_MAX) - 64;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};

std::string digest(const EVP_MD* md, const std::string& text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), out, &len, md, nullptr) != 1) return std::string();
  return std::string(reinterpret_cast<const char*>(out), len);
}

const EVP_CIPHER* ecb_cipher(int keyBits) {
  switch (keyBits) {
    case 128: return EVP_aes_128_ecb();
    case 192: return EVP_aes_192_ecb();
    case 256: return EVP_aes_256_ecb();
    default: return nullptr;
  }
}

// ECB over whole blocks, without OpenSSL's own padding step (the callers pad and
// check the padding themselves). false on any OpenSSL failure.
bool ecb_blocks(const unsigned char* key, int keyBits, bool encrypt, const unsigned char* in, size_t len,
                unsigned char* out) {
  const EVP_CIPHER* cipher = ecb_cipher(keyBits);
  if (cipher == nullptr || key == nullptr || len > kMaxOneShot) return false;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1) return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int outl = 0;
  if (EVP_CipherUpdate(ctx.get(), out, &outl, in, static_cast<int>(len)) != 1) return false;
  int finl = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out + outl, &finl) != 1) return false;
  return static_cast<size_t>(outl + finl) == len;
}

// The public key (n, 65537) from the modulus as hexadecimal text; null when the text
// is empty or holds anything but hexadecimal digits.
EVP_PKEY* rsa_public_key(const std::string& modulusHex) {
  if (modulusHex.empty() || modulusHex.size() > INT_MAX) return nullptr;
  BIGNUM* raw = nullptr;
  const int parsed = BN_hex2bn(&raw, modulusHex.c_str());
  std::unique_ptr<BIGNUM, BnFree> n(raw);
  if (parsed != static_cast<int>(modulusHex.size()) || BN_is_zero(n.get())) return nullptr;
  std::unique_ptr<BIGNUM, BnFree> e(BN_new());
  if (!e || BN_set_word(e.get(), RSA_F4) != 1) return nullptr;

  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
    return nullptr;
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  if (!params) return nullptr;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  return key;
}

}  // namespace

std::string OpenSSLCrypto::Md5Encode(const std::string& text) { return digest(EVP_md5(), text); }

std::string OpenSSLCrypto::Sha1Encode(const std::string& text) { return digest(EVP_sha1(), text); }

std::string OpenSSLCrypto::Base64Encode(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  if (bytes.size() > kMaxOneShot / 4 * 3) return std::string();
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  if (n < 0) return std::string();
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string OpenSSLCrypto::Base64Decode(const std::string& text) {
  if (text.empty() || text.size() > kMaxOneShot) return std::string();
  BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (mem == nullptr) return std::string();
  BIO* b64 = BIO_new(BIO_f_base64());
  if (b64 == nullptr) {
    BIO_free(mem);
    return std::string();
  }
  BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  std::unique_ptr<BIO, BioFree> chain(BIO_push(b64, mem));

  std::string out;
  char buf[4096];
  for (;;) {
    const int n = BIO_read(chain.get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    // 0 with the filter at its end is the normal finish; anything else (a negative
    // result, or a stop before the end of the source) means the text did not decode.
    if (n < 0 || !BIO_eof(mem)) return std::string();
    break;
  }
  return out;
}

std::string OpenSSLCrypto::AesEncode(const unsigned char* key, int keyBits, const std::string& text) {
  if (text.empty() || key == nullptr || ecb_cipher(keyBits) == nullptr || text.size() > kMaxOneShot)
    return std::string();
  const size_t pad = 16 - text.size() % 16;
  std::string plain(text.size() + pad, static_cast<char>(pad));
  std::memcpy(plain.data(), text.data(), text.size());
  std::string out(plain.size(), '\0');
  if (!ecb_blocks(key, keyBits, true, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                  reinterpret_cast<unsigned char*>(out.data())))
    return std::string();
  return out;
}

std::string OpenSSLCrypto::AesDecode(const unsigned char* key, int keyBits, const std::string& data) {
  if (data.empty() || data.size() % 16 != 0) return std::string();
  std::vector<unsigned char> plain(data.size());
  if (!ecb_blocks(key, keyBits, false, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                  plain.data()))
    return std::string();
  const uint32_t pad = wyr_pkcs7_pad_length(plain.data() + plain.size() - 16);
  std::string out;
  if (pad != 0) out.assign(reinterpret_cast<const char*>(plain.data()), plain.size() - pad);
  OPENSSL_cleanse(plain.data(), plain.size());
  return out;
}

std::string OpenSSLCrypto::RsaEncode(const std::string& text, const std::string& modulusHex) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(rsa_public_key(modulusHex));
  if (!key) return std::string();
  const int size = EVP_PKEY_get_size(key.get());
  if (size <= 0) return std::string();
  const size_t k = static_cast<size_t>(size);
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1)
    return std::string();

  std::string cipher;
  std::vector<unsigned char> piece(k);
  std::vector<unsigned char> block(k);
  for (size_t off = 0; off < text.size(); off += k) {
    const size_t take = text.size() - off < k ? text.size() - off : k;
    std::memcpy(piece.data(), text.data() + off, take);
    std::memset(piece.data() + take, 0, k - take);
    size_t outlen = k;
    if (EVP_PKEY_encrypt(ctx.get(), block.data(), &outlen, piece.data(), k) != 1 || outlen != k)
      return std::string();
    cipher.append(reinterpret_cast<const char*>(block.data()), k);
  }
  return StringHelper::ToHex(cipher);
}

}  // namespace engine_crypto
