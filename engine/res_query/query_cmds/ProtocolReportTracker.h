// ProtocolReportTracker: tells the tracker hub that this peer holds a complete file
// (CID, GCID, size), command type 22. A single-file task makes one with its report id;
// the result is not used. Download thread.
//
// Classic packet form: version 58, command 53, reply 54 whose non-zero result byte is
// the failure code; an accepted header is a success with or without a body. Host and
// port as the tracker query's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/query_cmds/HubCmdProtocol.h"

// One reported file.
struct ReportTrackerFile {
  std::string cid;   // 20 bytes
  uint64_t fileSize = 0;
  std::string gcid;  // 20 bytes
};

// The request record: the report always holds exactly one file.
class ReportTrackerParam : public ProtocolParam {
 public:
  std::vector<ReportTrackerFile> files;
};

// The reply record: nothing of the reply is read.
class ReportTrackerResponse : public ProtocolResponse {};

class ProtocolReportTracker : public HubReplyCommand<ReportTrackerResponse> {
 public:
  static constexpr uint32_t kVersion = 58;
  static constexpr uint8_t kCommand = 53;
  static constexpr uint8_t kReplyCommand = 54;
  static const HubCmdServer kServer;

  ProtocolReportTracker(IQueryHubEvent* listener, uint32_t report_id);

  // 0 when the report is on its way (one answer follows), else a code.
  int32_t ReportTracker(const std::string& cid, const std::string& gcid, uint64_t fileSize);

  int32_t SetQueryParam(ProtocolParam* param) override;
  void OnPlainPackage(const uint8_t* data, uint64_t length) override;

 protected:
  int32_t ParseBody(const uint8_t*, uint64_t, ReportTrackerResponse&) override { return 0; }
};
