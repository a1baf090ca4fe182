#include "engine/res_query/dphub/ProtocolDPhubRcQuery.h"

#include <climits>

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "runtime/net/wyr_addr.h"

namespace {

// The file record after its length word: 29 bytes and its three strings.
uint32_t FileRcSize(const DPhubFileRc& f) {
  return 29 + static_cast<uint32_t>(f.cid.size() + f.gcid.size() + f.text.size());
}

// The fields after the file record.
constexpr uint64_t kTailFields = 39;

bool ReadPeer(PackageHelper& r, DPhubPeerRcInfo& p) {
  return r.PopString(p.peerId) && r.PopValue(p.capability) && r.PopValue(p.ip) && r.PopValue(p.tcpPort) &&
         r.PopValue(p.udpPort) && r.PopValue(p.attribute1) && r.PopValue(p.attribute2) && r.PopValue(p.carried1) &&
         r.PopValue(p.carried2) && r.PopValue(p.carried3) && r.PopString(p.carriedText);
}

}  // namespace

void dphub_fill_file_query(DPhubRcQueryParam& p, uint32_t introducerNode, const std::string& cid,
                           const std::string& gcid, uint64_t fileSize, uint16_t totalQueryTimes,
                           uint16_t nodeQueryTimes, uint16_t requestFrom) {
  p.fileRc.cid = cid;
  p.fileRc.gcid = gcid;
  p.fileRc.fileSize = fileSize;
  p.introducerNode = introducerNode;
  p.totalQueryTimes = totalQueryTimes;
  p.nodeQueryTimes = nodeQueryTimes;
  p.requestFrom = requestFrom;
}

int32_t dphub_build_file_query(IHubProtocol& command, std::vector<uint8_t>& packet, uint32_t version, uint16_t cmd,
                               const DPhubRcQueryParam& p) {
  return dphub_cmd_build(command, packet, version, cmd, dphub_file_query_size(p),
                         [&](PackageHelper& w) { dphub_push_file_query(w, p); });
}

uint64_t dphub_file_query_size(const DPhubRcQueryParam& p) { return 4 + FileRcSize(p.fileRc) + kTailFields; }

void dphub_push_file_query(PackageHelper& w, const DPhubRcQueryParam& p) {
  w.PushValue(FileRcSize(p.fileRc));
  w.PushString(p.fileRc.cid);
  w.PushString(p.fileRc.gcid);
  w.PushValue(p.fileRc.fileSize);
  w.PushValue(p.fileRc.value1);
  w.PushValue(p.fileRc.value2);
  w.PushValue(p.fileRc.value3);
  w.PushValue(p.fileRc.value4);
  w.PushString(p.fileRc.text);
  w.PushValue(p.resourceCapbility);
  w.PushValue(p.maxRes);
  w.PushValue(p.levelResource);
  w.PushValue(p.speedUp);
  w.PushValue(p.p2pCapability);
  w.PushValue(wyr_get_local_ip());
  w.PushValue(p.upnpIp);
  w.PushValue(p.upnpPort);
  w.PushValue(p.natType);
  w.PushValue(p.introducerNode);
  w.PushValue(p.curPeer);
  w.PushValue(p.totalQueryTimes);
  w.PushValue(p.nodeQueryTimes);
  w.PushValue(p.requestFrom);
}

int32_t dphub_read_file_head(PackageHelper& r, DPhubFileHead& h, uint32_t* count) {
  // A string whose length passes the body fails the parse: read as empty, its bytes
  // would be taken for the fields that follow.
  if (!r.PopString(h.cid) || !r.PopString(h.gcid) || !r.PopValue(h.fileSize) || !r.PopValue(h.blockSize) ||
      !r.PopValue(h.levelResource) || !r.PopValue(h.totalResourceOnWorld) || !r.PopValue(h.retryInterval))
    return HUB_ERR_PACKET_OVERFLOW;
  uint32_t up_length = 0;
  if (!r.PopValue(up_length))
    return HUB_ERR_PACKET_OVERFLOW;
  if (up_length > static_cast<uint32_t>(r.Remaining()))
    return HUB_ERR_NO_PACKET;
  const int32_t start = r.Remaining();
  if (!r.PopValue(h.up.nodeId) || !r.PopValue(h.up.nodeType) || !r.PopString(h.up.nodeHost) ||
      !r.PopValue(h.up.nodePort))
    return HUB_ERR_PACKET_OVERFLOW;
  if (static_cast<int64_t>(start) - r.Remaining() != static_cast<int64_t>(up_length))
    return HUB_ERR_NO_PACKET;
  if (!r.PopValue(*count) || *count > kDphubMaxRecords)
    return HUB_ERR_NO_PACKET;
  return 0;
}

int32_t ParseDPhubRcQueryBody(const uint8_t* data, uint64_t length, DPhubRcQueryResponse& out) {
  if (data == nullptr || length > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  out.peers.clear();
  PackageHelper r(data, static_cast<int32_t>(length));
  uint32_t count = 0;
  if (const int32_t rc = dphub_read_file_head(r, out, &count); rc != 0)
    return rc;
  if (const int32_t rc = hub_cmd_read_records(r, count, [&] {
        DPhubPeerRcInfo& peer = out.peers.emplace_back();
        return ReadPeer(r, peer);
      });
      rc != 0)
    return rc;
  return r.IsFailed() ? HUB_ERR_PACKET_OVERFLOW : 0;
}

ProtocolDPhubRcQuery::ProtocolDPhubRcQuery(IQueryHubEvent* listener)
    : DPhubCommand(PROTOCOL_DPHUB_RC_QUERY, listener, kVersion, kReplyCommand) {}

int32_t ProtocolDPhubRcQuery::QueryResource(const std::string& nodeHost, uint16_t nodePort, uint32_t introducerNode,
                                            const std::string& cid, const std::string& gcid, uint64_t fileSize,
                                            uint16_t totalQueryTimes, uint16_t nodeQueryTimes,
                                            uint16_t requestFrom) {
  m_host = nodeHost;
  m_portSetting = nodePort;
  DPhubRcQueryParam param;
  dphub_fill_file_query(param, introducerNode, cid, gcid, fileSize, totalQueryTimes, nodeQueryTimes, requestFrom);
  return Run(param);
}

int32_t ProtocolDPhubRcQuery::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  return dphub_build_file_query(*this, m_plainPack, kVersion, kCommand, *static_cast<DPhubRcQueryParam*>(base));
}
