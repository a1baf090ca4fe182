#include "stat/report/base/zv_crypto.h"

#include <mbedtls/base64.h>
#include <mbedtls/md5.h>

#include <cstring>
#include <vector>

namespace zv::crypto {

aes::aes() {
  mbedtls_aes_init(&m_enc);
  mbedtls_aes_init(&m_dec);
}

aes::~aes() {
  mbedtls_aes_free(&m_enc);
  mbedtls_aes_free(&m_dec);
}

bool aes::set_key(const uint8_t* key, uint32_t bits) {
  m_keyed = false;
  if (key == nullptr || (bits != 128 && bits != 192 && bits != 256))
    return false;
  if (mbedtls_aes_setkey_enc(&m_enc, key, bits) != 0 || mbedtls_aes_setkey_dec(&m_dec, key, bits) != 0)
    return false;
  m_keyed = true;
  return true;
}

bool aes::encrypt(const uint8_t in[16], uint8_t out[16]) {
  return m_keyed && mbedtls_aes_crypt_ecb(&m_enc, MBEDTLS_AES_ENCRYPT, in, out) == 0;
}

bool aes::decrypt(const uint8_t in[16], uint8_t out[16]) {
  return m_keyed && mbedtls_aes_crypt_ecb(&m_dec, MBEDTLS_AES_DECRYPT, in, out) == 0;
}

bool aes::encrypt(const uint8_t* in, size_t total, size_t prefix, uint8_t* out, size_t* out_length) {
  if (in == nullptr || out == nullptr || out_length == nullptr || prefix >= total || !m_keyed)
    return false;
  const size_t n = total - prefix;
  const size_t whole = n / 16 * 16;
  const size_t need = prefix + whole + 16;
  if (*out_length < need)
    return false;
  if (in != out)
    std::memmove(out, in, prefix);
  for (size_t off = 0; off < whole; off += 16)
    if (!encrypt(in + prefix + off, out + prefix + off))
      return false;
  uint8_t last[16];
  const size_t rest = n - whole;
  std::memcpy(last, in + prefix + whole, rest);
  std::memset(last + rest, static_cast<int>(16 - rest), 16 - rest);
  if (!encrypt(last, out + prefix + whole))
    return false;
  *out_length = need;
  return true;
}

bool aes::decrypt(const uint8_t* in, size_t total, size_t prefix, uint8_t* out, size_t* out_length) {
  if (in == nullptr || out == nullptr || out_length == nullptr || prefix >= total || !m_keyed)
    return false;
  if ((total - prefix) % 16 != 0 || *out_length < total)
    return false;
  if (in != out)
    std::memmove(out, in, prefix);
  for (size_t off = prefix; off < total; off += 16)
    if (!decrypt(in + off, out + off))
      return false;
  const uint8_t pad = out[total - 1];
  if (pad == 0 || pad > 16)
    return false;
  *out_length = total - pad;
  return true;
}

bool aes::encrypt(const std::string& in, size_t prefix, std::string* out) {
  if (out == nullptr)
    return false;
  std::string result(in.size() + 16, '\0');
  size_t len = result.size();
  if (!encrypt(reinterpret_cast<const uint8_t*>(in.data()), in.size(), prefix,
               reinterpret_cast<uint8_t*>(result.data()), &len))
    return false;
  result.resize(len);
  *out = std::move(result);
  return true;
}

bool aes::decrypt(const std::string& in, size_t prefix, std::string* out) {
  if (out == nullptr)
    return false;
  std::string result(in.size(), '\0');
  size_t len = result.size();
  if (!decrypt(reinterpret_cast<const uint8_t*>(in.data()), in.size(), prefix,
               reinterpret_cast<uint8_t*>(result.data()), &len))
    return false;
  result.resize(len);
  *out = std::move(result);
  return true;
}

bool base64::encode(const uint8_t* in, size_t length, char* out, size_t* out_length) {
  if (out_length == nullptr || (in == nullptr && length > 0))
    return false;
  size_t written = 0;
  // mbedTLS counts the terminator it writes; the caller's length does not.
  const size_t capacity = out == nullptr ? 0 : *out_length + 1;
  std::vector<unsigned char> tmp;
  unsigned char* dst = reinterpret_cast<unsigned char*>(out);
  if (out != nullptr) {
    tmp.resize(capacity);
    dst = tmp.data();
  }
  const int rc = mbedtls_base64_encode(dst, capacity, &written, in, length);
  if (rc != 0) {
    *out_length = written > 0 ? written - 1 : 0;
    return false;
  }
  if (out != nullptr && written > 0)
    std::memcpy(out, tmp.data(), written);
  *out_length = written;
  return true;
}

bool base64::decode(const char* in, size_t length, uint8_t* out, size_t* out_length) {
  if (out_length == nullptr || in == nullptr || length == 0)
    return false;
  size_t written = 0;
  const int rc = mbedtls_base64_decode(out, out == nullptr ? 0 : *out_length, &written,
                                       reinterpret_cast<const unsigned char*>(in), length);
  if (rc == MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL) {
    *out_length = written;
    return false;
  }
  if (rc != 0)
    return false;
  *out_length = written;
  return written > 0;
}

bool base64::encode(const std::string& in, std::string* out) {
  if (out == nullptr)
    return false;
  size_t need = 0;
  encode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), nullptr, &need);
  std::string result(need, '\0');
  size_t len = need;
  if (need > 0 && !encode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), result.data(), &len))
    return false;
  result.resize(len);
  *out = std::move(result);
  return true;
}

bool base64::decode(const std::string& in, std::string* out) {
  if (out == nullptr || in.empty())
    return false;
  size_t need = 0;
  if (!decode(in.data(), in.size(), nullptr, &need) && need == 0)
    return false;
  std::string result(need, '\0');
  size_t len = need;
  if (!decode(in.data(), in.size(), reinterpret_cast<uint8_t*>(result.data()), &len))
    return false;
  result.resize(len);
  *out = std::move(result);
  return true;
}

bool base64::is_base64(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

void xyssl_md5_data(const uint8_t* bytes, size_t length, uint8_t digest[16]) {
  mbedtls_md5_ret(bytes, length, digest);
}

}  // namespace zv::crypto
