// Fuzz target of the conversions that read text from servers and peers: chunk sizes
// (HexStringToInt), content ids and hexadecimal blobs, name=value splitting, file-name
// suffixes and the operator-gateway page test. Each result is checked against a
// plain reference where one exists.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/types/BasicTypeConversion.h"
#include "runtime/types/wyr_hex.h"
#include "runtime/types/wyr_util.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Chunk size: accepted exactly when every character is a digit and the value is
  // below 2^31.
  bool all_hex = true;
  uint64_t reference = 0;
  bool too_big = false;
  for (char c : text) {
    const int d = HexValue(c);
    if (d < 0) {
      all_hex = false;
      break;
    }
    reference = reference * 16 + static_cast<uint64_t>(d);
    if (reference > 0x7FFFFFFFu) too_big = true;
  }
  int32_t value = -1;
  const bool ok = BasicTypeConversion::HexStringToInt(text, value);
  fuzz_check(ok == (all_hex && !too_big));
  if (ok) fuzz_check(value >= 0 && static_cast<uint64_t>(value) == reference);

  // Content ids: a successful parse prints back to the same digits, upper-cased.
  const std::string zstr = text.substr(0, text.find('\0'));
  unsigned char cid[20];
  const int rc = wyr_string_to_cid(zstr.c_str(), cid);
  fuzz_check(rc >= -1 && rc <= 1);
  if (rc >= 0) {
    std::string upper = zstr.substr(0, 40);
    for (char& c : upper)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    fuzz_check(cid_to_hex_string(cid, 20) == upper);
    fuzz_check((rc == 1) == !wyr_is_cid_valid(cid));
  }
  std::vector<unsigned char> blob(zstr.size() / 2 + 1);
  const int hex_rc = wyr_string_to_hex(zstr.c_str(), blob.data());
  if (hex_rc >= 0) fuzz_check(zstr.size() % 2 == 0 && !zstr.empty());

  std::string name, val;
  if (BasicTypeConversion::NameValueParse(text.data(), static_cast<uint32_t>(text.size()), '=', name, val))
    fuzz_check(name.size() + 1 + val.size() == text.size());
  std::vector<std::string> pieces;
  BasicTypeConversion::DivideString(text, ',', pieces);
  for (const std::string& p : pieces) fuzz_check(!p.empty() && p.find(',') == std::string::npos);

  const std::string suffix = wyr_get_suffix(text);
  fuzz_check(suffix.size() < text.size() || suffix.empty());
  (void)BasicTypeConversion::Trim(text);
  (void)is_cmwap_prompt_page(text.data(), static_cast<uint32_t>(text.size()));
  return 0;
}
