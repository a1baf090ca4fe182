// PtlNewNatServer: the NAT server client. It asks the NAT server at which super node a
// peer is logged in (GET_PEERSN_CMD), matches each answer to the waiting request,
// keeps answers for 120 s, resends an unanswered request every 10 s up to three sends
// and calls each requester back exactly once (0 found, -2 not found, 101 no answer)
// unless the requester cancels first. It owns the NAT server's host ("server" /
// "nat_host") and port ("server" / "nat_port": a non-zero value is used, 0 draws one of
// ptl_nat_server_port_list at start), which the super node client uses too.
//
// An answer counts only when it comes from the NAT server address the requests went
// to; any other is dropped and counted.
//
// Module state (g_ptl_nat_server); download thread only. The callback may run inside
// PtlNewNatServer_get_peersn (cache answer), inside the dispatcher or inside the timer.
#pragma once

#include <ev.h>

#include <cstdint>
#include <string>

#include "engine/ptl/layer/P2pConnection.h"

namespace ptl {

struct VOD_P2P_DATA_PIPE;

// (result, super node address in network order, its UDP port, its 16-character peer
// id or null, the requester's context).
using PtlGetPeerSnCallback = int (*)(int result, uint32_t sn_ip, uint16_t sn_port, const char* sn_peer_id,
                                     void* context);

constexpr int32_t kPtlPeerSnFound = 0;
constexpr int32_t kPtlPeerSnNotFound = -2;
constexpr int32_t kPtlPeerSnNoAnswer = 101;
constexpr int32_t kPtlPeerSnDuplicate = 111036;
constexpr uint64_t kPtlPeerSnCacheMs = 120000;
constexpr uint32_t kPtlPeerSnCacheSweepSize = 200;
constexpr uint64_t kPtlPeerSnResendMs = 10000;
constexpr uint32_t kPtlPeerSnMaxTries = 3;
constexpr uint64_t kPtlNatServerResolveTimeoutMs = 10000;

int32_t PtlNewNatServer_init(struct ev_loop* loop);
int32_t PtlNewNatServer_uninit();
// Starts a request for the pipe's peer: 0, the allocator's code, or 111036 when the
// same peer and context already wait.
int32_t PtlNewNatServer_get_peersn(VOD_P2P_DATA_PIPE* pipe, PtlGetPeerSnCallback callback, void* context);
// The same for a peer id (16 bytes) and the requesting pipe's connect statistics.
int32_t PtlNewNatServer_get_peersn_for(const char* peer_id, const P2P_CONNECT_STATIC_INFO& info,
                                       PtlGetPeerSnCallback callback, void* context);
// Removes the request without a callback: 0, or -1 when there is none.
int32_t PtlNewNatServer_cancel_get_peersn(const char* peer_id, void* context);
bool PtlNewNatServer_is_peersn_in_cache(const char* peer_id);
// Handler of id 255 with the datagram's source: 0 or the reader's code.
int32_t PtlNewNatServer_handle_get_peersn_resp(const char* data, uint32_t length, uint32_t ip, uint16_t port);
void PtlNewNatServer_erase_all_get_peersn_resquest();
void PtlNewNatServer_erase_all_peersn_cache_data();

// The NAT server's host (as set) and the port chosen at init.
const std::string& PtlNewNatServer_get_host();
uint16_t PtlNewNatServer_get_port();

// What the tests look at.
struct PtlNatServerView {
  size_t requests = 0;
  size_t sent = 0;  // requests sent at least once
  size_t cache = 0;
  uint32_t server_count = 0;
  uint32_t server_index = 0;
  int32_t resolution_state = 0;
};
PtlNatServerView PtlNewNatServer_view();

}  // namespace ptl
