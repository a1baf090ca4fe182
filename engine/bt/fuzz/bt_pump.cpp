// Fuzz target of the peer-wire parser: after a valid handshake, the input's bytes are
// the stream, cut into slices whose sizes come from the input's first bytes. Every
// push must consume no more than it was given, every payload slice must lie inside its
// payload and continue where the last one ended, and once the pump refuses the stream
// it stays refused.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/bt/tests/fakes/WireFeeder.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

class Checker : public wire_test::WireLog {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20))
    return 0;
  // Cut sizes: 1 to 16 times the first byte's low bits, from a small cycle.
  const uint8_t cutSeed = data[0];
  data += 1;
  size -= 1;
  const uint8_t reserved[8] = {};
  const uint8_t hash[20] = {};
  const uint8_t peer[20] = {};
  std::vector<uint8_t> stream = wire_test::Handshake(reserved, hash, peer);
  stream.insert(stream.end(), data, data + size);
  Checker log;
  BT::MessagePump pump(&log);
  wire_test::WireFeeder feeder(pump);
  size_t at = 0;
  uint32_t step = cutSeed;
  while (at < stream.size()) {
    step = step * 1103515245u + 12345u;
    size_t n = 1 + (step >> 16) % (1 + (cutSeed % 64) * 16);
    if (n > stream.size() - at)
      n = stream.size() - at;
    // Each slice in a buffer of exactly its size, so that a read past it shows.
    std::unique_ptr<uint8_t[]> slice(new uint8_t[n]);
    std::memcpy(slice.get(), stream.data() + at, n);
    const bool ok = feeder.Feed(slice.get(), n);
    at += n;
    if (!ok) {
      fuzz_check(feeder.violated());
      fuzz_check(!feeder.Feed(slice.get(), n));
      break;
    }
  }
  fuzz_check(log.bad_slices == 0);
  fuzz_check(log.lines.size() >= 2);
  return 0;
}
