// Fuzz target of the character-set layer: the code-page guess, every text converter with
// an output of a size taken from the input, and to_utf8, whose answer must be UTF-8.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/charset/wyr_charset.h"
#include "runtime/charset/wyr_iconv.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

using ByteConverter = int (*)(const char*, uint32_t, char*, uint32_t*);

// Runs a converter into an output of exactly capacity bytes (ASan sees any overrun) and
// checks that a success stays inside it and agrees with the measuring call.
void run_bytes(ByteConverter f, const std::string& text, uint32_t capacity) {
  auto len = static_cast<uint32_t>(text.size());
  uint32_t need = 0;
  int measured = f(text.c_str(), len, nullptr, &need);
  std::vector<char> out(capacity);
  uint32_t written = capacity;
  int rc = f(text.c_str(), len, capacity ? out.data() : nullptr, &written);
  if (capacity != 0 && rc >= 0) {
    fuzz_check(written < capacity);
    fuzz_check(measured == rc && need == written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string out = wyr_iconv::to_utf8(raw);
  fuzz_check(wyr_iconv::is_valid_utf8(out.data(), out.size()));

  // The C-string converters take the text up to its first zero byte.
  std::string text(raw.c_str());
  int page = wyr_conjecture_code_page_impl(text.c_str());
  fuzz_check(page >= CODE_PAGE_PLAIN && page <= CODE_PAGE_BIG5);
  uint32_t capacity = size == 0 ? 0 : static_cast<uint32_t>(data[0]) % 64;
  for (ByteConverter f : {wyr_gbk_2_utf8_str, wyr_big5_2_utf8_str, wyr_utf8_2_gbk_str, wyr_utf8_2_big5_str,
                          wyr_big5_2_gbk_str}) {
    run_bytes(f, text, capacity);
    run_bytes(f, text, static_cast<uint32_t>(text.size() * 3 + 1));
  }
  std::vector<char> bytes(capacity + 1);
  uint32_t len = capacity + 1;
  wyr_any_format_to_utf8(text.c_str(), static_cast<uint32_t>(text.size()), bytes.data(), &len);

  std::vector<uint16_t> units(capacity + 1);
  uint32_t ulen = capacity + 1;
  wyr_gbk_2_unicode_str(text.c_str(), static_cast<uint32_t>(text.size()), units.data(), &ulen);
  ulen = capacity + 1;
  wyr_big5_2_unicode_str(text.c_str(), static_cast<uint32_t>(text.size()), units.data(), &ulen);
  ulen = capacity + 1;
  wyr_utf8_2_unicode(raw.data(), static_cast<uint32_t>(raw.size()), units.data(), &ulen);
  ulen = 0;
  wyr_utf8_2_unicode(raw.data(), static_cast<uint32_t>(raw.size()), nullptr, &ulen);

  // The input read as UCS-2 units.
  std::vector<uint16_t> in_units(size / 2);
  if (!in_units.empty())
    memcpy(in_units.data(), data, in_units.size() * 2);
  std::vector<char> utf8(capacity + 1);
  len = capacity + 1;
  wyr_unicode_2_utf8(in_units.data(), static_cast<uint32_t>(in_units.size()), utf8.data(), &len);
  len = capacity + 1;
  wyr_unicode_2_gbk_str(in_units.data(), static_cast<uint32_t>(in_units.size()), utf8.data(), &len);
  return 0;
}
