// The download reports to the report hub: the insert report after a finished
// download, the URL vote when the index asks for one, and the URL change report at
// stop. Fire-and-forget: the task makes one, hands it to HubClientsManager::delegate
// and never touches it again; the manager destroys it after its result. None has a
// reply record. Download thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/query_cmds/HubCmdProtocol.h"

// One changed resource, built by the task: three URLs with their words (the task sets
// them to 0xFFFFFFFF) and the resource's change mark between the second and third.
struct UrlChangeInfo {
  std::string firstUrl;
  uint32_t firstWord = 0xFFFFFFFFu;
  std::string secondUrl;
  uint32_t secondWord = 0xFFFFFFFFu;
  uint8_t changeFlag = 0;
  std::string thirdUrl;
  uint32_t thirdWord = 0xFFFFFFFFu;
};

class ReportInsertResParam : public ProtocolParam {
 public:
  std::string taskUrl, refUrl, redirectUrl, fileSuffix;
  std::string gcid, cid;
  uint64_t fileSize = 0;
  uint32_t blockSize = 0;
  std::string bcid;
  uint32_t reportCause = 0;
  uint32_t gcidLevel = 90;
  uint32_t noOriginData = 0;
};

class VoteUrlInfoParam : public ProtocolParam {
 public:
  std::string taskUrl, cid, gcid;
  uint64_t fileSize = 0;
  uint32_t gcidLevel = 90;
};

class ReportChg2Param : public ProtocolParam {
 public:
  std::vector<UrlChangeInfo> records;  // at most kMaxRecords
  std::string cid;
  uint64_t fileSize = 0;
  std::string gcid;
};

// The reply reading the three share: success without a record whatever body follows,
// minus the control code for 115015, any other code as it is.
class HubReportProtocol : public HubCmdProtocol {
 public:
  HubReportProtocol(ProtocolType type, IQueryHubEvent* listener, uint32_t report_id, const HubCmdServer& server,
                    uint16_t reply_command)
      : HubCmdProtocol(type, listener, report_id, 0, server, {reply_command, true, false}) {}

  void OnPlainPackage(const uint8_t* data, uint64_t length) override;

  static constexpr uint32_t kVersion = 61;
};

class ProtocolReportInsertRes : public HubReportProtocol {
 public:
  static constexpr uint16_t kCommand = 2005;
  static constexpr uint16_t kReplyCommand = 2006;
  static const HubCmdServer kServer;

  ProtocolReportInsertRes(IQueryHubEvent* listener, uint32_t report_id);
  // The result of Query. The block size is carried as 32 bits.
  int32_t ReportInsertRes(const std::string& url, const std::string& ref_url, const std::string& redirect_url,
                          const std::string& file_suffix, const std::string& gcid, const std::string& cid,
                          uint64_t file_size, uint64_t block_size, const std::string& bcid, int32_t report_cause,
                          int32_t gcid_level, uint32_t no_origin_data);
  int32_t SetQueryParam(ProtocolParam* param) override;
};

class ProtocolVoteUrlInfo : public HubReportProtocol {
 public:
  static constexpr uint16_t kCommand = 2007;
  static constexpr uint16_t kReplyCommand = 2008;
  static const HubCmdServer kServer;

  explicit ProtocolVoteUrlInfo(IQueryHubEvent* listener);
  int32_t VoteUrlInfo(const std::string& url, const std::string& gcid, const std::string& cid, uint64_t file_size,
                      int32_t gcid_level);
  int32_t SetQueryParam(ProtocolParam* param) override;
};

class ProtocolReportChg2 : public HubReportProtocol {
 public:
  static constexpr uint16_t kCommand = 2009;
  static constexpr uint16_t kReplyCommand = 2010;
  static constexpr size_t kMaxRecords = 10;
  static const HubCmdServer kServer;

  explicit ProtocolReportChg2(IQueryHubEvent* listener);
  // Sends the first ten records of the list (in their order) when it holds more.
  int32_t ReportChg2(const std::vector<UrlChangeInfo>& records, const std::string& cid, uint64_t file_size,
                     const std::string& gcid);
  int32_t SetQueryParam(ProtocolParam* param) override;
};
