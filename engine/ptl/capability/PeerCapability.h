// This peer's capability words and the tests the stack applies to other peers' words.
//
// The peer capability word goes to the resource hubs in every query and comes back
// with every peer they list; the P2P capability word travels in the hub queries and
// in the peer protocol's handshake. This module keeps this peer's own words, offers
// the bit tests, and chooses how to reach another peer (the connect type the
// transfer layer turns into a connect strategy).
//
// Module state, download thread only. The folders below the stack reach these
// through the door (engine/ptl/PeerCapability.h), which PtlRegisterHooks fills.
#pragma once

#include <cstdint>

struct UpnpTaskInfo;

namespace ptl {

// Bits of the peer capability word.
enum : uint32_t {
  kPeerCapNated = 0x1,             // behind a NAT
  kPeerCapIntranet = 0x2,          // takes intranet connections
  kPeerCapSameNat = 0x4,           // in this peer's NAT (never in this peer's own word)
  kPeerCapNewP2p = 0x8,            // speaks the new peer protocol
  kPeerCapCdn = 0x10,              // a CDN node
  kPeerCapPtl = 0x20,              // takes the transfer layer's connect paths
  kPeerCapNewUdt = 0x40,           // speaks the new reliable UDP transport
  kPeerCapNewP2pUpload = 0x80,     // serves uploads over the new peer protocol
  kPeerCapObProtocol = 0x1000,     // understands the obfuscated streams and datagrams
  kPeerCapUpnp = 0x20000,          // has UPnP port mappings
};

// The word this peer starts from when it first computes its own (bits 1, 5 and 6).
constexpr uint32_t kPeerCapBase = kPeerCapIntranet | kPeerCapPtl | kPeerCapNewUdt;

// How to reach another peer (PeerCapability_get_connect_type).
enum PeerConnectType : int32_t {
  kConnectNone = 0,               // no way
  kConnectTcpSameNat = 1,         // direct TCP inside the same NAT
  kConnectTcpDirect = 3,          // direct TCP
  kConnectUdtDirect = 5,          // direct reliable UDP
  kConnectPunchHole = 7,          // punch a hole (both behind NATs)
  kConnectUdpBroker = 9,          // the peer calls back over reliable UDP
  kConnectTcpBroker = 11,         // the peer calls back over TCP
};

// This peer's word; computed on first use from the flags below and kept.
uint32_t PeerCapability_get_peer_capability();
// Each setter stores its flag; once the word is computed it also sets or clears its
// bit in the word (in-NAT bit 0, upload bit 7, UPnP bit 17). Before the first use the
// word stays uncomputed, so only the in-NAT and upload flags ever reach it, then as
// bits 0 and 3.
void PeerCapability_set_self_is_in_nat(int32_t flag);
int32_t PeerCapability_get_self_is_in_nat();
void PeerCapability_set_self_support_new_p2p(int32_t flag);
// While 0 the peer protocol ignores incoming requests.
int32_t PeerCapability_get_self_support_new_p2p();
void PeerCapability_set_upnp(int32_t flag);
// A word made of seven flags: each non-zero flag sets its bit (0 to 6 in this order).
uint32_t PeerCapability_set_peer_capability(uint32_t* out, int32_t nated, int32_t intranet, int32_t sameNat,
                                            int32_t newP2p, int32_t cdn, int32_t ptl, int32_t newUdt);

// Bit tests of another peer's word: 0 or 1.
int32_t PeerCapability_is_nated(uint32_t word);
int32_t PeerCapability_is_support_intranet(uint32_t word);
int32_t PeerCapability_is_same_nat(uint32_t word);
int32_t PeerCapability_is_support_new_p2p(uint32_t word);
int32_t PeerCapability_is_cdn(uint32_t word);
int32_t PeerCapability_is_support_ptl(uint32_t word);
int32_t PeerCapability_is_support_new_udt(uint32_t word);
int32_t PeerCapability_is_support_ob_protocol(uint32_t word);

// The connect type for another peer's word. Reads this peer's in-NAT flag, the setting
// "P2P" / "self_nat_is_support_udt_directly" (default false) and, when this peer is
// not behind a NAT, the UPnP record's mapped UDP and TCP broker ports; adds 1 to the
// P2P statistic that names the outcome.
int32_t PeerCapability_get_connect_type(uint32_t word);

// Where the connect type reads the UPnP record from (Upnpc's by default); tests hand
// in records of their own. Null restores the default.
using PeerCapabilityUpnpReader = bool (*)(UpnpTaskInfo* out);
void PeerCapability_set_upnp_reader(PeerCapabilityUpnpReader reader);

// Back to the state of a new process: behind a NAT, no upload, no UPnP, both words
// uncomputed. The engine start-up calls it through PtlRegisterHooks; tests too.
void PeerCapability_reset();

}  // namespace ptl
