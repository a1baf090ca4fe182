// Fuzz target of the response-head parser and every accessor that reads it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/http_sources/http/CookieJar.h"
#include "engine/http_sources/http/HttpResponseHeader.h"
#include "runtime/types/url.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

class Request : public IHttpRequestInfo {
 public:
  std::string Domain() override { return "example.com"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Request req;
  RCPtr<HttpResponseHeader> h(new HttpResponseHeader(&req, reinterpret_cast<const char*>(data), size));
  int32_t code = h->StatusCode();
  fuzz_check(code >= 0 && code <= 999);
  (void)h->SupportKeepAlive();
  (void)h->SupportGzipEncoding();
  (void)h->IsChunked();
  if (h->HasContentLength()) fuzz_check(h->ContentLength() >= 0);
  int64_t total = h->EntityLength();
  fuzz_check(total >= 0 || total == HttpResponseHeader::kUnknownSize);
  fuzz_check(h->entity_pos() >= 0);
  range r(1, 1);
  int64_t t = h->ContentRange(r);
  fuzz_check(t >= 0 || t == HttpResponseHeader::kUnknownSize);
  fuzz_check(r.length == 0 || r.end() > r.pos);
  (void)h->content_type();
  (void)h->AcceptRanges();
  std::string name = h->file_name();
  fuzz_check(name.size() <= url::kMaxFileNameBytes);
  if (!name.empty()) fuzz_check(name[0] != '.');
  for (char c : name) fuzz_check(static_cast<unsigned char>(c) >= 0x20 && c != '/' && c != '\\');

  Uri base;
  Uri::ParseUrl("https://www.example.com/dl/a.zip", base);
  Uri next;
  Uri::RedirectTo(base, h->Location(), next);
  std::string target;
  if (next.request_target(target)) fuzz_check(target.find_first_of("\r\n") == std::string::npos);

  CookieJar jar;
  for (const HttpCookie& c : h->CookieSet()) jar.Insert(base, c, 1798243200);
  std::string cookie = jar.GetCookieHeader(base, 1798243200);
  fuzz_check(cookie.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);

  // The rebuilt head parses to the same lines.
  std::string again = h->to_string();
  HttpResponseHeader h2(nullptr, again.data(), again.size());
  if (!h->status_line().empty() && h->status_line().find('\r') == std::string::npos) {
    fuzz_check(h2.status_line() == h->status_line());
  }
  return 0;
}
