#include "engine/res_query/query_cmds/ProtocolReports.h"

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/types/url.h"
#include "stat/zv_stat_appid.h"

namespace {

// A change record after its length word: three strings' length words, three URL words
// and the change flag.
constexpr uint32_t kChangeRecordFixed = 25;

}  // namespace

const HubCmdServer ProtocolReportInsertRes::kServer = {
    "report_insert_res_host", "report_insert_res_port", kReportHubHost, "ProtocolReportInsertResHost",
    false,                    HubReportProtocol::kVersion, HUB_CMD_OP_REPORT};
const HubCmdServer ProtocolVoteUrlInfo::kServer = {
    "vote_url_info_host", "vote_url_info_port", kReportHubHost, "ProtocolVoteUrlInfoHost",
    false,                HubReportProtocol::kVersion, HUB_CMD_OP_REPORT};
const HubCmdServer ProtocolReportChg2::kServer = {
    "report_insert_res_host", "report_insert_res_port", kReportHubHost, nullptr,
    false,                    HubReportProtocol::kVersion, HUB_CMD_OP_REPORT};

void HubReportProtocol::OnPlainPackage(const uint8_t* data, uint64_t length) {
  // Success needs no body: whatever follows the header is not read.
  const int32_t rc = ReadReplyHeader(&data, &length);
  if (rc != 0)
    PostQueryFailed(rc);
  else
    PostQuerySuccess(nullptr);
}

ProtocolReportInsertRes::ProtocolReportInsertRes(IQueryHubEvent* listener, uint32_t report_id)
    : HubReportProtocol(PROTOCOL_REPORT_INSERT_RES, listener, report_id, kServer, kReplyCommand) {}

int32_t ProtocolReportInsertRes::ReportInsertRes(const std::string& url, const std::string& ref_url,
                                                 const std::string& redirect_url, const std::string& file_suffix,
                                                 const std::string& gcid, const std::string& cid, uint64_t file_size,
                                                 uint64_t block_size, const std::string& bcid, int32_t report_cause,
                                                 int32_t gcid_level, uint32_t no_origin_data) {
  ReportInsertResParam p;
  p.taskUrl = url::RemoveUserInfo(url);
  p.refUrl = url::RemoveUserInfo(ref_url);
  p.redirectUrl = url::RemoveUserInfo(redirect_url);
  p.fileSuffix = file_suffix;
  p.gcid = gcid;
  p.cid = cid;
  p.fileSize = file_size;
  p.blockSize = static_cast<uint32_t>(block_size);
  p.bcid = bcid;
  p.reportCause = static_cast<uint32_t>(report_cause);
  p.gcidLevel = static_cast<uint32_t>(gcid_level);
  p.noOriginData = no_origin_data;
  return Query(&p);
}

int32_t ProtocolReportInsertRes::SetQueryParam(ProtocolParam* base) {
  auto& p = *static_cast<ReportInsertResParam*>(base);
  const std::string peer_id = get_global_info().GetPeerid();
  const uint64_t body = hub_cmd_text_size(peer_id) + hub_cmd_text_size(p.taskUrl) + 4 + hub_cmd_text_size(p.refUrl) +
                        4 + hub_cmd_text_size(p.redirectUrl) + 4 + 8 + hub_cmd_text_size(p.cid) +
                        hub_cmd_text_size(p.gcid) + 4 + 4 + hub_cmd_text_size(p.bcid) +
                        hub_cmd_text_size(p.fileSuffix) + 4 + 1 + 4 + 4 + 4;
  return hub_cmd_build(*this, m_plainPack, kVersion, kCommand, body, [&](PackageHelper& w) {
    w.PushString(peer_id);
    w.PushString(p.taskUrl);
    w.PushValue(kHubUrlWord);
    w.PushString(p.refUrl);
    w.PushValue(kHubUrlWord);
    w.PushString(p.redirectUrl);
    w.PushValue(kHubUrlWord);
    w.PushValue(p.fileSize);
    w.PushString(p.cid);
    w.PushString(p.gcid);
    w.PushValue(p.gcidLevel);
    w.PushValue(p.blockSize);
    w.PushString(p.bcid);
    w.PushString(p.fileSuffix);
    w.PushValue(p.noOriginData);
    w.PushValue(uint8_t{0});
    w.PushValue(wyr_get_local_ip());
    w.PushValue(uint32_t{0});
    w.PushValue(p.reportCause);
  });
}

ProtocolVoteUrlInfo::ProtocolVoteUrlInfo(IQueryHubEvent* listener)
    : HubReportProtocol(PROTOCOL_URL_VOTE, listener, 0, kServer, kReplyCommand) {}

int32_t ProtocolVoteUrlInfo::VoteUrlInfo(const std::string& url, const std::string& gcid, const std::string& cid,
                                         uint64_t file_size, int32_t gcid_level) {
  VoteUrlInfoParam p;
  p.taskUrl = url::RemoveUserInfo(url);
  p.gcid = gcid;
  p.cid = cid;
  p.fileSize = file_size;
  p.gcidLevel = static_cast<uint32_t>(gcid_level);
  return Query(&p);
}

int32_t ProtocolVoteUrlInfo::SetQueryParam(ProtocolParam* base) {
  auto& p = *static_cast<VoteUrlInfoParam*>(base);
  GlobalInfo& info = get_global_info();
  const std::string peer_id = info.GetPeerid();
  const std::string app_name = info.GetAppName();
  const uint64_t body = hub_cmd_text_size(peer_id) + 2 * (hub_cmd_text_size(p.taskUrl) + 4) + 8 +
                        hub_cmd_text_size(p.cid) + hub_cmd_text_size(p.gcid) + 4 + hub_cmd_text_size(app_name) + 4;
  return hub_cmd_build(*this, m_plainPack, kVersion, kCommand, body, [&](PackageHelper& w) {
    w.PushString(peer_id);
    w.PushString(p.taskUrl);
    w.PushValue(kHubUrlWord);
    w.PushValue(p.fileSize);
    w.PushString(p.cid);
    w.PushString(p.gcid);
    w.PushValue(p.gcidLevel);
    w.PushString(p.taskUrl);
    w.PushValue(kHubUrlWord);
    w.PushString(app_name);
    w.PushValue(GlobalInfo::GetProductFlag());
  });
}

ProtocolReportChg2::ProtocolReportChg2(IQueryHubEvent* listener)
    : HubReportProtocol(PROTOCOL_URL_CHANGE_REPORT, listener, 0, kServer, kReplyCommand) {}

int32_t ProtocolReportChg2::ReportChg2(const std::vector<UrlChangeInfo>& records, const std::string& cid,
                                       uint64_t file_size, const std::string& gcid) {
  ReportChg2Param p;
  const size_t n = std::min(records.size(), kMaxRecords);
  p.records.assign(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n));
  for (UrlChangeInfo& r : p.records) {
    r.firstUrl = url::RemoveUserInfo(r.firstUrl);
    r.secondUrl = url::RemoveUserInfo(r.secondUrl);
    r.thirdUrl = url::RemoveUserInfo(r.thirdUrl);
  }
  p.cid = cid;
  p.fileSize = file_size;
  p.gcid = gcid;
  return Query(&p);
}

int32_t ProtocolReportChg2::SetQueryParam(ProtocolParam* base) {
  auto& p = *static_cast<ReportChg2Param*>(base);
  GlobalInfo& info = get_global_info();
  const std::string peer_id = info.GetPeerid();
  const std::string app_id = std::to_string(zv_stat_get_appid(info.GetAppKey().c_str()) & 0xFFFF);
  uint64_t records = 0;
  for (const UrlChangeInfo& r : p.records)
    records += 4 + kChangeRecordFixed + r.firstUrl.size() + r.secondUrl.size() + r.thirdUrl.size();
  const uint64_t body = hub_cmd_text_size(peer_id) + 4 + records + hub_cmd_text_size(p.cid) + 8 +
                        hub_cmd_text_size(p.gcid) + hub_cmd_text_size(app_id) + 4;
  return hub_cmd_build(*this, m_plainPack, kVersion, kCommand, body, [&](PackageHelper& w) {
    w.PushString(peer_id);
    w.PushValue(static_cast<uint32_t>(p.records.size()));
    for (const UrlChangeInfo& r : p.records) {
      w.PushValue(static_cast<uint32_t>(kChangeRecordFixed + r.firstUrl.size() + r.secondUrl.size() +
                                        r.thirdUrl.size()));
      w.PushString(r.firstUrl);
      w.PushValue(r.firstWord);
      w.PushString(r.secondUrl);
      w.PushValue(r.secondWord);
      w.PushValue(r.changeFlag);
      w.PushString(r.thirdUrl);
      w.PushValue(r.thirdWord);
    }
    w.PushString(p.cid);
    w.PushValue(p.fileSize);
    w.PushString(p.gcid);
    w.PushString(app_id);
    w.PushValue(GlobalInfo::GetProductFlag());
  });
}
