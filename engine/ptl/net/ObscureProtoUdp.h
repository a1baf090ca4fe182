// ObscureProtoUdp: the datagram form of the obfuscation (EncryptionAlgorithm.h): each
// scrambled datagram carries its own key header. A datagram whose first word names no
// variant, or whose header fails its check, is plain and passes unchanged, so a
// receiver takes plain and scrambled datagrams alike without negotiation.
// Class-level operations; any thread (the in-place forms use a work area of 2048
// bytes on the caller's stack).
#pragma once

#include <cstdint>

namespace ptl {

class ObscureProtoUdp {
 public:
  // The largest datagram the in-place operations work on.
  static constexpr int32_t kInPlaceMax = 2048;

  virtual ~ObscureProtoUdp() = default;

  // Variant 1 to 3: a new key header into dst, then the source copied behind it and
  // scrambled; *out_len = length + L. Any other variant: a plain copy. dst has room
  // for length + 12. False (nothing written, *out_len 0) only when no header could be
  // made.
  static bool encrypt(int32_t variant, const char* src, int32_t length, char* dst, int32_t* out_len);
  // The variant named by the first little-endian u32 >> 29: for 1 to 3 with a header
  // that checks, the data behind the header unscrambled into dst, *out_len = length -
  // L, and the variant is returned; otherwise a plain copy, *out_len = length, 0.
  static int32_t decrypt(const char* src, int32_t length, char* dst, int32_t* out_len);
  // The same in place (buffer has room for *length + 12 when scrambling). A length
  // above 2048 is left untouched: encrypt answers false, decrypt 0.
  static bool encrypt(int32_t variant, char* buffer, int32_t* length);
  static int32_t decrypt(char* buffer, int32_t* length);
};

}  // namespace ptl
