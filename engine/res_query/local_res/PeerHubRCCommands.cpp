#include "engine/res_query/local_res/ProtocolDeleteRC.h"
#include "engine/res_query/local_res/ProtocolInsertRC.h"
#include "engine/res_query/local_res/ProtocolReportRCList.h"
#include "engine/ptl/PeerCapability.h"
#include "runtime/identity/GlobalInfo.h"

int32_t ProtocolInsertRC::InsertRC(const std::string& cid, unsigned long long size, const std::string& gcid) {
  InsertRCParam param;
  param.peerid = get_global_info().GetPeerid();
  param.tcid = cid;
  param.file_size = size;
  param.gcid = gcid;
  param.p2p_capability = P2pCapability_get_p2p_capability();
  return Run(param);
}

int32_t ProtocolInsertRC::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<InsertRCParam*>(base);
  const uint64_t body = hub_cmd_text_size(p.peerid) + hub_cmd_text_size(p.tcid) + 8 + hub_cmd_text_size(p.gcid) + 4;
  return hub_cmd_build_classic(m_plainPack, m_protocolVersion, GetQuerySeq(), m_cmdId, body, [&](PackageHelper& w) {
    w.PushString(p.peerid);
    w.PushString(p.tcid);
    w.PushValue(p.file_size);
    w.PushString(p.gcid);
    w.PushValue(p.p2p_capability);
  });
}

int32_t ProtocolDeleteRC::DeleteRC(const std::string& cid, unsigned long long size, const std::string& gcid) {
  DeleteRCParam param;
  param.peerid = get_global_info().GetPeerid();
  param.tcid = cid;
  param.file_size = size;
  param.gcid = gcid;
  return Run(param);
}

int32_t ProtocolDeleteRC::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<DeleteRCParam*>(base);
  const uint64_t body = hub_cmd_text_size(p.peerid) + hub_cmd_text_size(p.tcid) + 8 + hub_cmd_text_size(p.gcid);
  return hub_cmd_build_classic(m_plainPack, m_protocolVersion, GetQuerySeq(), m_cmdId, body, [&](PackageHelper& w) {
    w.PushString(p.peerid);
    w.PushString(p.tcid);
    w.PushValue(p.file_size);
    w.PushString(p.gcid);
  });
}

int32_t ProtocolReportRCList::ReportRCList(const std::vector<PeerRC>& list) {
  ReportRCListParam param;
  param.peerid = get_global_info().GetPeerid();
  param.list = list;
  param.p2p_capability = P2pCapability_get_p2p_capability();
  return Run(param);
}

int32_t ProtocolReportRCList::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<ReportRCListParam*>(base);
  uint64_t body = hub_cmd_text_size(p.peerid) + 4 + 4;
  for (const PeerRC& rc : p.list)
    body += 4 + static_cast<uint64_t>(rc.GetPeerRCLen());
  return hub_cmd_build_classic(m_plainPack, m_protocolVersion, GetQuerySeq(), m_cmdId, body, [&](PackageHelper& w) {
    w.PushString(p.peerid);
    w.PushValue(static_cast<uint32_t>(p.list.size()));
    for (const PeerRC& rc : p.list) {
      w.PushValue(rc.GetPeerRCLen());
      w.PushString(rc.tcid);
      w.PushValue(rc.file_size);
      w.PushString(rc.gcid);
    }
    w.PushValue(p.p2p_capability);
  });
}
