#include "engine/res_query/dcdn/ProtocolDcdnPeerQuery.h"

#include <climits>

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/query_cmds/hub_cmd_util.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/net/wyr_addr.h"

namespace {

// The fields of one peer item after its length word.
bool ReadPeer(PackageHelper& r, bool withRange, P2PResourceInfo& peer) {
  if (!r.PopString(peer.peerId) || !r.PopValue(peer.ip) || !r.PopValue(peer.tcpPort) || !r.PopValue(peer.udpPort) ||
      !r.PopValue(peer.attribute1) || !r.PopValue(peer.attribute2) || !r.PopValue(peer.capability))
    return false;
  return !withRange || (r.PopValue(peer.value1) && r.PopValue(peer.value2));
}

}  // namespace

int32_t ParseDcdnPeerQueryBody(const uint8_t* data, uint64_t length, bool withRange, DcdnPeerQueryResponse& out) {
  out.peers.clear();
  if (data == nullptr || length > static_cast<uint64_t>(INT32_MAX))
    return HUB_ERR_PACKET_OVERFLOW;
  PackageHelper r(data, static_cast<int32_t>(length));
  // A string whose length passes the body fails the parse: read as empty, its bytes
  // would be taken for the fields that follow.
  if (!r.PopString(out.cid) || !r.PopValue(out.fileSize) || !r.PopString(out.gcid) || !r.PopValue(out.peerCount))
    return HUB_ERR_PACKET_OVERFLOW;
  // Each item takes at least its length word, so a count past the body ends at the
  // body's end without reserving anything for it.
  for (uint32_t i = 0; i < out.peerCount; ++i) {
    uint32_t item = 0;
    if (!r.PopValue(item))
      return HUB_ERR_PACKET_OVERFLOW;
    const int32_t start = r.Remaining();
    P2PResourceInfo peer;
    if (!ReadPeer(r, withRange, peer))
      return HUB_ERR_PACKET_OVERFLOW;
    out.peers.push_back(std::move(peer));
    const int64_t used = static_cast<int64_t>(start) - r.Remaining();
    if (used < static_cast<int64_t>(item)) {
      if (!r.IgnoreByte(static_cast<int32_t>(static_cast<int64_t>(item) - used)))
        return HUB_ERR_PACKET_OVERFLOW;
    } else if (used > static_cast<int64_t>(item)) {
      break;
    }
  }
  if (!r.PopValue(out.dcdnId) || !r.PopValue(out.trailing))
    return HUB_ERR_PACKET_OVERFLOW;
  return 0;
}

HubCmdServer ProtocolDcdnPeerQuery::Server(bool withRange) {
  HubCmdServer server = withRange ? HubCmdServer{"dcdn_range_host", "dcdn_range_port", kDcdnRangeHubHost, nullptr,
                                                 false, kVersion, HUB_CMD_OP_QUERY}
                                  : HubCmdServer{"dcdn_host", "dcdn_port", kDcdnHubHost, nullptr, false, kVersion,
                                                 HUB_CMD_OP_QUERY};
  server.accessSection = nullptr;
  return server;
}

ProtocolDcdnPeerQuery::ProtocolDcdnPeerQuery(IQueryHubEvent* listener, uint32_t report_id)
    : HubReplyCommand(PROTOCOL_QUERY_DCDN_PEER, listener, report_id, 0, Server(false),
                      {kReplyCommand, false, false, EXTRA_SPECIAL_ZERO_IS_SUCCESS}) {}

int32_t ProtocolDcdnPeerQuery::PeerQuery(const DcdnPeerQueryParam& param) {
  DcdnPeerQueryParam p = param;
  if (p.typeCode.empty())
    p.typeCode = "17";
  m_rangeStart = p.rangeStart;
  m_rangeLength = p.rangeLength;
  m_route = HubCmdRoute(Server(HasRange()));
  return Run(p);
}

int32_t ProtocolDcdnPeerQuery::SetQueryParam(ProtocolParam* base) {
  if (m_reply == nullptr)
    return HUB_ERR_NO_MEMORY;
  auto& p = *static_cast<DcdnPeerQueryParam*>(base);
  const std::string peer_id = get_global_info().GetPeerid();
  p.userId = get_global_info().GetUserId();
  hub_cmd_take_upnp_mapping(&p.upnpIp, &p.upnpPort);
  p.peerCapability = PeerCapability_get_peer_capability();
  const uint64_t strings = peer_id.size() + p.cid.size() + p.gcid.size() + p.userId.size() + p.text1.size() +
                           p.engineVersion.size() + p.typeCode.size() + p.text2.size() + p.account1.size() +
                           p.account2.size() + p.account3.size() + p.url.size() + p.fileName.size();
  return hub_cmd_build_classic(m_plainPack, kVersion, GetQuerySeq(), kCommand, kFixedBody + strings,
                               [&](PackageHelper& w) {
                                 w.PushString(peer_id);
                                 w.PushString(p.cid);
                                 w.PushValue(p.fileSize);
                                 w.PushString(p.gcid);
                                 w.PushValue(p.peerCapability);
                                 w.PushValue(wyr_get_local_ip());
                                 w.PushValue(p.natType);
                                 w.PushValue(p.p2pCapability);
                                 w.PushValue(p.upnpIp);
                                 w.PushValue(static_cast<uint32_t>(p.upnpPort));
                                 w.PushString(p.userId);
                                 w.PushString(p.text1);
                                 w.PushString(p.engineVersion);
                                 w.PushString(p.typeCode);
                                 w.PushValue(p.rangeStart);
                                 w.PushValue(p.rangeLength);
                                 w.PushString(p.text2);
                                 w.PushValue(p.RangeFlag());
                                 w.PushString(p.account1);
                                 w.PushString(p.account2);
                                 w.PushString(p.account3);
                                 w.PushString(p.url);
                                 w.PushString(p.fileName);
                               });
}
