#include "engine/res_query/bt_cmds/ProtocolBtReports.h"

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "runtime/identity/GlobalInfo.h"

const HubCmdServer ProtocolReportBtInsertRes::kServer = {
    "report_insert_bt_res_host", "report_insert_bt_res_port", kBtHubHost, "ProtocolReportBtInsertResHost",
    false,                       ProtocolReportBtInsertRes::kInsertVersion, HUB_CMD_OP_REPORT};
const HubCmdServer ProtocolVoteBtInfo::kServer = {
    "vote_bt_info_host", "vote_bt_info_port", kBtHubHost, "ProtocolVoteBtInfoHost",
    false,               ProtocolVoteBtInfo::kVoteVersion, HUB_CMD_OP_REPORT};

ProtocolReportBtInsertRes::ProtocolReportBtInsertRes(IQueryHubEvent* listener, uint32_t report_id)
    : HubReportProtocol(PROTOCOL_BT_INSERT_REPORT, listener, report_id, kServer, kReplyCommand) {}

int32_t ProtocolReportBtInsertRes::ReportInsertRes(const ReportInsertBtResParam* param) {
  if (param == nullptr)
    return HUB_ERR_NO_PARAM;
  ReportInsertBtResParam p = *param;
  p.appName = get_global_info().GetAppName();
  p.productFlag = GlobalInfo::GetProductFlag();
  return Query(&p);
}

int32_t ProtocolReportBtInsertRes::SetQueryParam(ProtocolParam* base) {
  auto& p = *static_cast<ReportInsertBtResParam*>(base);
  const std::string peer_id = get_global_info().GetPeerid();
  const uint64_t body = hub_cmd_text_size(peer_id) + hub_cmd_text_size(p.infoHash) + 4 + 4 + 8 +
                        hub_cmd_text_size(p.cid) + hub_cmd_text_size(p.gcid) + 4 + 4 + hub_cmd_text_size(p.bcid) +
                        8 + 8 + 4 + hub_cmd_text_size(p.appName) + 4;
  return hub_cmd_build(*this, m_plainPack, kInsertVersion, kCommand, body, [&](PackageHelper& w) {
    w.PushString(peer_id);
    w.PushString(p.infoHash);
    w.PushValue(p.fileIndex);
    w.PushValue(p.reportCause);
    w.PushValue(p.fileSize);
    w.PushString(p.cid);
    w.PushString(p.gcid);
    w.PushValue(p.gcidLevel);
    w.PushValue(p.blockSize);
    w.PushString(p.bcid);
    w.PushValue(p.torrentSize);
    w.PushValue(p.fileOffset);
    w.PushValue(p.pieceLength);
    w.PushString(p.appName);
    w.PushValue(p.productFlag);
  });
}

ProtocolVoteBtInfo::ProtocolVoteBtInfo(IQueryHubEvent* listener)
    : HubReportProtocol(PROTOCOL_BT_VOTE, listener, 0, kServer, kReplyCommand) {}

int32_t ProtocolVoteBtInfo::VoteBtInfo(const VoteBtInfoParam* param) {
  if (param == nullptr)
    return HUB_ERR_NO_PARAM;
  VoteBtInfoParam p = *param;
  p.appName = get_global_info().GetAppName();
  p.productFlag = GlobalInfo::GetProductFlag();
  return Query(&p);
}

int32_t ProtocolVoteBtInfo::SetQueryParam(ProtocolParam* base) {
  auto& p = *static_cast<VoteBtInfoParam*>(base);
  const std::string peer_id = get_global_info().GetPeerid();
  const uint64_t body = hub_cmd_text_size(peer_id) + hub_cmd_text_size(p.infoHash) + 4 + 8 +
                        hub_cmd_text_size(p.cid) + hub_cmd_text_size(p.gcid) + 4 + 8 + 8 + 8 +
                        hub_cmd_text_size(p.bcid) + 8 + 8 + 4 + hub_cmd_text_size(p.appName) + 4;
  return hub_cmd_build(*this, m_plainPack, kVoteVersion, kCommand, body, [&](PackageHelper& w) {
    w.PushString(peer_id);
    w.PushString(p.infoHash);
    w.PushValue(p.fileIndex);
    w.PushValue(p.fileSize);
    w.PushString(p.cid);
    w.PushString(p.gcid);
    w.PushValue(p.gcidLevel);
    w.PushValue(p.btPeerBytes);
    w.PushValue(p.serverBytes);
    w.PushValue(p.p2pBytes);
    w.PushString(p.bcid);
    w.PushValue(p.torrentSize);
    w.PushValue(p.fileOffset);
    w.PushValue(p.pieceLength);
    w.PushString(p.appName);
    w.PushValue(p.productFlag);
  });
}
