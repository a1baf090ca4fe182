// ProtocolQueryCdn: asks the CDN manager which CDN servers and CDN peers serve a file
// (by GCID), command type 16. A URL task asks when it looks for anti-hijack sources.
//
// The request is styled JSON text ("body" and "header") that HubClientHttpHijackAes
// posts as the hex text of its AES encryption under "server" / "query_cdn_aes_key"
// to "/cdnmanager/security/querycdn" at "server" / "query_cdn_aes_host" and
// "query_cdn_aes_port" (80), waiting 2, 3, ... 7 s over six attempts. The reply's
// peer entries that name their host are looked up through the engine's resolver,
// all at once and at most kMaxNameLookups of them; the result is posted when the
// last lookup has ended, and the time that took is the task statistic
// "AntiDNSParseTimeCost". The answer comes later through the listener:
// OnQuerySuccess with a QueryCdnResponse, or OnQueryFailed with a code. Deleting the
// command cancels its exchange and its lookups. Download thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/res_query/IHubProtocol.h"

struct TAG_DNS_RESPONSE_DATA;

// One CDN entry of the reply.
struct CdnInfo {
  std::string protocol;        // "p2p" / "P2p" for a peer, "https" for a server
  std::string peerId;
  std::string ip;              // dotted IPv4 text for peer entries once the query ends
  int32_t peerCapability = 0;
  int32_t tcpPort = 0;         // peer entries: 1 to 65535
  int32_t udpPort = 0;         // peer entries: 0 to 65535
  int32_t weight = 0;
  std::string url;             // "https" entries only
};

// The request record.
class QueryCdnParam : public ProtocolParam {
 public:
  std::string gcid;            // 40 upper-case hexadecimal characters
  int32_t peerCapability = 0;
  std::string sessionId;
  std::string origin;
};

// The reply record: the entries in the reply's order.
class QueryCdnResponse : public ProtocolResponse {
 public:
  std::vector<CdnInfo> cdnList;
};

// Host names of peer entries one reply may have looked up; entries naming a host
// past them are left out.
inline constexpr size_t kQueryCdnMaxNameLookups = 16;

// The request text: {"body": {"gcid", ["origin",] "peer_capability", ["sessionid"]},
// "header": {"X-ZV-CLIENT-VERSION", "X-ZV-Channel", "X-ZV-DEVICE-ID",
// "X-ZV-RETRY-TIMES" (0)}} in the styled form (keys in order, three-space
// indentation), no terminating zero. device_id is the engine's GUID, channel the
// decimal 16-bit application id.
std::string BuildQueryCdnRequest(const QueryCdnParam& param, const std::string& device_id,
                                 const std::string& channel);

// True for a peer entry ("p2p" in any case) whose ip is not dotted IPv4 text.
bool CdnEntryNeedsLookup(const CdnInfo& entry);

// Reads a deciphered reply (zero padding included; the text ends at its first zero
// byte, else at its length). 0 with entries in the reply's order; 115004 when it is
// no object with a "cdnList" array, when an element is no object whose "ip",
// "protocol" and "peerid" are strings and "peercapability", "tcpport", "udpport" and
// "weight" are 32-bit integers (a fraction is none), or when no entry is left.
// "url" is read for "https" entries only (any case). Peer entries with "tcpport"
// outside 1-65535 or "udpport" outside 0-65535 are left out, and so are those naming
// a host past the first kQueryCdnMaxNameLookups that do. Pure.
int32_t ParseQueryCdnReply(const uint8_t* data, uint64_t length, std::vector<CdnInfo>& entries);

class ProtocolQueryCdn : public IHubProtocol {
 public:
  static constexpr int32_t kDefaultPort = 80;
  static constexpr const char* kPath = "/cdnmanager/security/querycdn";
  static constexpr uint64_t kTimeoutSeconds = 2;
  static constexpr const char* kStatDnsTime = "AntiDNSParseTimeCost";

  explicit ProtocolQueryCdn(IQueryHubEvent* listener);
  // Cancels the lookups still running; nothing is posted afterwards.
  ~ProtocolQueryCdn() override;

  // 0 when the request is on its way (one answer follows), else a code: -1 while the
  // last reply's names are still being looked up or its result is queued, 115006 for
  // a key setting that is not 32 hexadecimal characters, 115002 for a port setting
  // outside 1-65535.
  int32_t QueryCdn(const std::string& gcid, int32_t peerCapability, const std::string& sessionId,
                   const std::string& origin);

  // Lookups of the current reply not ended yet.
  size_t PendingLookups() const { return m_lookupsLeft; }

  // The clock of the statistic (monotonic milliseconds; null: wyr_monotonic_ms).
  using ClockFn = uint64_t (*)();
  static void SetClock(ClockFn clock);

  const uint8_t* GetPlainPack(uint64_t* out_length) override;
  void OnPlainPackage(const uint8_t* data, uint64_t length) override;
  void OnQueryFailed(int32_t code) override;
  int32_t SetQueryParam(ProtocolParam* param) override;
  IHubClient* GetHubClient() override;
  int32_t InitSetClient(IHubClient* client) override;

 private:
  struct NameLookup {
    ProtocolQueryCdn* owner = nullptr;
    size_t entry = 0;        // index into the reply's list
    uint64_t id = 0;         // the resolver's request id
    bool pending = false;
    bool resolved = false;
  };

  static void OnLookupDone(int32_t result, void* user, TAG_DNS_RESPONSE_DATA* data);
  // Starts a lookup for every entry that names its host; false when none runs.
  bool StartLookups();
  void CancelLookups();
  // Records the statistic, drops the entries whose names did not resolve and posts.
  void Finish();

  QueryCdnResponse* m_reply = nullptr;  // one reference held, from construction
  std::vector<std::unique_ptr<NameLookup>> m_lookups;
  size_t m_lookupsLeft = 0;
  uint64_t m_lookupStartMs = 0;
};
