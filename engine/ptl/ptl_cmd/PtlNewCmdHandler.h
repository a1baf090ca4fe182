// PtlNewCmdHandler: the receive dispatcher of control datagrams. The transfer layer's
// start hands it to the UDP socket layer as its control-command handler; it reads the
// version and id from a copy of the datagram pointer and passes the whole datagram,
// its length and its source to the module of the id. It accepts exactly ids 4, 5, 11,
// 15, 20, 129, 131, 135, 136 and 252 to 255; any other id is refused with 112400.
//
// The ids of the punch hole and the brokers go to the handlers those modules register
// (PtlNewCmdHandler_set_peer_handlers); while none is registered they are dropped (0).
//
// Module state; download thread only (the socket's receive path).
#pragma once

#include <cstdint>

namespace ptl {

// A handler of the punch-hole and broker modules: (datagram, length, source address
// in network order, source port); its result is the dispatcher's for 4, 5 and 252.
using PtlCmdPeerHandler = int32_t (*)(const char* data, uint32_t length, uint32_t ip, uint16_t port);

struct PtlNewCmdPeerHandlers {
  PtlCmdPeerHandler someone_call_you = nullptr;   // 4
  PtlCmdPeerHandler punch_hole = nullptr;         // 5
  PtlCmdPeerHandler broker_req2_resp = nullptr;   // 129
  PtlCmdPeerHandler broker2 = nullptr;            // 131
  PtlCmdPeerHandler udp_broker = nullptr;         // 135
  PtlCmdPeerHandler udp_broker_resp = nullptr;    // 136
  PtlCmdPeerHandler icallsomeone_resp = nullptr;  // 252
};
// Replaces the record (null clears it).
void PtlNewCmdHandler_set_peer_handlers(const PtlNewCmdPeerHandlers* handlers);

// The dispatcher: the handler's result, 0, or 112400. *buffer is left as it is.
int32_t PtlNewCmdHandler_dispatch(const char* data, uint32_t length, uint32_t ip, uint16_t port);
// The socket layer's form (VodUdtCommandHandler).
void PtlNewCmdHandler_handle_recv_cmd(char** buffer, uint32_t length, uint32_t ip, uint16_t port);

// An answer that came from another endpoint than the one its request went to: dropped
// by its client, counted here per id and in the P2P statistic "CmdFromUnexpectedSourceNum".
void PtlNewCmdHandler_count_foreign(uint8_t id);
uint64_t PtlNewCmdHandler_foreign_count(uint8_t id);
// Datagrams the dispatcher refused (112400).
uint64_t PtlNewCmdHandler_refused_count();
void PtlNewCmdHandler_reset_counts();

}  // namespace ptl
