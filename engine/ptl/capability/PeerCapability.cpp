#include "engine/ptl/capability/PeerCapability.h"

#include "runtime/identity/Setting.h"
#include "runtime/identity/Upnpc.h"
#include "stat/P2pStatInfo.h"

namespace ptl {
namespace {

// This peer counts as behind a NAT until the NAT check or UPnP says otherwise.
int32_t g_self_is_in_nat = 1;
int32_t g_support_new_p2p_upload = 0;
int32_t g_support_upnp = 0;
// 0: not computed yet.
uint32_t g_vod_peer_capability = 0;

// Sets or clears bit in the word, but only once the word has been computed.
void ChangeComputedBit(uint32_t bit, int32_t on) {
  if (g_vod_peer_capability == 0)
    return;
  if (on != 0)
    g_vod_peer_capability |= bit;
  else
    g_vod_peer_capability &= ~bit;
}

bool ReadUpnpc(UpnpTaskInfo* out) {
  const Upnpc* client = Upnpc::GetInstance();
  return client != nullptr && client->GetTaskInfo(out);
}

PeerCapabilityUpnpReader g_upnp_reader = &ReadUpnpc;

bool SelfNatSupportsUdtDirectly() {
  bool on = false;
  if (const Setting* settings = Setting::GetInstance())
    settings->GetBool("P2P", "self_nat_is_support_udt_directly", on, false);
  return on;
}

int32_t Outcome(const char* statKey, int32_t type) {
  P2pStat().AddP2pStatInfo(statKey, 1, 1);
  return type;
}

}  // namespace

uint32_t PeerCapability_get_peer_capability() {
  if (g_vod_peer_capability == 0) {
    uint32_t word = kPeerCapBase;
    if (g_self_is_in_nat != 0)
      word |= kPeerCapNated;
    if (g_support_new_p2p_upload != 0)
      word |= kPeerCapNewP2p;
    g_vod_peer_capability = word;
  }
  return g_vod_peer_capability;
}

void PeerCapability_set_self_is_in_nat(int32_t flag) {
  g_self_is_in_nat = flag;
  ChangeComputedBit(kPeerCapNated, flag);
}

int32_t PeerCapability_get_self_is_in_nat() { return g_self_is_in_nat; }

void PeerCapability_set_self_support_new_p2p(int32_t flag) {
  g_support_new_p2p_upload = flag;
  ChangeComputedBit(kPeerCapNewP2pUpload, flag);
}

int32_t PeerCapability_get_self_support_new_p2p() { return g_support_new_p2p_upload; }

void PeerCapability_set_upnp(int32_t flag) {
  g_support_upnp = flag;
  ChangeComputedBit(kPeerCapUpnp, flag);
}

uint32_t PeerCapability_set_peer_capability(uint32_t* out, int32_t nated, int32_t intranet, int32_t sameNat,
                                            int32_t newP2p, int32_t cdn, int32_t ptl, int32_t newUdt) {
  const int32_t flags[] = {nated, intranet, sameNat, newP2p, cdn, ptl, newUdt};
  uint32_t word = 0;
  for (uint32_t i = 0; i < 7; ++i)
    if (flags[i] != 0)
      word |= 1u << i;
  if (out != nullptr)
    *out = word;
  return word;
}

int32_t PeerCapability_is_nated(uint32_t w) { return (w & kPeerCapNated) != 0; }
int32_t PeerCapability_is_support_intranet(uint32_t w) { return (w & kPeerCapIntranet) != 0; }
int32_t PeerCapability_is_same_nat(uint32_t w) { return (w & kPeerCapSameNat) != 0; }
int32_t PeerCapability_is_support_new_p2p(uint32_t w) { return (w & kPeerCapNewP2p) != 0; }
int32_t PeerCapability_is_cdn(uint32_t w) { return (w & kPeerCapCdn) != 0; }
int32_t PeerCapability_is_support_ptl(uint32_t w) { return (w & kPeerCapPtl) != 0; }
int32_t PeerCapability_is_support_new_udt(uint32_t w) { return (w & kPeerCapNewUdt) != 0; }
int32_t PeerCapability_is_support_ob_protocol(uint32_t w) { return (w & kPeerCapObProtocol) != 0; }

int32_t PeerCapability_get_connect_type(uint32_t w) {
  if (PeerCapability_is_same_nat(w))
    return Outcome("TcpDirectForSameNat", kConnectTcpSameNat);
  if (PeerCapability_is_cdn(w))
    return Outcome("TcpDirectForCdn", kConnectTcpDirect);
  const bool udt = PeerCapability_is_support_new_udt(w) != 0;
  if (g_self_is_in_nat != 0) {
    if (PeerCapability_is_nated(w))
      return udt ? Outcome("PunchHoleForInToIn", kConnectPunchHole) : Outcome("InvalidConn", kConnectNone);
    if (udt && SelfNatSupportsUdtDirectly())
      return Outcome("UdtDirectForInToOut", kConnectUdtDirect);
    return Outcome("TcpDirectForInToOut", kConnectTcpDirect);
  }
  if (PeerCapability_is_nated(w)) {
    UpnpTaskInfo upnp;
    if (!g_upnp_reader(&upnp))
      upnp = UpnpTaskInfo{};
    const bool udpMapped = upnp.udpPort != 0;
    const bool brokerMapped = upnp.tcpBrokerPort != 0;
    if (udpMapped) {
      if (udt)
        return Outcome("UdpBrokerForOutToIn", kConnectUdpBroker);
      if (brokerMapped)
        return Outcome("TcpBrokerForOutToIn", kConnectTcpBroker);
      return Outcome("InvalidConn", kConnectNone);
    }
    if (brokerMapped)
      return Outcome("TcpBrokerForOutToIn", kConnectTcpBroker);
    return udt ? Outcome("UdpBrokerForOutToIn", kConnectUdpBroker) : Outcome("TcpBrokerForOutToIn", kConnectTcpBroker);
  }
  if (udt && SelfNatSupportsUdtDirectly())
    return Outcome("UdpDirectForOutToOut", kConnectUdtDirect);
  return Outcome("TcpDirectForOutToOut", kConnectTcpDirect);
}

void PeerCapability_set_upnp_reader(PeerCapabilityUpnpReader reader) {
  g_upnp_reader = reader != nullptr ? reader : &ReadUpnpc;
}

void PeerCapability_reset() {
  g_self_is_in_nat = 1;
  g_support_new_p2p_upload = 0;
  g_support_upnp = 0;
  g_vod_peer_capability = 0;
}

}  // namespace ptl
