#include "engine/res_query/query_cmds/ProtocolReportRcQuality.h"

ProtocolReportRcQuality::ProtocolReportRcQuality(IQueryHubEvent* listener)
    : HubNeighbourCommand(PROTOCOL_RES_QUALITY_REPORT, listener, 0) {}

int32_t ProtocolReportRcQuality::ReportRcQuality(uint32_t timeValue, uint64_t fileSize, const std::string& cid,
                                                 const std::string& gcid, const std::vector<UseUrlInfo>& urls,
                                                 uint32_t trailingValue) {
  ReportRcQualityParam param;
  param.timeValue = timeValue;
  param.fileSize = fileSize;
  param.cid = cid;
  param.gcid = gcid;
  const size_t n = urls.size() < ReportRcQualityParam::kMaxUrls ? urls.size() : ReportRcQualityParam::kMaxUrls;
  param.urls.assign(urls.begin(), urls.begin() + static_cast<std::ptrdiff_t>(n));
  param.trailingValue = trailingValue;
  return NeighbourQuery(param);
}
