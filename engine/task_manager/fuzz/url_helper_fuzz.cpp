// Fuzz target of the task manager's URL helpers: the product-link decoder, the file
// name parser (every scheme, buffer sizes from the first byte) and the "zvtc" control
// reader. Whatever the input, a name that comes out fits its buffer, is valid UTF-8
// and holds no "/", NUL or control byte; a decoded link holds no NUL, CR or LF.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/task_manager/url/TaskUrlHelper.h"
#include "runtime/charset/wyr_iconv.h"
#include "runtime/types/Uri.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {
void CheckName(const std::string& input, uint32_t size) {
  std::vector<char> buffer(size + 1, '\x7f');
  int32_t rc = ParseFileNameFromUrl(input.data(), static_cast<uint32_t>(input.size()), buffer.data(), size);
  if (rc != 9000) {
    fuzz_check(rc == 9112 || rc == 9302);
    fuzz_check(buffer[0] == '\x7f');
    return;
  }
  fuzz_check(buffer[size] == '\x7f');
  size_t n = strnlen(buffer.data(), size);
  fuzz_check(n < size && n > 0 && n <= 255);
  fuzz_check(wyr_iconv::is_valid_utf8(buffer.data(), n));
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(buffer[i]);
    fuzz_check(c >= 0x20 && c != 0x7f && c != '/' && c != '\\');
  }
  fuzz_check(buffer[0] != '.');
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  uint32_t buffer_size = data[0] == 0 ? 1 : data[0] * 2u;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  CheckName(input, buffer_size);
  CheckName("http://h/" + input, 512);
  CheckName("magnet:?xt=urn:btih:" + input, 64);
  CheckName("ed2k://|file|" + input, 300);

  for (const std::string& link : {input, "velmora://" + input}) {
    TAG_VELMORA_URL_INFO info;
    std::memset(info.url, 0x7f, sizeof info.url);
    int32_t rc = GetReallyUrlFromVelmoraUrl(link.data(), static_cast<uint32_t>(link.size()), &info);
    if (rc == 9000) {
      size_t n = strnlen(info.url, sizeof info.url);
      fuzz_check(n < sizeof info.url && n > 0);
      fuzz_check(std::strpbrk(info.url, "\r\n") == nullptr);
    } else {
      fuzz_check(rc == 9112 || rc == 9305 || rc == 9502);
      fuzz_check(static_cast<unsigned char>(info.url[0]) == 0x7f);
    }
  }

  TaskControlInfo c = GetControlInfo(input, data[0] % 11, data[0] % 5);
  fuzz_check(c >= TASK_CONTROL_BROWSER && c <= TASK_CONTROL_P2SP);
  Uri uri;
  if (Uri::ParseUrl("http://h/f?" + input, uri)) {
    c = GetControlInfo(uri);
    fuzz_check(c >= TASK_CONTROL_BROWSER && c <= TASK_CONTROL_P2SP);
  }
  return 0;
}
