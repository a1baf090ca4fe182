#include "engine/res_query/query_cmds/ProtocolQueryTracker.h"

ProtocolQueryTracker::ProtocolQueryTracker(IQueryHubEvent* listener, uint32_t report_id)
    : HubNeighbourCommand(PROTOCOL_TRACKER_QUERY, listener, report_id) {}

int32_t ProtocolQueryTracker::QueryTracker(uint32_t firstValue, const std::string&, const std::string& gcid,
                                           uint64_t fileSize, uint8_t oneByte, uint32_t upnpIp, uint32_t upnpPort) {
  QueryTrackerParam param;
  param.firstValue = firstValue;
  param.gcid = gcid;
  param.fileSize = fileSize;
  param.oneByte = oneByte;
  param.upnpIp = upnpIp;
  param.upnpPort = static_cast<uint16_t>(upnpPort & 0xFFFFu);
  return NeighbourQuery(param);
}
