#include "engine/res_query/query_cmds/ProtocolQueryBcid.h"

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "runtime/identity/GlobalInfo.h"

const HubCmdServer ProtocolQueryBcid::kServer = {
    "query_bcid_host", "query_bcid_port", kIndexHubHost, "ProtocolQueryBcidHost", true, kVersion, HUB_CMD_OP_QUERY};

int32_t ParseQueryBcidBody(const uint8_t* data, uint64_t length, QueryBcidResponse& out) {
  if (data == nullptr || length > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  PackageHelper r(data, static_cast<int32_t>(length));
  if (!r.PopString(out.gcid) || !r.PopString(out.bcid) || r.IsFailed())
    return HUB_ERR_PACKET_OVERFLOW;
  return 0;
}

// This command keeps no control code and no retry delay: 115015 reaches the listener
// as it is.
ProtocolQueryBcid::ProtocolQueryBcid(IQueryHubEvent* listener)
    : HubReplyCommand(PROTOCOL_QUERY_BCID, listener, 0, 0, kServer, {kReplyCommand, false, false}) {}

int32_t ProtocolQueryBcid::QueryBcid(const std::string& gcid, uint64_t file_size) {
  QueryBcidParam param;
  param.gcid = gcid;
  param.fileSize = file_size;
  return Run(param);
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
