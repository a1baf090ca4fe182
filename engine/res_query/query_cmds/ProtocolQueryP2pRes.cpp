#include "engine/res_query/query_cmds/ProtocolQueryP2pRes.h"

ProtocolQueryP2pRes::ProtocolQueryP2pRes(IQueryHubEvent* listener)
    : HubNeighbourCommand(PROTOCOL_QUERY_PEER_RES, listener, 0) {}

int32_t ProtocolQueryP2pRes::QueryP2pRes(const std::string& cid, const std::string& gcid, uint64_t fileSize) {
  QueryP2pResParam param;
  param.cid = cid;
  param.gcid = gcid;
  param.fileSize = fileSize;
  return NeighbourQuery(param);
}
