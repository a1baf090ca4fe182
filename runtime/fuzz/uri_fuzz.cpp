// Fuzz target of the URL parser and the redirect resolver. The input is a URL, or a
// base URL and a Location separated by the first line feed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/types/Uri.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

void exercise(const Uri& u) {
  std::string target;
  if (u.request_target(target)) {
    fuzz_check(!target.empty() && target[0] == '/');
    for (char c : target) fuzz_check(c != '\r' && c != '\n' && c != '\0' && c != ' ' && c != '#');
  }
  (void)u.path();
  (void)u.file_name_part();
  (void)u.query();
  (void)u.domain();
  (void)u.get_parent();
  (void)u.IsHostRelevantTo(u.host.c_str(), static_cast<size_t>(-1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string location;
  size_t lf = text.find('\n');
  if (lf != std::string::npos) {
    location = text.substr(lf + 1);
    text.resize(lf);
  }
  Uri u;
  if (Uri::ParseUrl(text, u)) {
    if (!text.empty()) fuzz_check(u.port >= 1 && u.port <= 65535);
    exercise(u);
    // What prints must parse back to the same value.
    if (!u.host.empty()) {
      Uri again;
      fuzz_check(Uri::ParseUrl(u.to_string(), again));
      fuzz_check(again == u);
    }
    Uri out;
    Uri::RedirectTo(u, location, out);
    fuzz_check(out.port >= 0 && out.port <= 65535);
    exercise(out);
  }
  return 0;
}
