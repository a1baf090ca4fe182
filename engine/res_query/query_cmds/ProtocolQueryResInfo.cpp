#include "engine/res_query/query_cmds/ProtocolQueryResInfo.h"

#include "engine/res_query/IHubClient.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/types/url.h"

namespace {

constexpr uint8_t kFlagsByUrl = 0;
constexpr uint8_t kFlagsByCid = 1;
constexpr uint8_t kFlagsGcidInSlot = 5;
constexpr uint8_t kTaskTypeUrl = 1;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

}  // namespace

const HubCmdServer ProtocolQueryResInfo::kServer = {
    "query_res_info_host", "query_res_info_port", kIndexHubHost, "ProtocolQueryResInfoHost",
    true,                  kVersion,              HUB_CMD_OP_QUERY};

int32_t ParseQueryResInfoBody(const uint8_t* data, uint64_t length, QueryResInfoResponse& out) {
  if (data == nullptr || length > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  PackageHelper r(data, static_cast<int32_t>(length));
  // A string that runs past the body fails the parse here: the fields after it would
  // otherwise be read from its bytes.
  if (!r.PopString(out.cid) || !r.PopValue(out.fileSize) || !r.PopString(out.gcid) || !r.PopValue(out.gcidPartSize) ||
      !r.PopValue(out.gcidLevel) || !r.PopString(out.bcid) || !r.PopValue(out.controlFlag) ||
      !r.PopValue(out.svrSpeedThreshold) || !r.PopValue(out.pubFileSizeThreshold) || !r.PopValue(out.resType) ||
      !r.PopValue(out.dspiderControlFlag) || !r.PopString(out.fileSuffix) || !r.PopValue(out.downloadStrategy) ||
      !r.PopValue(out.isBcidExist))
    return HUB_ERR_PACKET_OVERFLOW;
  out.resStatus = 0;
  out.errorCode = 0;
  if (r.Remaining() >= 4) {
    r.PopValue(out.resStatus);
    if (r.Remaining() >= 4)
      r.PopValue(out.errorCode);
  }
  return r.IsFailed() ? HUB_ERR_PACKET_OVERFLOW : 0;
}

ProtocolQueryResInfo::ProtocolQueryResInfo(IQueryHubEvent* listener, uint32_t report_id, uint64_t task_id)
    : HubReplyCommand(PROTOCOL_QUERY_RES_INFO, listener, report_id, task_id, kServer, {kReplyCommand, true, true}) {}

int32_t ProtocolQueryResInfo::Send(QueryResInfoParam& param) {
  param.statusBits = m_statusBits;
  return Run(param);
}

int32_t ProtocolQueryResInfo::QueryByUrl(const std::string& url, const std::string& ref_url) {
  QueryResInfoParam param;
  param.queryFlags = kFlagsByUrl;
  param.url1 = url::RemoveUserInfo(url);
  param.url3 = url::RemoveUserInfo(ref_url);
  m_queryKind = INDEX_QUERY_BY_URL;
  return Send(param);
}

int32_t ProtocolQueryResInfo::QueryByCid(const std::string& cid, const std::string& gcid, uint64_t file_size,
                                         uint8_t task_type, const std::string& url, const std::string& second_url,
                                         const std::string& ref_url) {
  QueryResInfoParam param;
  param.byCid = true;
  param.cid = cid;
  param.fileSize = file_size;
  param.taskType = task_type;
  param.queryFlags = kFlagsByCid;
  param.url1 = url::RemoveUserInfo(url);
  param.url2 = url::RemoveUserInfo(second_url);
  param.url3 = url::RemoveUserInfo(ref_url);
  if (task_type != kTaskTypeUrl && !gcid.empty()) {
    param.url1 = gcid;
    param.queryFlags = kFlagsGcidInSlot;
  }
  m_queryKind = INDEX_QUERY_BY_CID;
  return Send(param);
}

void ProtocolQueryResInfo::SetQuerySimilarStatus(bool on) { m_statusBits = on ? (m_statusBits | 1u) : (m_statusBits & ~1u); }

void ProtocolQueryResInfo::SetQueryAntiStaus(bool on) { m_statusBits = on ? (m_statusBits | 2u) : (m_statusBits & ~2u); }

std::string ProtocolQueryResInfo::GetCurStateDescription() {
  return m_client != nullptr ? m_client->GetCurStateDescription() : m_clientStateDesc;
}

int32_t ProtocolQueryResInfo::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<QueryResInfoParam*>(base);
  const std::string peer_id = get_global_info().GetPeerid();
  const uint64_t urls = hub_cmd_text_size(p.url1) + 4 + hub_cmd_text_size(p.url2) + 4 + hub_cmd_text_size(p.url3) + 4;
  // The info length counts the fields after it up to the URL 3 word (by URL) or up to
  // the task type (by CID).
  const uint64_t info = urls + (p.byCid ? hub_cmd_text_size(p.cid) + 8 + 1 : 0);
  const uint64_t body = 1 + 4 + info + hub_cmd_text_size(peer_id) + 4 + 4 + 4 + 4 + 4;
  return hub_cmd_build(*this, m_plainPack, kVersion, kCommand, body, [&](PackageHelper& w) {
    w.PushValue(p.queryFlags);
    w.PushValue(static_cast<uint32_t>(info));
    if (p.byCid) {
      w.PushString(p.cid);
      w.PushValue(p.fileSize);
    }
    w.PushString(p.url1);
    w.PushValue(p.url1Word);
    w.PushString(p.url2);
    w.PushValue(p.url2Word);
    w.PushString(p.url3);
    w.PushValue(p.url3Word);
    if (p.byCid)
      w.PushValue(p.taskType);
    w.PushString(peer_id);
    w.PushValue(wyr_get_local_ip());
    w.PushValue(GetQuerySeq());
    w.PushValue(uint32_t{0});
    w.PushValue(kAllOnes);
    w.PushValue(p.statusBits);
  });
}

int32_t ProtocolQueryResInfo::ParseBody(const uint8_t* data, uint64_t length, QueryResInfoResponse& reply) {
  const int32_t rc = ParseQueryResInfoBody(data, length, reply);
  if (rc == 0)
    reply.byWhat = m_queryKind;
  return rc;
}
