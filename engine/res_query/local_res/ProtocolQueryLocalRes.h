// ProtocolQueryLocalRes: the local-resource hub's list of the resources it holds for
// this peer (command type 24), which the content-id store compares with its disk.
// Classic packet form: version 68, command 103, reply 104 whose non-zero result byte
// means success. Its target starts at the "server"/"cidstore_host" and
// "cidstore_port" settings and follows DoRedirect. The answer comes later through the
// listener: OnQuerySuccess with a QueryLocalResResponse, or OnQueryFailed with a code.
// Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/local_res/LocalResRecords.h"
#include "engine/res_query/local_res/LocalResTarget.h"
#include "engine/res_query/query_cmds/HubCmdProtocol.h"

class ProtocolQueryLocalRes : public HubReplyCommand<QueryLocalResResponse> {
 public:
  static constexpr int32_t m_hubType = 0;
  static constexpr uint8_t m_cmdId = 103;
  static constexpr uint8_t kReplyCommand = 104;
  static constexpr uint32_t m_protocolVersion = 68;

  explicit ProtocolQueryLocalRes(IQueryHubEvent* listener);

  // The next queries go to host and port; an empty host or a port outside 1-65535
  // changes nothing (false).
  bool DoRedirect(const std::string& host, uint32_t port);
  // 0 when the request is on its way (one answer follows), else a code.
  int32_t QueryLocalRes();

  int32_t SetQueryParam(ProtocolParam* param) override;
  IHubClient* GetHubClient() override { return m_target.MakeClient(this); }
  int32_t InitSetClient(IHubClient* client) override { return LocalResTarget::InitClient(client, false); }
  // The reply body after its header.
  virtual int32_t ParsePlainPackage(const uint8_t* data, uint64_t length, QueryLocalResResponse& reply) {
    return ParseQueryLocalResBody(data, length, reply);
  }

  const LocalResTarget& Target() const { return m_target; }

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, QueryLocalResResponse& reply) override {
    return ParsePlainPackage(data, length, reply);
  }

 private:
  LocalResTarget m_target;
};
