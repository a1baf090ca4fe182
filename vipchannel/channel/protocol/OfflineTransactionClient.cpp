#include "vipchannel/channel/protocol/OfflineTransactionClient.h"

#include <cstring>

#include "vipchannel/channel/ClientInfo.h"
#include "vipchannel/channel/protocol/JsonAssistant.h"
#include "vipchannel/channel/protocol/VipRequestHead.h"

namespace {

const Json::StaticString kTaskInfo("task_info");
const Json::StaticString kUrl("url");
const Json::StaticString kFilename("filename");
const Json::StaticString kGcid("gcid");
const Json::StaticString kCid("cid");
const Json::StaticString kFilesize("filesize");
const Json::StaticString kFileIndexs("file_indexs");
const Json::StaticString kReferUrl("refer_url");
const Json::StaticString kCookies("cookies");
const Json::StaticString kResult("result");
const Json::StaticString kMessage("message");
constexpr const char* kMethod = "POST";

const char* text(const char* s) { return s != nullptr ? s : ""; }

VipServiceUrl offline_target() {
  VipServiceUrl url;
  if (!vip_parse_service_url(vip_channel_settings().offline_api_url, &url))
    url.host.clear();
  return url;
}

}  // namespace

OfflineTransactionClient::OfflineTransactionClient(IOfflineTransEvent* listener, void* user)
    : m_listener(listener), m_user(user), m_call(offline_target(), false, this), m_r(VipRequestRandom()) {
  std::memset(&m_result, 0, sizeof m_result);
  m_result.submit.result = 7011;
  m_result.submit.message = VipEmptyText();
}

std::string OfflineTransactionClient::GenerateMsgSubmitReqJson(const VipComUrlFileInfo& file,
                                                               const char* file_index_list) {
  const char* list = file_index_list != nullptr && file_index_list[0] != '\0' ? file_index_list : "[]";
  Json::Value indexes;
  if (!VipJsonRead(list, &indexes) || !indexes.isArray())
    return std::string();
  Json::Value info(Json::objectValue);
  info[kUrl] = VipUrlWithoutUserinfo(file.url);
  info[kFilename] = text(file.filename);
  info[kGcid] = text(file.gcid);
  info[kCid] = text(file.cid);
  info[kFilesize] = Json::Value(static_cast<Json::UInt64>(file.filesize));
  info[kFileIndexs] = indexes;
  info[kReferUrl] = VipUrlWithoutUserinfo(file.refer_url);
  info[kCookies] = text(file.cookies);
  Json::Value body(Json::objectValue);
  body[kTaskInfo] = info;
  return VipJsonWrite(body);
}

bool OfflineTransactionClient::ConstructMsgSubmit(const VipComUrlFileInfo& file, const char* file_index_list) {
  m_kind = 0;
  const std::string body = GenerateMsgSubmitReqJson(file, file_index_list);
  if (body.empty())
    return false;
  GenerateReqPackage(body);
  return true;
}

std::string OfflineTransactionClient::GenerateHttpLineKey(uint32_t r, const std::string& method, uint64_t ts) {
  return GenerateOfflineLineKey(r, method, ts);
}

void OfflineTransactionClient::GenerateReqPackage(const std::string& body) {
  const uint64_t ts = VipRequestTime();
  const std::string key = GenerateHttpLineKey(m_r, kMethod, ts);
  const std::string path = "/tasks/" + std::to_string(GetUserInfo());
  std::string& request = m_call.request();
  GenAccOfflineHttpHeader(m_call.target().HostHeader(), path, static_cast<uint32_t>(body.size()), m_r, ts, key,
                          request);
  request += body;
}

void OfflineTransactionClient::OnSessionFinished(uint32_t code, const std::string& body) {
  m_done = true;
  m_result.stat.error_code = code;
  FillVipChannelHttpStat(m_call.stat(), m_result.stat);
  if (code == 0 && m_kind == 0)
    m_result.stat.error_code = ResloveMsgSubmitRspJson(body, &m_result);
  if (m_listener != nullptr)
    m_listener->OnOfflineTransResponse(this, &m_result, m_user);
}

uint32_t OfflineTransactionClient::ResloveMsgSubmitRspJson(const std::string& body, OfflineTransResult* result) {
  if (!VipJsonRead(body, &m_answer))
    return 7011;
  JsonAssistant a(&m_answer);
  result->submit.result = a.GetUint32(kResult, 7011);
  result->submit.message = a.GetString(kMessage, VipEmptyText());
  return 0;
}
