// Fuzz target of the datagram obfuscation: the input is a received datagram. It goes
// through the header check and the unscrambling, copying and in place; both must
// agree, never write past the datagram, and a datagram that unscrambles must
// scramble back under its own header.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/ptl/net/EncryptionAlgorithm.h"
#include "engine/ptl/net/ObscureProtoUdp.h"
#include "runtime/fuzz/fuzz_check.h"

using namespace ptl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536)
    return 0;
  const auto n = static_cast<int32_t>(size);
  std::unique_ptr<char[]> in(new char[size + 1]);
  if (size > 0)
    std::memcpy(in.get(), data, size);
  std::unique_ptr<char[]> out(new char[size + 1]);
  int32_t outLen = -1;
  const int32_t variant = ObscureProtoUdp::decrypt(in.get(), n, out.get(), &outLen);
  fuzz_check(variant >= 0 && variant <= 3);
  fuzz_check(variant == 0 ? outLen == n : (outLen >= 0 && outLen <= n - kObscureHeaderMin));
  if (variant == 0 && n > 0)
    fuzz_check(std::memcmp(in.get(), out.get(), size) == 0);

  // In place: the same answer within the bound, untouched above it.
  std::unique_ptr<char[]> place(new char[size + 1]);
  if (size > 0)
    std::memcpy(place.get(), data, size);
  int32_t placeLen = n;
  const int32_t placeVariant = ObscureProtoUdp::decrypt(place.get(), &placeLen);
  if (n <= ObscureProtoUdp::kInPlaceMax) {
    fuzz_check(placeVariant == variant && placeLen == outLen);
    if (outLen > 0)
      fuzz_check(std::memcmp(place.get(), out.get(), static_cast<size_t>(outLen)) == 0);
  } else {
    fuzz_check(placeVariant == 0 && placeLen == n && std::memcmp(place.get(), data, size) == 0);
  }

  // The header check of each variant on the raw bytes (without bytes create_key makes
  // a header instead).
  for (uint32_t v = 1; v <= 3 && n > 0; ++v) {
    auto s = EncryptionAlgorithm::Make(v);
    int32_t len = 0;
    const bool ok = s->create_key(in.get(), n, nullptr, &len);
    if (ok)
      fuzz_check(len >= kObscureHeaderMin && len <= kObscureHeaderMax && len <= n);
    if (ok && variant != 0) {
      // Scrambling the plain bytes again under the datagram's own header gives it back.
      if (static_cast<uint32_t>(variant) == v) {
        std::vector<char> again(out.get(), out.get() + outLen);
        s->encrypt(again.data(), outLen);
        fuzz_check(again.empty() || std::memcmp(again.data(), in.get() + len, again.size()) == 0);
      }
    }
  }
  return 0;
}
