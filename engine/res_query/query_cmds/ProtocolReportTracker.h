// ProtocolReportTracker: tells the tracker hub that this peer holds a complete file
// (CID, GCID, size), command type 22. A single-file task makes one with its report id;
// the result is not used. Download thread.
//
// Declared ahead of its exchange: the report goes to the registered implementation
// (neighbour/hub_neighbour_hooks.h) and fails with HUB_ERR_NO_CLIENT without one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/neighbour/HubNeighbourCommand.h"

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

class ProtocolReportTracker : public HubNeighbourCommand {
 public:
  static constexpr uint32_t kVersion = 58;

  ProtocolReportTracker(IQueryHubEvent* listener, uint32_t report_id);

  // 0 when the report is on its way (one answer follows), else a code.
  int32_t ReportTracker(const std::string& cid, const std::string& gcid, uint64_t fileSize);
};
