#include "Hearthkit/utils/ZVCryptoUtil.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>

namespace {

std::string Hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

std::string Digest(const EVP_MD* md, const void* data, size_t size) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data, size, out, &len, md, nullptr) != 1) return std::string();
  return Hex(out, len);
}

// The first 16 of at most 33 copied bytes, zero-padded; bytes past 33 are not read.
std::array<unsigned char, 16> KeyBytes(const std::optional<HkData>& key) {
  unsigned char buf[33] = {};
  if (key) std::memcpy(buf, key->data(), std::min<size_t>(key->size(), sizeof buf));
  std::array<unsigned char, 16> out{};
  std::memcpy(out.data(), buf, out.size());
  return out;
}

std::array<unsigned char, 16> IvBytes(const std::optional<HkData>& iv) {
  std::array<unsigned char, 16> out{};
  if (iv) std::memcpy(out.data(), iv->data(), std::min<size_t>(iv->size(), out.size()));
  return out;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One whole-buffer AES-128 operation with PKCS#7 padding. On failure logs `what`
// with OpenSSL's error code and answers nullopt.
std::optional<HkData> Crypt(const EVP_CIPHER* cipher, bool encrypt, const HkData& data,
                            const std::array<unsigned char, 16>& key, const unsigned char* iv, const char* what) {
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  HkData out(data.size() + 16);
  int n1 = 0, n2 = 0;
  // EVP counts in int: a larger input fails instead of being cut.
  bool ok = data.size() <= 0x7fffffefu && ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx.get(), out.data(), &n1, data.data(), static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) == 1;
  if (!ok) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    g_warning("%s: %lu", what, code);
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace

std::optional<std::string> HkMd5OfFile(const std::string& path, const HkReadFn& readFn) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
  std::vector<unsigned char> buf(65536);
  while (ok) {
    ssize_t n = readFn ? readFn(fd, buf.data(), buf.size()) : read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;  // a folder or an I/O error: no digest of a prefix
    if (n <= 0) break;
    ok = EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) == 1;
  }
  close(fd);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) return std::nullopt;
  return Hex(out, len);
}

std::string ZVCryptoUtil::md5OfFile(const std::string& path) { return HkMd5OfFile(path).value_or("ERROR_"); }

std::optional<std::string> ZVCryptoUtil::md5OfString(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Digest(EVP_md5(), text->c_str(), std::strlen(text->c_str()));
}

std::optional<std::string> ZVCryptoUtil::sha1OfString(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Digest(EVP_sha1(), text->data(), text->size());
}

std::optional<HkData> ZVCryptoUtil::aes128EncryptData(const HkData& data, const std::optional<HkData>& key,
                                                      const std::optional<HkData>& iv) {
  auto ivb = IvBytes(iv);
  return Crypt(EVP_aes_128_cbc(), true, data, KeyBytes(key), ivb.data(), "[ERROR] failed to encrypt|CCCryptoStatus");
}

std::optional<HkData> ZVCryptoUtil::aes128DecryptData(const HkData& data, const std::optional<HkData>& key,
                                                      const std::optional<HkData>& iv) {
  auto ivb = IvBytes(iv);
  return Crypt(EVP_aes_128_cbc(), false, data, KeyBytes(key), ivb.data(), "[ERROR] failed to decrypt| CCCryptoStatus");
}

std::optional<HkData> ZVCryptoUtil::aes128EncryptECB(const HkData& data, const std::optional<HkData>& key) {
  return Crypt(EVP_aes_128_ecb(), true, data, KeyBytes(key), nullptr, "CCCrypt status");
}

std::optional<HkData> ZVCryptoUtil::aes128DecryptECB(const HkData& data, const std::optional<HkData>& key) {
  return Crypt(EVP_aes_128_ecb(), false, data, KeyBytes(key), nullptr, "CCCrypt status");
}
