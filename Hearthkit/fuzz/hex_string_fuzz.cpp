// Fuzz target of dataFromHexString: any text, valid UTF-8 or not, gives one byte per
// pair of UTF-16 units and never reads past the text; a text of hex pairs comes back
// from hexStringForData unchanged (in lower case).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Hearthkit/utils/NSString_Velmora.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t units = 0;
  for (unsigned char c : text) units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  std::vector<uint8_t> bytes = NSString_Velmora::dataFromHexString(text);
  fuzz_check(bytes.size() == (units + 1) / 2);
  bool allHex = size % 2 == 0;
  for (unsigned char c : text) allHex = allHex && std::isxdigit(c);
  if (allHex) {
    std::string lower;
    for (unsigned char c : text) lower.push_back(static_cast<char>(std::tolower(c)));
    fuzz_check(NSString_Velmora::hexStringForData(bytes) == lower);
  }
  return 0;
}
