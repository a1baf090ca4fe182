#include "engine/res_query/dphub/ProtocolDPhubNodeQuery.h"

#include <climits>

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"

int32_t ParseDPhubNodeQueryBody(const uint8_t* data, uint64_t length, DPhubNodeQueryResponse& out) {
  if (data == nullptr || length > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  out.nodes.clear();
  PackageHelper r(data, static_cast<int32_t>(length));
  uint32_t count = 0;
  if (const int32_t rc = dphub_read_file_head(r, out, &count); rc != 0)
    return rc;
  if (const int32_t rc = hub_cmd_read_records(r, count, [&] {
        DPhubNodeInfo& node = out.nodes.emplace_back();
        return r.PopValue(node.nodeId) && r.PopValue(node.nodeType) && r.PopString(node.nodeHost) &&
               r.PopValue(node.nodePort);
      });
      rc != 0)
    return rc;
  return r.IsFailed() ? HUB_ERR_PACKET_OVERFLOW : 0;
}

ProtocolDPhubNodeQuery::ProtocolDPhubNodeQuery(IQueryHubEvent* listener)
    : DPhubCommand(PROTOCOL_DPHUB_NODE_QUERY, listener, kVersion, kReplyCommand) {}

int32_t ProtocolDPhubNodeQuery::QueryRcNode(const std::string& nodeHost, uint16_t nodePort, uint32_t introducerNode,
                                            const std::string& cid, const std::string& gcid, uint64_t fileSize,
                                            uint16_t totalQueryTimes, uint16_t nodeQueryTimes,
                                            uint16_t requestFrom) {
  m_host = nodeHost;
  m_portSetting = nodePort;
  DPhubNodeQueryParam param;
  dphub_fill_file_query(param, introducerNode, cid, gcid, fileSize, totalQueryTimes, nodeQueryTimes, requestFrom);
  return Run(param);
}

int32_t ProtocolDPhubNodeQuery::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  return dphub_build_file_query(*this, m_plainPack, kVersion, kCommand, *static_cast<DPhubRcQueryParam*>(base));
}
