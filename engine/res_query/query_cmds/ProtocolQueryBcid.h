// ProtocolQueryBcid: asks the index hub for the BCID (the concatenated block hashes)
// of a file whose GCID and size are known, so that received blocks can be verified.
// Owned by the task's index bookkeeping. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/query_cmds/HubCmdProtocol.h"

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

class ProtocolQueryBcid : public HubReplyCommand<QueryBcidResponse> {
 public:
  static constexpr uint32_t kVersion = 60;
  static constexpr uint16_t kCommand = 2003;
  static constexpr uint16_t kReplyCommand = 2004;
  static const HubCmdServer kServer;

  explicit ProtocolQueryBcid(IQueryHubEvent* listener);

  // The result of Query (0: one result follows).
  int32_t QueryBcid(const std::string& gcid, uint64_t file_size);

  int32_t SetQueryParam(ProtocolParam* param) override;

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, QueryBcidResponse& reply) override {
    return ParseQueryBcidBody(data, length, reply);
  }
};
