// ProtocolIsRCOnline: the peer hub's answer whether this peer's resource list is
// online there and should be reported again (command type 26). Classic packet form:
// version 67, command 51, reply 52 whose non-zero result byte is the failure code.
// Route of the peer hub's commands ("phub_host" / "phub_port"), access-client
// operation "is_online". The answer: OnQuerySuccess with an IsRCOnlineResponse, or
// OnQueryFailed. Download thread.
#pragma once

#include <cstdint>

#include "engine/res_query/local_res/LocalResRecords.h"
#include "engine/res_query/query_cmds/HubCmdProtocol.h"

class ProtocolIsRCOnline : public HubReplyCommand<IsRCOnlineResponse> {
 public:
  static constexpr int32_t m_hubType = 0;
  static constexpr uint8_t m_cmdId = 51;
  static constexpr uint8_t kReplyCommand = 52;
  static constexpr uint32_t m_protocolVersion = 67;

  explicit ProtocolIsRCOnline(IQueryHubEvent* listener);

  // 0 when the request is on its way (one answer follows), else a code.
  int32_t IsRCOnline();
  int32_t SetQueryParam(ProtocolParam* param) override;

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, IsRCOnlineResponse& reply) override {
    return ParseIsRCOnlineBody(data, length, reply);
  }
};
