#include "engine/res_query/ProtocolFlowCtrlQuery.h"

#include <string>

#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/hub_aes_keys.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "engine/res_query/query_cmds/hub_json_text.h"
#include "engine/res_query/transport/HubClientHttpAes.h"
#include "runtime/identity/Setting.h"

int32_t ParseFlowCtrlReply(const uint8_t* data, uint64_t length, Json::Value& content) {
  Json::Value reply;
  if (!hub_json_reply_object(data, length, reply))
    return -1;
  // "ret" is read as an integer: absent it reads as 0, a text or a fraction as
  // something other than 0.
  const Json::Value& ret = reply["ret"];
  if (!ret.isNull() && (!ret.isIntegral() || ret.asLargestInt() != 0))
    return -1;
  content = reply["content"];
  return 0;
}

ProtocolFlowCtrlQuery::ProtocolFlowCtrlQuery(IQueryHubEvent* listener) : IHubProtocol(PROTOCOL_QUERY_FLOW_CTRL, 0, 0) {
  m_listener = listener;
}

ProtocolFlowCtrlQuery::~ProtocolFlowCtrlQuery() {
  TakeBackHubClient();
  if (m_reply != nullptr)
    m_reply->Release();
}

int32_t ProtocolFlowCtrlQuery::QueryFlowCtrl(QueryCtrlInfoParam* param) {
  if (param == nullptr)
    return HUB_ERR_NO_PARAM;
  // A listener may still hold the record of the last success: the next answer gets
  // a new one.
  hub_cmd_renew_reply(m_reply, m_successPosted);
  return Query(param);
}

const uint8_t* ProtocolFlowCtrlQuery::GetPlainPack(uint64_t* out_length) {
  return hub_cmd_plain_pack(m_plainPack, out_length);
}

int32_t ProtocolFlowCtrlQuery::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  m_plainPack.clear();
  const auto& param = *static_cast<QueryCtrlInfoParam*>(base);
  try {
    const std::string text = param.m_value.toStyledString();
    m_plainPack.assign(text.begin(), text.end());
  } catch (const std::bad_alloc&) {
    m_plainPack.clear();
    return -1;
  }
  return 0;
}

IHubClient* ProtocolFlowCtrlQuery::GetHubClient() {
  return HubClientsManager::GetFromSettings(HUB_TYPE_HTTP_AES, "ctrl_host", "ctrl_port", kFlowCtrlHost, kDefaultPort,
                                            GetSerialNumber());
}

int32_t ProtocolFlowCtrlQuery::InitSetClient(IHubClient* client) {
  if (client == nullptr)
    return HUB_ERR_NO_CLIENT;
  uint8_t key[16];
  if (!hub_cmd_read_aes_key(kFlowCtrlAesKeyName, kFlowCtrlAesKeyHex, key))
    return HUB_ERR_AES_ENCRYPT;
  auto* aes = static_cast<HubClientHttpAes*>(client);
  aes->SetAesKey(key);
  aes->SetPath(kPath);
  return 0;
}

void ProtocolFlowCtrlQuery::OnPlainPackage(const uint8_t* data, uint64_t length) {
  if (m_reply == nullptr) {
    PostQueryFailed(HUB_ERR_NO_MEMORY);
    return;
  }
  if (ParseFlowCtrlReply(data, length, m_reply->m_value) != 0) {
    PostQueryFailed(-1);
    return;
  }
  PostQuerySuccess(m_reply);
}

void ProtocolFlowCtrlQuery::OnQueryFailed(int32_t code) { PostQueryFailed(code); }
