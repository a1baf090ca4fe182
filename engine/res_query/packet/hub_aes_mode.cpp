#include "engine/res_query/packet/hub_aes_mode.h"

#include <cstring>

#include "runtime/crypto/wyr_aes.h"
#include "runtime/crypto/wyr_aes_helper.h"
#include "runtime/crypto/wyr_md5.h"

namespace {

// The key of a packet: MD5 of its version and sequence as they stand in the packet.
void packet_key(const uint8_t* packet, ctx_aes* ctx) {
  uint8_t key[MD5_DIGEST_LEN];
  md5_digest(packet, 8, key);
  aes_init(ctx, sizeof key, key);
  std::memset(key, 0, sizeof key);
}

}  // namespace

uint32_t hub_aes_mode_length(uint32_t n) {
  if (n < kHubPacketHeaderLength)
    return n;
  return kHubPacketHeaderLength + AES_BLOCK_LEN * ((n - kHubPacketHeaderLength) / AES_BLOCK_LEN + 1);
}

int hub_aes_mode_encrypt(const uint8_t* in, uint32_t n, uint8_t* out) {
  if (in == nullptr || out == nullptr || n < kHubPacketHeaderLength)
    return -1;
  ctx_aes ctx;
  packet_key(in, &ctx);
  if (in != out)
    std::memmove(out, in, kHubPacketHeaderLength);
  const uint32_t body = n - kHubPacketHeaderLength;
  const uint32_t whole = body - body % AES_BLOCK_LEN;
  // Block i of the output lies where block i of the input does, so in place works.
  for (uint32_t off = 0; off < whole; off += AES_BLOCK_LEN)
    aes_cipher(&ctx, in + kHubPacketHeaderLength + off, out + kHubPacketHeaderLength + off);
  uint8_t last[AES_BLOCK_LEN];
  const uint32_t rest = body - whole;
  std::memcpy(last, in + kHubPacketHeaderLength + whole, rest);
  std::memset(last + rest, static_cast<int>(AES_BLOCK_LEN - rest), AES_BLOCK_LEN - rest);
  aes_cipher(&ctx, last, out + kHubPacketHeaderLength + whole);
  std::memset(&ctx, 0, sizeof ctx);
  return 0;
}

int hub_aes_mode_decrypt(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* plain) {
  if (in == nullptr || out == nullptr || plain == nullptr || n < kHubPacketHeaderLength + AES_BLOCK_LEN ||
      (n - kHubPacketHeaderLength) % AES_BLOCK_LEN != 0)
    return -1;
  ctx_aes ctx;
  packet_key(in, &ctx);
  const uint32_t body = n - kHubPacketHeaderLength;
  // The last block first: a bad pad leaves out untouched.
  uint8_t last[AES_BLOCK_LEN];
  aes_invcipher(&ctx, in + kHubPacketHeaderLength + body - AES_BLOCK_LEN, last);
  const uint32_t pad = wyr_pkcs7_pad_length(last);
  if (pad == 0) {
    std::memset(&ctx, 0, sizeof ctx);
    return -1;
  }
  if (in != out)
    std::memmove(out, in, kHubPacketHeaderLength);
  for (uint32_t off = 0; off + AES_BLOCK_LEN < body; off += AES_BLOCK_LEN)
    aes_invcipher(&ctx, in + kHubPacketHeaderLength + off, out + kHubPacketHeaderLength + off);
  std::memcpy(out + kHubPacketHeaderLength + body - AES_BLOCK_LEN, last, AES_BLOCK_LEN - pad);
  std::memset(last, 0, sizeof last);
  std::memset(&ctx, 0, sizeof ctx);
  *plain = n - pad;
  return 0;
}
