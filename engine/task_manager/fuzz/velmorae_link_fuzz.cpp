// Fuzz target of the ed2k link parser: the input is a link text, tried as it is and
// behind the published "ed2k://|file|" start. Whatever the input, a parse ends in 0
// or -1 with nothing allocated left behind; a parsed link has a size of 1 to 256 GiB,
// a name that is valid UTF-8 and safe as one file's name, whole part hashes and
// addresses with ports of 1 to 65535.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/task_manager/kinds/velmorae_link.h"
#include "runtime/charset/wyr_iconv.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

void Parse(const std::string& text) {
  // A heap copy of exactly the text and its NUL, so a read past it is caught.
  std::vector<char> link(text.begin(), text.end());
  link.push_back('\0');
  tagVELMORAE_LINK_INFO info;
  const int rc = velmorae_extract_link(link.data(), &info);
  if (rc != 0) {
    fuzz_check(rc == -1);
    fuzz_check(info._part_hashes == nullptr && list_size(&info._peer_addrs) == 0);
    return;
  }
  fuzz_check(info._file_size >= 1 && info._file_size <= kVelmoraeMaxFileSize);
  const size_t n = strnlen(info._file_name, sizeof(info._file_name));
  fuzz_check(n < sizeof(info._file_name));
  fuzz_check(wyr_iconv::is_valid_utf8(info._file_name, n));
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(info._file_name[i]);
    fuzz_check(c >= 0x20 && c != 0x7f && c != '/' && c != '\\');
  }
  fuzz_check(n == 0 || info._file_name[0] != '.');
  fuzz_check(strnlen(info._source_text, sizeof(info._source_text)) < sizeof(info._source_text));
  fuzz_check(info._part_hash_len % 16 == 0 && (info._part_hash_len == 0) == (info._part_hashes == nullptr));
  for (LIST_NODE* p = LIST_BEGIN(&info._peer_addrs); p != LIST_END(&info._peer_addrs); p = LIST_NEXT(p)) {
    const auto* a = static_cast<const tagVELMORAE_PEER_ADDR*>(LIST_VALUE(p));
    fuzz_check(a->_port >= 1 && a->_port <= 65535);
  }
  velmorae_release_link_info(&info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Parse(input);
  Parse("ed2k://|file|" + input);
  return 0;
}
