// ProtocolDPhubRcQuery: asks one DPhub resource node for the peers of a file, command
// type 14 (version 3, command 71, reply 72). DPhubManager drives it on a task's
// behalf and hands each answer (the command and its DPhubRcQueryResponse) to the
// task's OnQuerySuccess. Download thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ptl/PeerCapability.h"
#include "engine/ptl/PtlNewNatCheck.h"
#include "engine/res_query/dphub/DPhubCommand.h"
#include "engine/res_query/query_cmds/DPhubPeerRcInfo.h"

// A node a reply names (its up node, or one of a node reply's nodes).
struct DPhubNodeInfo {
  uint32_t nodeId = 0;
  uint8_t nodeType = 0;   // 1 = index node
  std::string nodeHost;
  uint16_t nodePort = 0;
};

// The file record of a resource or node request.
struct DPhubFileRc {
  std::string cid;
  std::string gcid;
  uint64_t fileSize = 0;
  uint32_t value1 = 0;
  uint16_t value2 = 0;
  uint16_t value3 = 2;
  uint8_t value4 = 0;
  std::string text;
};

// The request record of a resource query (the node query's adds its own defaults).
class DPhubRcQueryParam : public ProtocolParam {
 public:
  DPhubFileRc fileRc;
  uint32_t resourceCapbility = 4;
  uint16_t maxRes = 40;
  uint16_t levelResource = 0;
  uint8_t speedUp = 0;
  uint32_t p2pCapability = P2pCapability_get_p2p_capability();
  uint32_t upnpIp = 0;
  uint16_t upnpPort = 0;
  uint32_t natType = PtlNewNatCheck_get_nat_type();
  uint32_t introducerNode = 0;  // the id of the node that named this one
  uint16_t curPeer = 0;
  uint16_t totalQueryTimes = 0;
  uint16_t nodeQueryTimes = 0;
  uint16_t requestFrom = 0;     // 0 URL task, 1 BitTorrent sub-task, 2 own-link task
};

// The fields a resource and a node reply start with.
struct DPhubFileHead {
  std::string cid;
  std::string gcid;
  uint64_t fileSize = 0;
  uint32_t blockSize = 0;
  uint16_t levelResource = 0;
  uint32_t totalResourceOnWorld = 0;
  uint32_t retryInterval = 0;
  DPhubNodeInfo up;
};

// The reply record.
class DPhubRcQueryResponse : public ProtocolResponse, public DPhubFileHead {
 public:
  std::vector<DPhubPeerRcInfo> peers;
};

// The most records a resource or node reply may announce.
inline constexpr uint32_t kDphubMaxRecords = 1000000;

// Bytes the fields of a resource or node request take after the request header.
uint64_t dphub_file_query_size(const DPhubRcQueryParam& p);
// Writes them.
void dphub_push_file_query(PackageHelper& w, const DPhubRcQueryParam& p);
// The file fields of a resource or node query set on top of p's defaults.
void dphub_fill_file_query(DPhubRcQueryParam& p, uint32_t introducerNode, const std::string& cid,
                           const std::string& gcid, uint64_t fileSize, uint16_t totalQueryTimes,
                           uint16_t nodeQueryTimes, uint16_t requestFrom);
// The packet of a resource or node query (version, command, p's fields).
int32_t dphub_build_file_query(IHubProtocol& command, std::vector<uint8_t>& packet, uint32_t version, uint16_t cmd,
                               const DPhubRcQueryParam& p);
// Reads the head of a resource or node reply up to its record count: 0, 115004 for
// an up block whose length passes the body or differs from its fields, a count above
// kDphubMaxRecords, 115016 for a field (a string included) past the body.
int32_t dphub_read_file_head(PackageHelper& r, DPhubFileHead& head, uint32_t* count);

// Reads a reply body (after the DPhub reply header) into out: 0, or as
// dphub_read_file_head; 115004 for a record that does not fit (no record taken);
// 115016 for a field past the body. A record longer than its fields has the rest
// skipped; one shorter than its fields ends the list (kept).
int32_t ParseDPhubRcQueryBody(const uint8_t* data, uint64_t length, DPhubRcQueryResponse& out);

class ProtocolDPhubRcQuery : public DPhubCommand<DPhubRcQueryResponse> {
 public:
  static constexpr uint32_t kVersion = 3;
  static constexpr uint16_t kCommand = 71;
  static constexpr uint16_t kReplyCommand = 72;

  explicit ProtocolDPhubRcQuery(IQueryHubEvent* listener);

  // 0 when the request is on its way (one answer follows), else a code.
  int32_t QueryResource(const std::string& nodeHost, uint16_t nodePort, uint32_t introducerNode,
                        const std::string& cid, const std::string& gcid, uint64_t fileSize, uint16_t totalQueryTimes,
                        uint16_t nodeQueryTimes, uint16_t requestFrom);

  int32_t SetQueryParam(ProtocolParam* param) override;

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, DPhubRcQueryResponse& reply) override {
    return ParseDPhubRcQueryBody(data, length, reply);
  }
};
