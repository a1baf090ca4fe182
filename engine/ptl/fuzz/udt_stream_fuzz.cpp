// Fuzz target of the reliable UDP transport as a whole: two connected ends stream
// to each other over an in-memory link whose datagrams the input delivers, drops,
// duplicates, reorders, cuts and mutates while it moves the clock. Whatever happens,
// nothing crashes, every receive completes with the count asked for, and while no
// datagram was mutated what each end read is exactly the start of what was sent and a
// faithful link afterwards completes both streams (a cut datagram is refused, so it
// counts as lost).
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/ptl/fuzz/udt_fuzz_link.h"

using namespace udt_fuzz;

namespace {

constexpr uint32_t kForward = 9000;   // opener -> acceptor
constexpr uint32_t kBackward = 4000;  // acceptor -> opener

// One end's reading side: the stream it expects and what it got.
struct Reader {
  const std::vector<char>* expected = nullptr;
  std::vector<char> got;
  size_t asked = 0;  // the count of the pending receive
  std::vector<char> buffer = std::vector<char>(2048);
  bool pending = false;
  bool closed = false;
};

struct Ends {
  Reader at_a, at_b;
};

std::vector<char> Pattern(size_t n, uint32_t seed) {
  std::vector<char> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<char>(seed >> 16);
  }
  return v;
}

const std::vector<char>& Forward() {
  static const std::vector<char> v = Pattern(kForward, 1);
  return v;
}
const std::vector<char>& Backward() {
  static const std::vector<char> v = Pattern(kBackward, 2);
  return v;
}

void PostRead(tagVOD_UDT_DEVICE* d, Reader* r);

void OnConnect(int32_t, tagVOD_UDT_DEVICE*, void*) {}
void OnSend(int32_t, tagVOD_UDT_DEVICE*, void*) {}
void OnRecv(int32_t result, tagVOD_UDT_DEVICE* d, void* ctx) {
  auto* r = static_cast<Reader*>(ctx);
  r->pending = false;
  if (result <= 0) {
    r->closed = true;
    return;
  }
  // A receive completes with exactly the count asked for.
  fuzz_check(static_cast<size_t>(result) == r->asked);
  r->got.insert(r->got.end(), r->buffer.begin(), r->buffer.begin() + result);
  PostRead(d, r);
}

void PostRead(tagVOD_UDT_DEVICE* d, Reader* r) {
  if (r->pending || r->closed || r->got.size() >= r->expected->size())
    return;
  // Odd sizes, so that reads end inside packets.
  const size_t want = std::min<size_t>(777 + r->got.size() % 500, r->expected->size() - r->got.size());
  if (VodNewUdtInterface_device_recv(d, r->buffer.data(), static_cast<uint32_t>(want), nullptr) == 0) {
    r->pending = true;
    r->asked = want;
  }
}

// In order, never beyond what was sent, and the very bytes while none was mutated.
void CheckReader(const Reader& r, bool mutated) {
  fuzz_check(r.got.size() <= r.expected->size());
  if (!mutated && !r.got.empty())
    fuzz_check(std::memcmp(r.got.data(), r.expected->data(), r.got.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096)
    return 0;
  Link& link = Link::Get();
  link.Start();
  Ends* ends = new Ends;
  ends->at_a.expected = &Backward();
  ends->at_b.expected = &Forward();
  auto [a, b] = link.Connected(&OnConnect, &OnSend, &OnRecv, &ends->at_a, &ends->at_b);
  fuzz_check(a != nullptr && b != nullptr);
  fuzz_check(VodNewUdtInterface_device_send(a, Forward().data(), kForward, nullptr) == 0);
  fuzz_check(VodNewUdtInterface_device_send(b, Backward().data(), kBackward, nullptr) == 0);
  PostRead(a, &ends->at_a);
  PostRead(b, &ends->at_b);

  bool mutated = false;
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    const uint8_t op = next();
    std::deque<std::vector<char>>& w = link.wire;
    switch (op & 7) {
      case 0:  // deliver the oldest
        if (!w.empty()) {
          std::vector<char> d = std::move(w.front());
          w.pop_front();
          Link::Deliver(d);
        }
        break;
      case 1:  // drop it
        if (!w.empty())
          w.pop_front();
        break;
      case 2:  // deliver it and keep it for later
        if (!w.empty())
          Link::Deliver(w.front());
        break;
      case 3: {  // hold the oldest back behind up to 7 later ones
        if (w.size() >= 2) {
          const size_t k = 1 + (op >> 3) % std::min<size_t>(7, w.size() - 1);
          std::swap(w[0], w[k]);
        }
        break;
      }
      case 4: {  // flip one byte of the oldest
        const uint8_t pos = next();
        const uint8_t x = next();
        if (!w.empty() && !w.front().empty() && x != 0) {
          w.front()[(static_cast<size_t>(op >> 3) << 8 | pos) % w.front().size()] ^= static_cast<char>(x);
          mutated = true;
        }
        break;
      }
      case 5:  // time passes
        link.Advance(10u * (1u + (op >> 3)) * (1u + next() % 16));
        break;
      case 6:  // posted sends and receives run
        link.Pump();
        break;
      case 7: {  // cut the oldest short
        const uint8_t len = next();
        if (!w.empty() && len < w.front().size())
          w.front().resize(len);
        break;
      }
    }
    CheckReader(ends->at_a, mutated);
    CheckReader(ends->at_b, mutated);
  }
  link.Pump();

  // Then a faithful link until both streams are whole. While nothing is on the way
  // the clock jumps, so that retransmission time-outs grown by back-off still come.
  // A mutated stream may stall for good (no checksum): a short look is enough there.
  const int turns = mutated ? 40 : 3000;
  for (int turn = 0; turn < turns; ++turn) {
    if (ends->at_a.got.size() == kBackward && ends->at_b.got.size() == kForward)
      break;
    if (a->state == kUdtStateClosed || b->state == kUdtStateClosed)
      break;
    link.Flush(2000);
    if (link.wire.empty()) {
      link.now += 3000;
      link.wheel->PollTimer();
    } else {
      link.Advance(30);
    }
    link.Pump();
  }
  CheckReader(ends->at_a, mutated);
  CheckReader(ends->at_b, mutated);
  // A cut datagram is refused by its extractor, so it is as good as lost. Only an
  // idle close (the input let 180 s pass in silence) ends a stream early.
  if (!mutated && a->state != kUdtStateClosed && b->state != kUdtStateClosed) {
    fuzz_check(ends->at_a.got.size() == kBackward);
    fuzz_check(ends->at_b.got.size() == kForward);
  }
  link.Stop();
  delete ends;
  return 0;
}
