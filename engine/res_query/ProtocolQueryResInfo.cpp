#include "engine/res_query/ProtocolQueryResInfo.h"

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

}  // namespace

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
    : IHubProtocol(PROTOCOL_QUERY_RES_INFO, report_id, task_id), m_reply(new (std::nothrow) QueryResInfoResponse()) {
  m_listener = listener;
}

ProtocolQueryResInfo::~ProtocolQueryResInfo() {
  TakeBackHubClient();
  if (m_reply != nullptr)
    m_reply->Release();
}

void ProtocolQueryResInfo::OnQueryFailed(int32_t code) { PostQueryFailed(code); }

IHubClient* ProtocolQueryResInfo::GetHubClient() { return m_route.GetHubClient(this); }

int32_t ProtocolQueryResInfo::InitSetClient(IHubClient* client) { return m_route.InitSetClient(client); }

const uint8_t* ProtocolQueryResInfo::GetPlainPack(uint64_t* out_length) {
  return hub_cmd_plain_pack(m_plainPack, out_length);
}

int32_t ProtocolQueryResInfo::Send(QueryResInfoParam& param) {
  param.statusBits = m_statusBits;
  hub_cmd_renew_reply(m_reply, m_successPosted);
  return Query(&param);
}

int32_t ProtocolQueryResInfo::QueryByUrl(const std::string& url, const std::string& ref_url) {
  QueryResInfoParam param;
  param.queryFlags = kFlagsByUrl;
  param.url1 = url::RemoveUserInfo(url);
  param.url3 = url::RemoveUserInfo(ref_url);
  m_queryKind = kByUrl;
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
  m_queryKind = kByCid;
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
    w.PushValue(kHubUrlWord);
    w.PushValue(p.statusBits);
  });
}

void ProtocolQueryResInfo::OnPlainPackage(const uint8_t* data, uint64_t length) {
  const int32_t rc = hub_cmd_parse_reply_header(m_client, &data, &length, kReplyCommand, kExtraSpecialCommands, true, &m_serverRetryDelay);
  hub_cmd_finish_reply(*this, rc, data, length, m_reply, [this](const uint8_t* b, uint64_t n, QueryResInfoResponse& r) {
    const int32_t parsed = ParseQueryResInfoBody(b, n, r);
    if (parsed == 0)
      r.byWhat = m_queryKind;
    return parsed;
  });
}
