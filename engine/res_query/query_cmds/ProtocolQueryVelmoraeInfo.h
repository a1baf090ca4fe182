// ProtocolQueryVelmoraeInfo: asks the ed2k hub what it knows about a file named by
// an ed2k link (by its 16-byte ed2k hash and size): whether it has a record, the
// file's CID and GCID with the GCID's level, and the download strategy and error code
// it gives for the file (protocol version 63, command 5001, reply 5002). The ed2k
// link task and the BitTorrent task own one each. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/query_cmds/HubCmdProtocol.h"

class QueryVelmoraeInfoParam : public ProtocolParam {
 public:
  std::string linkKey;  // the tasks pass the 16-byte ed2k hash
  uint64_t fileSize = 0;
  std::string linkText;  // kept for the caller, never sent
};

class QueryVelmoraeInfoResponse : public ProtocolResponse {
 public:
  uint32_t found = 0;  // nonzero: the hub has a record and the next seven fields came
  std::string firstText;
  std::string secondText;
  std::string cid;  // 20 bytes when valid
  std::string gcid;
  uint32_t firstValue = 0;
  uint32_t indexValue = 0;  // the GCID's level, for the task's content identity
  uint32_t thirdValue = 0;
  uint32_t strategy = 0;  // restriction mask for SetDownloadStrategy
  uint32_t errcode = 0;   // the reason that goes with it; 0 when the reply ends before it
  uint64_t fileSize = 0;  // copied from the request
};

// Reads a reply body into out: 0, or 115016 when a field runs past the body.
int32_t ParseQueryVelmoraeInfoBody(const uint8_t* data, uint64_t length, QueryVelmoraeInfoResponse& out);

class ProtocolQueryVelmoraeInfo : public HubReplyCommand<QueryVelmoraeInfoResponse> {
 public:
  static constexpr uint32_t kVersion = 63;
  static constexpr uint16_t kCommand = 5001;
  static constexpr uint16_t kReplyCommand = 5002;
  // Section "server": "ed2k_hub_host" (default the built-in ed2k hub) and
  // "ed2k_hub_port" (80).
  static const HubCmdServer kServer;

  explicit ProtocolQueryVelmoraeInfo(IQueryHubEvent* listener);

  // 0 when the request went out: exactly one OnQuerySuccess (with a
  // QueryVelmoraeInfoResponse) or OnQueryFailed follows later; else a hub result code.
  int32_t QueryResInfo(const std::string& link_key, uint64_t file_size, const std::string& link_text);

  int32_t SetQueryParam(ProtocolParam* param) override;

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, QueryVelmoraeInfoResponse& reply) override {
    return ParseQueryVelmoraeInfoBody(data, length, reply);
  }
};
