// Fuzz target of the start of a received TCP stream (the wrapper's stream-start step,
// VodStreamStart): the input's first byte seeds the sizes of the pieces the rest
// arrives in, as reads of a socket would cut it. Whatever the cuts, the step must
// decide as the whole input decides at once, hand on exactly the data a receiver of
// the whole stream gets, and never write past its own bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ptl/net/ObscureProtoUdp.h"
#include "engine/ptl/net/VodStreamStart.h"
#include "runtime/fuzz/fuzz_check.h"

using namespace ptl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096)
    return 0;
  uint32_t seed = data[0] * 2654435761u + 1;
  const char* stream = reinterpret_cast<const char*>(data + 1);
  const size_t total = size - 1;

  VodStreamStart start;
  std::vector<char> delivered;
  size_t at = 0;
  bool refused = false;
  while (true) {
    seed = seed * 1103515245u + 12345u;
    const size_t piece = 1 + (seed >> 16) % 7;
    const size_t n = std::min(piece, total - at);
    if (start.state() == VodStreamStart::kUndecided) {
      const size_t take = std::min(n, static_cast<size_t>(start.room()));
      fuzz_check(start.room() > 0);
      if (take > 0)
        std::memcpy(start.tail(), stream + at, take);
      at += take;
      const auto st = start.examine(static_cast<int32_t>(take), at == total);
      if (st == VodStreamStart::kBadHeader) {
        refused = true;
        break;
      }
      if (st == VodStreamStart::kUndecided) {
        fuzz_check(at < total);
        continue;
      }
      char held[kObscureHeaderMax];
      // The held data taken in two goes equals what was read past the header.
      const int32_t first = start.take(held, 1);
      const int32_t rest = start.take(held + first, kObscureHeaderMax);
      fuzz_check(start.held() == 0);
      delivered.insert(delivered.end(), held, held + first + rest);
    } else {
      std::vector<char> chunk(stream + at, stream + at + n);
      if (EncryptionAlgorithm* s = start.scrambler())
        s->decrypt(chunk.data(), static_cast<int32_t>(chunk.size()));
      delivered.insert(delivered.end(), chunk.begin(), chunk.end());
      at += n;
    }
    if (at == total)
      break;
  }

  // The whole stream at once: a datagram's reading of the same bytes. A plain start or
  // a header that checks matches it; a header that fails its check is refused.
  std::vector<char> whole(total + 1);
  int32_t wholeLen = 0;
  const int32_t variant = ObscureProtoUdp::decrypt(stream, static_cast<int32_t>(total), whole.data(), &wholeLen);
  if (refused) {
    fuzz_check(variant == 0 && total >= static_cast<size_t>(kObscureHeaderMin));
    return 0;
  }
  if (start.state() == VodStreamStart::kScrambled) {
    fuzz_check(variant != 0 && static_cast<size_t>(wholeLen) == delivered.size());
  } else {
    fuzz_check(start.state() == VodStreamStart::kPlain && static_cast<size_t>(wholeLen) == delivered.size());
  }
  fuzz_check(delivered.empty() || std::memcmp(delivered.data(), whole.data(), delivered.size()) == 0);
  return 0;
}
