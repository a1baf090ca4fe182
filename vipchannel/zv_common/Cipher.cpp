#include "vipchannel/zv_common/Cipher.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "vipchannel/zv_common/VipChannelSettings.h"

namespace {

constexpr char kMagic[] = "Salted__";
constexpr size_t kMagicLen = 8;
constexpr size_t kSaltLen = 8;
constexpr size_t kHeaderLen = kMagicLen + kSaltLen;
// The payload cipher, whatever name sizes the derivation.
constexpr char kPayloadCipher[] = "AES-256-CBC";
// OpenSSL's base64 filter reads a text of at most one line without line feeds.
constexpr size_t kBase64LineLen = 64;

struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct MdFree {
  void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};

using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherFree>;

CipherPtr fetch_payload_cipher() { return CipherPtr(EVP_CIPHER_fetch(nullptr, kPayloadCipher, nullptr)); }

}  // namespace

Cipher::Cipher() : Cipher("aes-256-cbc", "sha1", 1, true) {}

Cipher::Cipher(const std::string& cipher, const std::string& digest, uint32_t count, bool embed)
    : m_cipher(cipher), m_digest(digest), m_count(count), m_embed(embed) {}

void Cipher::set_salt(const std::string& salt) {
  if (salt.size() == kSaltLen) {
    std::memcpy(m_salt, salt.data(), kSaltLen);
    return;
  }
  if (salt.empty()) {
    // A salt must not repeat across processes started at the same second, as one drawn
    // from a time-seeded rand() would.
    if (RAND_bytes(m_salt, static_cast<int>(kSaltLen)) != 1)
      throw std::runtime_error("init(): no random salt available");
    return;
  }
  if (salt.size() > kSaltLen)
    throw std::overflow_error("init(): salt is too long, must be 8 characters");
  throw std::underflow_error("init(): salt is too short, must be 8 characters");
}

void Cipher::init(const std::string& pass) {
  m_pass = pass.empty() ? vip_channel_settings().default_pass_phrase : pass;
  std::memset(m_key, 0, sizeof m_key);
  std::memset(m_iv, 0, sizeof m_iv);
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, m_cipher.c_str(), nullptr));
  if (!cipher)
    throw std::runtime_error("init(): cipher does not exist " + m_cipher);
  std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, m_digest.c_str(), nullptr));
  if (!md)
    throw std::runtime_error("init(): digest does not exist " + m_digest);
  // The key and IV buffers hold 32 bytes each: a cipher with a longer key or IV (an XTS
  // mode) would be derived past them.
  if (EVP_CIPHER_get_key_length(cipher.get()) > static_cast<int>(sizeof m_key) ||
      EVP_CIPHER_get_iv_length(cipher.get()) > static_cast<int>(sizeof m_iv))
    throw std::runtime_error("init() failed: EVP_BytesToKey did not return a 32 byte key");
  const int n = EVP_BytesToKey(cipher.get(), md.get(), m_salt, reinterpret_cast<const unsigned char*>(m_pass.data()),
                               static_cast<int>(m_pass.size()), static_cast<int>(m_count), m_key, m_iv);
  if (n != 32)
    throw std::runtime_error("init() failed: EVP_BytesToKey did not return a 32 byte key");
}

std::string Cipher::encode_cipher(const std::string& plaintext) {
  std::vector<unsigned char> buf(plaintext.size() + 36, 0);
  size_t used = 0;
  if (m_embed) {
    std::memcpy(buf.data(), kMagic, kMagicLen);
    std::memcpy(buf.data() + kMagicLen, m_salt, kSaltLen);
    used = kHeaderLen;
  }
  CipherPtr cipher = fetch_payload_cipher();
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!cipher || !ctx || EVP_EncryptInit_ex(ctx.get(), cipher.get(), nullptr, m_key, m_iv) != 1)
    throw std::runtime_error("EVP_EncryptInit_ex() failed");
  int out = 0;
  if (EVP_EncryptUpdate(ctx.get(), buf.data() + used, &out, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1)
    throw std::runtime_error("EVP_EncryptUpdate() failed");
  used += static_cast<size_t>(out);
  if (EVP_EncryptFinal_ex(ctx.get(), buf.data() + used, &out) != 1)
    throw std::runtime_error("EVP_EncryptFinal_ex() failed");
  used += static_cast<size_t>(out);
  return std::string(reinterpret_cast<const char*>(buf.data()), used);
}

std::string Cipher::decode_cipher(const unsigned char* data, size_t length) {
  std::vector<unsigned char> buf(length + 20, 0);
  CipherPtr cipher = fetch_payload_cipher();
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!cipher || !ctx || EVP_DecryptInit_ex(ctx.get(), cipher.get(), nullptr, m_key, m_iv) != 1)
    return std::string();
  int out = 0;
  if (EVP_DecryptUpdate(ctx.get(), buf.data(), &out, data, static_cast<int>(length)) != 1)
    return std::string();
  size_t total = static_cast<size_t>(out);
  if (EVP_DecryptFinal_ex(ctx.get(), buf.data() + total, &out) != 1)
    return std::string();
  total += static_cast<size_t>(out);
  buf[total] = 0;
  return std::string(reinterpret_cast<const char*>(buf.data()));  // up to the first zero byte
}

std::string Cipher::encode_base64(const std::string& bytes) {
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* mem = BIO_new(BIO_s_mem());
  if (b64 == nullptr || mem == nullptr) {
    BIO_free(b64);
    BIO_free(mem);
    throw std::runtime_error("BIO_write() failed");
  }
  std::unique_ptr<BIO, BioFree> chain(BIO_push(b64, mem));
  if (!bytes.empty() && BIO_write(chain.get(), bytes.data(), static_cast<int>(bytes.size())) <= 0)
    throw std::runtime_error("BIO_write() failed");
  if (BIO_flush(chain.get()) != 1)
    throw std::runtime_error("BIO_flush() failed");
  BUF_MEM* text = nullptr;
  BIO_get_mem_ptr(mem, &text);
  if (text == nullptr || text->length == 0)
    return std::string();
  return std::string(text->data, text->length - 1);  // without the closing line feed
}

std::string Cipher::decode_base64(const std::string& text) {
  if (text.empty())
    return std::string();
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (b64 == nullptr || mem == nullptr) {
    BIO_free(b64);
    BIO_free(mem);
    return std::string();
  }
  if (text.size() <= kBase64LineLen)
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  std::unique_ptr<BIO, BioFree> chain(BIO_push(b64, mem));
  std::string out(text.size(), '\0');
  size_t got = 0;
  while (got < out.size()) {
    const int n = BIO_read(chain.get(), out.data() + got, static_cast<int>(out.size() - got));
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

std::string Cipher::encrypt(const std::string& plaintext, const std::string& pass, const std::string& salt) {
  set_salt(salt);
  init(pass);
  return encode_base64(encode_cipher(plaintext));
}

std::string Cipher::decrypt(const std::string& ciphertext, const std::string& pass, const std::string& salt) {
  const std::string bytes = decode_base64(ciphertext);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t length = bytes.size();
  if (length >= kMagicLen && std::memcmp(data, kMagic, kMagicLen) == 0) {
    // A text that announces a salt but is too short to carry it and one block.
    if (length < kHeaderLen + 16)
      return std::string();
    std::memcpy(m_salt, data + kMagicLen, kSaltLen);
    data += kHeaderLen;
    length -= kHeaderLen;
  } else {
    set_salt(salt);
  }
  if (length == 0)
    return std::string();
  init(pass);
  return decode_cipher(data, length);
}

void Cipher::encrypt_file(const std::string& in_path, const std::string& out_path, const std::string& pass,
                          const std::string& salt) {
  file_write(out_path, encrypt(file_read(in_path), pass, salt), true);
}

void Cipher::decrypt_file(const std::string& in_path, const std::string& out_path, const std::string& pass,
                          const std::string& salt) {
  file_write(out_path, decrypt(file_read(in_path), pass, salt), false);
}

std::string Cipher::file_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("Cannot read file '" + path + "'");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Cipher::file_write(const std::string& path, const std::string& data, bool newline) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    throw std::runtime_error("Cannot write file '" + path + "'");
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (newline)
    out.put('\n');
  out.close();
  if (!out)
    throw std::runtime_error("Cannot write file '" + path + "'");
}
