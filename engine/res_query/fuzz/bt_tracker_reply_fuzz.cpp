// Fuzz target of the BitTorrent tracker replies: the first byte chooses the HTTP
// announce reply (even: the rest is a bencoded body) or a UDP datagram (odd: the
// transport's check against a transaction id taken from the input, then the announce
// reply of an accepted action 1). Any input must end in a code, never in a read
// outside the input, and a reply never keeps more peers than the cap.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/res_query/tracker/bt_tracker_announce.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const std::vector<uint8_t> rest(data + 1, data + size);
  QueryBtTrackerResponse r;
  if ((data[0] & 1) == 0) {
    const int32_t rc = bt_tracker_parse_http_reply(reinterpret_cast<const char*>(rest.data()), rest.size(), r);
    fuzz_check(rc == 0 || rc == 115004);
  } else {
    const uint32_t transaction = rest.size() >= 8 ? (static_cast<uint32_t>(rest[4]) << 24) |
                                                        (static_cast<uint32_t>(rest[5]) << 16) |
                                                        (static_cast<uint32_t>(rest[6]) << 8) | rest[7]
                                                  : 0;
    const int32_t action = bt_udp_datagram_action(rest.data(), rest.size(), transaction);
    fuzz_check(action >= -1);
    if (action == 1) {
      const int32_t rc = bt_tracker_parse_udp_reply(rest.data(), rest.size(), r);
      fuzz_check(rc == 0 || rc == 115004);
      fuzz_check(r.peers.size() * 6 + 20 <= rest.size() || r.peers.empty());
    }
  }
  fuzz_check(r.peers.size() <= kBtTrackerMaxPeers);
  return 0;
}
