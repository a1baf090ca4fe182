/*
 * Routes a received control datagram to one module by the id byte that follows the 4-byte version,
 * and counts what was refused or came from an unexpected source. Modules get the datagram from its
 * first byte and parse it themselves. Ids of the punch hole and the brokers go through the
 * replaceable table g_peer, the others straight to their module. Table and counters are plain
 * globals without a lock, so the calls must stay on one thread.
 */
#include "engine/ptl/ptl_cmd/PtlNewCmdHandler.h"

#include "engine/ptl/nat_check/PtlNewNatCheck.h"
#include "engine/ptl/proto/VodNewByteBuffer.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdDefine.h"
#include "engine/ptl/ptl_cmd/PtlNewNatServer.h"
#include "engine/ptl/ptl_cmd/PtlNewPingServer.h"
#include "engine/ptl/ptl_cmd/PtlNewSuperNode.h"
#include "stat/P2pStatInfo.h"

namespace ptl {

namespace {

PtlNewCmdPeerHandlers g_peer;
// Indexed by a uint8_t, so 256 slots cover every possible id without a range check.
uint64_t g_foreign[256] = {};
uint64_t g_refused = 0;

// An empty slot gives 0, which the caller cannot tell from a handler that returned 0.
int32_t Peer(PtlCmdPeerHandler handler, const char* data, uint32_t length, uint32_t ip, uint16_t port) {
  return handler != nullptr ? handler(data, length, ip, port) : 0;
}

}  // namespace

void PtlNewCmdHandler_set_peer_handlers(const PtlNewCmdPeerHandlers* handlers) {
  // The record is copied, so the caller's own may go away after the call.
  g_peer = handlers ? *handlers : PtlNewCmdPeerHandlers{};
}

int32_t PtlNewCmdHandler_dispatch(const char* data, uint32_t length, uint32_t ip, uint16_t port) {
  // The header is read through a copy: every handler reads the datagram again from
  // its first byte.
  char* cursor = const_cast<char*>(data);
  int32_t left = static_cast<int32_t>(length);
  int32_t version = 0;
  int8_t id = 0;
  // The version must be read first, since that moves the cursor on to the id; a datagram under 5
  // bytes is refused here.
  if (data == nullptr || VodNewByteBuffer_get_int32_from_lt(&cursor, &left, &version) != 0 ||
      VodNewByteBuffer_get_int8(&cursor, &left, &id) != 0) {
    ++g_refused;
    return kPtlErrUnknownCmd;
  }
  // The id was read as signed: byte 0xFC arrives as -4, and the cast makes it 252 again so that it
  // matches its case.
  switch (static_cast<uint8_t>(id)) {
    case kPtlCmdSomeoneCallYou:
      P2pStat().AddP2pStatInfo("RecvSOCYouNum", 1, 1);
      return Peer(g_peer.someone_call_you, data, length, ip, port);
    case kPtlCmdPunchHole:
      return Peer(g_peer.punch_hole, data, length, ip, port);
    case kPtlCmdSn2NnLogout:
      return PtlNewSuperNode_handle_sn2nn_logout_cmd(data, length, ip, port);
    case kPtlCmdPingResp:
      return PtlNewPingServer_handle_get_ping_server_resp(data, length, ip, port);
    case kPtlCmdBindingResp:
      return PtlNewNatCheck_handle_binding_response(data, length, ip, port);
    case kPtlCmdBrokerReq2Resp:
      // For this id and the next three the handler's result is dropped and 0 returned.
      Peer(g_peer.broker_req2_resp, data, length, ip, port);
      return 0;
    case kPtlCmdBroker2:
      Peer(g_peer.broker2, data, length, ip, port);
      return 0;
    case kPtlCmdUdpBroker:
      Peer(g_peer.udp_broker, data, length, ip, port);
      return 0;
    case kPtlCmdUdpBrokerResp:
      Peer(g_peer.udp_broker_resp, data, length, ip, port);
      return 0;
    case kPtlCmdICallSomeoneResp:
      return Peer(g_peer.icallsomeone_resp, data, length, ip, port);
    case kPtlCmdPingSnResp:
      return PtlNewSuperNode_handle_ping_sn_resp_cmd(data, length, ip, port);
    case kPtlCmdGetMySnResp:
      return PtlNewSuperNode_handle_get_mysn_resp_cmd(data, length, ip, port);
    case kPtlCmdGetPeerSnResp:
      return PtlNewNatServer_handle_get_peersn_resp(data, length, ip, port);
    default:
      ++g_refused;
      return kPtlErrUnknownCmd;
  }
}

void PtlNewCmdHandler_handle_recv_cmd(char** buffer, uint32_t length, uint32_t ip, uint16_t port) {
  // The result is dropped here; a refused datagram still shows in g_refused.
  if (buffer != nullptr)
    PtlNewCmdHandler_dispatch(*buffer, length, ip, port);
}

void PtlNewCmdHandler_count_foreign(uint8_t id) {
  ++g_foreign[id];
  P2pStat().AddP2pStatInfo("CmdFromUnexpectedSourceNum", 1, 1);
}

uint64_t PtlNewCmdHandler_foreign_count(uint8_t id) { return g_foreign[id]; }
uint64_t PtlNewCmdHandler_refused_count() { return g_refused; }

void PtlNewCmdHandler_reset_counts() {
  for (uint64_t& c : g_foreign)
    c = 0;
  g_refused = 0;
}

}  // namespace ptl
