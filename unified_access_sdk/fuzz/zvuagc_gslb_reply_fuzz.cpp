// Fuzz target of the GSLB reply readers (the GET and POST forms of both versions) over
// the Base64 decoder and the JSON getters. The first byte picks the form and whether the
// rest is the whole reply or the inner document, which is then wrapped in a valid header
// (so the address readers are reached). Any input ends in one of the readers' codes, and
// a reply read as 0 holds only what the client may dial.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "unified_access_sdk/src/common/Base64.h"
#include "unified_access_sdk/src/http_dns_task/ProtocolQueryGSLB.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

void CheckAddr(const zvuagc::GSLBAddr& a) {
  fuzz_check(a.ValidProtocol());
  fuzz_check(a.port <= 65535);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const uint8_t mode = data[0];
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode & 2) {
    std::vector<char> b64(4 * ((input.size() + 2) / 3) + 1);
    zvuagc::Base64::Encode(reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size()),
                           b64.data());
    const char* version = (mode & 4) ? "1" : "2";
    input = std::string("{\"header\": {\"version\": ") + version +
            ", \"sequence\": 1, \"command_id\": 1, \"result\": 0}, \"data\": \"" + b64.data() + "\"}";
  }
  static const std::set<int> kCodes = {0,    3000, 3001, 3002, 3100, 4000, 4001, 4002, 4003,
                                       4004, 4005, 4100, 4101, 4102, 4103, 4104};
  if (mode & 1) {
    zvuagc::PostGSLBResponse r;
    const int rc = zvuagc::ProtocolQueryGSLB::UnWrapPostPack(input, r);
    fuzz_check(kCodes.count(rc) == 1);
    if (rc == 0) {
      fuzz_check(!r.hosts.empty() && r.host_addrs.size() == r.hosts.size());
      for (const auto& [host, addrs] : r.host_addrs) {
        fuzz_check(addrs.size() <= zvuagc::ProtocolQueryGSLB::kMaxAddrsPerHost);
        for (const auto& a : addrs)
          CheckAddr(a);
      }
    }
  } else {
    zvuagc::GetGSLBResponse r;
    const int rc = zvuagc::ProtocolQueryGSLB::UnWrapGetPack(input, r);
    fuzz_check(kCodes.count(rc) == 1);
    if (rc == 0) {
      fuzz_check(!r.addrs.empty() && r.addrs.size() <= zvuagc::ProtocolQueryGSLB::kMaxAddrsPerHost);
      for (const auto& a : r.addrs) {
        CheckAddr(a);
        fuzz_check(!a.ip.empty());
        fuzz_check(r.version == 1 ? (a.protocol == 16 && a.port == 0) : a.port > 0);
      }
    }
  }
  return 0;
}
