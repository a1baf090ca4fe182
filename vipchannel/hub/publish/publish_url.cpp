#include "vipchannel/hub/publish/publish_url.h"

#include <mbedtls/md5.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "vipchannel/zv_common/VipChannelSettings.h"

namespace gdrive {

const int32_t hex_rmap[128] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x00
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x10
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x20
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  -1, -1, -1, -1, -1, -1,  // 0x30
    -1, 10, 11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x40
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x50
    -1, 10, 11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x60
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x70
};

void encode_base64(const uint8_t* data, int32_t length, char* out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char* o = out;
  if (data == nullptr || length < 1) {
    *o = '\0';
    return;
  }
  int32_t i = 0;
  for (; i + 2 < length; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (length - i == 1) {
    const uint32_t v = uint32_t{data[i]} << 16;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (length - i == 2) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
  *o = '\0';
}

}  // namespace gdrive

namespace {

void md5(const void* data, int32_t length, unsigned char digest[16]) {
  mbedtls_md5_context ctx;
  mbedtls_md5_init(&ctx);
  mbedtls_md5_starts_ret(&ctx);
  if (data != nullptr && length > 0)
    mbedtls_md5_update_ret(&ctx, static_cast<const unsigned char*>(data), static_cast<size_t>(length));
  mbedtls_md5_finish_ret(&ctx, digest);
  mbedtls_md5_free(&ctx);
}

// 20 bytes from 40 hexadecimal digits; false for any other text.
bool id_bytes(const std::string& text, uint8_t out[20]) {
  if (text.size() != 40)
    return false;
  for (size_t i = 0; i < 40; i += 2) {
    const unsigned char hi = static_cast<unsigned char>(text[i]);
    const unsigned char lo = static_cast<unsigned char>(text[i + 1]);
    if (hi >= 128 || lo >= 128 || gdrive::hex_rmap[hi] < 0 || gdrive::hex_rmap[lo] < 0)
      return false;
    out[i / 2] = static_cast<uint8_t>((gdrive::hex_rmap[hi] << 4) | gdrive::hex_rmap[lo]);
  }
  return true;
}

void put_le(uint8_t* out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string calc_fid(const std::string& first_id, uint64_t file_size, const std::string& second_id) {
  uint8_t block[48];
  if (!id_bytes(first_id, block) || !id_bytes(second_id, block + 28))
    return std::string();
  put_le(block + 20, file_size, 8);
  char text[4 * 16 + 1];
  gdrive::encode_base64(block, 48, text);
  return text;
}

uint64_t publish_check_token() {
  const std::string text = vip_channel_settings().check_token_key;
  if (text.empty())
    return 0;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0' || text[0] == '-')
    return 0;
  return v;
}

std::string calc_tid(uint32_t threshold, uint64_t file_size, uint64_t check_token) {
  uint8_t block[16];
  put_le(block, static_cast<uint32_t>(~threshold), 4);
  put_le(block + 4, static_cast<uint32_t>(file_size), 4);
  put_le(block + 8, check_token, 8);
  char text[33];
  md5_string(block, 16, text);
  return text;
}

std::string calc_tid(uint32_t threshold, uint64_t file_size) {
  return calc_tid(threshold, file_size, publish_check_token());
}

std::string make_publish_url(const std::string& base, const std::string& gcid, const std::string& cid,
                             uint64_t file_size, uint32_t mid, uint32_t threshold, uint32_t srcid, uint32_t verno,
                             uint32_t dt) {
  std::string url = base;
  url += "?fid=";
  url += calc_fid(cid, file_size, gcid);
  url += "&mid=" + std::to_string(mid);
  url += "&threshold=" + std::to_string(threshold);
  url += "&tid=" + calc_tid(threshold, file_size);
  url += "&srcid=" + std::to_string(srcid);
  url += "&verno=" + std::to_string(verno);
  url += "&dt=" + std::to_string(dt);
  return url;
}

void md5_string(const void* data, int32_t length, char* out) {
  static const char kHex[] = "0123456789ABCDEF";
  unsigned char digest[16];
  md5(data, length, digest);
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[32] = '\0';
}

void md5_hash64(const void* data, int32_t length, uint64_t* out) {
  unsigned char digest[16];
  md5(data, length, digest);
  uint64_t value = 0;
  for (unsigned char b : digest)
    value = value * 16 + static_cast<uint64_t>(static_cast<int64_t>(digital_value(b)));
  *out = value;
}

int32_t digital_value(uint32_t c) {
  const uint32_t low = c & 0xFF;
  return low < 128 ? gdrive::hex_rmap[low] : -1;
}
