#include "engine/res_query/query_cmds/ProtocolReportTracker.h"

#include "engine/ptl/PeerCapability.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "runtime/identity/GlobalInfo.h"

namespace {

// A file record after its length word: the two strings' length words and the size.
constexpr uint64_t kRecordFixed = 16;

}  // namespace

const HubCmdServer ProtocolReportTracker::kServer = {
    "thub_host", "thub_port", kTrackerHubHost, nullptr, true, ProtocolReportTracker::kVersion, HUB_CMD_OP_REPORT,
    nullptr};

ProtocolReportTracker::ProtocolReportTracker(IQueryHubEvent* listener, uint32_t report_id)
    : HubReplyCommand(PROTOCOL_TRACKER_REPORT, listener, report_id, 0, kServer,
                      {kReplyCommand, false, false, EXTRA_SPECIAL_ZERO_IS_SUCCESS}) {}

int32_t ProtocolReportTracker::ReportTracker(const std::string& cid, const std::string& gcid, uint64_t fileSize) {
  ReportTrackerParam param;
  param.files.push_back(ReportTrackerFile{cid, fileSize, gcid});
  return Run(param);
}

int32_t ProtocolReportTracker::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<ReportTrackerParam*>(base);
  const std::string peer_id = get_global_info().GetPeerid();
  // After the command byte: the peer id, the record count, each record with its
  // length word, the capability word.
  uint64_t body = hub_cmd_text_size(peer_id) + 4 + 4;
  for (const ReportTrackerFile& f : p.files)
    body += 4 + kRecordFixed + f.cid.size() + f.gcid.size();
  return hub_cmd_build_classic(m_plainPack, kVersion, GetQuerySeq() + kHubClassicSequenceOffset, kCommand, body,
                               [&](PackageHelper& w) {
                                 w.PushString(peer_id);
                                 w.PushValue(static_cast<uint32_t>(p.files.size()));
                                 for (const ReportTrackerFile& f : p.files) {
                                   w.PushValue(static_cast<uint32_t>(kRecordFixed + f.cid.size() + f.gcid.size()));
                                   w.PushString(f.cid);
                                   w.PushValue(f.fileSize);
                                   w.PushString(f.gcid);
                                 }
                                 w.PushValue(P2pCapability_get_p2p_capability());
                               });
}

void ProtocolReportTracker::OnPlainPackage(const uint8_t* data, uint64_t length) {
  // An accepted header is a success whether a body follows or not; the body is not
  // read.
  const int32_t rc = ReadReplyHeader(&data, &length);
  if (rc != 0)
    PostQueryFailed(rc);
  else
    PostQuerySuccess(m_reply);
}
