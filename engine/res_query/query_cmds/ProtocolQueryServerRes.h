// ProtocolQueryServerRes: asks the server-resource hub for mirrors of a file (other
// HTTP or FTP addresses of the same content, by CID, GCID and size). Owned by the URL
// task. Download thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/query_cmds/HubCmdProtocol.h"

// One mirror.
struct ServerResource {
  std::string mirrorUrl;
  std::string refUrl;  // the reference URL to send with it
  uint8_t tag = 0;
  uint8_t rank = 0;
};

class QueryServerResParam : public ProtocolParam {
 public:
  std::string taskUrl;  // as it goes to the hub
  std::string refUrl;
  std::string cid;
  std::string gcid;
  uint64_t fileSize = 0;
  uint32_t gcidLevel = 90;
  uint8_t queryFlag = 1;
  uint32_t serverLimit = 20;
  uint8_t extraLimit = 20;
};

class QueryServerResResponse : public ProtocolResponse {
 public:
  std::string cid;
  uint64_t fileSize = 0;
  std::string gcid;
  uint32_t serverCount = 0;  // the count the hub sent
  std::vector<ServerResource> servers;
  uint8_t tailFlag = 0;      // the byte after the records
};

// Reads a reply body into out for a request of record_limit records (the two limits
// added): 0; 115004 for a count of twice the limit or more, or records that do not
// fit; 115016 when a field runs past the body.
int32_t ParseQueryServerResBody(const uint8_t* data, uint64_t length, uint32_t record_limit,
                                QueryServerResResponse& out);

class ProtocolQueryServerRes : public HubReplyCommand<QueryServerResResponse> {
 public:
  static constexpr uint32_t kVersion = 61;
  static constexpr uint16_t kCommand = 2023;
  static constexpr uint16_t kReplyCommand = 2024;
  static const HubCmdServer kServer;

  explicit ProtocolQueryServerRes(IQueryHubEvent* listener);

  // The result of Query (0: one result follows).
  int32_t QueryServerRes(const std::string& url, const std::string& ref_url, const std::string& cid,
                         const std::string& gcid, uint64_t file_size, uint32_t gcid_level, uint8_t query_flag);
  uint32_t GetRecordLimit() const { return m_recordLimit; }

  int32_t SetQueryParam(ProtocolParam* param) override;

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, QueryServerResResponse& reply) override {
    return ParseQueryServerResBody(data, length, m_recordLimit, reply);
  }

 private:
  uint32_t m_recordLimit = 40;
};
