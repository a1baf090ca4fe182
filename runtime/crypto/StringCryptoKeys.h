// The key words of the link-text scrambler (StringCrypto / StringDecrypto).
//
// These are not secrets and give no protection: they only make short texts carried
// in links unreadable at a glance. They are fixed because texts written by one build
// must be read by every other one; changing any value breaks the links already out
// there. Keep them here, in one place, and nowhere else.
#pragma once

#include <cstdint>

// The version StringCrypto writes ("01").
constexpr uint32_t STRING_CRYPTO_VERSION = 1;

// StringCrypto XORs the first four bytes of every 8-byte block (read as a 32-bit
// little-endian word) with this word.
constexpr uint32_t STRING_CRYPTO_KEY_WORD = 0x6C3E9A17u;

// StringDecrypto XORs every 8-byte block (read as a 64-bit little-endian word) with
// the word of the text's version. Version 1 is the encoder's word widened to 64 bits,
// so that decoding reverses encoding; the other versions are reserved words.
constexpr uint64_t STRING_DECRYPTO_KEY_TABLE[16] = {
    0x0000000000000000ull,                        // 0: texts left in clear
    static_cast<uint64_t>(STRING_CRYPTO_KEY_WORD),  // 1: written by StringCrypto
    0x3B9F1C47D2A6580Eull, 0x91E4730AB85C2FD6ull, 0x5D02C8E4176BA93Full, 0xC7A5396E0F48D21Bull,
    0x2E81F5B09A3C647Dull, 0xA4176DC2E5B08F39ull, 0x6F3AD9184C27E5B0ull, 0xD80C4B7F63A9152Eull,
    0x137E62A5F9D04CB8ull, 0x8B59E03D26F7A1C4ull, 0x47C2B8916E3D0FA5ull, 0xF2A6154C8B79E30Dull,
    0x09D8AF73C4125E6Bull, 0xB63E27D05A8FC941ull,
};
static_assert(STRING_DECRYPTO_KEY_TABLE[STRING_CRYPTO_VERSION] == STRING_CRYPTO_KEY_WORD,
              "decoding must reverse encoding");
