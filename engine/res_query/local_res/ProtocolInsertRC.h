// ProtocolInsertRC: tells the peer hub that this peer now holds one more resource
// (command type 28): version 67, command 55, reply 56; access-client operation
// "insert". Download thread.
#pragma once

#include <string>

#include "engine/res_query/local_res/PeerHubRCCommand.h"

class ProtocolInsertRC : public PeerHubRCCommand {
 public:
  static constexpr uint8_t m_cmdId = 55;
  static constexpr uint8_t kReplyCommand = 56;

  explicit ProtocolInsertRC(IQueryHubEvent* listener)
      : PeerHubRCCommand(PROTOCOL_LOCAL_RES_INSERT, listener, HUB_CMD_OP_INSERT, kReplyCommand) {}

  // 20-byte CID and GCID; 0 when the request is on its way, else a code.
  int32_t InsertRC(const std::string& cid, unsigned long long size, const std::string& gcid);
  int32_t SetQueryParam(ProtocolParam* param) override;
};
