// ProtocolQueryCdn: asks the CDN manager which CDN servers and CDN peers serve a file
// (by GCID), command type 16. A URL task asks when it looks for anti-hijack sources.
// The answer comes later through the listener: OnQuerySuccess with a
// QueryCdnResponse, or OnQueryFailed with a code. Download thread.
//
// Declared ahead of its exchange: the query goes to the registered implementation
// (neighbour/hub_neighbour_hooks.h) and fails with HUB_ERR_NO_CLIENT without one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/neighbour/HubNeighbourCommand.h"

// One CDN entry of the reply.
struct CdnInfo {
  std::string protocol;        // "p2p" / "P2p" for a peer, "https" for a server
  std::string peerId;
  std::string ip;              // dotted IPv4 text for peer entries
  int32_t peerCapability = 0;
  int32_t tcpPort = 0;
  int32_t udpPort = 0;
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

class ProtocolQueryCdn : public HubNeighbourCommand {
 public:
  explicit ProtocolQueryCdn(IQueryHubEvent* listener);

  // 0 when the request is on its way (one answer follows), else a code.
  int32_t QueryCdn(const std::string& gcid, int32_t peerCapability, const std::string& sessionId,
                   const std::string& origin);
};
