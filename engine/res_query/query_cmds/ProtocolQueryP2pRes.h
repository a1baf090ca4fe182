// ProtocolQueryP2pRes: the peer hub's query for the peers that hold a file (by CID,
// GCID and size), command type 4. A single-file task makes one the first time it
// needs peers and re-uses it; the reply also says when to ask again. The answer comes
// later through the listener: OnQuerySuccess with a QueryP2pResResponse, or
// OnQueryFailed with a code. Deleting the command withdraws it. Download thread.
//
// Classic packet form: version 67, command 59, reply 60 whose non-zero result byte
// is the failure code. Host "server"/"phub_host" (port "phub_port", 80), through the
// unified access client (service "phub", operation "query") only for the built-in
// host with "zvuagc_phub"/"switch" on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ptl/PeerCapability.h"
#include "engine/ptl/PtlNewNatCheck.h"
#include "engine/res_query/query_cmds/HubCmdProtocol.h"
#include "engine/res_query/query_cmds/P2PResourceInfo.h"

// The request record; the defaults are this peer's own words.
class QueryP2pResParam : public ProtocolParam {
 public:
  std::string cid;                  // 20-byte CID
  std::string gcid;                 // 20-byte GCID
  std::string partnerId = "nothing";
  uint64_t fileSize = 0;
  uint32_t peerCapability = PeerCapability_get_peer_capability();
  uint32_t natType = PtlNewNatCheck_get_nat_type();
  uint8_t levelResource = 0;
  uint8_t resourceCapbility = 4;
  uint32_t serverResNum = 0;
  uint32_t querySq = 0;             // set when the packet is built
  uint32_t p2pCapability = P2pCapability_get_p2p_capability();
  uint32_t upnpIp = 0;
  uint16_t upnpPort = 0;
  uint8_t rscType = 1;
  uint32_t productFlag = 8192;
};

// The reply record.
class QueryP2pResResponse : public ProtocolResponse {
 public:
  std::string cid;
  uint64_t fileSize = 0;
  std::string gcid;
  uint8_t levelResource = 0;
  uint32_t peerNum = 0;      // records announced
  uint32_t totalPeers = 0;
  uint16_t reportTime = 0;   // seconds until the next query
  std::vector<P2PResourceInfo> peers;
};

// The most peer records a reply may announce.
inline constexpr uint32_t kQueryP2pResMaxPeers = 1000000;

// Reads a reply body (after the reply header) into out: 0; 115004 for more than
// kQueryP2pResMaxPeers records announced or a record that does not fit the body (no
// record is taken then); 115016 for a field, a string included, that runs past the
// body. A record longer than its fields has the rest skipped; a record shorter than
// its fields ends the list (that record kept), and the trailing fields are read
// right after it.
int32_t ParseQueryP2pResBody(const uint8_t* data, uint64_t length, QueryP2pResResponse& out);

class ProtocolQueryP2pRes : public HubReplyCommand<QueryP2pResResponse> {
 public:
  static constexpr uint32_t kVersion = 67;
  static constexpr uint8_t kCommand = 59;
  static constexpr uint8_t kReplyCommand = 60;

  explicit ProtocolQueryP2pRes(IQueryHubEvent* listener);

  // 0 when the request is on its way (one answer follows), else a code.
  int32_t QueryP2pRes(const std::string& cid, const std::string& gcid, uint64_t fileSize);

  int32_t SetQueryParam(ProtocolParam* param) override;

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, QueryP2pResResponse& reply) override {
    return ParseQueryP2pResBody(data, length, reply);
  }
};
