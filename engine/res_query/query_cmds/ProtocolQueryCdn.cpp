#include "engine/res_query/query_cmds/ProtocolQueryCdn.h"

ProtocolQueryCdn::ProtocolQueryCdn(IQueryHubEvent* listener) : HubNeighbourCommand(PROTOCOL_QUERY_CDN, listener, 0) {}

int32_t ProtocolQueryCdn::QueryCdn(const std::string& gcid, int32_t peerCapability, const std::string& sessionId,
                                   const std::string& origin) {
  QueryCdnParam param;
  param.gcid = gcid;
  param.peerCapability = peerCapability;
  param.sessionId = sessionId;
  param.origin = origin;
  return NeighbourQuery(param);
}
