// The transfer layer's statistics counters: at fixed points of a connection's life
// its record (how it was made, the UPnP state then, the outcome) becomes per-id
// figures of the engine's P2P statistics, keyed so that the reports tell which connect
// method works on which network. Keys ending in "ForOnce" are marked once per id,
// the others add 1. Download thread.
#pragma once

#include "engine/ptl/layer/P2pConnection.h"

namespace ptl {

// A connection object was made, or a retry switched it to TCP.
void PtlNewStaticInfo_set_connection_num(P2P_CONNECT_STATIC_INFO info);
void PtlNewStaticInfo_set_reconnect_num(P2P_CONNECT_STATIC_INFO info);
// A connect path reported its result.
void PtlNewStaticInfo_set_connection_error_num(P2P_CONNECT_STATIC_INFO info);
void PtlNewStaticInfo_set_reconnect_error_num(P2P_CONNECT_STATIC_INFO info);
// The connection delivered its first bytes.
void PtlNewStaticInfo_set_has_recv_num(P2P_CONNECT_STATIC_INFO info);
// Super-node queries of the NAT server client, by strategy 3, 5 or 4.
void PtlNewStaticInfo_set_getpeersn_num(P2P_CONNECT_STATIC_INFO info);
void PtlNewStaticInfo_set_getpeersn_succ_num(P2P_CONNECT_STATIC_INFO info);
void PtlNewStaticInfo_set_getpeersn_in_cache_num(P2P_CONNECT_STATIC_INFO info);
void PtlNewStaticInfo_set_getpeersn_timeout_num(P2P_CONNECT_STATIC_INFO info);
void PtlNewStaticInfo_set_getpeersn_cancel_num(P2P_CONNECT_STATIC_INFO info);
void PtlNewStaticInfo_set_getpeersn_failed_num(P2P_CONNECT_STATIC_INFO info);

}  // namespace ptl
