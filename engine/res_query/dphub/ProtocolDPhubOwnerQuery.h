// ProtocolDPhubOwnerQuery: asks the owner-query host for the owner node of this
// peer's region, command type 13 (version 1, command 21, reply 22). Host
// "server"/"dphub_owner_query_host" (port "dphub_owner_query_port", 80), registered
// with the DNS statistics. DPhubManager runs it. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/dphub/DPhubCommand.h"

class DPhubOwnerQueryParam : public ProtocolParam {
 public:
  uint32_t lastQueryStamp = 0;  // the timeStamp of the last owner reply, 0 at first
};

class DPhubOwnerQueryResponse : public ProtocolResponse {
 public:
  uint32_t regionId = 0;
  uint32_t ownerId = 0;
  std::string ownerHost;
  uint16_t ownerPort = 0;
  uint32_t timeStamp = 0;
  uint32_t queryInterval = 0;  // milliseconds
  uint32_t carried = 0;        // read and kept, not used
  std::string carriedText;
};

// Reads a reply body (after the DPhub reply header): 0, or 115016 for a field (a
// string included) past the body.
int32_t ParseDPhubOwnerQueryBody(const uint8_t* data, uint64_t length, DPhubOwnerQueryResponse& out);

class ProtocolDPhubOwnerQuery : public DPhubCommand<DPhubOwnerQueryResponse> {
 public:
  static constexpr uint32_t kVersion = 1;
  static constexpr uint16_t kCommand = 21;
  static constexpr uint16_t kReplyCommand = 22;

  explicit ProtocolDPhubOwnerQuery(IQueryHubEvent* listener);

  // 0 when the request is on its way (one answer follows), else a code.
  int32_t QueryOwnerNode(uint32_t lastQueryStamp);

  int32_t SetQueryParam(ProtocolParam* param) override;
  IHubClient* GetHubClient() override;

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, DPhubOwnerQueryResponse& reply) override {
    return ParseDPhubOwnerQueryBody(data, length, reply);
  }
};
