// Fuzz target: the pass-phrase text helper's decoder over any text. It must give a
// text or an empty one, never throw out of the helper or read outside its input;
// whatever it gives back, encoded and decoded again, is the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/fuzz/fuzz_check.h"
#include "vipchannel/channel/OpenSSLCrypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  OpenSSLCrypto crypto;
  const std::string plain = crypto.decodeAES("fuzz pass", text);
  fuzz_check(plain.find('\0') == std::string::npos);
  if (!plain.empty())
    fuzz_check(crypto.decodeAES("fuzz pass", crypto.encodeAES("fuzz pass", plain)) == plain);
  return 0;
}
