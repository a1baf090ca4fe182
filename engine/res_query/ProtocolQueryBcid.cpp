#include "engine/res_query/ProtocolQueryBcid.h"

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "runtime/identity/GlobalInfo.h"

int32_t ParseQueryBcidBody(const uint8_t* data, uint64_t length, QueryBcidResponse& out) {
  if (data == nullptr || length > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  PackageHelper r(data, static_cast<int32_t>(length));
  if (!r.PopString(out.gcid) || !r.PopString(out.bcid) || r.IsFailed())
    return HUB_ERR_PACKET_OVERFLOW;
  return 0;
}

ProtocolQueryBcid::ProtocolQueryBcid(IQueryHubEvent* listener)
    : IHubProtocol(PROTOCOL_QUERY_BCID, 0, 0), m_reply(new (std::nothrow) QueryBcidResponse()) {
  m_listener = listener;
}

ProtocolQueryBcid::~ProtocolQueryBcid() {
  TakeBackHubClient();
  if (m_reply != nullptr)
    m_reply->Release();
}

void ProtocolQueryBcid::OnQueryFailed(int32_t code) { PostQueryFailed(code); }

IHubClient* ProtocolQueryBcid::GetHubClient() { return m_route.GetHubClient(this); }

int32_t ProtocolQueryBcid::InitSetClient(IHubClient* client) { return m_route.InitSetClient(client); }

const uint8_t* ProtocolQueryBcid::GetPlainPack(uint64_t* out_length) {
  return hub_cmd_plain_pack(m_plainPack, out_length);
}

int32_t ProtocolQueryBcid::QueryBcid(const std::string& gcid, uint64_t file_size) {
  QueryBcidParam param;
  param.gcid = gcid;
  param.fileSize = file_size;
  hub_cmd_renew_reply(m_reply, m_successPosted);
  return Query(&param);
}

int32_t ProtocolQueryBcid::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<QueryBcidParam*>(base);
  GlobalInfo& info = get_global_info();
  const std::string peer_id = info.GetPeerid();
  const std::string app_name = info.GetAppName();
  const uint64_t body = hub_cmd_text_size(peer_id) + hub_cmd_text_size(p.gcid) + 8 + hub_cmd_text_size(app_name) + 4;
  return hub_cmd_build(*this, m_plainPack, kVersion, kCommand, body, [&](PackageHelper& w) {
    w.PushString(peer_id);
    w.PushString(p.gcid);
    w.PushValue(p.fileSize);
    w.PushString(app_name);
    w.PushValue(GlobalInfo::GetProductFlag());
  });
}

void ProtocolQueryBcid::OnPlainPackage(const uint8_t* data, uint64_t length) {
  // This command keeps no control code and no retry delay: 115015 reaches the
  // listener as it is.
  const int32_t rc = hub_cmd_parse_reply_header(m_client, &data, &length, kReplyCommand, kExtraSpecialCommands, false, nullptr);
  hub_cmd_finish_reply(*this, rc, data, length, m_reply, ParseQueryBcidBody);
}
