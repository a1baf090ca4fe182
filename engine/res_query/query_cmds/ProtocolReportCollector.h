// ProtocolReportCollector: tells the collector about a finished download (command type
// 17): its content ids, size and URL as styled JSON text, posted over HTTPS
// to "/collector/collect" at "server" / "report_collector_host" and
// "report_collector_port" (443) by HubClientAntiHijack. The single-file task hands it
// to HubClientsManager, which owns it until its result. Download thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "engine/res_query/IHubProtocol.h"

class ReportCollectorParam : public ProtocolParam {
 public:
  std::string gcid, url, cid;
  uint64_t size = 0;
  std::string sessionid, name, origin;  // sent only when not empty
};

// The reply record, made with the command: the reply's JSON object (null before one).
class ReportCollectorResponse : public ProtocolResponse {
 public:
  Json::Value m_value;
};

// The request body: "cid", "gcid", ["name",] ["origin",] ["sessionid",] "size" (a
// decimal string) and "url", in the styled form (keys in order, three-space
// indentation), no terminating zero.
std::string BuildReportCollectorBody(const ReportCollectorParam& param);
// Reads a reply body (the text up to a first zero byte within length): 0 with out set
// for a JSON object, else -1.
int32_t ParseReportCollectorReply(const uint8_t* data, uint64_t length, Json::Value& out);

class ProtocolReportCollector : public IHubProtocol {
 public:
  static constexpr int32_t kDefaultPort = 443;

  explicit ProtocolReportCollector(IQueryHubEvent* listener);
  ~ProtocolReportCollector() override;

  // 0 when the report went out (one result follows), else a hub result code. url
  // loses any user name and password before it is sent.
  int32_t ReportCollector(const std::string& gcid, const std::string& url, const std::string& cid, uint64_t size,
                          const std::string& sessionid, const std::string& name, const std::string& origin);

  const uint8_t* GetPlainPack(uint64_t* out_length) override;
  void OnPlainPackage(const uint8_t* data, uint64_t length) override;
  void OnQueryFailed(int32_t code) override;
  int32_t SetQueryParam(ProtocolParam* param) override;
  IHubClient* GetHubClient() override;
  int32_t InitSetClient(IHubClient*) override { return 0; }

  const ReportCollectorResponse* GetReply() const { return m_reply; }

 private:
  ReportCollectorResponse* m_reply;  // one reference held, from construction
};
