#include "engine/ptl/ptl_cmd/PtlNewCmdBuilder.h"

#include <cstring>

#include "engine/ptl/PtlNewNatCheck.h"
#include "engine/ptl/connect/PtlNewDirectly.h"
#include "engine/ptl/proto/VodNewByteBuffer.h"
#include "engine/ptl/ptl_cmd/PtlNewSuperNode.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Setting.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/platform/wyr_memory.h"
#include "stat/P2pStatInfo.h"

namespace ptl {

namespace {

PtlUpnpInfoSource g_upnp_source = nullptr;

int32_t SettingInt(const char* section, const char* key, int32_t def) {
  int32_t value = def;
  if (Setting* s = Setting::GetInstance())
    s->GetInt32(section, key, value, def);
  return value;
}

// Copies at most 16 characters of id (zero padded).
void CopyId(PTL_PEER_ID* out, const char* id) {
  out->length = kPtlPeerIdLength;
  std::memset(out->id, 0, sizeof out->id);
  if (id != nullptr)
    std::memcpy(out->id, id, strnlen(id, kPtlPeerIdLength));
}
void CopyOwnId(PTL_PEER_ID* out) { CopyId(out, get_global_info().GetPeeridPtr()); }

// Writes fields in order; the first failing write's code sticks and later ones are skipped.
class Writer {
 public:
  Writer(char* buffer, uint32_t length) : m_cursor(buffer), m_left(static_cast<int32_t>(length)) {}
  void U8(uint8_t v) {
    if (m_rc == 0)
      m_rc = VodNewByteBuffer_set_int8(&m_cursor, &m_left, static_cast<int8_t>(v));
  }
  void U16(uint16_t v) {
    if (m_rc == 0)
      m_rc = VodNewByteBuffer_set_int16_to_lt(&m_cursor, &m_left, static_cast<int16_t>(v));
  }
  void U32(uint32_t v) {
    if (m_rc == 0)
      m_rc = VodNewByteBuffer_set_int32_to_lt(&m_cursor, &m_left, static_cast<int32_t>(v));
  }
  void U64(uint64_t v) {
    if (m_rc == 0)
      m_rc = VodNewByteBuffer_set_int64_to_lt(&m_cursor, &m_left, static_cast<int64_t>(v));
  }
  void Bytes(const void* data, uint32_t n) {
    if (m_rc == 0)
      m_rc = VodNewByteBuffer_set_bytes(&m_cursor, &m_left, static_cast<const char*>(data), static_cast<int32_t>(n));
  }
  // An address value kept in network order goes out as its 4 bytes.
  void Ip(uint32_t ip_network_order) { Bytes(&ip_network_order, 4); }
  void PeerId(const PTL_PEER_ID& id) {
    U32(id.length);
    Bytes(id.id, kPtlPeerIdLength);
  }
  void Sn(const PTL_SN_ENTRY& sn) {
    PeerId(sn.peer_id);
    Ip(sn.ip);
    U16(sn.port);
  }
  int32_t rc() const { return m_rc; }

 private:
  char* m_cursor;
  int32_t m_left;
  int32_t m_rc = 0;
};

// Allocates size bytes, writes the record into them and hands them out.
template <typename Cmd, typename ToBuffer>
int32_t Build(char** out, uint32_t* out_length, const Cmd& cmd, uint32_t size, ToBuffer to_buffer) {
  *out = nullptr;
  *out_length = size;
  char* buffer = nullptr;
  if (wyr_malloc(size, &buffer) != 0 || buffer == nullptr)
    return kPtlErrBuildNoMemory;
  const int32_t rc = to_buffer(cmd, buffer, size);
  if (rc != 0) {
    wyr_free(buffer);
    return rc;
  }
  *out = buffer;
  return 0;
}

// The UPnP address and port go out only when every value they depend on is known.
void UpnpUdp(uint32_t* ip, uint16_t* port) {
  UpnpTaskInfo info;
  *ip = 0;
  *port = 0;
  if (!PtlNewCmdBuilder_get_upnp_info(&info))
    return;
  if (info.externalIp != 0 && info.externalPortA != 0 && info.udpPort != 0 && info.tcpDirectPort != 0) {
    *ip = info.externalIp;
    *port = info.externalPortA;
  }
}

}  // namespace

void PtlNewCmdBuilder_free(char* buffer) {
  if (buffer != nullptr)
    wyr_free(buffer);
}

void PtlNewCmdBuilder_send_complete(int32_t, int32_t, char* datagram) { PtlNewCmdBuilder_free(datagram); }

void PtlNewCmdBuilder_set_upnp_source(PtlUpnpInfoSource source) { g_upnp_source = source; }

bool PtlNewCmdBuilder_get_upnp_info(UpnpTaskInfo* out) {
  *out = UpnpTaskInfo{};
  if (g_upnp_source != nullptr)
    return g_upnp_source(out);
  const Upnpc* upnp = Upnpc::GetInstance();
  return upnp != nullptr && upnp->GetTaskInfo(out);
}

int32_t PtlNewCmdBuilder_ob_version() { return SettingInt("p2p_ob_version", "p2p_ob_proto_version", 0); }

uint32_t PtlNewCmdBuilder_get_sn_version() {
  const uint32_t version = static_cast<uint32_t>(SettingInt("P2P", "get_sn_version", kPtlDefaultGetSnVersion));
  P2pStat().AddP2pStatInfo("GetSNVersion", version, 0);
  return version;
}

uint64_t PtlNewCmdBuilder_header_hash(const char* bytes, uint32_t length) {
  uint64_t acc = kPtlHeaderHashStart;
  for (uint32_t i = 0; i < length; ++i) {
    const uint64_t factor = kPtlHeaderHashOffset + kPtlHeaderHashStep * i + (acc & kPtlHeaderHashMask);
    acc ^= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i])) * factor + (acc << 8);
  }
  return acc;
}

// ---- GET_PEERSN_CMD ----

void PtlNewNatServerCmdBuilder_set_get_peersn_cmd(GET_PEERSN_CMD* cmd, const char* peer_id) {
  cmd->version = PtlNewCmdBuilder_get_sn_version();
  cmd->cmd = kPtlCmdGetPeerSn;
  CopyId(&cmd->peer_id, peer_id);
}

int32_t PtlNewNatServerCmdBuilder_set_get_peersn_cmd_to_buffer(const GET_PEERSN_CMD& cmd, char* buffer,
                                                                uint32_t length) {
  Writer w(buffer, length);
  w.U32(cmd.version);
  w.U8(cmd.cmd);
  w.PeerId(cmd.peer_id);
  return w.rc();
}

int32_t PtlNewNatServerCmdBuilder_build_get_peersn_cmd(char** out, uint32_t* out_length, const char* peer_id) {
  GET_PEERSN_CMD cmd;
  PtlNewNatServerCmdBuilder_set_get_peersn_cmd(&cmd, peer_id);
  return Build(out, out_length, cmd, kPtlGetPeerSnSize, &PtlNewNatServerCmdBuilder_set_get_peersn_cmd_to_buffer);
}

// ---- GET_MYSN_CMD ----

void PtlNewSuperNodeCmdBuilder_set_get_mysn_cmd(GET_MYSN_CMD* cmd) {
  cmd->version = PtlNewCmdBuilder_get_sn_version();
  cmd->cmd = kPtlCmdGetMySn;
  CopyOwnId(&cmd->peer_id);
  cmd->invalid_sn.clear();
  for (const auto& [time, id] : PtlNewSuperNode_get_invalid_sn()) {
    PTL_PEER_ID entry;
    std::memcpy(entry.id, id.data(), std::min<size_t>(id.size(), kPtlPeerIdLength));
    cmd->invalid_sn.push_back(entry);
  }
}

int32_t PtlNewSuperNodeCmdBuilder_set_get_mysn_cmd_to_buffer(const GET_MYSN_CMD& cmd, char* buffer,
                                                              uint32_t length) {
  Writer w(buffer, length);
  w.U32(cmd.version);
  w.U8(cmd.cmd);
  w.PeerId(cmd.peer_id);
  w.U32(static_cast<uint32_t>(cmd.invalid_sn.size()));
  for (const PTL_PEER_ID& id : cmd.invalid_sn)
    w.PeerId(id);
  return w.rc();
}

int32_t PtlNewSuperNodeCmdBuilder_build_get_mysn_cmd(char** out, uint32_t* out_length) {
  GET_MYSN_CMD cmd;
  PtlNewSuperNodeCmdBuilder_set_get_mysn_cmd(&cmd);
  const uint32_t size = kPtlGetMySnBaseSize + kPtlInvalidSnEntrySize * static_cast<uint32_t>(cmd.invalid_sn.size());
  return Build(out, out_length, cmd, size, &PtlNewSuperNodeCmdBuilder_set_get_mysn_cmd_to_buffer);
}

// ---- PING_SN_CMD ----

void PtlNewSuperNodeCmdBuilder_set_ping_sn_cmd(PING_SN_CMD* cmd, bool last_answered) {
  *cmd = PING_SN_CMD{};
  CopyOwnId(&cmd->peer_id);
  cmd->nat_type = ::PtlNewNatCheck_get_nat_type();
  cmd->external_port = ::PtlNewNatCheck_get_external_port();
  cmd->local_udp_port = VodNewUdtInterface_get_local_udp_port();
  const int32_t ob = PtlNewCmdBuilder_ob_version();
  cmd->ob_version = static_cast<uint8_t>(ob & 0xFF);
  cmd->local_tcp_port = PtlNewPassiveTcpDirectly_get_local_port();
  cmd->local_ip = wyr_get_local_ip();
  UpnpUdp(&cmd->upnp_external_ip, &cmd->upnp_external_udp_port);
  cmd->flags = 0;
  if (ob != 0)
    cmd->flags |= kPtlPingSnFlagObfuscated;
  if (last_answered)
    cmd->flags |= kPtlPingSnFlagLastAnswered;
}

int32_t PtlNewSuperNodeCmdBuilder_set_ping_sn_cmd_to_buffer(const PING_SN_CMD& cmd, char* buffer,
                                                             uint32_t length) {
  Writer w(buffer, length);
  w.U32(cmd.version);
  w.U8(cmd.cmd);
  w.PeerId(cmd.peer_id);
  w.U32(cmd.nat_type);
  w.U16(cmd.external_port);
  w.U32(cmd.zero1);
  w.U32(cmd.zero2);
  w.U16(cmd.zero3);
  w.U16(cmd.local_udp_port);
  w.U8(cmd.ob_version);
  w.U16(cmd.local_tcp_port);
  w.Ip(cmd.local_ip);
  w.Ip(cmd.upnp_external_ip);
  w.U16(cmd.upnp_external_udp_port);
  w.U16(cmd.flags);
  return w.rc();
}

int32_t PtlNewSuperNodeCmdBuilder_build_ping_sn_cmd(char** out, uint32_t* out_length, bool last_answered) {
  PING_SN_CMD cmd;
  PtlNewSuperNodeCmdBuilder_set_ping_sn_cmd(&cmd, last_answered);
  return Build(out, out_length, cmd, kPtlPingSnSize, &PtlNewSuperNodeCmdBuilder_set_ping_sn_cmd_to_buffer);
}

// ---- NN2SN_LOGOUT_CMD ----

void PtlNewSuperNodeCmdBuilder_set_nn2sn_logout_cmd(NN2SN_LOGOUT_CMD* cmd) {
  *cmd = NN2SN_LOGOUT_CMD{};
  CopyOwnId(&cmd->peer_id);
}

int32_t PtlNewSuperNodeCmdBuilder_set_nn2sn_logout_cmd_to_buffer(const NN2SN_LOGOUT_CMD& cmd, char* buffer,
                                                                  uint32_t length) {
  Writer w(buffer, length);
  w.U32(cmd.version);
  w.U8(cmd.cmd);
  w.PeerId(cmd.peer_id);
  return w.rc();
}

int32_t PtlNewSuperNodeCmdBuilder_build_nn2sn_logout_cmd(char** out, uint32_t* out_length) {
  NN2SN_LOGOUT_CMD cmd;
  PtlNewSuperNodeCmdBuilder_set_nn2sn_logout_cmd(&cmd);
  return Build(out, out_length, cmd, kPtlNn2SnLogoutSize, &PtlNewSuperNodeCmdBuilder_set_nn2sn_logout_cmd_to_buffer);
}

// ---- PING_CMD ----

void PtlNewPingServerCmdBuilder_set_ping_cmd(PING_CMD* cmd, uint16_t local_tcp_port) {
  *cmd = PING_CMD{};
  CopyOwnId(&cmd->peer_id);
  cmd->local_ip = ::PtlNewNatCheck_get_local_ip();
  cmd->local_tcp_port = local_tcp_port;
  cmd->product_flag = GlobalInfo::GetProductFlag();
  cmd->product_version = GlobalInfo::GetProductVersion();
  char sn[kPtlPeerIdLength] = {};
  if (PtlNewSuperNode_get_mysn_peerid(sn, sizeof sn)) {
    cmd->has_sn = 1;
    CopyId(&cmd->sn_id, nullptr);
    std::memcpy(cmd->sn_id.id, sn, kPtlPeerIdLength);
  }
  UpnpUdp(&cmd->upnp_external_ip, &cmd->upnp_external_udp_port);
  cmd->slots[2] = kPtlPingSlot2Value;
  cmd->slots[7] = PtlNewSuperNode_get_pingSn_is_success() ? kPtlPingSlot7Answered : 0;
  cmd->slots[8] = VodNewUdtInterface_get_local_udp_port();
}

int32_t PtlNewPingServerCmdBuilder_set_ping_cmd_to_buffer(const PING_CMD& cmd, char* buffer, uint32_t length) {
  Writer w(buffer, length);
  w.U32(cmd.version);
  w.U8(cmd.cmd);
  w.PeerId(cmd.peer_id);
  w.Ip(cmd.local_ip);
  w.Bytes(kPtlPingNetMask, 4);
  w.U16(cmd.local_tcp_port);
  w.U32(cmd.product_flag);
  w.U32(cmd.product_version);
  w.U32(cmd.has_sn);
  if (cmd.has_sn == 1)
    w.PeerId(cmd.sn_id);
  w.U32(0);
  w.Ip(cmd.upnp_external_ip);
  w.U16(cmd.upnp_external_udp_port);
  w.U32(0);
  w.U32(0);
  w.U32(0);
  w.U16(0);
  w.U8(0);
  w.U8(0);
  w.U8(0);
  for (uint16_t slot : cmd.slots)
    w.U16(slot);
  w.U32(0);
  w.U32(0);
  w.U32(0);
  return w.rc();
}

int32_t PtlNewPingServerCmdBuilder_build_ping_cmd(char** out, uint32_t* out_length, uint16_t local_tcp_port) {
  PING_CMD cmd;
  PtlNewPingServerCmdBuilder_set_ping_cmd(&cmd, local_tcp_port);
  return Build(out, out_length, cmd, cmd.has_sn == 1 ? kPtlPingWithSnSize : kPtlPingSize,
               &PtlNewPingServerCmdBuilder_set_ping_cmd_to_buffer);
}

// ---- LOGOUT_CMD ----

void PtlNewPingServerCmdBuilder_set_logout_cmd(LOGOUT_CMD* cmd) {
  *cmd = LOGOUT_CMD{};
  cmd->local_ip = ::PtlNewNatCheck_get_local_ip();
  CopyOwnId(&cmd->peer_id);
}

int32_t PtlNewPingServerCmdBuilder_set_logout_cmd_to_buffer(const LOGOUT_CMD& cmd, char* buffer, uint32_t length) {
  Writer w(buffer, length);
  w.U32(cmd.version);
  w.U8(cmd.cmd);
  w.Ip(cmd.local_ip);
  w.PeerId(cmd.peer_id);
  return w.rc();
}

int32_t PtlNewPingServerCmdBuilder_build_logout_cmd(char** out, uint32_t* out_length) {
  LOGOUT_CMD cmd;
  PtlNewPingServerCmdBuilder_set_logout_cmd(&cmd);
  return Build(out, out_length, cmd, kPtlLogoutSize, &PtlNewPingServerCmdBuilder_set_logout_cmd_to_buffer);
}

// ---- ICALLSOMEONE_CMD ----

void PtlNewCmdBuilder_set_icallsomeone_cmd(ICALLSOMEONE_CMD* cmd, const ICALLSOMEONE_PARAM& param) {
  *cmd = ICALLSOMEONE_CMD{};
  cmd->version = static_cast<uint32_t>(SettingInt("P2P", "icallsomeone_req_version", kPtlDefaultICallSomeoneVersion));
  CopyOwnId(&cmd->self_id);
  CopyId(&cmd->target_id, nullptr);
  std::memcpy(cmd->target_id.id, param.target_id, kPtlPeerIdLength);
  cmd->request_number = param.request_number;
  cmd->nat_type = ::PtlNewNatCheck_get_nat_type();
  cmd->external_port = ::PtlNewNatCheck_get_external_port();
  cmd->ob_version = param.ob_version;
  std::memcpy(cmd->target_sn.peer_id.id, param.sn_id, kPtlPeerIdLength);
  cmd->target_sn.ip = param.sn_ip;
  cmd->target_sn.port = param.sn_port;
}

int32_t PtlNewCmdBuilder_set_icallsomeone_cmd_to_buffer(const ICALLSOMEONE_CMD& cmd, char* buffer,
                                                         uint32_t length) {
  Writer w(buffer, length);
  w.U32(cmd.version);
  w.U8(cmd.cmd);
  w.PeerId(cmd.self_id);
  w.PeerId(cmd.target_id);
  w.U16(cmd.request_number);
  w.U32(cmd.nat_type);
  w.U16(cmd.external_port);
  w.U32(cmd.zero1);
  w.U32(cmd.zero2);
  w.U16(cmd.zero3);
  w.U16(cmd.zero4);
  w.U8(cmd.ob_version);
  w.Sn(cmd.target_sn);
  return w.rc();
}

int32_t PtlNewCmdBuilder_build_icallsomeone_cmd(char** out, uint32_t* out_length, const ICALLSOMEONE_PARAM& param) {
  ICALLSOMEONE_CMD cmd;
  PtlNewCmdBuilder_set_icallsomeone_cmd(&cmd, param);
  return Build(out, out_length, cmd, kPtlICallSomeoneSize, &PtlNewCmdBuilder_set_icallsomeone_cmd_to_buffer);
}

// ---- BROKER2_REQ_CMD ----

void PtlNewCmdBuilder_set_broker2_req_cmd(BROKER2_REQ_CMD* cmd, const BROKER2_PARAM& param) {
  *cmd = BROKER2_REQ_CMD{};
  cmd->version = static_cast<uint32_t>(SettingInt("P2P", "broker_req_version", kPtlDefaultBrokerReqVersion));
  cmd->request_number = param.request_number;
  UpnpTaskInfo upnp;
  if (PtlNewCmdBuilder_get_upnp_info(&upnp) && upnp.externalIp != 0 && upnp.externalPortB != 0 &&
      upnp.tcpBrokerPort != 0) {
    cmd->reach_ip = upnp.externalIp;
    cmd->reach_port = upnp.externalPortB;
  } else {
    cmd->reach_ip = ::PtlNewNatCheck_get_local_ip();
    cmd->reach_port = param.local_broker_port;
  }
  std::memcpy(cmd->target_id.id, param.target_id, kPtlPeerIdLength);
  cmd->ob_version = param.ob_version;
  std::memcpy(cmd->target_sn.peer_id.id, param.sn_id, kPtlPeerIdLength);
  cmd->target_sn.ip = param.sn_ip;
  cmd->target_sn.port = param.sn_port;
}

int32_t PtlNewCmdBuilder_set_broker2_req_cmd_to_buffer(const BROKER2_REQ_CMD& cmd, char* buffer, uint32_t length) {
  Writer w(buffer, length);
  w.U32(cmd.version);
  w.U8(cmd.cmd);
  w.U32(cmd.request_number);
  w.Ip(cmd.reach_ip);
  w.U16(cmd.reach_port);
  w.PeerId(cmd.target_id);
  w.U8(cmd.ob_version);
  w.Sn(cmd.target_sn);
  return w.rc();
}

int32_t PtlNewCmdBuilder_build_broker2_req_cmd(char** out, uint32_t* out_length, const BROKER2_PARAM& param) {
  BROKER2_REQ_CMD cmd;
  PtlNewCmdBuilder_set_broker2_req_cmd(&cmd, param);
  return Build(out, out_length, cmd, kPtlBroker2ReqSize, &PtlNewCmdBuilder_set_broker2_req_cmd_to_buffer);
}

// ---- UDP_BROKER_REQ_CMD ----

void PtlNewCmdBuilder_set_udp_broker_req_cmd(UDP_BROKER_REQ_CMD* cmd, const UDP_BROKER_PARAM& param) {
  *cmd = UDP_BROKER_REQ_CMD{};
  cmd->version = static_cast<uint32_t>(SettingInt("P2P", "broker_req_version", kPtlDefaultBrokerReqVersion));
  cmd->request_number = param.request_number;
  UpnpTaskInfo upnp;
  if (PtlNewCmdBuilder_get_upnp_info(&upnp) && upnp.externalIp != 0 && upnp.externalPortA != 0 &&
      upnp.udpPort != 0) {
    cmd->reach_ip = upnp.externalIp;
    cmd->reach_port = upnp.externalPortA;
  } else {
    cmd->reach_ip = ::PtlNewNatCheck_get_local_ip();
    cmd->reach_port = param.local_udp_port;
  }
  std::memcpy(cmd->target_id.id, param.target_id, kPtlPeerIdLength);
  CopyOwnId(&cmd->self_id);
  cmd->ob_version = param.ob_version;
  std::memcpy(cmd->target_sn.peer_id.id, param.sn_id, kPtlPeerIdLength);
  cmd->target_sn.ip = param.sn_ip;
  cmd->target_sn.port = param.sn_port;
}

int32_t PtlNewCmdBuilder_set_udp_broker_req_cmd_to_buffer(const UDP_BROKER_REQ_CMD& cmd, char* buffer,
                                                           uint32_t length) {
  Writer w(buffer, length);
  w.U32(cmd.version);
  w.U8(cmd.cmd);
  w.U32(cmd.request_number);
  w.Ip(cmd.reach_ip);
  w.U16(cmd.reach_port);
  w.PeerId(cmd.target_id);
  w.PeerId(cmd.self_id);
  w.U16(cmd.zero);
  w.U8(cmd.ob_version);
  w.Sn(cmd.target_sn);
  return w.rc();
}

int32_t PtlNewCmdBuilder_build_udp_broker_req_cmd(char** out, uint32_t* out_length, const UDP_BROKER_PARAM& param) {
  UDP_BROKER_REQ_CMD cmd;
  PtlNewCmdBuilder_set_udp_broker_req_cmd(&cmd, param);
  return Build(out, out_length, cmd, kPtlUdpBrokerReqSize, &PtlNewCmdBuilder_set_udp_broker_req_cmd_to_buffer);
}

// ---- PUNCH_HOLE_CMD ----

void PtlNewCmdBuilder_set_punch_hole_cmd(PUNCH_HOLE_CMD* cmd, uint16_t first_value, uint16_t request_number) {
  *cmd = PUNCH_HOLE_CMD{};
  CopyOwnId(&cmd->sender_id);
  cmd->first_value = first_value;
  cmd->request_number = request_number;
}

int32_t PtlNewCmdBuilder_set_punch_hole_cmd_to_buffer(const PUNCH_HOLE_CMD& cmd, char* buffer, uint32_t length) {
  Writer w(buffer, length);
  w.U32(cmd.version);
  w.U8(cmd.cmd);
  w.PeerId(cmd.sender_id);
  w.U16(cmd.first_value);
  w.U16(cmd.request_number);
  return w.rc();
}

int32_t PtlNewCmdBuilder_build_punch_hole_cmd(char** out, uint32_t* out_length, uint16_t first_value,
                                              uint16_t request_number) {
  PUNCH_HOLE_CMD cmd;
  PtlNewCmdBuilder_set_punch_hole_cmd(&cmd, first_value, request_number);
  return Build(out, out_length, cmd, kPtlPunchHoleSize, &PtlNewCmdBuilder_set_punch_hole_cmd_to_buffer);
}

// ---- TRANSFER_LAYER_CONTROL_CMD / _RESP_CMD ----

void PtlNewCmdBuilder_set_transfer_layer_control_cmd(TRANSFER_LAYER_CONTROL_CMD* cmd, uint32_t request_number) {
  *cmd = TRANSFER_LAYER_CONTROL_CMD{};
  cmd->request_number = request_number;
  char head[13];
  Writer w(head, sizeof head);
  w.U32(cmd->version);
  w.U32(cmd->length);
  w.U8(cmd->cmd);
  w.U32(cmd->request_number);
  cmd->header_hash = PtlNewCmdBuilder_header_hash(head, sizeof head);
}

int32_t PtlNewCmdBuilder_set_transfer_layer_control_cmd_buffer(const TRANSFER_LAYER_CONTROL_CMD& cmd, char* buffer,
                                                                uint32_t length) {
  Writer w(buffer, length);
  w.U32(cmd.version);
  w.U32(cmd.length);
  w.U8(cmd.cmd);
  w.U32(cmd.request_number);
  w.U64(cmd.header_hash);
  return w.rc();
}

int32_t PtlNewCmdBuilder_build_transfer_layer_control_cmd(char** out, uint32_t* out_length,
                                                          uint32_t request_number) {
  TRANSFER_LAYER_CONTROL_CMD cmd;
  PtlNewCmdBuilder_set_transfer_layer_control_cmd(&cmd, request_number);
  return Build(out, out_length, cmd, kPtlTransferLayerControlSize,
               &PtlNewCmdBuilder_set_transfer_layer_control_cmd_buffer);
}

void PtlNewCmdBuilder_set_transfer_layer_control_resp_cmd(TRANSFER_LAYER_CONTROL_RESP_CMD* cmd, uint32_t value) {
  *cmd = TRANSFER_LAYER_CONTROL_RESP_CMD{};
  cmd->value = value;
}

int32_t PtlNewCmdBuilder_set_transfer_layer_control_resp_cmd_buffer(const TRANSFER_LAYER_CONTROL_RESP_CMD& cmd,
                                                                     char* buffer, uint32_t length) {
  Writer w(buffer, length);
  w.U32(cmd.version);
  w.U32(cmd.length);
  w.U8(cmd.cmd);
  w.U32(cmd.value);
  return w.rc();
}

int32_t PtlNewCmdBuilder_build_transfer_layer_control_resp_cmd(char** out, uint32_t* out_length, uint32_t value) {
  TRANSFER_LAYER_CONTROL_RESP_CMD cmd;
  PtlNewCmdBuilder_set_transfer_layer_control_resp_cmd(&cmd, value);
  return Build(out, out_length, cmd, kPtlTransferLayerControlRespSize,
               &PtlNewCmdBuilder_set_transfer_layer_control_resp_cmd_buffer);
}

}  // namespace ptl
