// The transfer layer: starts and stops every module of the peer-to-peer stack as one
// unit (in two fixed orders), and makes the connection object through which a peer
// pipe reaches one peer: for a download by the connect strategy the peer's capability
// word gives, for an upload around the accepted socket or device.
//
// Module state; download thread only.
#pragma once

#include <ev.h>

#include <cstdint>

#include "engine/ptl/layer/P2pConnection.h"

namespace ptl {

// Connect type (of the capability words) to strategy; 0 outside 1..11.
uint32_t P2pTransferLayerNew_strategy_of_connect_type(int32_t connect_type);

int32_t P2pTransferLayerNew_init(struct ev_loop* loop);
void P2pTransferLayerNew_uninit();
bool P2pTransferLayerNew_is_started();
struct ev_loop* P2pTransferLayerNew_loop();

// A step of the start and the stop, by the name of the function it calls; for tests.
using P2pTransferLayerTrace = void (*)(const char* step);
void P2pTransferLayerNew_set_trace(P2pTransferLayerTrace trace);

P2P_CONNECTION* P2pTransferLayerNew_create_download_p2p_connection(
    uint64_t connection_id, uint32_t peer_capability, struct ev_loop* loop, const uint8_t* gcid, uint64_t file_size,
    const char* peer_id, void* user, P2pConnectionCallback on_connect, P2pConnectionCallback on_send,
    P2pConnectionCallback on_recv);
P2P_CONNECTION* P2pTransferLayerNew_create_upload_p2p_connection(uint64_t connection_id, struct ev_loop* loop,
                                                                 const char* peer_id, uint32_t type, void* user,
                                                                 P2pConnectionCallback on_connect,
                                                                 P2pConnectionCallback on_send,
                                                                 P2pConnectionCallback on_recv);
// 0, -3 for strategy 0, -1 when the transport connection cannot be made.
int32_t P2pTransferLayerNew_create_concrete_connection(struct ev_loop* loop, P2P_CONNECTION* connection,
                                                       uint32_t peer_capability, const char* peer_id,
                                                       uint64_t connection_id);
uint32_t P2pTransferLayerNew_get_connect_strategy(uint32_t peer_capability);
uint32_t P2pTransferLayerNew_ob_version(uint32_t strategy, bool peer_supports_ob);
// Closes the connection and frees the record (null ignored).
void P2pTransferLayerNew_destory_p2p_connection(P2P_CONNECTION* connection);

}  // namespace ptl
