// The fake hub's own reader and builder for the CDN manager's query: the request's
// JSON text (as the hub reads it after its hex-AES decipher, zero padding included)
// and the reply's "cdnList". Written with jsoncpp from the request and reply tables,
// sharing nothing with the engine's command. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake_hub {

// The CDN manager's default key ("server" / "query_cdn_aes_key") as 16 bytes.
std::string CdnManagerKey();

// The path the CDN manager answers at.
inline constexpr const char kCdnQueryPath[] = "/cdnmanager/security/querycdn";

struct CdnQueryRequest {
  // "header"
  int64_t retryTimes = -1;
  std::string deviceId, clientVersion, channel;
  // "body"
  std::string gcid;
  int64_t peerCapability = 0;
  std::string sessionId, origin;  // empty when absent
  std::vector<std::string> headerKeys, bodyKeys;  // the members in their order
};
// True when the text (up to its padding) is an object with "header" and "body"
// objects whose fields have the types the manager reads.
bool ReadCdnQuery(const std::string& plain, CdnQueryRequest* out);

// One entry of the reply; ports and values as 64-bit numbers, so that a test can send
// one out of range.
struct CdnEntry {
  std::string protocol = "https";
  std::string peerId;
  std::string ip = "127.0.0.1";
  int64_t peerCapability = 0;
  int64_t tcpPort = 0;
  int64_t udpPort = 0;
  int64_t weight = 1;
  std::string url;  // sent when not empty
};
// {"cdnList": [...]} as compact JSON text.
std::string CdnReplyBody(const std::vector<CdnEntry>& entries);
// The same for an "https" entry serving url.
CdnEntry CdnHttpsEntry(const std::string& url);
// A peer entry at ip (a dotted address or a host name).
CdnEntry CdnPeerEntry(const std::string& peerId, const std::string& ip, int64_t tcpPort, int64_t udpPort);

}  // namespace fake_hub
