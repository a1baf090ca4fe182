// ProtocolQueryBcid: asks the index hub for the BCID (the concatenated block hashes)
// of a file whose GCID and size are known (protocol version 60, command 2003, reply
// 2004), so that received blocks can be verified. A URL task's index info makes one
// on first use. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/query_cmds/HubCmdRoute.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"

class QueryBcidParam : public ProtocolParam {
 public:
  std::string gcid;
  uint64_t fileSize = 0;
};

class QueryBcidResponse : public ProtocolResponse {
 public:
  std::string gcid;  // the GCID the hub answers for
  std::string bcid;
};

// Reads a reply body into out: 0, or 115016 when a string runs past the body.
int32_t ParseQueryBcidBody(const uint8_t* data, uint64_t length, QueryBcidResponse& out);

class ProtocolQueryBcid : public IHubProtocol {
 public:
  static constexpr uint32_t kVersion = 60;
  static constexpr uint16_t kCommand = 2003;
  static constexpr uint16_t kReplyCommand = 2004;
  // The server settings and transport settings of the command.
  static constexpr HubCmdServer kServer = {"query_bcid_host", "query_bcid_port", kIndexHubHost, "ProtocolQueryBcidHost",
                                           true, kVersion, HUB_CMD_OP_QUERY};

  // Report id and task id start at 0 (the caller sets the report id).
  explicit ProtocolQueryBcid(IQueryHubEvent* listener);
  ~ProtocolQueryBcid() override;

  const uint8_t* GetPlainPack(uint64_t* out_length) override;
  void OnPlainPackage(const uint8_t* data, uint64_t length) override;
  void OnQueryFailed(int32_t code) override;
  int32_t SetQueryParam(ProtocolParam* param) override;
  IHubClient* GetHubClient() override;
  int32_t InitSetClient(IHubClient* client) override;

  // 0 when the request went out: exactly one OnQuerySuccess (with a
  // QueryBcidResponse) or OnQueryFailed follows later; else a hub result code.
  int32_t QueryBcid(const std::string& gcid, uint64_t file_size);

 private:
  QueryBcidResponse* m_reply = nullptr;  // one reference held
  HubCmdRoute m_route{kServer};
};
