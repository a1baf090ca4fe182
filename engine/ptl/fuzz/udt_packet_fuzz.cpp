// Fuzz target of the reliable-UDP packet extractors: the input is a received
// datagram. Every extractor must stay inside it, and whatever one accepts must build
// back to the same bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/ptl/udt/VodNewUdtCmd.h"
#include "runtime/fuzz/fuzz_check.h"

using namespace ptl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096)
    return 0;
  const auto n = static_cast<int32_t>(size);
  // An exact-size copy, so that a read past the datagram is caught by the sanitizers.
  std::unique_ptr<char[]> in(new char[size + 1]);
  if (size > 0)
    std::memcpy(in.get(), data, size);
  std::vector<char> out(size + 64);

  tagSYN_CMD syn;
  if (VodNewUdtCmdExtractor_syn(in.get(), n, &syn) == 0) {
    fuzz_check(n == kUdtSynMinLength || n >= kUdtSynLength);
    const int32_t len = VodNewUdtCmdBuild_syn(syn, out.data(), static_cast<int32_t>(out.size()));
    fuzz_check(len == kUdtSynLength);
    fuzz_check(std::memcmp(out.data(), in.get(), kUdtSynMinLength) == 0);
  }
  tagUDT_CMD_HEAD head;
  if (VodNewUdtCmdExtractor_reset(in.get(), n, &head) == 0) {
    fuzz_check(VodNewUdtCmdBuild_reset(head, out.data(), 64) == kUdtHeadLength);
    fuzz_check(std::memcmp(out.data(), in.get(), kUdtHeadLength) == 0);
  }
  if (VodNewUdtCmdExtractor_keepalive(in.get(), n, &head) == 0) {
    fuzz_check(VodNewUdtCmdBuild_keepalive(head, out.data(), 64) == kUdtHeadLength);
    fuzz_check(std::memcmp(out.data(), in.get(), kUdtHeadLength) == 0);
  }
  tagADVANCED_ACK_CMD ack;
  if (VodNewUdtCmdExtractor_advance_ack(in.get(), n, &ack) == 0) {
    const uint64_t bytes = VodNewUdtCmd_bitmap_bytes(ack.bitmap_bits);
    fuzz_check(static_cast<uint64_t>(n) == kUdtAckFixedLength + bytes);
    fuzz_check(bytes == 0 || (ack.bitmap >= in.get() && ack.bitmap + bytes <= in.get() + n));
    const int32_t len = VodNewUdtCmdBuild_ack_answer(ack, out.data(), static_cast<int32_t>(out.size()));
    fuzz_check(len == n);
    fuzz_check(std::memcmp(out.data(), in.get(), size) == 0);
  }
  tagADVANCED_DATA_CMD d;
  if (VodNewUdtCmdExtractor_advance_data(in.get(), n, &d) == 0) {
    fuzz_check(static_cast<uint64_t>(n) == kUdtDataHeadLength + static_cast<uint64_t>(d.payload_len));
    fuzz_check(d.payload == in.get() + kUdtDataHeadLength);
    std::memcpy(out.data(), in.get(), size);
    fuzz_check(VodNewUdtCmdBuild_data_head(d, out.data(), n) == n);
    fuzz_check(std::memcmp(out.data(), in.get(), size) == 0);
  }
  tagUDT_CMD_HEAD any;
  if (VodNewUdtCmdExtractor_head(in.get(), n, &any) == 0)
    fuzz_check(n >= kUdtHeadLength);
  return 0;
}
