#include "engine/res_query/local_res/ProtocolReportLocalRes.h"

#include "engine/res_query/local_res/local_res_server.h"
#include "runtime/identity/GlobalInfo.h"

ProtocolReportLocalRes::ProtocolReportLocalRes(IQueryHubEvent* listener)
    : HubCmdProtocol(PROTOCOL_LOCAL_RES_REPORT, listener, 0, 0, local_res_hub_server(),
                     {0, false, false, EXTRA_SPECIAL_NONE}) {}

ProtocolReportLocalRes::~ProtocolReportLocalRes() {
  TakeBackHubClient();
  if (m_reply != nullptr)
    m_reply->Release();
}

bool ProtocolReportLocalRes::DoRedirect(const std::string& host, uint32_t port) {
  const std::string old_host = m_target.Host();
  const uint16_t old_port = m_target.Port();
  if (!m_target.Redirect(host, port))
    return false;
  if (old_host != m_target.Host() || old_port != m_target.Port())
    TakeBackHubClient();
  return true;
}

int32_t ProtocolReportLocalRes::ReportLocalRes(unsigned char file_format, const std::string& block,
                                               unsigned rc_count) {
  ReportLocalResParam param;
  param.peerid = get_global_info().GetPeerid();
  param.file_format = file_format;
  param.block = block;
  param.rc_count = rc_count;
  if (m_reply != nullptr)
    m_reply->Release();
  m_reply = new (std::nothrow) ReportLocalResResponse();
  return Query(&param);
}

int32_t ProtocolReportLocalRes::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<ReportLocalResParam*>(base);
  const uint64_t body = hub_cmd_text_size(p.peerid) + 4 + 1 + hub_cmd_text_size(p.block) + 4;
  return hub_cmd_build_classic(m_plainPack, m_protocolVersion, GetQuerySeq(), m_cmdId, body, [&](PackageHelper& w) {
    w.PushString(p.peerid);
    w.PushValue(p.product_releaseid);
    w.PushValue(p.file_format);
    w.PushString(p.block);
    w.PushValue(p.rc_count);
  });
}
