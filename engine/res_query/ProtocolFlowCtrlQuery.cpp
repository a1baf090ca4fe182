#include "engine/res_query/ProtocolFlowCtrlQuery.h"

#include "engine/res_query/hub_errno.h"

ProtocolFlowCtrlQuery::ProtocolFlowCtrlQuery(IQueryHubEvent* listener)
    : HubNeighbourCommand(PROTOCOL_QUERY_FLOW_CTRL, listener, 0) {}

int32_t ProtocolFlowCtrlQuery::QueryFlowCtrl(QueryCtrlInfoParam* param) {
  if (param == nullptr)
    return HUB_ERR_NO_PARAM;
  return NeighbourQuery(*param);
}
