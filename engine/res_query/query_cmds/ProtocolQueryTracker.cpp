#include "engine/res_query/query_cmds/ProtocolQueryTracker.h"

#include <climits>

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Upnpc.h"
#include "runtime/net/wyr_addr.h"

namespace {

// The fixed-width fields after the command byte (the strings' length words
// included).
constexpr uint64_t kFixedBody = 70;
// Each skipped block of a peer entry.
constexpr int64_t kSkippedBlock = 26;

// The UPnP mapping, when the router gave an external address and all three ports.
void TakeUpnpMapping(QueryTrackerParam& p) {
  Upnpc* upnp = Upnpc::GetInstance();
  UpnpTaskInfo info;
  if (upnp == nullptr || !upnp->GetTaskInfo(&info))
    return;
  if (info.externalIp == 0 || info.tcpDirectPort == 0 || info.udpPort == 0 || info.tcpBrokerPort == 0)
    return;
  p.upnpIp = info.externalIp;
  p.upnpPort = info.externalPortA;
  PeerCapability_set_upnp(1);
}

// One list: its count, then its entries.
int32_t ReadList(PackageHelper& r, std::vector<PeerResource>& list) {
  list.clear();
  uint32_t count = 0;
  if (!r.PopValue(count))
    return HUB_ERR_PACKET_OVERFLOW;
  if (count > kQueryTrackerMaxPeers)
    return HUB_ERR_NO_PACKET;
  for (uint32_t i = 0; i < count; ++i) {
    PeerResource& peer = list.emplace_back();
    // A peer id that runs past the body is not read as empty: its bytes would be
    // taken for the fields that follow.
    if (!r.PopString(peer.peerId))
      return HUB_ERR_NO_PACKET;
    uint8_t blocks = 0;
    r.PopValue(peer.ip);
    r.PopValue(peer.tcpPort);
    r.PopValue(peer.udpPort);
    r.PopValue(peer.attribute1);
    r.PopValue(peer.attribute2);
    r.PopValue(peer.capability);
    r.PopValue(blocks);
    if (r.IsFailed())
      return HUB_ERR_PACKET_OVERFLOW;
    const int64_t skip = kSkippedBlock * blocks;
    if (skip > r.Remaining())
      return HUB_ERR_PACKET_OVERFLOW;
    r.IgnoreByte(static_cast<int32_t>(skip));
  }
  return 0;
}

}  // namespace

const HubCmdServer ProtocolQueryTracker::kServer = {
    "thub_host", "thub_port", kTrackerHubHost, nullptr, true, ProtocolQueryTracker::kVersion, HUB_CMD_OP_QUERY,
    nullptr};

int32_t ParseQueryTrackerBody(const uint8_t* data, uint64_t length, QueryTrackerResponse& out) {
  out.firstPeers.clear();
  out.secondPeers.clear();
  if (data == nullptr || length > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  PackageHelper r(data, static_cast<int32_t>(length));
  if (const int32_t rc = ReadList(r, out.firstPeers); rc != 0)
    return rc;
  if (const int32_t rc = ReadList(r, out.secondPeers); rc != 0)
    return rc;
  uint16_t trailing = 0;
  r.PopValue(out.value);
  r.PopValue(trailing);
  return r.IsFailed() ? HUB_ERR_PACKET_OVERFLOW : 0;
}

ProtocolQueryTracker::ProtocolQueryTracker(IQueryHubEvent* listener, uint32_t report_id)
    : HubReplyCommand(PROTOCOL_TRACKER_QUERY, listener, report_id, 0, kServer,
                      {kReplyCommand, false, false, EXTRA_SPECIAL_ZERO_IS_SUCCESS}) {}

int32_t ProtocolQueryTracker::QueryTracker(uint32_t firstValue, const std::string&, const std::string& gcid,
                                           uint64_t fileSize, uint8_t oneByte, uint32_t upnpIp, uint32_t upnpPort) {
  QueryTrackerParam param;
  param.firstValue = firstValue;
  param.gcid = gcid;
  param.fileSize = fileSize;
  param.oneByte = oneByte;
  param.localIp = wyr_get_local_ip();
  param.localTcpPort = PtlNewPassiveTcpDirectly_get_local_port();
  param.capability = PeerCapability_get_peer_capability();
  param.p2pCapability = P2pCapability_get_p2p_capability();
  param.localUdpPort = VodNewUdtSocket_get_local_udp_port();
  param.upnpIp = upnpIp;
  param.upnpPort = static_cast<uint16_t>(upnpPort & 0xFFFFu);
  return Run(param);
}

int32_t ProtocolQueryTracker::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<QueryTrackerParam*>(base);
  p.peerId = get_global_info().GetPeerid();
  p.partner = "nothing";
  const uint32_t sequence = GetQuerySeq() + kHubClassicSequenceOffset;
  const uint64_t body = kFixedBody + p.gcid.size() + p.peerId.size() + p.partner.size();
  return hub_cmd_build_classic(m_plainPack, kVersion, sequence, p.command, body, [&](PackageHelper& w) {
    w.PushValue(p.firstValue);
    w.PushValue(p.flag);
    w.PushString(p.gcid);
    w.PushValue(p.fileSize);
    w.PushString(p.peerId);
    w.PushValue(p.localIp);
    w.PushValue(p.localTcpPort);
    w.PushValue(p.oneByte);
    w.PushValue(p.natType);
    w.PushValue(uint8_t{0});
    w.PushValue(uint64_t{0});
    TakeUpnpMapping(p);
    p.capability = PeerCapability_get_peer_capability();
    w.PushValue(p.capability);
    w.PushValue(uint32_t{0});
    w.PushValue(p.upnpIp);
    w.PushValue(p.upnpPort);
    w.PushValue(p.p2pCapability);
    w.PushValue(p.localUdpPort);
    w.PushValue(p.flag2);
    w.PushString(p.partner);
    w.PushValue(uint32_t{0});
  });
}
