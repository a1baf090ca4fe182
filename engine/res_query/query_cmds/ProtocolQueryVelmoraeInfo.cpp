#include "engine/res_query/query_cmds/ProtocolQueryVelmoraeInfo.h"

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "runtime/identity/GlobalInfo.h"

const HubCmdServer ProtocolQueryVelmoraeInfo::kServer = {
    "ed2k_hub_host", "ed2k_hub_port", kEd2kHubHost, "ProtocolQueryEd2kInfoHost", true, kVersion, HUB_CMD_OP_QUERY};

int32_t ParseQueryVelmoraeInfoBody(const uint8_t* data, uint64_t length, QueryVelmoraeInfoResponse& out) {
  if (data == nullptr || length > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  // A record that a cut reply filled half-way before is read afresh.
  const uint64_t file_size = out.fileSize;
  out = QueryVelmoraeInfoResponse();
  out.fileSize = file_size;
  PackageHelper r(data, static_cast<int32_t>(length));
  if (!r.PopValue(out.found))
    return HUB_ERR_PACKET_OVERFLOW;
  if (out.found != 0) {
    if (!r.PopString(out.firstText) || !r.PopString(out.secondText) || !r.PopString(out.cid) ||
        !r.PopString(out.gcid) || !r.PopValue(out.firstValue) || !r.PopValue(out.indexValue) ||
        !r.PopValue(out.thirdValue))
      return HUB_ERR_PACKET_OVERFLOW;
  }
  if (!r.PopValue(out.strategy))
    return HUB_ERR_PACKET_OVERFLOW;
  out.errcode = 0;
  if (r.Remaining() >= 4 && !r.PopValue(out.errcode))
    return HUB_ERR_PACKET_OVERFLOW;
  return r.IsFailed() ? HUB_ERR_PACKET_OVERFLOW : 0;
}

// A failing reply reaches the listener as minus the hub's control code; no retry delay.
ProtocolQueryVelmoraeInfo::ProtocolQueryVelmoraeInfo(IQueryHubEvent* listener)
    : HubReplyCommand(PROTOCOL_QUERY_OWN_LINK_INFO, listener, 0, 0, kServer, {kReplyCommand, true, false}) {}

int32_t ProtocolQueryVelmoraeInfo::QueryResInfo(const std::string& link_key, uint64_t file_size,
                                                const std::string& link_text) {
  QueryVelmoraeInfoParam param;
  param.linkKey = link_key;
  param.fileSize = file_size;
  param.linkText = link_text;
  hub_cmd_renew_reply(m_reply, m_successPosted);
  if (m_reply != nullptr)
    m_reply->fileSize = file_size;
  return Query(&param);
}

int32_t ProtocolQueryVelmoraeInfo::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<QueryVelmoraeInfoParam*>(base);
  GlobalInfo& info = get_global_info();
  const std::string peer_id = info.GetPeerid();
  const std::string app_name = info.GetAppName();
  const uint64_t body =
      hub_cmd_text_size(peer_id) + hub_cmd_text_size(p.linkKey) + 8 + 4 + hub_cmd_text_size(app_name) + 4;
  return hub_cmd_build(*this, m_plainPack, kVersion, kCommand, body, [&](PackageHelper& w) {
    w.PushString(peer_id);
    w.PushString(p.linkKey);
    w.PushValue(p.fileSize);
    // The body repeats the sequence, one past the header's.
    w.PushValue(GetQuerySeq());
    w.PushString(app_name);
    w.PushValue(GlobalInfo::GetProductFlag());
  });
}
