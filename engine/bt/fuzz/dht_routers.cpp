// Fuzz target of the "dht"/"routers" setting's parser (the settings may come from the
// settings server): every router it gives has a host without separators and a port in
// 1..65535, and together they are no longer than the text.
#include <cctype>
#include <cstdint>
#include <string>

#include "engine/bt/dht/DhtManagerCore.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16))
    return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  for (const DhtRouterName& r : ParseDhtRouters(text)) {
    fuzz_check(!r.host.empty());
    fuzz_check(r.port >= 1);
    for (char c : r.host)
      fuzz_check(c != ',' && !std::isspace(static_cast<unsigned char>(c)));
    total += r.host.size() + 2;  // the host, ':' and at least one digit
  }
  fuzz_check(total <= size);
  return 0;
}
