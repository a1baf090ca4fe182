#include "vipchannel/channel/protocol/VipRequestHead.h"

#include <openssl/rand.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "vipchannel/channel/ClientInfo.h"
#include "vipchannel/channel/protocol/AESAssistant.h"
#include "vipchannel/channel/zv_md5.h"
#include "vipchannel/zv_common/VipChannelSettings.h"
#include "vipchannel/zv_common/zv_vip_utility.h"

namespace {

std::atomic<uint32_t (*)()> g_random{nullptr};
std::atomic<uint64_t (*)()> g_clock{nullptr};

void request_line(const std::string& path, const std::string& query, std::string& out) {
  out += "POST ";
  out += path;
  out += "?";
  out += query;
  out += " HTTP/1.1\r\n";
}

std::string client_pairs(bool sequence) {
  const VipClientRecord client = GetClientInfo();
  std::string q = "client_name=" + client.client_name + "&client_version=" + std::to_string(client.client_version);
  if (sequence)
    q += "&client_sequence=0";
  return q;
}

std::string md5_hex(const std::string& text) {
  zv_md5_ctx ctx;
  zv_md5_initialize(&ctx);
  zv_md5_update(&ctx, text.data(), static_cast<uint32_t>(text.size()));
  uint8_t digest[16];
  zv_md5_finish(&ctx, digest);
  char hex[33] = {};
  zv_bin_to_hex(hex, digest, 16);
  return std::string(hex, 32);
}

}  // namespace

void GenHttpHeaderField(const std::string& host, uint32_t content_length, const std::string& authorization,
                        std::string& out) {
  out += "Host:" + host + "\r\n";
  out += "Content-Type: text/json\r\n";
  out += "Accept:application/json;version=1.2\r\n";
  out += "Content-Length:" + std::to_string(content_length) + "\r\n";
  out += "Authorization:" + authorization + "\r\n";
  out += "User-Agent: morvik-client/1.0.0\r\n";
  out += "\r\n";
}

void GenAccResMemHttpHeader(const std::string& host, const std::string& path, uint32_t content_length, uint32_t r,
                            std::string& out) {
  request_line(path, client_pairs(true) + "&verify_type=0&r=" + std::to_string(r), out);
  GenHttpHeaderField(host, content_length, GetComAuthoritation(), out);
}

void GenAccResTrialHttpHeader(const std::string& host, const std::string& path, const std::string& trial_key,
                              uint32_t content_length, uint32_t r, std::string& out) {
  request_line(path, client_pairs(true) + "&verify_type=1&r=" + std::to_string(r), out);
  GenHttpHeaderField(host, content_length, GetTrialAuthoritation(trial_key), out);
}

void GenTrialProtocolHttpHeader(const std::string& host, const std::string& path, uint32_t content_length,
                                uint32_t r, std::string& out) {
  request_line(path, client_pairs(true) + "&r=" + std::to_string(r), out);
  GenHttpHeaderField(host, content_length, GetComAuthoritation(), out);
}

void GenAccOfflineHttpHeader(const std::string& host, const std::string& path, uint32_t content_length, uint32_t r,
                             uint64_t ts, const std::string& key, std::string& out) {
  request_line(path, client_pairs(false) + "&ts=" + std::to_string(ts) + "&r=" + std::to_string(r) + "&key=" + key,
               out);
  GenHttpHeaderField(host, content_length, GetComAuthoritation(), out);
}

bool InitVipChannelAESKey(uint32_t r, AESAssistant& aes) {
  const VipClientRecord client = GetClientInfo();
  const std::string hex = md5_hex(client.client_name + std::to_string(client.client_version) +
                                  std::to_string(GetUserInfo()) + std::to_string(r));
  unsigned char key[16];
  std::memcpy(key, hex.data(), 16);
  const bool ok = aes.SetKey(key);
  OPENSSL_cleanse(key, sizeof key);
  return ok;
}

std::string GenerateOfflineLineKey(uint32_t r, const std::string& method, uint64_t ts) {
  const VipClientRecord client = GetClientInfo();
  return md5_hex(vip_channel_settings().sign_key + method + client.client_name +
                 std::to_string(client.client_version) + std::to_string(ts) + std::to_string(r));
}

uint32_t VipRequestRandom() {
  if (uint32_t (*fixed)() = g_random.load())
    return fixed();
  uint32_t r = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1)
    r = static_cast<uint32_t>(std::time(nullptr));  // the system's source failed
  return r;
}

uint64_t VipRequestTime() {
  if (uint64_t (*fixed)() = g_clock.load())
    return fixed();
  return static_cast<uint64_t>(std::time(nullptr));
}

void VipSetRequestSources(uint32_t (*random)(), uint64_t (*clock)()) {
  g_random.store(random);
  g_clock.store(clock);
}

std::string VipUrlWithoutUserinfo(const char* url) {
  std::string u = url != nullptr ? url : "";
  const size_t scheme = u.find("://");
  if (scheme == std::string::npos)
    return u;
  const size_t start = scheme + 3;
  const size_t end = u.find_first_of("/?#", start);
  const size_t at = u.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
  if (at == std::string::npos || at < start || (end != std::string::npos && at > end))
    return u;
  return u.substr(0, start) + u.substr(at + 1);
}

bool ipv4_str2int(const char* text, uint32_t* out) {
  *out = 0;
  if (text == nullptr)
    return false;
  uint32_t parts[4];
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (*p < '0' || *p > '9')
      return false;
    uint32_t v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<uint32_t>(*p - '0');
      if (++digits > 3)
        return false;
      ++p;
    }
    if (v > 255)
      return false;
    parts[i] = v;
    if (i < 3) {
      if (*p != '.')
        return false;
      ++p;
    }
  }
  if (*p != '\0')
    return false;
  uint8_t bytes[4] = {static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts[1]), static_cast<uint8_t>(parts[2]),
                      static_cast<uint8_t>(parts[3])};
  std::memcpy(out, bytes, 4);
  return true;
}

void strncpy_0(char* dst, const char* src, size_t n) {
  size_t i = 0;
  for (; i < n; ++i) {
    dst[i] = src[i];
    if (src[i] == '\0')
      return;
  }
  dst[n] = '\0';
}
