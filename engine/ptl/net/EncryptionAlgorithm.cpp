#include "engine/ptl/net/EncryptionAlgorithm.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace ptl {
namespace {

// Fills out from the kernel's random source, so that headers never repeat between
// processes started at the same moment (the engine's seeded generator could).
bool RandomBytes(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

void ObscureCheckBytes(uint8_t last, int32_t len, uint8_t* check1, uint8_t* check2) {
  const auto l = static_cast<uint8_t>(len);
  const auto c1 = static_cast<uint8_t>(static_cast<uint8_t>(last * kObscureCheckM) ^ static_cast<uint8_t>(l * kObscureCheckK));
  const auto c2 = static_cast<uint8_t>(static_cast<uint8_t>(c1 * kObscureCheckM) ^
                                       static_cast<uint8_t>(l * kObscureCheckK + kObscureCheckA));
  *check1 = c1;
  *check2 = c2;
}

uint32_t EncryptionAlgorithm::VariantOf(const char* first4) {
  const auto* b = reinterpret_cast<const uint8_t*>(first4);
  const uint32_t w = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                     static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  const uint32_t v = w >> 29;
  return v >= 1 && v <= 3 ? v : 0;
}

std::unique_ptr<EncryptionAlgorithm> EncryptionAlgorithm::Make(uint32_t variant) {
  switch (variant) {
    case 1: return std::make_unique<EncryptionAlgorithm1>();
    case 2: return std::make_unique<EncryptionAlgorithm2>();
    case 3: return std::make_unique<EncryptionAlgorithm3>();
    default: return nullptr;
  }
}

bool EncryptionAlgorithm::MakeOrCheckKey(const char* src, int32_t length, char* dst, int32_t* header_len) {
  if (src != nullptr && length > 0) {
    if (length < kObscureHeaderProbe)
      return false;
    const int32_t len = HeaderLengthOf(static_cast<uint8_t>(src[4]));
    if (length < len)
      return false;
    std::memcpy(m_key, src, static_cast<size_t>(len));
    m_keyLen = len;
    if (header_len != nullptr)
      *header_len = len;
    uint8_t c1 = 0;
    uint8_t c2 = 0;
    ObscureCheckBytes(m_key[len - 3], len, &c1, &c2);
    if (m_key[len - 2] != c1 || m_key[len - 1] != c2)
      return false;
    m_pos = 0;
    return true;
  }
  uint8_t fresh[kObscureHeaderMax];
  if (!RandomBytes(fresh, sizeof(fresh)))
    return false;
  // Bits 31 to 29 name the variant; the other 29 bits stay random.
  fresh[3] = static_cast<uint8_t>((fresh[3] & 0x1F) | (m_variant << 5));
  const int32_t len = HeaderLengthOf(fresh[4]);
  ObscureCheckBytes(fresh[len - 3], len, &fresh[len - 2], &fresh[len - 1]);
  std::memcpy(m_key, fresh, static_cast<size_t>(len));
  m_keyLen = len;
  m_pos = 0;
  if (dst != nullptr)
    std::memcpy(dst, fresh, static_cast<size_t>(len));
  if (header_len != nullptr)
    *header_len = len;
  return true;
}

template <class Combine>
void EncryptionAlgorithm::Run(char* data, int32_t length, Combine combine) {
  if (data == nullptr || m_keyLen == 0)
    return;
  auto* p = reinterpret_cast<uint8_t*>(data);
  for (int32_t i = 0; i < length; ++i) {
    const int32_t q = m_pos + 1 == m_keyLen ? 0 : m_pos + 1;
    m_key[m_pos] = static_cast<uint8_t>(m_key[m_pos] ^ static_cast<uint8_t>(m_key[q] + kObscureStreamC));
    p[i] = combine(p[i], m_key[m_pos]);
    m_pos = q;
  }
}

bool EncryptionAlgorithm1::create_key(const char* src, int32_t length, char* dst, int32_t* header_len) {
  return MakeOrCheckKey(src, length, dst, header_len);
}
bool EncryptionAlgorithm1::encrypt(char* data, int32_t length) {
  Run(data, length, [](uint8_t x, uint8_t k) { return static_cast<uint8_t>(x ^ k); });
  return true;
}
bool EncryptionAlgorithm1::decrypt(char* data, int32_t length) { return encrypt(data, length); }

bool EncryptionAlgorithm2::create_key(const char* src, int32_t length, char* dst, int32_t* header_len) {
  return MakeOrCheckKey(src, length, dst, header_len);
}
bool EncryptionAlgorithm2::encrypt(char* data, int32_t length) {
  Run(data, length, [](uint8_t x, uint8_t k) { return static_cast<uint8_t>(x + k); });
  return true;
}
bool EncryptionAlgorithm2::decrypt(char* data, int32_t length) {
  Run(data, length, [](uint8_t x, uint8_t k) { return static_cast<uint8_t>(x - k); });
  return true;
}

bool EncryptionAlgorithm3::create_key(const char* src, int32_t length, char* dst, int32_t* header_len) {
  return MakeOrCheckKey(src, length, dst, header_len);
}
bool EncryptionAlgorithm3::encrypt(char* data, int32_t length) {
  Run(data, length, [](uint8_t x, uint8_t k) { return static_cast<uint8_t>(k - x); });
  return true;
}
bool EncryptionAlgorithm3::decrypt(char* data, int32_t length) { return encrypt(data, length); }

}  // namespace ptl
