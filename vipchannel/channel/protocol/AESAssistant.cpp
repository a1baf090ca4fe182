#include "vipchannel/channel/protocol/AESAssistant.h"

#include <openssl/evp.h>

#include <cstring>
#include <vector>

AESAssistant::AESAssistant() : m_encrypt(EVP_CIPHER_CTX_new()), m_decrypt(EVP_CIPHER_CTX_new()) {}

AESAssistant::~AESAssistant() {
  EVP_CIPHER_CTX_free(m_encrypt);
  EVP_CIPHER_CTX_free(m_decrypt);
}

bool AESAssistant::SetKey(const unsigned char key[16]) {
  m_ready = false;
  if (m_encrypt == nullptr || m_decrypt == nullptr)
    return false;
  if (EVP_EncryptInit_ex(m_encrypt, EVP_aes_128_ecb(), nullptr, key, nullptr) != 1)
    return false;
  if (EVP_DecryptInit_ex(m_decrypt, EVP_aes_128_ecb(), nullptr, key, nullptr) != 1)
    return false;
  // The padding is ours: OpenSSL only runs the blocks.
  EVP_CIPHER_CTX_set_padding(m_encrypt, 0);
  EVP_CIPHER_CTX_set_padding(m_decrypt, 0);
  m_ready = true;
  return true;
}

bool AESAssistant::Encrypt(const char* data, size_t length, unsigned char* out) {
  if (!m_ready)
    return false;
  const size_t total = CipherLength(length);
  const size_t whole = length / 16 * 16;
  unsigned char last[16];
  const size_t rest = length - whole;
  if (rest > 0)
    std::memcpy(last, data + whole, rest);
  std::memset(last + rest, static_cast<int>(16 - rest), 16 - rest);
  int n = 0;
  if (whole > 0 &&
      (EVP_EncryptUpdate(m_encrypt, out, &n, reinterpret_cast<const unsigned char*>(data), static_cast<int>(whole)) !=
           1 ||
       static_cast<size_t>(n) != whole))
    return false;
  if (EVP_EncryptUpdate(m_encrypt, out + whole, &n, last, 16) != 1 || n != 16)
    return false;
  return whole + 16 == total;
}

bool AESAssistant::Encrypt(const char* data, size_t length, std::string* out) {
  std::vector<unsigned char> buf(CipherLength(length));
  if (!Encrypt(data, length, buf.data()))
    return false;
  out->append(reinterpret_cast<const char*>(buf.data()), buf.size());
  return true;
}

std::string AESAssistant::Encrypt(const std::string& data) {
  std::string out;
  Encrypt(data.data(), data.size(), &out);
  return out;
}

bool AESAssistant::Decrypt(const char* data, size_t length, unsigned char* out, size_t* out_length) {
  *out_length = 0;
  if (!m_ready || length % 16 != 0)
    return false;
  if (length == 0)
    return true;
  int n = 0;
  if (EVP_DecryptUpdate(m_decrypt, out, &n, reinterpret_cast<const unsigned char*>(data), static_cast<int>(length)) !=
          1 ||
      static_cast<size_t>(n) != length)
    return false;
  const unsigned char pad = out[length - 1];
  if (pad < 1 || pad > 16)
    return false;
  for (size_t i = length - pad; i < length; ++i)
    if (out[i] != pad)
      return false;
  *out_length = length - pad;
  return true;
}

bool AESAssistant::Decrypt(const char* data, size_t length, std::string* out) {
  std::vector<unsigned char> buf(length > 0 ? length : 1);
  size_t plain = 0;
  if (!Decrypt(data, length, buf.data(), &plain))
    return false;
  out->append(reinterpret_cast<const char*>(buf.data()), plain);
  return true;
}
