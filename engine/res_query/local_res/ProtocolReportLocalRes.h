// ProtocolReportLocalRes: sends the local-resource hub the content-id store's whole
// packed list (command type 25). Classic packet form: version 68, command 105, and
// no reply is awaited: the command posts nothing once its packet is sent, and only a
// transport failure (after its retries) reaches the listener's OnQueryFailed. Its
// target starts at the "server"/"cidstore_host" and "cidstore_port" settings and
// follows DoRedirect. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/local_res/LocalResRecords.h"
#include "engine/res_query/local_res/LocalResTarget.h"
#include "engine/res_query/query_cmds/HubCmdProtocol.h"

class ProtocolReportLocalRes : public HubCmdProtocol {
 public:
  static constexpr uint8_t m_cmdId = 105;
  static constexpr uint32_t m_protocolVersion = 68;

  explicit ProtocolReportLocalRes(IQueryHubEvent* listener);
  ~ProtocolReportLocalRes() override;

  // The next reports go to host and port; an empty host or a port outside 1-65535
  // changes nothing (false).
  bool DoRedirect(const std::string& host, uint32_t port);
  // file_format: the compression byte of block; 0 when the packet was handed to the
  // transport, else a code.
  int32_t ReportLocalRes(unsigned char file_format, const std::string& block, unsigned rc_count);

  int32_t SetQueryParam(ProtocolParam* param) override;
  // The transport calls it at once after sending: nothing is awaited.
  void OnPlainPackage(const uint8_t*, uint64_t) override {}
  IHubClient* GetHubClient() override { return m_target.MakeClient(this); }
  int32_t InitSetClient(IHubClient* client) override { return LocalResTarget::InitClient(client, true); }

  const LocalResTarget& Target() const { return m_target; }

 private:
  LocalResTarget m_target;
  ReportLocalResResponse* m_reply = nullptr;  // made with each report, never filled
};
