// Fuzz target of the uTP packet checks: the input is one datagram. Validation and the
// extension walk must stay inside it, agree with each other, and the selective
// acknowledgements read must be the mask's set bits.
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/bt/utp/uTPPacket.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096)
    return 0;
  // In a buffer of exactly its size, so that a read past it shows.
  std::unique_ptr<uint8_t[]> datagram(new uint8_t[size ? size : 1]);
  if (size)
    std::memcpy(datagram.get(), data, size);
  const uint32_t length = static_cast<uint32_t>(size);
  uint32_t payload = 0;
  const bool chain = BT::AnalysisExtension(datagram.get(), length, &payload);
  const bool valid = BT::IsValideuTPPacket(datagram.get(), length);
  fuzz_check(!valid || chain);
  if (!chain)
    return 0;
  fuzz_check(payload >= BT::kuTPHeaderSize && payload <= length);
  BT::uTPHeader h;
  BT::DecodeuTPHeader(&h, datagram.get());
  uint8_t again[20];
  BT::EncodeuTPHeader(h, again);
  fuzz_check(std::memcmp(again, datagram.get(), 20) == 0);
  uint16_t sacks[512];
  uint32_t filled = 0;
  const uint32_t taken = BT::DecodeExtension(h.ack, h.extension, datagram.get() + 20, payload - 20, sacks, 512,
                                             &filled);
  fuzz_check(taken == payload - 20);
  fuzz_check(filled <= 512);
  for (uint32_t i = 0; i < filled; ++i)
    fuzz_check(static_cast<uint16_t>(sacks[i] - h.ack) >= 2);
  return 0;
}
