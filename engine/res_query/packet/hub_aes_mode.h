// The AES mode of the hub packets, the one core under ZvDatagramUtils (datagrams and
// the query module) and zv_aes_encrypt / zv_aes_decrypt (the hub transports).
//
// The 12-byte packet header (u32 version, u32 sequence, u32 body length) stays in
// the clear; the key is the MD5 digest of its bytes 0-7, so the cipher hides the
// body from casual reading but needs no shared secret. The body is padded with 1 to
// 16 bytes of the pad length (PKCS#7) and encrypted with AES-128 in ECB mode. Any
// thread; nothing is kept between calls.
#pragma once

#include <cstdint>

constexpr uint32_t kHubPacketHeaderLength = 12;

// The encrypted size of an n-byte plain packet: 12 + 16 * ((n - 12) / 16 + 1), or n
// itself below 12.
uint32_t hub_aes_mode_length(uint32_t n);
// Encrypts the n-byte packet in (n at least 12) into out, which has room for
// hub_aes_mode_length(n) bytes; in and out may be the same buffer. The header is
// copied unchanged. 0, or -1 for a null buffer or n below 12.
int hub_aes_mode_encrypt(const uint8_t* in, uint32_t n, uint8_t* out);
// Decrypts the n-byte packet in into out (n bytes of room; may be in) and writes
// the plain size. -1 unless n is 12 plus a positive multiple of 16 and every pad byte
// holds the pad length; out and *plain are then unchanged.
int hub_aes_mode_decrypt(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* plain);
