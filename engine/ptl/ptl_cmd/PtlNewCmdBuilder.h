// The builders of the control commands this engine sends. Each command has three
// operations: set_<cmd>_cmd fills a zeroed record from its arguments and the engine's
// state (peer id, NAT check results, ports, UPnP mappings, super node, settings),
// set_<cmd>_cmd_to_buffer writes the record field by field with the byte cursor, and
// build_<cmd>_cmd does both into a buffer of the exact size allocated with the engine
// allocator: 0 with the buffer in *out and its size in *out_length; -1 with *out null
// when the allocation fails; or the cursor's code (111039, 111041) with the buffer
// freed when a write overruns. The caller owns the buffer and frees it with
// PtlNewCmdBuilder_free (the datagram senders pass PtlNewCmdBuilder_send_complete).
//
// Download thread (the builders read module state of the stack).
#pragma once

#include <cstdint>

#include "engine/ptl/ptl_cmd/PtlNewCmdDefine.h"
#include "runtime/identity/Upnpc.h"

namespace ptl {

// Frees a built command.
void PtlNewCmdBuilder_free(char* buffer);
// The completion the senders hand to VodNewUdtInterface_udp_sendto: frees the command.
void PtlNewCmdBuilder_send_complete(int32_t zero, int32_t result, char* datagram);

// The UPnP task information the builders read (Upnpc's by default); tests give
// theirs. Null puts the default back.
using PtlUpnpInfoSource = bool (*)(UpnpTaskInfo* out);
void PtlNewCmdBuilder_set_upnp_source(PtlUpnpInfoSource source);
bool PtlNewCmdBuilder_get_upnp_info(UpnpTaskInfo* out);

// Section "p2p_ob_version", key "p2p_ob_proto_version" (default 0): the obfuscation
// version the clients pass with each datagram they send.
int32_t PtlNewCmdBuilder_ob_version();
// Section "P2P", key "get_sn_version" (default 67); also sets the P2P statistic
// "GetSNVersion".
uint32_t PtlNewCmdBuilder_get_sn_version();

// The 64-bit header hash of bytes (the TCP control message carries it over its first
// 13 bytes; the receiving side does not check it).
constexpr uint64_t kPtlHeaderHashStart = 0x6A09E667F3BCC909ull;
constexpr uint64_t kPtlHeaderHashOffset = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kPtlHeaderHashStep = 0x100000001B3ull;
constexpr uint64_t kPtlHeaderHashMask = 0xFFull;
uint64_t PtlNewCmdBuilder_header_hash(const char* bytes, uint32_t length);

// GET_PEERSN_CMD (id 0), 25 bytes.
void PtlNewNatServerCmdBuilder_set_get_peersn_cmd(GET_PEERSN_CMD* cmd, const char* peer_id);
int32_t PtlNewNatServerCmdBuilder_set_get_peersn_cmd_to_buffer(const GET_PEERSN_CMD& cmd, char* buffer,
                                                                uint32_t length);
int32_t PtlNewNatServerCmdBuilder_build_get_peersn_cmd(char** out, uint32_t* out_length, const char* peer_id);

// GET_MYSN_CMD (id 1), 29 + 20 x n bytes; the invalid list comes from the super node client.
void PtlNewSuperNodeCmdBuilder_set_get_mysn_cmd(GET_MYSN_CMD* cmd);
int32_t PtlNewSuperNodeCmdBuilder_set_get_mysn_cmd_to_buffer(const GET_MYSN_CMD& cmd, char* buffer,
                                                              uint32_t length);
int32_t PtlNewSuperNodeCmdBuilder_build_get_mysn_cmd(char** out, uint32_t* out_length);

// PING_SN_CMD (id 2), 58 bytes.
void PtlNewSuperNodeCmdBuilder_set_ping_sn_cmd(PING_SN_CMD* cmd, bool last_answered);
int32_t PtlNewSuperNodeCmdBuilder_set_ping_sn_cmd_to_buffer(const PING_SN_CMD& cmd, char* buffer,
                                                             uint32_t length);
int32_t PtlNewSuperNodeCmdBuilder_build_ping_sn_cmd(char** out, uint32_t* out_length, bool last_answered);

// NN2SN_LOGOUT_CMD (id 10), 25 bytes.
void PtlNewSuperNodeCmdBuilder_set_nn2sn_logout_cmd(NN2SN_LOGOUT_CMD* cmd);
int32_t PtlNewSuperNodeCmdBuilder_set_nn2sn_logout_cmd_to_buffer(const NN2SN_LOGOUT_CMD& cmd, char* buffer,
                                                                  uint32_t length);
int32_t PtlNewSuperNodeCmdBuilder_build_nn2sn_logout_cmd(char** out, uint32_t* out_length);

// PING_CMD (id 12), 108 bytes, 128 with the super node entry.
void PtlNewPingServerCmdBuilder_set_ping_cmd(PING_CMD* cmd, uint16_t local_tcp_port);
int32_t PtlNewPingServerCmdBuilder_set_ping_cmd_to_buffer(const PING_CMD& cmd, char* buffer, uint32_t length);
int32_t PtlNewPingServerCmdBuilder_build_ping_cmd(char** out, uint32_t* out_length, uint16_t local_tcp_port);

// LOGOUT_CMD (id 13), 29 bytes.
void PtlNewPingServerCmdBuilder_set_logout_cmd(LOGOUT_CMD* cmd);
int32_t PtlNewPingServerCmdBuilder_set_logout_cmd_to_buffer(const LOGOUT_CMD& cmd, char* buffer, uint32_t length);
int32_t PtlNewPingServerCmdBuilder_build_logout_cmd(char** out, uint32_t* out_length);

// ICALLSOMEONE_CMD (id 3), 92 bytes.
void PtlNewCmdBuilder_set_icallsomeone_cmd(ICALLSOMEONE_CMD* cmd, const ICALLSOMEONE_PARAM& param);
int32_t PtlNewCmdBuilder_set_icallsomeone_cmd_to_buffer(const ICALLSOMEONE_CMD& cmd, char* buffer,
                                                         uint32_t length);
int32_t PtlNewCmdBuilder_build_icallsomeone_cmd(char** out, uint32_t* out_length, const ICALLSOMEONE_PARAM& param);

// BROKER2_REQ_CMD (id 130), 62 bytes.
void PtlNewCmdBuilder_set_broker2_req_cmd(BROKER2_REQ_CMD* cmd, const BROKER2_PARAM& param);
int32_t PtlNewCmdBuilder_set_broker2_req_cmd_to_buffer(const BROKER2_REQ_CMD& cmd, char* buffer, uint32_t length);
int32_t PtlNewCmdBuilder_build_broker2_req_cmd(char** out, uint32_t* out_length, const BROKER2_PARAM& param);

// UDP_BROKER_REQ_CMD (id 134), 84 bytes.
void PtlNewCmdBuilder_set_udp_broker_req_cmd(UDP_BROKER_REQ_CMD* cmd, const UDP_BROKER_PARAM& param);
int32_t PtlNewCmdBuilder_set_udp_broker_req_cmd_to_buffer(const UDP_BROKER_REQ_CMD& cmd, char* buffer,
                                                           uint32_t length);
int32_t PtlNewCmdBuilder_build_udp_broker_req_cmd(char** out, uint32_t* out_length, const UDP_BROKER_PARAM& param);

// PUNCH_HOLE_CMD (id 5), 29 bytes.
void PtlNewCmdBuilder_set_punch_hole_cmd(PUNCH_HOLE_CMD* cmd, uint16_t first_value, uint16_t request_number);
int32_t PtlNewCmdBuilder_set_punch_hole_cmd_to_buffer(const PUNCH_HOLE_CMD& cmd, char* buffer, uint32_t length);
int32_t PtlNewCmdBuilder_build_punch_hole_cmd(char** out, uint32_t* out_length, uint16_t first_value,
                                              uint16_t request_number);

// TRANSFER_LAYER_CONTROL_CMD (id 132), 21 bytes over TCP.
void PtlNewCmdBuilder_set_transfer_layer_control_cmd(TRANSFER_LAYER_CONTROL_CMD* cmd, uint32_t request_number);
int32_t PtlNewCmdBuilder_set_transfer_layer_control_cmd_buffer(const TRANSFER_LAYER_CONTROL_CMD& cmd, char* buffer,
                                                                uint32_t length);
int32_t PtlNewCmdBuilder_build_transfer_layer_control_cmd(char** out, uint32_t* out_length,
                                                          uint32_t request_number);

// TRANSFER_LAYER_CONTROL_RESP_CMD (id 133), 13 bytes over TCP.
void PtlNewCmdBuilder_set_transfer_layer_control_resp_cmd(TRANSFER_LAYER_CONTROL_RESP_CMD* cmd, uint32_t value);
int32_t PtlNewCmdBuilder_set_transfer_layer_control_resp_cmd_buffer(const TRANSFER_LAYER_CONTROL_RESP_CMD& cmd,
                                                                     char* buffer, uint32_t length);
int32_t PtlNewCmdBuilder_build_transfer_layer_control_resp_cmd(char** out, uint32_t* out_length, uint32_t value);

}  // namespace ptl
