// Fuzz target of the uTP socket: a socket connected to the scripted peer on a fake link
// and the fake clock is fed the input as datagrams under its connection id (each
// datagram prefixed by a length byte and a clock step), with the socket's ticks in
// between. Every datagram sits in a buffer of exactly its size, so a read outside one
// shows under ASan; whatever the socket delivers must have come from those bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/bt/tests/fakes/UtpScript.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16))
    return 0;
  utp_script::Harness h;
  if (!h.Connect(20))
    std::abort();
  h.SendData(3, 100);
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t length = data[at];
    const uint32_t step = data[at + 1];
    at += 2;
    const size_t n = length < size - at ? length : size - at;
    std::vector<uint8_t> bytes(data + at, data + at + n);
    at += n;
    // Under the socket's receive id, as the endpoint would hand it on.
    if (bytes.size() >= 4) {
      bytes[2] = static_cast<uint8_t>(utp_script::Harness::kRecvId >> 8);
      bytes[3] = static_cast<uint8_t>(utp_script::Harness::kRecvId);
    }
    h.DeliverBytes(bytes);
    h.Advance(step * 7);
    h.Tick();
    if (step & 1)
      h.SlowTick();
  }
  fuzz_check(h.received.size() <= size);
  return 0;
}
