// ProtocolDeleteRC: tells the peer hub that this peer no longer holds a resource
// (command type 29): version 67, command 57, reply 58; access-client operation
// "delete". Download thread.
#pragma once

#include <string>

#include "engine/res_query/local_res/PeerHubRCCommand.h"

class ProtocolDeleteRC : public PeerHubRCCommand {
 public:
  static constexpr uint8_t m_cmdId = 57;
  static constexpr uint8_t kReplyCommand = 58;

  explicit ProtocolDeleteRC(IQueryHubEvent* listener)
      : PeerHubRCCommand(PROTOCOL_LOCAL_RES_DELETE, listener, HUB_CMD_OP_DELETE, kReplyCommand) {}

  // 20-byte CID and GCID; 0 when the request is on its way, else a code.
  int32_t DeleteRC(const std::string& cid, unsigned long long size, const std::string& gcid);
  int32_t SetQueryParam(ProtocolParam* param) override;
};
