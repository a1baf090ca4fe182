#include "engine/res_query/query_cmds/ProtocolReportTracker.h"

ProtocolReportTracker::ProtocolReportTracker(IQueryHubEvent* listener, uint32_t report_id)
    : HubNeighbourCommand(PROTOCOL_TRACKER_REPORT, listener, report_id) {}

int32_t ProtocolReportTracker::ReportTracker(const std::string& cid, const std::string& gcid, uint64_t fileSize) {
  ReportTrackerParam param;
  param.files.push_back(ReportTrackerFile{cid, fileSize, gcid});
  return NeighbourQuery(param);
}
