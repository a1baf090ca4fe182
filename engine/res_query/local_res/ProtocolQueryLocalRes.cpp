#include "engine/res_query/local_res/ProtocolQueryLocalRes.h"

#include "engine/res_query/local_res/local_res_server.h"
#include "runtime/identity/GlobalInfo.h"

ProtocolQueryLocalRes::ProtocolQueryLocalRes(IQueryHubEvent* listener)
    : HubReplyCommand(PROTOCOL_LOCAL_RES_QUERY, listener, 0, 0, local_res_hub_server(),
                      {kReplyCommand, false, false, EXTRA_SPECIAL_NONE}) {}

bool ProtocolQueryLocalRes::DoRedirect(const std::string& host, uint32_t port) {
  const std::string old_host = m_target.Host();
  const uint16_t old_port = m_target.Port();
  if (!m_target.Redirect(host, port))
    return false;
  // A kept transport still dials the old target.
  if (old_host != m_target.Host() || old_port != m_target.Port())
    TakeBackHubClient();
  return true;
}

int32_t ProtocolQueryLocalRes::QueryLocalRes() {
  QueryLocalResParam param;
  param.peerid = get_global_info().GetPeerid();
  return Run(param);
}

int32_t ProtocolQueryLocalRes::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<QueryLocalResParam*>(base);
  const uint64_t body = hub_cmd_text_size(p.peerid) + 4;
  return hub_cmd_build_classic(m_plainPack, m_protocolVersion, GetQuerySeq(), m_cmdId, body, [&](PackageHelper& w) {
    w.PushString(p.peerid);
    w.PushValue(p.product_releaseid);
  });
}
