// ProtocolFlowCtrlQuery: the flow-control (settings) query, command type 10. Sends
// a JSON object to the flow-control server (settings "server" / "ctrl_host" and
// "ctrl_port", default 8080, path "/query", AES-protected HTTP hub transport) and
// answers with the reply's "content" value when its "ret" is 0, else fails with -1
// (or the transport's code). Deleting the command cancels it. Download thread.
//
// Declared ahead of its exchange: the query goes to the registered implementation
// (neighbour/hub_neighbour_hooks.h) and fails with HUB_ERR_NO_CLIENT without one, so
// the settings manager counts its query as failed.
#pragma once

#include <json/json.h>

#include "engine/res_query/neighbour/HubNeighbourCommand.h"

// The request record: the JSON value sent as the body.
class QueryCtrlInfoParam : public ProtocolParam {
 public:
  Json::Value m_value;
};

// The reply record: the "content" of the last successful reply.
class FlowCtrlQueryResponse : public ProtocolResponse {
 public:
  Json::Value m_value;
};

class ProtocolFlowCtrlQuery : public HubNeighbourCommand {
 public:
  explicit ProtocolFlowCtrlQuery(IQueryHubEvent* listener);

  // 0 when the request went out; an answer follows on the listener.
  int32_t QueryFlowCtrl(QueryCtrlInfoParam* param);
};
