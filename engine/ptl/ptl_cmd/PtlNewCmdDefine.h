// The control commands of the peer-to-peer stack: the small messages through which it
// talks to the NAT server, the super nodes and the ping server, and to other peers for
// hole punching and brokered connections. All but two travel as single datagrams over
// the stack's UDP socket; 132 and 133 are the first messages of a brokered TCP
// connection.
//
// Every datagram starts with a u32 version (per command) and a u8 command id; 132 and
// 133 carry a u32 version, a u32 count of the bytes after it and the u8 id. Integers
// are little-endian; an IPv4 address is 4 bytes in network order (first octet first);
// a port is a u16 little-endian; a peer id is a u32 count (always 16) and 16 bytes.
//
// The records below are what the builders fill and write, field by field in wire
// order, and what the readers fill. Plain values; the caller owns them.
#pragma once

#include <cstdint>
#include <vector>

namespace ptl {

// Command ids.
enum PtlCmdId : uint8_t {
  kPtlCmdGetPeerSn = 0,               // out, NAT server: which super node holds a peer
  kPtlCmdGetMySn = 1,                 // out, NAT server host: a list of super nodes for us
  kPtlCmdPingSn = 2,                  // out, own super node: keep-alive and login
  kPtlCmdICallSomeone = 3,            // out, a super node: ask a peer to punch towards us
  kPtlCmdSomeoneCallYou = 4,          // in, a super node: a peer wants us to punch
  kPtlCmdPunchHole = 5,               // both, a peer
  kPtlCmdNn2SnLogout = 10,            // out, own super node
  kPtlCmdSn2NnLogout = 11,            // in, own super node
  kPtlCmdPing = 12,                   // out, ping server
  kPtlCmdLogout = 13,                 // out, ping server
  kPtlCmdPingResp = 15,               // in, ping server
  kPtlCmdBindingReq = 19,             // out, NAT check server
  kPtlCmdBindingResp = 20,            // in, NAT check server
  kPtlCmdBrokerReq2Resp = 129,        // in, a super node
  kPtlCmdBroker2Req = 130,            // out, a super node
  kPtlCmdBroker2 = 131,               // in, a super node
  kPtlCmdTransferLayerControl = 132,  // over TCP, both
  kPtlCmdTransferLayerControlResp = 133,
  kPtlCmdUdpBrokerReq = 134,          // out, a super node
  kPtlCmdUdpBroker = 135,             // in, a super node
  kPtlCmdUdpBrokerResp = 136,         // in, a super node
  kPtlCmdICallSomeoneResp = 252,      // in, a super node
  kPtlCmdPingSnResp = 253,            // in, own super node
  kPtlCmdGetMySnResp = 254,           // in, NAT server host
  kPtlCmdGetPeerSnResp = 255,         // in, NAT server
};

// Fixed versions this engine sends; the others are settings of section "P2P".
constexpr uint32_t kPtlVersionPingSn = 66;
constexpr uint32_t kPtlVersionPing = 66;
constexpr uint32_t kPtlVersion59 = 59;  // punch hole, logouts, the two TCP messages
constexpr uint32_t kPtlDefaultGetSnVersion = 67;         // "get_sn_version"
constexpr uint32_t kPtlDefaultICallSomeoneVersion = 68;  // "icallsomeone_req_version"
constexpr uint32_t kPtlDefaultBrokerReqVersion = 68;     // "broker_req_version"
// Responses of at least this version may carry their trailing field.
constexpr uint32_t kPtlTrailerVersion = 67;

constexpr uint32_t kPtlPeerIdLength = 16;
// One super node entry of a list: u32 16, 16-byte peer id, 4-byte address, u16 port.
constexpr uint32_t kPtlSnEntrySize = 26;
// One invalid super node entry of GET_MYSN_CMD: u32 16 and the peer id.
constexpr uint32_t kPtlInvalidSnEntrySize = 20;

// The dispatcher's answer to an id it does not take.
constexpr int32_t kPtlErrUnknownCmd = 112400;
// GET_PEERSN_RESP_CMD whose fields after the asked-for peer id do not read.
constexpr int32_t kPtlErrPeerSnRespShort = 11309;
// A builder's allocation failed.
constexpr int32_t kPtlErrBuildNoMemory = -1;
// A reader met a peer-id count other than 16 or a short list.
constexpr int32_t kPtlErrBadResp = -1;

// Sizes of the built commands.
constexpr uint32_t kPtlGetPeerSnSize = 25;
constexpr uint32_t kPtlGetMySnBaseSize = 29;
constexpr uint32_t kPtlPingSnSize = 58;
constexpr uint32_t kPtlICallSomeoneSize = 92;
constexpr uint32_t kPtlPunchHoleSize = 29;
constexpr uint32_t kPtlNn2SnLogoutSize = 25;
constexpr uint32_t kPtlPingSize = 108;
constexpr uint32_t kPtlPingWithSnSize = 128;
constexpr uint32_t kPtlLogoutSize = 29;
constexpr uint32_t kPtlBroker2ReqSize = 62;
constexpr uint32_t kPtlUdpBrokerReqSize = 84;
constexpr uint32_t kPtlTransferLayerControlSize = 21;
constexpr uint32_t kPtlTransferLayerControlRespSize = 13;

// PING_SN_CMD flags.
constexpr uint16_t kPtlPingSnFlagObfuscated = 0x0010;    // the obfuscation version is not 0
constexpr uint16_t kPtlPingSnFlagLastAnswered = 0x0400;  // the previous ping was answered
// PING_CMD slot values.
constexpr uint16_t kPtlPingSlot2Value = 10240;
constexpr uint16_t kPtlPingSlot7Answered = 1024;
// PING_CMD's network mask, 255.255.255.0 in wire order.
constexpr uint8_t kPtlPingNetMask[4] = {255, 255, 255, 0};

// A peer id as it travels: the count and the bytes (zero padded).
struct PTL_PEER_ID {
  uint32_t length = kPtlPeerIdLength;
  char id[kPtlPeerIdLength] = {};
};

// A super node as lists carry it.
struct PTL_SN_ENTRY {
  PTL_PEER_ID peer_id;
  uint32_t ip = 0;    // network order
  uint16_t port = 0;
};

struct GET_PEERSN_CMD {
  uint32_t version = 0;
  uint8_t cmd = kPtlCmdGetPeerSn;
  PTL_PEER_ID peer_id;  // the peer whose super node is wanted
};

struct GET_MYSN_CMD {
  uint32_t version = 0;
  uint8_t cmd = kPtlCmdGetMySn;
  PTL_PEER_ID peer_id;                 // this engine
  std::vector<PTL_PEER_ID> invalid_sn;  // given up, oldest first
};

struct PING_SN_CMD {
  uint32_t version = kPtlVersionPingSn;
  uint8_t cmd = kPtlCmdPingSn;
  PTL_PEER_ID peer_id;
  uint32_t nat_type = 0;
  uint16_t external_port = 0;
  uint32_t zero1 = 0;
  uint32_t zero2 = 0;
  uint16_t zero3 = 0;
  uint16_t local_udp_port = 0;
  uint8_t ob_version = 0;
  uint16_t local_tcp_port = 0;
  uint32_t local_ip = 0;        // network order
  uint32_t upnp_external_ip = 0;
  uint16_t upnp_external_udp_port = 0;
  uint16_t flags = 0;
};

struct ICALLSOMEONE_CMD {
  uint32_t version = 0;
  uint8_t cmd = kPtlCmdICallSomeone;
  PTL_PEER_ID self_id;
  PTL_PEER_ID target_id;
  uint16_t request_number = 0;
  uint32_t nat_type = 0;
  uint16_t external_port = 0;
  uint32_t zero1 = 0;
  uint32_t zero2 = 0;
  uint16_t zero3 = 0;
  uint16_t zero4 = 0;
  uint8_t ob_version = 0;
  PTL_SN_ENTRY target_sn;
};

struct PUNCH_HOLE_CMD {
  uint32_t version = kPtlVersion59;
  uint8_t cmd = kPtlCmdPunchHole;
  PTL_PEER_ID sender_id;
  uint16_t first_value = 0;
  uint16_t request_number = 0;
};

struct NN2SN_LOGOUT_CMD {
  uint32_t version = kPtlVersion59;
  uint8_t cmd = kPtlCmdNn2SnLogout;
  PTL_PEER_ID peer_id;
};

struct PING_CMD {
  uint32_t version = kPtlVersionPing;
  uint8_t cmd = kPtlCmdPing;
  PTL_PEER_ID peer_id;
  uint32_t local_ip = 0;  // network order
  uint16_t local_tcp_port = 0;
  uint32_t product_flag = 0;
  uint32_t product_version = 0;
  uint32_t has_sn = 0;
  PTL_PEER_ID sn_id;  // written only with has_sn 1
  uint32_t upnp_external_ip = 0;
  uint16_t upnp_external_udp_port = 0;
  uint16_t slots[11] = {};
};

struct LOGOUT_CMD {
  uint32_t version = kPtlVersion59;
  uint8_t cmd = kPtlCmdLogout;
  uint32_t local_ip = 0;
  PTL_PEER_ID peer_id;
};

struct BROKER2_REQ_CMD {
  uint32_t version = 0;
  uint8_t cmd = kPtlCmdBroker2Req;
  uint32_t request_number = 0;
  uint32_t reach_ip = 0;
  uint16_t reach_port = 0;
  PTL_PEER_ID target_id;
  uint8_t ob_version = 0;
  PTL_SN_ENTRY target_sn;
};

struct UDP_BROKER_REQ_CMD {
  uint32_t version = 0;
  uint8_t cmd = kPtlCmdUdpBrokerReq;
  uint32_t request_number = 0;
  uint32_t reach_ip = 0;
  uint16_t reach_port = 0;
  PTL_PEER_ID target_id;
  PTL_PEER_ID self_id;
  uint16_t zero = 0;
  uint8_t ob_version = 0;
  PTL_SN_ENTRY target_sn;
};

struct TRANSFER_LAYER_CONTROL_CMD {
  uint32_t version = kPtlVersion59;
  uint32_t length = 13;
  uint8_t cmd = kPtlCmdTransferLayerControl;
  uint32_t request_number = 0;
  uint64_t header_hash = 0;
};

struct TRANSFER_LAYER_CONTROL_RESP_CMD {
  uint32_t version = kPtlVersion59;
  uint32_t length = 5;
  uint8_t cmd = kPtlCmdTransferLayerControlResp;
  uint32_t value = 0;
};

// The builders' parameter records.
struct ICALLSOMEONE_PARAM {
  char target_id[kPtlPeerIdLength] = {};
  uint16_t request_number = 0;
  uint8_t ob_version = 0;
  char sn_id[kPtlPeerIdLength] = {};
  uint32_t sn_ip = 0;
  uint16_t sn_port = 0;
};

struct BROKER2_PARAM {
  uint64_t pipe_id = 0;  // not written
  char target_id[kPtlPeerIdLength] = {};
  uint32_t request_number = 0;
  uint16_t local_broker_port = 0;
  uint8_t ob_version = 0;
  char sn_id[kPtlPeerIdLength] = {};
  uint32_t sn_ip = 0;
  uint16_t sn_port = 0;
};

struct UDP_BROKER_PARAM {
  char target_id[kPtlPeerIdLength] = {};
  uint32_t request_number = 0;
  uint16_t local_udp_port = 0;
  uint8_t ob_version = 0;
  char sn_id[kPtlPeerIdLength] = {};
  uint32_t sn_ip = 0;
  uint16_t sn_port = 0;
};

// The responses the clients read.
struct GET_MYSN_RESP_CMD {
  uint32_t version = 0;
  uint8_t cmd = 0;
  uint8_t result = 0;  // 1: a list follows
  uint16_t reserved = 0;
  uint32_t count = 0;                 // entries announced
  std::vector<PTL_SN_ENTRY> entries;  // the usable ones, in order
  uint32_t trailer = 0;
};

struct PING_SN_RESP_CMD {
  uint32_t version = 0;
  uint8_t cmd = 0;
  PTL_PEER_ID sn_id;
  uint32_t value = 0;
};

struct SN2NN_LOGOUT_CMD {
  uint32_t version = 0;
  uint8_t cmd = 0;
  PTL_PEER_ID sn_id;
};

struct PING_RESP_CMD {
  uint32_t version = 0;
  uint8_t cmd = 0;
  uint32_t value = 0;
};

struct GET_PEERSN_RESP_CMD {
  uint32_t version = 0;
  uint8_t cmd = 0;
  uint8_t result = 0;  // 1: found
  uint32_t count = 0;
  PTL_SN_ENTRY first;   // zero when count is 0
  PTL_PEER_ID asked_id;
  uint32_t reserved = 0;
  int32_t strategy = -1;  // the super node allocation strategy, -1 when absent
};

}  // namespace ptl
