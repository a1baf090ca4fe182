// ProtocolReportRCList: hands the peer hub every resource this peer holds (command
// type 27): version 67, command 53, reply 54; access-client operation "report".
// Download thread.
#pragma once

#include <vector>

#include "engine/res_query/local_res/PeerHubRCCommand.h"

class ProtocolReportRCList : public PeerHubRCCommand {
 public:
  static constexpr uint8_t m_cmdId = 53;
  static constexpr uint8_t kReplyCommand = 54;

  explicit ProtocolReportRCList(IQueryHubEvent* listener)
      : PeerHubRCCommand(PROTOCOL_RES_LIST_REPORT, listener, HUB_CMD_OP_REPORT, kReplyCommand) {}

  // 0 when the request is on its way, else a code.
  int32_t ReportRCList(const std::vector<PeerRC>& list);
  int32_t SetQueryParam(ProtocolParam* param) override;
};
