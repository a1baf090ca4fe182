// CRC: the CRC-16/X-25 of the content-id store's report records (width 16, reflected
// polynomial 0x8408, initial register 0xFFFF, final XOR 0xFFFF; check value 0x906E
// for "123456789"). A record carries InvCRC16 of the register run over its bytes, low
// byte first; the receiver runs AddCRC16 from 0xFFFF over the same bytes and checks
// with IsValidCRC16. Stateless; any thread may call it.
#pragma once

#include <cstdint>

class CRC {
 public:
  // The register value a running CRC starts from.
  static constexpr uint16_t kInitial = 0xFFFF;
  // What the register holds after data followed by its CRC (low byte first).
  static constexpr uint16_t kResidue = 0xF0B8;

  // The complete CRC of the data (0 for an empty input).
  static uint16_t GetCRC16(const void* data, uint32_t len);
  // Continues a running register over more data; no initial value, no final XOR.
  static uint16_t AddCRC16(uint16_t reg, const void* data, uint32_t len);
  // The CRC to send for a running register.
  static uint16_t InvCRC16(uint16_t reg);
  // Feeds the received CRC (low byte, then high byte) and compares with the residue.
  static bool IsValidCRC16(uint16_t reg, uint16_t crc);
};
