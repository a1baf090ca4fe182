// PeerHubRCCommand: what the peer hub's three resource-list commands share (the list
// report, the insert and the delete of one resource): the peer hub's route with the
// command's access-client operation, the classic packet form of version 67, and a
// reply whose result byte 0 means success, whatever body follows (its non-zero
// result byte is the failure code). Download thread.
#pragma once

#include <cstdint>

#include "engine/res_query/local_res/LocalResRecords.h"
#include "engine/res_query/query_cmds/HubCmdProtocol.h"

class PeerHubRCCommand : public HubCmdProtocol {
 public:
  static constexpr uint32_t m_protocolVersion = 67;

  PeerHubRCCommand(ProtocolType type, IQueryHubEvent* listener, uint32_t operation, uint16_t reply_command)
      : HubCmdProtocol(type, listener, 0, 0, hub_cmd_peer_hub_server(m_protocolVersion, operation),
                       {reply_command, false, false, EXTRA_SPECIAL_ZERO_IS_SUCCESS}),
        m_reply(new (std::nothrow) RCResultResponse()) {}
  ~PeerHubRCCommand() override {
    TakeBackHubClient();
    if (m_reply != nullptr)
      m_reply->Release();
  }

  void OnPlainPackage(const uint8_t* data, uint64_t length) override {
    const int32_t rc = ReadReplyHeader(&data, &length);
    if (rc != 0) {
      PostQueryFailed(rc);
      return;
    }
    if (m_reply == nullptr) {
      PostQueryFailed(HUB_ERR_NO_MEMORY);
      return;
    }
    m_reply->m_result = 0;
    PostQuerySuccess(m_reply);
  }

 protected:
  int32_t Run(ProtocolParam& param) {
    hub_cmd_renew_reply(m_reply, m_successPosted);
    return Query(&param);
  }

  RCResultResponse* m_reply = nullptr;
};
