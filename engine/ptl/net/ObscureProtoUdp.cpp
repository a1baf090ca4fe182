#include "engine/ptl/net/ObscureProtoUdp.h"

#include <cstring>

#include "engine/ptl/net/EncryptionAlgorithm.h"

namespace ptl {

bool ObscureProtoUdp::encrypt(int32_t variant, const char* src, int32_t length, char* dst, int32_t* out_len) {
  if (out_len != nullptr)
    *out_len = 0;
  if (dst == nullptr || out_len == nullptr || length < 0 || (src == nullptr && length > 0))
    return false;
  auto scrambler = EncryptionAlgorithm::Make(variant < 0 ? 0 : static_cast<uint32_t>(variant));
  if (scrambler == nullptr) {
    if (length > 0)
      std::memmove(dst, src, static_cast<size_t>(length));
    *out_len = length;
    return true;
  }
  int32_t header = 0;
  char key[kObscureHeaderMax];
  if (!scrambler->create_key(nullptr, 0, key, &header))
    return false;
  if (length > 0)
    std::memmove(dst + header, src, static_cast<size_t>(length));
  std::memcpy(dst, key, static_cast<size_t>(header));
  scrambler->encrypt(dst + header, length);
  *out_len = length + header;
  return true;
}

int32_t ObscureProtoUdp::decrypt(const char* src, int32_t length, char* dst, int32_t* out_len) {
  if (out_len != nullptr)
    *out_len = 0;
  if (dst == nullptr || out_len == nullptr || length < 0 || (src == nullptr && length > 0))
    return 0;
  if (length >= 4) {
    if (auto scrambler = EncryptionAlgorithm::Make(EncryptionAlgorithm::VariantOf(src))) {
      int32_t header = 0;
      if (scrambler->create_key(src, length, nullptr, &header)) {
        const int32_t data = length - header;
        if (data > 0)
          std::memmove(dst, src + header, static_cast<size_t>(data));
        scrambler->decrypt(dst, data);
        *out_len = data;
        return static_cast<int32_t>(scrambler->variant());
      }
    }
  }
  if (length > 0 && dst != src)
    std::memmove(dst, src, static_cast<size_t>(length));
  *out_len = length;
  return 0;
}

bool ObscureProtoUdp::encrypt(int32_t variant, char* buffer, int32_t* length) {
  if (buffer == nullptr || length == nullptr || *length < 0 || *length > kInPlaceMax)
    return false;
  char work[kInPlaceMax];
  std::memcpy(work, buffer, static_cast<size_t>(*length));
  int32_t out = 0;
  if (!encrypt(variant, work, *length, buffer, &out))
    return false;
  *length = out;
  return true;
}

int32_t ObscureProtoUdp::decrypt(char* buffer, int32_t* length) {
  if (buffer == nullptr || length == nullptr || *length < 0 || *length > kInPlaceMax)
    return 0;
  char work[kInPlaceMax];
  std::memcpy(work, buffer, static_cast<size_t>(*length));
  int32_t out = 0;
  const int32_t variant = decrypt(work, *length, buffer, &out);
  *length = out;
  return variant;
}

}  // namespace ptl
