// Fuzz target of base64_decode and base64_encode. The input is decoded into a buffer
// of exactly the size asked for, with guard bytes behind it that must stay as they
// are; whatever decodes must come back from encoding and decoding again, and the
// input's bytes, encoded, must decode to themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Hearthkit/utils/base64.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

constexpr size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xA5;

// Decodes src into an exact buffer; answers the bytes, or false when refused.
bool DecodeExact(const unsigned char* src, uint32_t len, std::vector<unsigned char>* out) {
  uint32_t need = 0;
  unsigned char probe = 0;
  int rc = base64_decode(&probe, &need, src, len);
  if (rc == -18) return false;
  if (rc == 0) {  // nothing but line breaks, or an input that needs nothing
    fuzz_check(need == 0);
    out->clear();
    return true;
  }
  fuzz_check(rc == -16);
  std::vector<unsigned char> buf(need + kGuard, kGuardByte);
  uint32_t cap = need;
  fuzz_check(base64_decode(buf.data(), &cap, src, len) == 0);
  fuzz_check(cap <= need);
  for (size_t i = need; i < buf.size(); ++i) fuzz_check(buf[i] == kGuardByte);
  out->assign(buf.begin(), buf.begin() + cap);
  return true;
}

std::vector<unsigned char> EncodeExact(const unsigned char* src, uint32_t len) {
  uint32_t need = 0;
  unsigned char probe = 0;
  fuzz_check(base64_encode(&probe, &need, src, len) == -16);
  std::vector<unsigned char> buf(need + kGuard, kGuardByte);
  uint32_t cap = need;
  fuzz_check(base64_encode(buf.data(), &cap, src, len) == 0);
  fuzz_check(cap + 1 == need && buf[cap] == 0);
  for (size_t i = need; i < buf.size(); ++i) fuzz_check(buf[i] == kGuardByte);
  return std::vector<unsigned char>(buf.begin(), buf.begin() + cap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  uint32_t len = static_cast<uint32_t>(size);
  std::vector<unsigned char> decoded;
  if (DecodeExact(data, len, &decoded) && !decoded.empty()) {
    std::vector<unsigned char> text = EncodeExact(decoded.data(), static_cast<uint32_t>(decoded.size()));
    std::vector<unsigned char> again;
    fuzz_check(DecodeExact(text.data(), static_cast<uint32_t>(text.size()), &again));
    fuzz_check(again == decoded);
  }
  std::vector<unsigned char> text = EncodeExact(data, len);
  std::vector<unsigned char> back;
  fuzz_check(DecodeExact(text.data(), static_cast<uint32_t>(text.size()), &back));
  fuzz_check(back.size() == size && std::memcmp(back.data(), data, size) == 0);
  return 0;
}
