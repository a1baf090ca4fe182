#include "engine/res_query/query_cmds/ProtocolReportRcQuality.h"

#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/types/url_userinfo.h"
#include "stat/zv_stat_appid.h"

const HubCmdServer ProtocolReportRcQuality::kServer = {
    "report_insert_res_host", "report_insert_res_port", kReportHubHost, nullptr,
    false,                    HubReportProtocol::kVersion, HUB_CMD_OP_REPORT};

ProtocolReportRcQuality::ProtocolReportRcQuality(IQueryHubEvent* listener)
    : HubReportProtocol(PROTOCOL_RES_QUALITY_REPORT, listener, 0, kServer, kReplyCommand) {}

int32_t ProtocolReportRcQuality::ReportRcQuality(uint32_t timeValue, uint64_t fileSize, const std::string& cid,
                                                 const std::string& gcid, const std::vector<UseUrlInfo>& urls,
                                                 uint32_t trailingValue) {
  ReportRcQualityParam param;
  param.timeValue = timeValue;
  param.fileSize = fileSize;
  param.cid = cid;
  param.gcid = gcid;
  const size_t n = urls.size() < ReportRcQualityParam::kMaxUrls ? urls.size() : ReportRcQualityParam::kMaxUrls;
  param.urls.assign(urls.begin(), urls.begin() + static_cast<std::ptrdiff_t>(n));
  // A mirror's login is its user's, not the report hub's.
  for (UseUrlInfo& u : param.urls) {
    u.url1 = url::RemoveUserInfo(u.url1);
    u.url2 = url::RemoveUserInfo(u.url2);
    u.url3 = url::RemoveUserInfo(u.url3);
  }
  param.trailingValue = trailingValue;
  return Query(&param);
}

int32_t ProtocolReportRcQuality::SetQueryParam(ProtocolParam* base) {
  auto& p = *static_cast<ReportRcQualityParam*>(base);
  GlobalInfo& info = get_global_info();
  const std::string peer_id = info.GetPeerid();
  const std::string app_id = std::to_string(zv_stat_get_appid(info.GetAppKey().c_str()) & 0xFFFF);
  uint64_t records = 0;
  for (const UseUrlInfo& u : p.urls) records += 4 + kRecordFixed + u.url1.size() + u.url2.size() + u.url3.size();
  const uint64_t body = hub_cmd_text_size(peer_id) + 4 + 8 + hub_cmd_text_size(p.cid) + hub_cmd_text_size(p.gcid) +
                        4 + records + 4 + hub_cmd_text_size(app_id) + 4;
  return hub_cmd_build(*this, m_plainPack, kVersion, kCommand, body, [&](PackageHelper& w) {
    w.PushString(peer_id);
    w.PushValue(p.timeValue);
    w.PushValue(p.fileSize);
    w.PushString(p.cid);
    w.PushString(p.gcid);
    w.PushValue(static_cast<uint32_t>(p.urls.size()));
    for (const UseUrlInfo& u : p.urls) {
      w.PushValue(static_cast<uint32_t>(kRecordFixed + u.url1.size() + u.url2.size() + u.url3.size()));
      w.PushString(u.url1);
      w.PushValue(u.value1);
      w.PushString(u.url2);
      w.PushValue(u.value2);
      w.PushString(u.url3);
      w.PushValue(u.value3);
      w.PushValue(u.recvBytes);
      w.PushValue(u.figure1);
      w.PushValue(u.figure2);
    }
    w.PushValue(p.trailingValue);
    w.PushString(app_id);
    w.PushValue(GlobalInfo::GetProductFlag());
  });
}
