// Fuzz target of the hub packet cursor and the reply path of the binary transport:
// an operation script run by PackageHelper over a packet, and the packet behind both
// AES-mode decrypters and the reply-header check for every ExtraSpecialType. Any
// input must end in a result, never in a read outside the packet (the packet is a
// heap copy of exactly its length, so ASan sees any overrun).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/packet/ZvDatagramUtils.h"
#include "engine/res_query/packet/hub_packet_crypto.h"
#include "engine/res_query/transport/hub_reply_header.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

// Runs the script (one byte an operation, some with an argument byte) over packet.
void RunScript(const uint8_t* script, size_t n, std::vector<char>& packet) {
  PackageHelper c(packet.data(), static_cast<int32_t>(packet.size()));
  std::string s;
  char buf[64];
  for (size_t i = 0; i < n; ++i) {
    const uint8_t op = script[i] % 12;
    const int32_t arg = i + 1 < n ? static_cast<int8_t>(script[i + 1]) : 0;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    int32_t i32;
    uint64_t u64;
    int32_t cap = arg < 0 ? -arg : arg;
    if (cap > static_cast<int32_t>(sizeof buf))
      cap = sizeof buf;
    switch (op) {
      case 0: c.PopValue(u8); break;
      case 1: c.PopValue(u16); break;
      case 2: c.PopValue(u32); break;
      case 3: c.PopValue(i32); break;
      case 4: c.PopValue(u64); break;
      case 5: c.PopString(s); fuzz_check(s.size() <= packet.size()); break;
      case 6: c.PopCStr(buf, cap); break;
      case 7: c.PopBytes(buf, cap); ++i; break;
      case 8: c.IgnoreByte(arg); ++i; break;
      case 9: c.IgnoreString(); break;
      case 10: c.Retreat(arg); ++i; break;
      default: c.PushValue(static_cast<uint32_t>(arg)); break;
    }
    fuzz_check(c.Remaining() >= -1 && c.Remaining() <= static_cast<int32_t>(packet.size()));
    if (!c.IsFailed())
      fuzz_check(c.Cursor() >= packet.data() && c.Cursor() + c.Remaining() == packet.data() + packet.size());
  }
}

// The reply-header check for every flag set, on a heap copy of exactly n bytes.
void ParseHeader(const uint8_t* bytes, size_t n, uint16_t expected) {
  for (uint32_t special = 0; special < 16; ++special) {
    std::vector<uint8_t> p(bytes, bytes + n);
    const uint8_t* data = p.data();
    uint64_t length = p.size();
    PlainPackCommonField field;
    (void)hub_parse_reply_header(&data, &length, expected, &field, special, nullptr);
    fuzz_check(data >= p.data() && data + length == p.data() + p.size());
  }
}

// The packet behind both decrypters, and the header check on what they give (and
// on the bytes as they stand).
void Decrypt(const std::vector<char>& packet) {
  const uint16_t expected = static_cast<uint16_t>(packet.empty() ? 0 : static_cast<uint8_t>(packet[0]));
  std::vector<uint8_t> a(packet.begin(), packet.end());
  uint32_t len = static_cast<uint32_t>(a.size());
  if (zv_aes_decrypt(a.data(), &len) == 0) {
    fuzz_check(len >= 12 && len < a.size());
    ParseHeader(a.data(), len, expected);
  }
  std::vector<uint8_t> b(packet.begin(), packet.end());
  uint32_t cap = static_cast<uint32_t>(b.size());
  if (ZvDatagramUtils::decryptDatagram(b.data(), cap, b.data(), cap) == 0) {
    fuzz_check(cap >= 12 && cap < b.size());
    ParseHeader(b.data(), cap, expected);
  }
  ParseHeader(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  // First byte: where the script ends and the packet begins.
  size_t split = 1 + data[0] % (size - 1);
  std::vector<char> packet(data + split, data + size);
  RunScript(data + 1, split - 1, packet);
  Decrypt(std::vector<char>(data + split, data + size));
  return 0;
}
