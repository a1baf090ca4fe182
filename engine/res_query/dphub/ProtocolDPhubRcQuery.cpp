#include "engine/res_query/dphub/ProtocolDPhubRcQuery.h"

ProtocolDPhubRcQuery::ProtocolDPhubRcQuery(IQueryHubEvent* listener)
    : HubNeighbourCommand(PROTOCOL_DPHUB_RC_QUERY, listener, 0) {}

int32_t ProtocolDPhubRcQuery::QueryResource(const std::string& nodeHost, uint16_t nodePort, uint32_t introducerNode,
                                            const std::string& cid, const std::string& gcid, uint64_t fileSize,
                                            uint16_t totalQueryTimes, uint16_t nodeQueryTimes,
                                            uint16_t requestFrom) {
  DPhubRcQueryParam param;
  param.cid = cid;
  param.gcid = gcid;
  param.fileSize = fileSize;
  param.nodeHost = nodeHost;
  param.nodePort = nodePort;
  param.introducerNode = introducerNode;
  param.totalQueryTimes = totalQueryTimes;
  param.nodeQueryTimes = nodeQueryTimes;
  param.requestFrom = requestFrom;
  return NeighbourQuery(param);
}
