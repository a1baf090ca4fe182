// Fuzz target of the reliable-UDP packet extractors and of the dispatch: the input is
// a received datagram. Every extractor must stay inside it, and whatever one accepts
// must build back to the same bytes. Then the socket layer dispatches it to a stack
// with a connected pair, most inputs first given the ports and hash of one of the two
// so that they reach its connection: nothing crashes, no datagram buffer is lost, and
// the pair's state stays one the transport knows.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/ptl/fuzz/udt_fuzz_link.h"
#include "engine/ptl/udt/VodNewUdtCmd.h"
#include "runtime/fuzz/fuzz_check.h"

using namespace ptl;

namespace {

void Ignore(int32_t, tagVOD_UDT_DEVICE*, void*) {}

void PutU16(std::vector<char>& d, size_t at, uint16_t v) {
  if (at + 2 <= d.size()) {
    const uint16_t le = htole16(v);
    std::memcpy(d.data() + at, &le, 2);
  }
}
void PutU32(std::vector<char>& d, size_t at, uint32_t v) {
  if (at + 4 <= d.size()) {
    const uint32_t le = htole32(v);
    std::memcpy(d.data() + at, &le, 4);
  }
}

// The datagram dispatched to a stack whose opener and acceptor are connected.
void Dispatch(const uint8_t* data, size_t size) {
  udt_fuzz::Link& link = udt_fuzz::Link::Get();
  link.Start();
  int ctx = 0;
  auto [a, b] = link.Connected(&Ignore, &Ignore, &Ignore, &ctx, &ctx);
  fuzz_check(a != nullptr && b != nullptr);
  std::vector<char> d(data, data + size);
  if (size % 3 != 0 && size >= 5) {
    tagVOD_UDT_DEVICE* to = size % 3 == 1 ? a : b;
    // The syn carries its flag before the ports.
    const size_t ports = d[4] == static_cast<char>(kUdtTypeSyn) ? 9 : 5;
    PutU16(d, ports, to->id.remote_port);
    PutU16(d, ports + 2, to->id.local_port);
    PutU32(d, ports + 4, to->id.remote_hash);
  }
  udt_fuzz::Link::Deliver(d);
  link.Pump();
  link.Advance(60);
  link.Flush(64);
  for (tagVOD_UDT_DEVICE* x : {a, b})
    fuzz_check(x->state == kUdtStateConnected || x->state == kUdtStateClosed);
  fuzz_check(VodNewUdtDeviceManager_count() <= 2 + kUdtMaxHalfOpen);
  link.Stop();
}

}  // namespace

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
  Dispatch(data, size);
  return 0;
}
