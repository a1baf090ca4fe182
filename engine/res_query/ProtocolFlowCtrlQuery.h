// ProtocolFlowCtrlQuery: the flow-control (settings) query, command type 10. Sends
// a JSON object to the flow-control server (settings "server" / "ctrl_host" and
// "ctrl_port", default 8080, path "/query", AES-protected HTTP hub transport) and
// answers with the reply's "content" value when its "ret" is 0, else fails with -1
// (or the transport's code). Deleting the command cancels it. Download thread.
#pragma once

#include <json/json.h>

#include "engine/res_query/IHubProtocol.h"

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

class ProtocolFlowCtrlQuery : public IHubProtocol {
 public:
  explicit ProtocolFlowCtrlQuery(IQueryHubEvent* listener);
  ~ProtocolFlowCtrlQuery() override;

  // 0 when the request went out; an answer follows on the listener.
  int32_t QueryFlowCtrl(QueryCtrlInfoParam* param);

  const uint8_t* GetPlainPack(uint64_t* out_length) override;
  void OnPlainPackage(const uint8_t* data, uint64_t length) override;
  void OnQueryFailed(int32_t code) override;
  int32_t SetQueryParam(ProtocolParam* param) override;
  IHubClient* GetHubClient() override;
  int32_t InitSetClient(IHubClient* client) override;
};
