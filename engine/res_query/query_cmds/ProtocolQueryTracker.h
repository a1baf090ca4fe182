// ProtocolQueryTracker: the tracker hub's query for the peers of a file (by GCID and
// size), command type 21. A single-file task makes one with its report id and re-uses
// it. The answer comes later through the listener: OnQuerySuccess with a
// QueryTrackerResponse, or OnQueryFailed with a code. Deleting the command withdraws
// it. Download thread.
//
// Classic packet form: version 67, command 22, reply 236 whose non-zero result byte is
// the failure code. Host "server"/"thub_host" (port "thub_port", 80), handed to the
// DNS statistics; always the hub packet transport.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ptl/P2pTransferLayerNew.h"
#include "engine/ptl/PeerCapability.h"
#include "engine/ptl/PtlNewNatCheck.h"
#include "engine/res_query/query_cmds/HubCmdProtocol.h"

// One tracker peer.
struct PeerResource {
  std::string peerId;
  uint32_t ip = 0;           // IPv4 address as the hub reported it
  uint16_t tcpPort = 0;
  uint16_t udpPort = 0;
  uint8_t attribute1 = 0;
  uint8_t attribute2 = 0;
  uint32_t capability = 0;   // the peer's capability word
};

// The request record, in the order the request carries it.
class QueryTrackerParam : public ProtocolParam {
 public:
  uint8_t command = 22;
  uint32_t firstValue = 0;   // the query's first argument (the task passes 0)
  uint8_t flag = 1;
  std::string gcid;          // 20 bytes
  uint64_t fileSize = 0;
  std::string peerId;        // filled when the packet is built
  uint32_t localIp = 0;
  uint16_t localTcpPort = PtlNewPassiveTcpDirectly_get_local_port();
  uint8_t oneByte = 0;       // the query's fifth argument (the task passes 255)
  uint32_t natType = PtlNewNatCheck_get_nat_type();
  uint32_t capability = PeerCapability_get_peer_capability();
  uint32_t upnpIp = 0;
  uint16_t upnpPort = 0;     // the low 16 bits of the argument
  uint32_t p2pCapability = P2pCapability_get_p2p_capability();
  uint16_t localUdpPort = VodNewUdtSocket_get_local_udp_port();
  uint8_t flag2 = 1;
  std::string partner = "nothing";
};

// The reply record.
class QueryTrackerResponse : public ProtocolResponse {
 public:
  std::vector<PeerResource> firstPeers;   // what the task takes
  std::vector<PeerResource> secondPeers;  // carried
  uint32_t value = 0;
};

// The most entries one list of a reply may announce.
inline constexpr uint32_t kQueryTrackerMaxPeers = 1000000;

// Reads a reply body (after the reply header) into out: 0; 115004 for a list that
// announces more than kQueryTrackerMaxPeers entries (that list left empty) or a peer
// id whose length runs past the body; 115016 for a fixed-width field past the body or
// skipped blocks longer than the rest. Entries read before a failure stay.
int32_t ParseQueryTrackerBody(const uint8_t* data, uint64_t length, QueryTrackerResponse& out);

class ProtocolQueryTracker : public HubReplyCommand<QueryTrackerResponse> {
 public:
  static constexpr uint32_t kVersion = 67;
  static constexpr uint8_t kCommand = 22;
  static constexpr uint8_t kReplyCommand = 236;
  static const HubCmdServer kServer;

  ProtocolQueryTracker(IQueryHubEvent* listener, uint32_t report_id);

  // 0 when the request is on its way (one answer follows), else a code. The CID is
  // not sent; only the low 16 bits of the UPnP port are.
  int32_t QueryTracker(uint32_t firstValue, const std::string& cid, const std::string& gcid, uint64_t fileSize,
                       uint8_t oneByte, uint32_t upnpIp, uint32_t upnpPort);

  int32_t SetQueryParam(ProtocolParam* param) override;

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, QueryTrackerResponse& reply) override {
    return ParseQueryTrackerBody(data, length, reply);
  }
};
