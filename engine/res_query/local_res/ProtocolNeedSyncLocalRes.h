// ProtocolNeedSyncLocalRes: asks the local-resource hub whether the content-id
// store's list needs syncing (command type 23), telling it the number of stored
// resources. Classic packet form: version 68, command 101, reply 102 whose non-zero
// result byte means success. Always to the "server"/"cidstore_host" and
// "cidstore_port" settings (read when a transport is made), never the access client.
// The answer: OnQuerySuccess with a NeedSyncLocalResResponse, or OnQueryFailed.
// Download thread.
#pragma once

#include <cstdint>

#include "engine/res_query/local_res/LocalResRecords.h"
#include "engine/res_query/local_res/LocalResTarget.h"
#include "engine/res_query/query_cmds/HubCmdProtocol.h"

class ProtocolNeedSyncLocalRes : public HubReplyCommand<NeedSyncLocalResResponse> {
 public:
  static constexpr uint8_t m_cmdId = 101;
  static constexpr uint8_t kReplyCommand = 102;
  static constexpr uint32_t m_protocolVersion = 68;

  explicit ProtocolNeedSyncLocalRes(IQueryHubEvent* listener);

  // 0 when the request is on its way (one answer follows), else a code.
  int32_t NeedSyncLocalRes(unsigned rc_count);
  int32_t SetQueryParam(ProtocolParam* param) override;
  IHubClient* GetHubClient() override {
    m_target.ReadSettings();
    return m_target.MakeClient(this);
  }
  int32_t InitSetClient(IHubClient* client) override { return LocalResTarget::InitClient(client, false); }

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, NeedSyncLocalResResponse& reply) override {
    return ParseNeedSyncLocalResBody(data, length, reply);
  }

 private:
  LocalResTarget m_target;
};
