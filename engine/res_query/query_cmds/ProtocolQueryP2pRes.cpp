#include "engine/res_query/query_cmds/ProtocolQueryP2pRes.h"

#include <climits>

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/net/wyr_addr.h"

namespace {

// The fixed-width fields after the command byte (the strings' length words
// included).
constexpr uint64_t kFixedBody = 61;

// The fields of one peer record after its length word.
bool ReadPeer(PackageHelper& r, P2PResourceInfo& peer) {
  return r.PopString(peer.peerId) && r.PopString(peer.extra) && r.PopValue(peer.ip) && r.PopValue(peer.tcpPort) &&
         r.PopValue(peer.udpPort) && r.PopValue(peer.attribute1) && r.PopValue(peer.attribute2) &&
         r.PopValue(peer.capability);
}

}  // namespace

int32_t ParseQueryP2pResBody(const uint8_t* data, uint64_t length, QueryP2pResResponse& out) {
  if (data == nullptr || length > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  out.peers.clear();
  PackageHelper r(data, static_cast<int32_t>(length));
  // A string whose length passes the body fails the parse: read as empty, its bytes
  // would be taken for the fields that follow.
  if (!r.PopString(out.cid) || !r.PopValue(out.fileSize) || !r.PopString(out.gcid) ||
      !r.PopValue(out.levelResource) || !r.PopValue(out.peerNum))
    return HUB_ERR_PACKET_OVERFLOW;
  if (out.peerNum > kQueryP2pResMaxPeers)
    return HUB_ERR_NO_PACKET;
  if (const int32_t rc = hub_cmd_read_records(r, out.peerNum, [&] {
        P2PResourceInfo& peer = out.peers.emplace_back();
        return ReadPeer(r, peer);
      });
      rc != 0)
    return rc;
  r.PopValue(out.totalPeers);
  r.PopValue(out.reportTime);
  return r.IsFailed() ? HUB_ERR_PACKET_OVERFLOW : 0;
}

ProtocolQueryP2pRes::ProtocolQueryP2pRes(IQueryHubEvent* listener)
    : HubReplyCommand(PROTOCOL_QUERY_PEER_RES, listener, 0, 0, hub_cmd_peer_hub_server(kVersion, HUB_CMD_OP_QUERY),
                      {kReplyCommand, false, false, EXTRA_SPECIAL_ZERO_IS_SUCCESS}) {}

int32_t ProtocolQueryP2pRes::QueryP2pRes(const std::string& cid, const std::string& gcid, uint64_t fileSize) {
  QueryP2pResParam param;
  param.cid = cid;
  param.gcid = gcid;
  param.fileSize = fileSize;
  return Run(param);
}

int32_t ProtocolQueryP2pRes::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<QueryP2pResParam*>(base);
  const std::string peer_id = get_global_info().GetPeerid();
  p.querySq = GetQuerySeq();
  const uint64_t body = kFixedBody + peer_id.size() + p.cid.size() + p.gcid.size() + p.partnerId.size();
  return hub_cmd_build_classic(
      m_plainPack, kVersion, p.querySq + kHubClassicSequenceOffset, kCommand, body, [&](PackageHelper& w) {
        w.PushString(peer_id);
        w.PushString(p.cid);
        w.PushValue(p.fileSize);
        w.PushString(p.gcid);
        hub_cmd_take_upnp_mapping(&p.upnpIp, &p.upnpPort);
        p.peerCapability = PeerCapability_get_peer_capability();
        w.PushValue(p.peerCapability);
        w.PushValue(wyr_get_local_ip());
        w.PushValue(p.natType);
        w.PushValue(p.levelResource);
        w.PushValue(p.resourceCapbility);
        w.PushValue(p.serverResNum);
        w.PushValue(p.querySq);
        w.PushValue(p.p2pCapability);
        w.PushValue(p.upnpIp);
        w.PushValue(p.upnpPort);
        w.PushValue(p.rscType);
        w.PushString(p.partnerId);
        w.PushValue(p.productFlag);
      });
}
