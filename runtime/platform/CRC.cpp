#include "runtime/platform/CRC.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int b = 0; b < 8; ++b) r = (r & 1) ? (r >> 1) ^ 0x8408 : r >> 1;
    t[i] = static_cast<uint16_t>(r);
  }
  return t;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t CRC::AddCRC16(uint16_t reg, const void* data, uint32_t len) {
  if (data == nullptr) return reg;
  const auto* p = static_cast<const unsigned char*>(data);
  for (uint32_t i = 0; i < len; ++i) {
    reg = static_cast<uint16_t>((reg >> 8) ^ kTable[(reg ^ p[i]) & 0xFF]);
  }
  return reg;
}

uint16_t CRC::GetCRC16(const void* data, uint32_t len) {
  if (data == nullptr || len == 0) return 0;
  return InvCRC16(AddCRC16(kInitial, data, len));
}

uint16_t CRC::InvCRC16(uint16_t reg) { return static_cast<uint16_t>(reg ^ 0xFFFF); }

bool CRC::IsValidCRC16(uint16_t reg, uint16_t crc) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(crc & 0xFF),
                                  static_cast<unsigned char>(crc >> 8)};
  return AddCRC16(reg, bytes, 2) == kResidue;
}
