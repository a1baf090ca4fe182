#include "engine/res_query/query_cmds/ProtocolQueryServerRes.h"

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/types/url.h"

namespace {

// The bytes a record holds between its reference URL's word and its tag, unread.
constexpr int32_t kRecordSkip = 21;

}  // namespace

const HubCmdServer ProtocolQueryServerRes::kServer = {
    "query_server_res_host", "query_server_res_port", kServerResHubHost, "ProtocolQueryServerResHost",
    false,                   kVersion,                HUB_CMD_OP_QUERY};

int32_t ParseQueryServerResBody(const uint8_t* data, uint64_t length, uint32_t record_limit,
                                QueryServerResResponse& out) {
  if (data == nullptr || length > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  PackageHelper r(data, static_cast<int32_t>(length));
  if (!r.PopString(out.cid) || !r.PopValue(out.fileSize) || !r.PopString(out.gcid) || !r.PopValue(out.serverCount))
    return HUB_ERR_PACKET_OVERFLOW;
  out.servers.clear();
  if (out.serverCount >= 2 * static_cast<uint64_t>(record_limit))
    return HUB_ERR_NO_PACKET;
  // First pass: every record must fit before any is taken.
  const int32_t records_start = r.Remaining();
  for (uint32_t i = 0; i < out.serverCount; ++i) {
    uint32_t record = 0;
    if (!r.PopValue(record) || record > static_cast<uint32_t>(r.Remaining()) ||
        !r.IgnoreByte(static_cast<int32_t>(record)))
      return HUB_ERR_NO_PACKET;
  }
  if (!r.PopValue(out.tailFlag))
    return HUB_ERR_PACKET_OVERFLOW;
  r.Retreat(records_start);
  // Second pass: the fields of each record.
  for (uint32_t i = 0; i < out.serverCount && !r.IsFailed(); ++i) {
    ServerResource& s = out.servers.emplace_back();
    uint32_t record = 0;
    r.PopValue(record);
    const int32_t start = r.Remaining();
    if (!r.PopString(s.mirrorUrl) || !r.IgnoreByte(4) || !r.PopString(s.refUrl) || !r.IgnoreByte(4) ||
        !r.IgnoreByte(kRecordSkip) || !r.PopValue(s.tag) || !r.PopValue(s.rank))
      return HUB_ERR_PACKET_OVERFLOW;
    const int64_t used = static_cast<int64_t>(start) - r.Remaining();
    if (used < static_cast<int64_t>(record)) {
      r.IgnoreByte(static_cast<int32_t>(record - used));
    } else if (used > static_cast<int64_t>(record)) {
      break;  // a record longer than it says: the list ends with it
    }
  }
  return r.IsFailed() ? HUB_ERR_PACKET_OVERFLOW : 0;
}

ProtocolQueryServerRes::ProtocolQueryServerRes(IQueryHubEvent* listener)
    : HubReplyCommand(PROTOCOL_QUERY_SERVER_RES, listener, 0, 0, kServer, {kReplyCommand, true, true}) {}

int32_t ProtocolQueryServerRes::QueryServerRes(const std::string& url, const std::string& ref_url,
                                               const std::string& cid, const std::string& gcid, uint64_t file_size,
                                               uint32_t gcid_level, uint8_t query_flag) {
  QueryServerResParam param;
  param.taskUrl = url::RemoveUserInfo(url);
  param.refUrl = url::RemoveUserInfo(ref_url);
  param.cid = cid;
  param.gcid = gcid;
  param.fileSize = file_size;
  param.gcidLevel = gcid_level;
  param.queryFlag = query_flag;
  return Run(param);
}

int32_t ProtocolQueryServerRes::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<QueryServerResParam*>(base);
  const std::string peer_id = get_global_info().GetPeerid();
  const std::string empty;
  const uint64_t body = hub_cmd_text_size(p.cid) + 8 + hub_cmd_text_size(p.gcid) + 4 + hub_cmd_text_size(p.taskUrl) +
                        4 + hub_cmd_text_size(empty) + 4 + hub_cmd_text_size(p.refUrl) + 4 + 1 + 4 + 1 +
                        hub_cmd_text_size(peer_id) + 4 + 4 + hub_cmd_text_size(empty);
  const int32_t rc = hub_cmd_build(*this, m_plainPack, kVersion, kCommand, body, [&](PackageHelper& w) {
    w.PushString(p.cid);
    w.PushValue(p.fileSize);
    w.PushString(p.gcid);
    w.PushValue(p.gcidLevel);
    w.PushString(p.taskUrl);
    w.PushValue(kHubUrlWord);
    w.PushString(empty);
    w.PushValue(kHubUrlWord);
    w.PushString(p.refUrl);
    w.PushValue(kHubUrlWord);
    w.PushValue(p.queryFlag);
    w.PushValue(p.serverLimit);
    w.PushValue(p.extraLimit);
    w.PushString(peer_id);
    w.PushValue(wyr_get_local_ip());
    w.PushValue(GetQuerySeq());
    w.PushString(empty);
  });
  if (rc == 0)
    m_recordLimit = p.serverLimit + p.extraLimit;
  return rc;
}
