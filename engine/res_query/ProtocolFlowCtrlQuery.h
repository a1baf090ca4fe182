// ProtocolFlowCtrlQuery: the flow-control (remote settings) query, command type 10.
// Sends a JSON object to the flow-control server (settings "server" / "ctrl_host",
// "ctrl_port" (8080) and "ctrl_aes_key") as the zero-padded AES body of an HTTP POST
// to "/query" (HubClientHttpAes), and answers with the reply's "content" value when
// its "ret" is 0; else it fails with -1, or with the transport's code (115009 after
// 8 s without a reply). The settings manager builds the request and merges the
// content. Deleting the command cancels it. Download thread.
#pragma once

#include <json/json.h>

#include <cstdint>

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

// Reads a deciphered reply (its zero padding included): the text ends at its first
// zero byte, else at its end. 0 with content set when it is an object whose "ret" is
// 0; -1 otherwise.
int32_t ParseFlowCtrlReply(const uint8_t* data, uint64_t length, Json::Value& content);

class ProtocolFlowCtrlQuery : public IHubProtocol {
 public:
  static constexpr int32_t kDefaultPort = 8080;
  static constexpr const char* kPath = "/query";

  explicit ProtocolFlowCtrlQuery(IQueryHubEvent* listener);
  ~ProtocolFlowCtrlQuery() override;

  // 0 when the request went out: exactly one OnQuerySuccess (with a
  // FlowCtrlQueryResponse) or OnQueryFailed follows later; else a hub result code.
  int32_t QueryFlowCtrl(QueryCtrlInfoParam* param);

  const uint8_t* GetPlainPack(uint64_t* out_length) override;
  void OnPlainPackage(const uint8_t* data, uint64_t length) override;
  void OnQueryFailed(int32_t code) override;
  int32_t SetQueryParam(ProtocolParam* param) override;
  IHubClient* GetHubClient() override;
  // The key setting and the path; 115006 for a key setting that is not 32
  // hexadecimal characters (no request goes out).
  int32_t InitSetClient(IHubClient* client) override;

 private:
  FlowCtrlQueryResponse* m_reply = nullptr;  // one reference held; none before the first query
};
