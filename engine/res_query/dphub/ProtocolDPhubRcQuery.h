// ProtocolDPhubRcQuery: asks one DPhub resource node for the peers of a file, command
// type 14. DPhubManager drives it on a task's behalf and hands each answer (the
// command and its DPhubRcQueryResponse) to the task's OnQuerySuccess. Download
// thread.
//
// Declared ahead of its exchange: the query goes to the registered implementation
// (neighbour/hub_neighbour_hooks.h) and fails with HUB_ERR_NO_CLIENT without one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/neighbour/HubNeighbourCommand.h"
#include "engine/res_query/query_cmds/DPhubPeerRcInfo.h"

// The node a reply points to next.
struct DPhubNodeInfo {
  uint32_t nodeId = 0;
  uint8_t nodeType = 0;   // 1 = index node
  std::string nodeHost;
  uint16_t nodePort = 0;
};

// The request record (the file's fields and the walk's).
class DPhubRcQueryParam : public ProtocolParam {
 public:
  std::string cid;
  std::string gcid;
  uint64_t fileSize = 0;
  std::string nodeHost;       // the node asked
  uint16_t nodePort = 0;
  uint32_t introducerNode = 0;
  uint16_t totalQueryTimes = 0;
  uint16_t nodeQueryTimes = 0;
  uint16_t requestFrom = 0;   // 0 URL task, 1 BitTorrent sub-task, 2 own-link task
};

// The reply record.
class DPhubRcQueryResponse : public ProtocolResponse {
 public:
  std::string cid;
  std::string gcid;
  uint64_t fileSize = 0;
  uint32_t blockSize = 0;
  uint16_t levelResource = 0;
  uint32_t totalResourceOnWorld = 0;
  uint32_t retryInterval = 0;
  DPhubNodeInfo up;
  std::vector<DPhubPeerRcInfo> peers;
};

class ProtocolDPhubRcQuery : public HubNeighbourCommand {
 public:
  static constexpr uint32_t kVersion = 3;

  explicit ProtocolDPhubRcQuery(IQueryHubEvent* listener);

  // 0 when the request is on its way (one answer follows), else a code.
  int32_t QueryResource(const std::string& nodeHost, uint16_t nodePort, uint32_t introducerNode,
                        const std::string& cid, const std::string& gcid, uint64_t fileSize, uint16_t totalQueryTimes,
                        uint16_t nodeQueryTimes, uint16_t requestFrom);
};
