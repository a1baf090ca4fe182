// ProtocolDPhubNodeQuery: asks a DPhub index node which further nodes know a file,
// command type 15 (version 1, command 73, reply 74). DPhubManager extends a session's
// nodes to ask with the answer. Download thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/dphub/ProtocolDPhubRcQuery.h"

// The request record: the resource query's fields with the node query's defaults.
class DPhubNodeQueryParam : public DPhubRcQueryParam {
 public:
  DPhubNodeQueryParam() {
    maxRes = 10000;
    speedUp = 1;
  }
};

// The reply record.
class DPhubNodeQueryResponse : public ProtocolResponse, public DPhubFileHead {
 public:
  std::vector<DPhubNodeInfo> nodes;
};

// Reads a reply body (after the DPhub reply header) into out, as
// ParseDPhubRcQueryBody reads peers.
int32_t ParseDPhubNodeQueryBody(const uint8_t* data, uint64_t length, DPhubNodeQueryResponse& out);

class ProtocolDPhubNodeQuery : public DPhubCommand<DPhubNodeQueryResponse> {
 public:
  static constexpr uint32_t kVersion = 1;
  static constexpr uint16_t kCommand = 73;
  static constexpr uint16_t kReplyCommand = 74;

  explicit ProtocolDPhubNodeQuery(IQueryHubEvent* listener);

  // 0 when the request is on its way (one answer follows), else a code.
  int32_t QueryRcNode(const std::string& nodeHost, uint16_t nodePort, uint32_t introducerNode, const std::string& cid,
                      const std::string& gcid, uint64_t fileSize, uint16_t totalQueryTimes, uint16_t nodeQueryTimes,
                      uint16_t requestFrom);

  int32_t SetQueryParam(ProtocolParam* param) override;

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, DPhubNodeQueryResponse& reply) override {
    return ParseDPhubNodeQueryBody(data, length, reply);
  }
};
