#include "vipchannel/channel/protocol/TrialTransactionClient.h"

#include <cstdio>
#include <cstring>

#include "vipchannel/channel/ClientInfo.h"
#include "vipchannel/channel/protocol/JsonAssistant.h"
#include "vipchannel/channel/protocol/VipRequestHead.h"

namespace {

const Json::StaticString kUrl("url");
const Json::StaticString kPeerId("peer_id");
const Json::StaticString kBtTitle("bt_title");
const Json::StaticString kTrialKey("trial_key");
const Json::StaticString kFilename("filename");
const Json::StaticString kGcid("gcid");
const Json::StaticString kCid("cid");
const Json::StaticString kFilesize("filesize");
const Json::StaticString kTrialSwitch("trial_switch");
const Json::StaticString kResult("result");
const Json::StaticString kMessage("message");
const Json::StaticString kTrialUsedTimes("trial_used_times");
const Json::StaticString kTrialLeftTimes("trial_left_times");
const Json::StaticString kTrialRefreshTime("trial_refresh_time");
const Json::StaticString kSpeedType("speed_type");
const Json::StaticString kTrialVerifyInfo("trial_verify_info");

const char* text(const char* s) { return s != nullptr ? s : ""; }

VipServiceUrl trial_target() {
  VipServiceUrl url;
  if (!vip_parse_service_url(vip_channel_settings().trial_url, &url))
    url.host.clear();
  return url;
}

// A torrent's file is named by the torrent's url and its index.
std::string file_url(const char* url, int file_index) {
  const std::string clean = VipUrlWithoutUserinfo(url);
  const char* u = clean.c_str();
  if (std::strncmp(u, "bt://", 5) != 0)
    return clean;
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s/%u", u, static_cast<unsigned>(file_index));
  return buf;
}

Json::Value common_body(const VipComUrlFileInfo& file, int file_index) {
  Json::Value body(Json::objectValue);
  body[kUrl] = file_url(file.url, file_index);
  body[kPeerId] = GetClientInfo().peer_id;
  body[kFilename] = text(file.filename);
  body[kGcid] = text(file.gcid);
  body[kCid] = text(file.cid);
  body[kFilesize] = Json::Value(static_cast<Json::UInt64>(file.filesize));
  body[kTrialSwitch] = Json::Value(static_cast<Json::UInt>(file.trial_switch));
  return body;
}

}  // namespace

TrialTransactionClient::TrialTransactionClient(ITrialTransEvent* listener, void* user)
    : m_listener(listener), m_user(user), m_call(trial_target(), true, this), m_r(VipRequestRandom()) {
  std::memset(&m_result, 0, sizeof m_result);
  m_result.query.result = 7011;
  m_result.commit.result = 7011;
  m_result.query.message = VipEmptyText();
  m_result.query.gcid = VipEmptyText();
  m_result.query.trial_key = VipEmptyText();
  m_result.commit.message = VipEmptyText();
  m_result.commit.gcid = VipEmptyText();
  m_result.commit.trial_verify_info = VipEmptyText();
}

std::string TrialTransactionClient::QueryBody(const VipComUrlFileInfo& file, int file_index, const char* title) {
  Json::Value body = common_body(file, file_index);
  body[kBtTitle] = text(title);
  return VipJsonWrite(body);
}

std::string TrialTransactionClient::CommitBody(const VipComUrlFileInfo& file, int file_index, const char* trial_key) {
  Json::Value body = common_body(file, file_index);
  body[kTrialKey] = text(trial_key);
  return VipJsonWrite(body);
}

void TrialTransactionClient::ConstructMsgQuery(const VipComUrlFileInfo& file, int file_index, const char* title) {
  m_kind = 0;
  GenerateReqPackage(kQueryPath, QueryBody(file, file_index, title));
}

void TrialTransactionClient::ConstructMsgCommit(const VipComUrlFileInfo& file, int file_index,
                                                const char* trial_key) {
  m_kind = 1;
  GenerateReqPackage(kCommitPath, CommitBody(file, file_index, trial_key));
}

void TrialTransactionClient::GenerateReqPackage(const char* path, const std::string& body) {
  InitVipChannelAESKey(m_r, m_call.aes());
  const uint32_t length = static_cast<uint32_t>(AESAssistant::CipherLength(body.size()));
  std::string& request = m_call.request();
  GenTrialProtocolHttpHeader(m_call.target().HostHeader(), path, length, m_r, request);
  m_call.aes().Encrypt(body.data(), body.size(), &request);
}

void TrialTransactionClient::OnSessionFinished(uint32_t code, const std::string& body) {
  m_done = true;
  m_result.stat.error_code = code;
  FillVipChannelHttpStat(m_call.stat(), m_result.stat);
  if (code == 0)
    m_result.stat.error_code =
        m_kind == 0 ? ResloveMsgQueryRspJson(body, &m_result) : ResloveMsgCommitRspJson(body, &m_result);
  if (m_listener != nullptr)
    m_listener->OnTrialTransResponse(this, &m_result, m_user);
}

uint32_t TrialTransactionClient::ResloveMsgQueryRspJson(const std::string& body, TrialTransResult* result) {
  if (!VipJsonRead(body, &m_answer))
    return 7011;
  JsonAssistant a(&m_answer);
  VipTrialQueryResult& q = result->query;
  q.result = a.GetUint32(kResult, 7011);
  q.message = a.GetString(kMessage, VipEmptyText());
  q.gcid = a.GetString(kGcid, VipEmptyText());
  q.trial_key = a.GetString(kTrialKey, VipEmptyText());
  q.trial_used_times = a.GetUint32(kTrialUsedTimes, 0);
  q.trial_left_times = a.GetUint32(kTrialLeftTimes, 0);
  q.trial_refresh_time = a.GetUint32(kTrialRefreshTime, 0);
  q.speed_type = a.GetUint32(kSpeedType, 0);
  return 0;
}

uint32_t TrialTransactionClient::ResloveMsgCommitRspJson(const std::string& body, TrialTransResult* result) {
  if (!VipJsonRead(body, &m_answer))
    return 7011;
  JsonAssistant a(&m_answer);
  VipTrialCommitResult& c = result->commit;
  c.result = a.GetUint32(kResult, 7011);
  c.message = a.GetString(kMessage, VipEmptyText());
  c.gcid = a.GetString(kGcid, VipEmptyText());
  c.trial_verify_info = a.GetString(kTrialVerifyInfo, VipEmptyText());
  return 0;
}
