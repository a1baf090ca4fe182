#include "engine/res_query/local_res/ProtocolIsRCOnline.h"

#include "runtime/identity/GlobalInfo.h"

ProtocolIsRCOnline::ProtocolIsRCOnline(IQueryHubEvent* listener)
    : HubReplyCommand(PROTOCOL_RES_LIST_ONLINE, listener, 0, 0,
                      hub_cmd_peer_hub_server(m_protocolVersion, HUB_CMD_OP_IS_ONLINE),
                      {kReplyCommand, false, false, EXTRA_SPECIAL_ZERO_IS_SUCCESS}) {}

int32_t ProtocolIsRCOnline::IsRCOnline() {
  IsRCOnlineParam param;
  param.peerid = get_global_info().GetPeerid();
  return Run(param);
}

int32_t ProtocolIsRCOnline::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<IsRCOnlineParam*>(base);
  return hub_cmd_build_classic(m_plainPack, m_protocolVersion, GetQuerySeq(), m_cmdId, hub_cmd_text_size(p.peerid),
                               [&](PackageHelper& w) { w.PushString(p.peerid); });
}
