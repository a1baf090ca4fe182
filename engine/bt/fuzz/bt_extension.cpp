// Fuzz target of the extension protocol: the input's bytes after the first are one
// extended message (its id byte first), handed to the pump in slices whose sizes come
// from the first byte, then the same bytes as the peer's extended handshake and as a
// peer-exchange message, whole. Every list delivered must be non-empty and hold at
// most 50 added peers, with IPv4 or IPv6 addresses.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/bt/wire/BTExtensionPump.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

struct Listener : BT::IBTExtensionPumpListener {
  int infos = 0;
  void OnRecvExtInfo(const BT::ExtHandShakeCase&) override { ++infos; }
  void OnRecvPEXInfo(const BT::PexNodeList& nodes) override {
    fuzz_check(!nodes.empty());
    uint32_t added = 0;
    for (const BT::ExtensionPexNode& n : nodes) {
      fuzz_check(n.address.family == WYR_AF_INET || n.address.family == WYR_AF_INET6);
      if (!n.dropped)
        ++added;
    }
    fuzz_check(added <= BT::BTPEXExtension::kMaxAddedPeers);
  }
};

// Hands message to the pump in slices, each in a buffer of exactly its size.
void Sliced(BT::BTExtensionPump& pump, const uint8_t* message, size_t size, uint8_t cutSeed) {
  if (size == 0) {
    pump.HandleExtMsg(0, 0, nullptr, 0);
    return;
  }
  uint32_t step = cutSeed;
  for (size_t at = 0; at < size;) {
    step = step * 1103515245u + 12345u;
    size_t n = 1 + (step >> 16) % (1 + (cutSeed % 64) * 64);
    if (n > size - at)
      n = size - at;
    std::unique_ptr<uint8_t[]> slice(new uint8_t[n]);
    std::memcpy(slice.get(), message + at, n);
    pump.HandleExtMsg(static_cast<uint32_t>(size), static_cast<uint32_t>(at), slice.get(), static_cast<uint32_t>(n));
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 18))
    return 0;
  const uint8_t cutSeed = data[0];
  data += 1;
  size -= 1;
  Listener listener;
  BT::BTExtensionPump pump(&listener);
  pump.SetPexInterval(0);
  Sliced(pump, data, size, cutSeed);
  std::vector<uint8_t> as(size + 1);
  if (size > 0)
    std::memcpy(as.data() + 1, data, size);
  as[0] = 0;
  Sliced(pump, as.data(), as.size(), cutSeed);
  as[0] = BT::BTExtensionPump::kOwnPexId;
  Sliced(pump, as.data(), as.size(), static_cast<uint8_t>(cutSeed + 1));
  BT::PexNodeList list;
  BT::BTPEXExtension pex;
  pex.HandlePEXMsg(list, data, static_cast<uint32_t>(size));
  return 0;
}
