#include "engine/res_query/query_cmds/ProtocolReportCollector.h"

#include <new>

#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/IHubClient.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "engine/res_query/query_cmds/hub_json_text.h"
#include "runtime/identity/Setting.h"
#include "runtime/types/BasicTypeConversion.h"
#include "runtime/types/url_userinfo.h"

std::string BuildReportCollectorBody(const ReportCollectorParam& param) {
  Json::Value body(Json::objectValue);
  body["gcid"] = param.gcid;
  body["url"] = param.url;
  body["cid"] = param.cid;
  body["size"] = BasicTypeConversion::ULongLong2Str(param.size);
  if (!param.sessionid.empty())
    body["sessionid"] = param.sessionid;
  if (!param.name.empty())
    body["name"] = param.name;
  if (!param.origin.empty())
    body["origin"] = param.origin;
  return hub_json_styled_text(body);
}

int32_t ParseReportCollectorReply(const uint8_t* data, uint64_t length, Json::Value& out) {
  return hub_json_reply_object(data, length, out) ? 0 : -1;
}

ProtocolReportCollector::ProtocolReportCollector(IQueryHubEvent* listener)
    : IHubProtocol(PROTOCOL_COLLECTOR_REPORT, 0, 0), m_reply(new (std::nothrow) ReportCollectorResponse()) {
  m_listener = listener;
}

ProtocolReportCollector::~ProtocolReportCollector() {
  TakeBackHubClient();
  if (m_reply != nullptr)
    m_reply->Release();
}

int32_t ProtocolReportCollector::ReportCollector(const std::string& gcid, const std::string& url,
                                                 const std::string& cid, uint64_t size, const std::string& sessionid,
                                                 const std::string& name, const std::string& origin) {
  ReportCollectorParam param;
  param.gcid = gcid;
  // A user name and password in the task's URL are the user's, not the collector's.
  param.url = url::RemoveUserInfo(url);
  param.cid = cid;
  param.size = size;
  param.sessionid = sessionid;
  param.name = name;
  param.origin = origin;
  return Query(&param);
}

const uint8_t* ProtocolReportCollector::GetPlainPack(uint64_t* out_length) {
  return hub_cmd_plain_pack(m_plainPack, out_length);
}

int32_t ProtocolReportCollector::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  m_plainPack.clear();
  try {
    const std::string text = BuildReportCollectorBody(*static_cast<ReportCollectorParam*>(base));
    m_plainPack.assign(text.begin(), text.end());
  } catch (const std::bad_alloc&) {
    m_plainPack.clear();
    return -1;
  }
  return 0;
}

IHubClient* ProtocolReportCollector::GetHubClient() {
  return HubClientsManager::GetFromSettings(HUB_TYPE_ANTI_HIJACK, "report_collector_host", "report_collector_port",
                                            kCollectorHost, kDefaultPort, GetSerialNumber());
}

void ProtocolReportCollector::OnPlainPackage(const uint8_t* data, uint64_t length) {
  if (data == nullptr || length == 0 || m_reply == nullptr) {
    PostQueryFailed(-1);
    return;
  }
  PlainPackCommonField field;
  int32_t rc = m_client != nullptr ? m_client->ParsePlainPackCommonField(&data, &length, 0, &field, 0) : 0;
  if (rc == HUB_ERR_CONTROL_CODE) {
    PostQueryFailed(static_cast<int32_t>(field.control_code));
    return;
  }
  if (rc != 0) {
    PostQueryFailed(rc);
    return;
  }
  if (ParseReportCollectorReply(data, length, m_reply->m_value) != 0) {
    PostQueryFailed(-1);
    return;
  }
  PostQuerySuccess(m_reply);
}

void ProtocolReportCollector::OnQueryFailed(int32_t code) { PostQueryFailed(code); }
