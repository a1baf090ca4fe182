// ProtocolReportRcQuality: reports to the resource report hub how the mirror URLs of
// a finished or stopped download performed, command type 20 (extended header,
// version 61, command 3019, reply 3020), at "server" / "report_insert_res_host" and
// "report_insert_res_port", through the access client ("mshub", "report") for the
// built-in host when "zvuagc_hub" / "switch" is on. Fire-and-forget: the URL task
// hands it to HubClientsManager::delegate, which frees it after its result. No reply
// record. Download thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/query_cmds/ProtocolReports.h"

// One used mirror: three (text, word) pairs, then a 64-bit and two 32-bit figures.
struct UseUrlInfo {
  std::string url1;
  uint32_t value1 = 0xFFFFFFFFu;
  std::string url2;
  uint32_t value2 = 0xFFFFFFFFu;
  std::string url3;
  uint32_t value3 = 0xFFFFFFFFu;
  uint64_t recvBytes = 0;
  uint32_t figure1 = 0;
  uint32_t figure2 = 0;
};

// The request record.
class ReportRcQualityParam : public ProtocolParam {
 public:
  static constexpr size_t kMaxUrls = 5;

  uint32_t timeValue = 0;
  uint64_t fileSize = 0;
  std::string cid;
  std::string gcid;
  std::vector<UseUrlInfo> urls;  // at most kMaxUrls
  uint32_t trailingValue = 0;
};

class ProtocolReportRcQuality : public HubReportProtocol {
 public:
  static constexpr uint16_t kCommand = 3019;
  static constexpr uint16_t kReplyCommand = 3020;
  // The fixed bytes of a record besides its three texts.
  static constexpr uint32_t kRecordFixed = 40;
  static const HubCmdServer kServer;

  explicit ProtocolReportRcQuality(IQueryHubEvent* listener);

  // Takes the first five used URLs of a longer list, each text without a user name
  // and password. 0 when the report is on its way, else a hub result code.
  int32_t ReportRcQuality(uint32_t timeValue, uint64_t fileSize, const std::string& cid, const std::string& gcid,
                          const std::vector<UseUrlInfo>& urls, uint32_t trailingValue);
  int32_t SetQueryParam(ProtocolParam* param) override;
};
