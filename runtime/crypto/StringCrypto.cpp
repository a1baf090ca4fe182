/*
 * Scrambles text into a two-digit version followed by hexadecimal blocks of eight bytes, and
 * reverses it. Encoding XORs with one fixed word, while decoding uses the version prefix to pick
 * its word from a table. Neither direction keeps state.
 */
#include "runtime/crypto/StringCrypto.h"

#include <cstdint>
#include <cstring>

#include "runtime/crypto/StringCryptoKeys.h"

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void append_hex(std::string& out, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kUpperDigits[bytes[i] >> 4]);
    out.push_back(kUpperDigits[bytes[i] & 0x0F]);
  }
}

}  // namespace

std::string StringCrypto(const std::string& text) {
  std::string out;
  out.reserve(2 + (text.size() + 7) / 8 * 16);
  out.push_back(kUpperDigits[STRING_CRYPTO_VERSION >> 4]);
  out.push_back(kUpperDigits[STRING_CRYPTO_VERSION & 0x0F]);
  for (size_t off = 0; off < text.size(); off += 8) {
    // Cleared on each pass, so a short last piece keeps zeros behind its bytes.
    uint8_t block[8] = {};
    const size_t take = text.size() - off < 8 ? text.size() - off : 8;
    std::memcpy(block, text.data() + off, take);
    // Only bytes 0 to 3 change; shifting takes the low key byte first on any host.
    for (int i = 0; i < 4; ++i) block[i] ^= static_cast<uint8_t>(STRING_CRYPTO_KEY_WORD >> (8 * i));
    append_hex(out, block, sizeof block);
  }
  return out;
}

std::string StringDecrypto(const std::string& text) {
  // Checking the size first keeps size() - 2 from wrapping; 18 characters is the shortest accepted
  // text, so a bare "01" yields "".
  if (text.size() <= 17 || (text.size() - 2) % 16 != 0) return std::string();
  const int hi = hex_value(text[0]);
  const int lo = hex_value(text[1]);
  if (hi < 0 || lo < 0) return std::string();
  const unsigned version = static_cast<unsigned>(hi * 16 + lo);
  // Two digits can reach 255, but the table has 16 entries.
  if (version >= 16) return std::string();
  const uint64_t key = STRING_DECRYPTO_KEY_TABLE[version];

  std::string out;
  out.reserve((text.size() - 2) / 2);
  for (size_t pos = 2; pos < text.size(); pos += 16) {
    for (int i = 0; i < 8; ++i) {
      const int h = hex_value(text[pos + 2 * i]);
      const int l = hex_value(text[pos + 2 * i + 1]);
      if (h < 0 || l < 0) return std::string();
      out.push_back(static_cast<char>((h << 4 | l) ^ static_cast<int>((key >> (8 * i)) & 0xFF)));
    }
  }
  return out;
}
