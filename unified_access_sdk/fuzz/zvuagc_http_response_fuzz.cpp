// Fuzz target of the access client's HTTP answer reader, fed in chunks whose sizes the
// input chooses, and of the redirect Location reader: any answer ends needing more, done
// with exactly its Content-Length, a redirect, or a code; the header never grows past
// its bound.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "unified_access_sdk/src/network/HttpResponse.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  uint32_t seed = data[0];
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  zvuagc::HttpResponseReader r;
  int rc = zvuagc::HttpResponseReader::E_NEED_MORE;
  size_t at = 0;
  size_t fed = 0;
  while (at < input.size()) {
    seed = seed * 1103515245u + 12345u;
    size_t n = 1 + (seed >> 16) % 64;
    std::string chunk = input.substr(at, n);
    at += chunk.size();
    int before = rc;
    rc = r.Feed(chunk.data(), chunk.size());
    fed += chunk.size();
    // A final answer stays final.
    if (before != zvuagc::HttpResponseReader::E_NEED_MORE)
      fuzz_check(rc == before);
    if (rc == zvuagc::HttpResponseReader::E_NEED_MORE && !r.header_done())
      fuzz_check(fed <= zvuagc::HttpResponse::kMaxHeaderBytes);
  }
  if (rc == zvuagc::HttpResponseReader::E_DONE) {
    fuzz_check(r.header().status_line.status_code == 200);
    fuzz_check(r.header().content_length >= 0 &&
          r.header().content_length <= zvuagc::HttpResponse::kMaxContentLength);
    fuzz_check(r.body().size() == static_cast<size_t>(r.header().content_length));
  }
  if (rc == zvuagc::HttpResponseReader::E_ERROR)
    fuzz_check(r.error() != 0);
  if (rc == zvuagc::HttpResponseReader::E_REDIRECT) {
    zvuagc::HttpResponse::RespRedirectInfo info;
    int code = zvuagc::HttpResponse::GetRedirectInfo(r.header().location, &info);
    fuzz_check(code == 0 || code == 5304);
  }
  zvuagc::HttpResponse::RespRedirectInfo info;
  (void)zvuagc::HttpResponse::GetRedirectInfo(input, &info);
  return 0;
}
