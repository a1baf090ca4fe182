#include "engine/res_query/local_res/ProtocolNeedSyncLocalRes.h"

#include "engine/res_query/local_res/local_res_server.h"
#include "runtime/identity/GlobalInfo.h"

ProtocolNeedSyncLocalRes::ProtocolNeedSyncLocalRes(IQueryHubEvent* listener)
    : HubReplyCommand(PROTOCOL_LOCAL_RES_NEED_SYNC, listener, 0, 0, local_res_hub_server(),
                      {kReplyCommand, false, false, EXTRA_SPECIAL_NONE}) {}

int32_t ProtocolNeedSyncLocalRes::NeedSyncLocalRes(unsigned rc_count) {
  NeedSyncLocalResParam param;
  param.peerid = get_global_info().GetPeerid();
  param.rc_count = rc_count;
  return Run(param);
}

int32_t ProtocolNeedSyncLocalRes::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<NeedSyncLocalResParam*>(base);
  const uint64_t body = hub_cmd_text_size(p.peerid) + 4 + 4;
  return hub_cmd_build_classic(m_plainPack, m_protocolVersion, GetQuerySeq(), m_cmdId, body, [&](PackageHelper& w) {
    w.PushString(p.peerid);
    w.PushValue(p.product_releaseid);
    w.PushValue(p.rc_count);
  });
}
