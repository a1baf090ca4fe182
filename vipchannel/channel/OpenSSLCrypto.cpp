#include "vipchannel/channel/OpenSSLCrypto.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>

#include <cstdio>
#include <exception>

#include "runtime/crypto/OpenSSLCrypto.h"
#include "vipchannel/zv_common/Cipher.h"
#include "vipchannel/zv_common/VipChannelSettings.h"

namespace {

constexpr int kAesBlock = 16;

const EVP_CIPHER* ecb_cipher(int bits) {
  switch (bits) {
    case 128: return EVP_aes_128_ecb();
    case 192: return EVP_aes_192_ecb();
    case 256: return EVP_aes_256_ecb();
    default: return nullptr;
  }
}

std::string to_lower_hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
  }
  return out;
}

// The base64 filter's output for text; false when no memory is available.
bool base64_lines(const std::string& text, std::string* out) {
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* mem = BIO_new(BIO_s_mem());
  if (b64 == nullptr || mem == nullptr) {
    BIO_free(b64);
    BIO_free(mem);
    return false;
  }
  BIO* chain = BIO_push(b64, mem);
  bool ok = text.empty() || BIO_write(chain, text.data(), static_cast<int>(text.size())) > 0;
  ok = ok && BIO_flush(chain) == 1;
  BUF_MEM* buf = nullptr;
  BIO_get_mem_ptr(mem, &buf);
  if (ok && buf != nullptr)
    out->assign(buf->data, buf->length);
  BIO_free_all(chain);
  return ok && buf != nullptr;
}

}  // namespace

OpenSSLCryptoAES::~OpenSSLCryptoAES() { EVP_CIPHER_CTX_free(m_key); }

int OpenSSLCryptoAES::init(int bits, const unsigned char* key, bool encrypt) {
  EVP_CIPHER_CTX_free(m_key);
  m_key = nullptr;
  const EVP_CIPHER* cipher = ecb_cipher(bits);
  if (key == nullptr || cipher == nullptr)
    return key == nullptr ? -1 : -2;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_CipherInit_ex(ctx, cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return -3;
  }
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  m_key = ctx;
  m_encrypt = encrypt;
  return 0;
}

int OpenSSLCryptoAES::block(unsigned char* in, unsigned char* out, bool encrypt) {
  if (m_key == nullptr || m_encrypt != encrypt || in == nullptr || out == nullptr)
    return -1;
  int n = 0;
  if (EVP_CipherUpdate(m_key, out, &n, in, kAesBlock) != 1 || n != kAesBlock)
    return -1;
  return 0;
}

int OpenSSLCryptoAES::encrypt(unsigned char* in, unsigned char* out) { return block(in, out, true); }

int OpenSSLCryptoAES::decrypt(unsigned char* in, unsigned char* out) { return block(in, out, false); }

OpenSSLCryptoSHA1::~OpenSSLCryptoSHA1() { EVP_MD_CTX_free(m_ctx); }

int OpenSSLCryptoSHA1::start(const char* name) {
  m_started = false;
  if (m_ctx == nullptr)
    m_ctx = EVP_MD_CTX_new();
  if (m_ctx == nullptr)
    return 0;
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  const int rc = md != nullptr ? EVP_DigestInit_ex(m_ctx, md, nullptr) : 0;
  EVP_MD_free(md);  // the context keeps its own reference
  m_started = rc == 1;
  return rc;
}

int OpenSSLCryptoSHA1::init(int /*bits*/) { return start("SHA1"); }

int OpenSSLCryptoSHA1::update(const void* data, size_t length) {
  if (!m_started)
    return -1;
  return EVP_DigestUpdate(m_ctx, data, length);
}

int OpenSSLCryptoSHA1::final(unsigned char* out) {
  if (!m_started)
    return -1;
  m_started = false;
  return EVP_DigestFinal_ex(m_ctx, out, nullptr);
}

int OpenSSLCryptoSHA256::init(int bits) { return start(bits == 224 ? "SHA224" : "SHA256"); }

int OpenSSLCryptoSHA512::init(int bits) { return start(bits == 384 ? "SHA384" : "SHA512"); }

int OpenSSLCryptoSHA::init(int bits) {
  m_engine.reset();
  switch (bits) {
    case 1: m_engine = std::make_unique<OpenSSLCryptoSHA1>(); break;
    case 224:
    case 256: m_engine = std::make_unique<OpenSSLCryptoSHA256>(); break;
    case 384:
    case 512: m_engine = std::make_unique<OpenSSLCryptoSHA512>(); break;
    default: return -1;
  }
  m_engine->init(bits);
  return 0;
}

int OpenSSLCryptoSHA::update(const void* data, size_t length) {
  return m_engine ? m_engine->update(data, length) : -1;
}

int OpenSSLCryptoSHA::final(unsigned char* out) { return m_engine ? m_engine->final(out) : -1; }

std::string OpenSSLCrypto::md5(const std::string& text) { return md5(text, true); }

std::string OpenSSLCrypto::md5(const std::string& text, bool hex) {
  const std::string raw = engine_crypto::OpenSSLCrypto::Md5Encode(text);
  return hex ? to_lower_hex(raw) : raw;
}

std::string OpenSSLCrypto::rsaEncode(const std::string& plain, const std::string& modulus) {
  return engine_crypto::OpenSSLCrypto::RsaEncode(plain, modulus);
}

void OpenSSLCrypto::sha1(const std::string& text, std::string& out) {
  out = engine_crypto::OpenSSLCrypto::Sha1Encode(text);
}

void OpenSSLCrypto::base64(const std::string& text, std::string& out) {
  std::string lines;
  if (base64_lines(text, &lines))
    out = lines;
}

void OpenSSLCrypto::Base64(const std::string& text, std::string& out, bool strip) {
  std::string lines;
  if (!base64_lines(text, &lines))
    return;
  for (char c : lines) {
    if (strip && (c == '\r' || c == '\n'))
      continue;
    out.push_back(c);
  }
}

std::string OpenSSLCrypto::decodeBase64(const std::string& text) {
  return engine_crypto::OpenSSLCrypto::Base64Decode(text);
}

std::string OpenSSLCrypto::encodeAES(const std::string& a, const std::string& b) {
  try {
    Cipher cipher;
    return cipher.encrypt(b, a, vip_channel_settings().fixed_salt);
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string OpenSSLCrypto::decodeAES(const std::string& a, const std::string& b) {
  try {
    Cipher cipher;
    return cipher.decrypt(b, a, vip_channel_settings().fixed_salt);
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string OpenSSLCrypto::aesEncrypt(const unsigned char* key, int bits, const std::string& text) {
  return engine_crypto::OpenSSLCrypto::AesEncode(key, bits, text);
}

std::string OpenSSLCrypto::aesDecrypt(const unsigned char* key, int bits, const std::string& text) {
  return engine_crypto::OpenSSLCrypto::AesDecode(key, bits, text);
}
