// Fuzz target of the play server's request reader. The input is cut into up to three
// writes at the bytes 0x01, so that heads arriving in pieces are covered as well.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/http_sources/play/HttpDecode.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  HttpDecode d(true);
  int rc = 0;
  size_t pos = 0;
  for (int piece = 0; piece < 3 && pos <= input.size(); ++piece) {
    size_t cut = piece == 2 ? std::string::npos : input.find('\x01', pos);
    std::string part = input.substr(pos, cut == std::string::npos ? std::string::npos : cut - pos);
    rc = d.Write(part.data(), part.size());
    fuzz_check(rc >= -4 && rc <= 1);
    if (rc < 0) fuzz_check(d.GetUri() == nullptr && d.head().empty());
    if (rc != 0 || cut == std::string::npos) break;
    pos = cut + 1;
  }
  if (rc == 1) {
    fuzz_check(d.head().size() < HttpDecode::kMaxHeadSize);
    int64_t start = 0, end = 0;
    int r = d.GetRange(start, end);
    fuzz_check(r >= -4 && r <= 3);
    if (r == 3) fuzz_check(start == 0 && end >= 0);
    if (r < 0) fuzz_check(start == 0 && end == -1);
    (void)d.GetMethod();
    (void)d.GetContentLength();
    std::string head = d.BuildHead(1000);
    fuzz_check(head.empty() || head.find("Content-Length: 1000\r\n") != std::string::npos);
    (void)d.BuildPartialContent(start, 10, 1000);
    fuzz_check(d.Reset() == 1);
  }
  return 0;
}
