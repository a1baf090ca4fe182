// The commands of the peer protocol: the framed stream a downloading and an uploading
// peer exchange over one connection (TCP or reliable UDP) to agree on a file, learn
// the other side's ranges, request ranges and receive their bytes.
//
// Every command starts with a 9-byte header: u32 version of the sender (this engine
// sends 68), u32 length (the bytes after this field: the command byte and the body,
// so a whole command is length + 8 bytes), u8 command. Integers are little-endian;
// strings are a u32 count and that many bytes without a terminator.
//
// The records below are what the builders take (fields the builders fix themselves
// are marked) and what the extractors fill (fields a sender's version does not carry
// stay 0). Plain values; the caller owns them.
#pragma once

#include <cstdint>

#include "runtime/types/RangeQueue.h"

namespace ptl {

// The version this engine writes into every command.
constexpr uint32_t kP2pProtocolVersion = 68;
// Bytes of the header; the length field counts from the command byte on.
constexpr uint32_t kP2pCmdHeaderSize = 9;
constexpr uint32_t kP2pCmdLengthFieldEnd = 8;

// A command that does not read whole or whose counts run past its frame.
constexpr int32_t kP2pErrMalformedCmd = 11273;
// A builder whose own sizes disagree with the bytes it wrote (never expected).
constexpr int32_t kP2pErrBuilderSize = -1;

enum P2pCmdType : uint8_t {
  kCmdHandshake = 100,
  kCmdHandshakeResp = 101,
  kCmdInterested = 102,
  kCmdInterestedResp = 103,
  kCmdKeepalive = 105,
  kCmdRequest = 106,
  kCmdRequestResp = 107,
  kCmdCancel = 108,
  kCmdCancelResp = 109,
  kCmdRefused = 112,   // no body is read; ends the pipe
  kCmdChoke = 113,
  kCmdUnchoke = 114,
  kCmdFin = 115,
  kCmdFinResp = 116,
  kCmdExtraData = 117,
  kCmdExtraDataResp = 118,
};

// Handshake response results.
enum : uint8_t {
  kHandshakeAccepted = 0,
  kHandshakeFileNotFound = 102,
  kHandshakeUploadFull = 106,
  kHandshakeInvalidCmd = 107,
};

// Request response results.
enum : uint8_t {
  kRequestRespData = 0,
  kRequestRespInvalidParam = 101,
  kRequestRespReadError = 104,
};

// The bounds of the handshake's texts: receivers refuse an address text above 23
// bytes; writers clip the three strings.
constexpr uint32_t kHandshakeIpTextMax = 23;
constexpr uint32_t kHandshakeStringMax = 255;
constexpr uint32_t kHandshakeJmpKeyMax = 512;
constexpr uint32_t kHandshakeVipCdnAuthMax = 1024;
constexpr uint32_t kP2pCidLength = 20;
constexpr uint32_t kP2pPeerIdLength = 16;

struct P2P_CMD_HEADER {
  uint32_t version = 0;  // builders: 68
  uint32_t length = 0;   // builders: computed
  uint8_t command = 0;   // builders: the command's byte
};

// 100, sent by the downloader.
struct HANDSHAKE_CMD {
  P2P_CMD_HEADER header;
  uint32_t random_num = 0;        // the pipe's random number (top bit set)
  uint8_t flag1 = 0;              // builders: 1
  uint32_t cid_len = 0;           // builders: 20
  uint8_t cid[kP2pCidLength] = {};  // the file's GCID
  uint64_t file_size = 0;
  uint8_t flag2 = 0;              // builders: 1
  uint32_t peer_id_len = 0;       // builders: 16
  char peer_id[kP2pPeerIdLength + 1] = {};  // zero-terminated copy
  uint32_t ip_len = 0;            // bytes of ip, at most 23
  char ip[kHandshakeIpTextMax + 1] = {};    // dotted local address, zero-terminated copy
  // The direct TCP listener's port. On the wire the u32 holds it as a signed 16-bit
  // value widened (a port above 32767 has the upper 16 bits set); readers keep the
  // low 16 bits, whichever way the sender widened it.
  uint16_t tcp_port = 0;
  uint32_t product_flag = 0;
  uint64_t reserved1 = 0;         // builders: 0
  uint64_t reserved2 = 0;         // builders: 0
  uint8_t not_nated = 0;          // 1 when the sender is not behind a NAT
  uint32_t reserved3[4] = {};     // builders: 0
  uint32_t p2p_capability = 0;    // the sender's P2P capability word
  uint32_t next_value = 0;        // builders: 0xFFFFFFFF
  // Builders write one byte 0 here; readers from version 61 on take four bytes at
  // this place (so with a foreign writer the count below is shifted by three bytes).
  uint32_t flag3 = 0;
  uint32_t str_len = 0;           // the count (writers: clipped to 255)
  char str[kHandshakeStringMax + 1] = {};  // min(count, 255) bytes, zero-terminated
  // The fields below are written by this engine and read by nobody.
  uint64_t member_value = 0;      // the peer record's member value
  const char* jmp_key = nullptr;  // the peer's jump key (at most 512 bytes written)
  uint32_t jmp_key_len = 0;
  const char* vip_cdn_auth = nullptr;  // member CDN authorisation (at most 1024 written)
  uint32_t vip_cdn_auth_len = 0;
  uint64_t p2p_id = 0;            // the peer record's P2P id
  uint32_t peer_capability = 0;   // the peer record's capability word
};

// 101, sent by the uploader.
struct HANDSHAKE_RESP_CMD {
  P2P_CMD_HEADER header;
  uint8_t result = 0;             // kHandshake*
  uint32_t peer_id_len = 0;       // builders: 16
  char peer_id[kP2pPeerIdLength + 1] = {};
  uint32_t product_flag = 0;
  uint64_t reserved1 = 0;
  uint64_t reserved2 = 0;
  uint8_t not_nated = 0;
  uint32_t reserved3[4] = {};
  uint32_t p2p_capability = 0;
  uint32_t next_value = 0;        // builders: 0xFFFFFFFF
  uint8_t flag3 = 0;              // builders: 0
  uint32_t str_len = 0;           // writers: clipped to 255
  char str[kHandshakeStringMax + 1] = {};
  uint32_t value_100 = 0;         // builders: 100
  uint32_t value_16384 = 0;       // builders: 16384 (read from version 65 on)
  uint32_t value_8192 = 0;        // builders: 8192 (read from version 65 on)
};

// 102, sent by the downloader.
struct INTERESTED_CMD {
  P2P_CMD_HEADER header;
  uint8_t flag = 0;               // builders: 1
  uint32_t min_range_len = 0;     // shortest range to list (this engine: 0)
  uint32_t max_range_num = 0;     // most ranges to list (this engine: 0xFFFFFFFF)
};

// 103, sent by the uploader: the ranges it holds.
struct INTERESTED_RESP_CMD {
  P2P_CMD_HEADER header;
  uint8_t flag = 0;               // builders: 0
  uint32_t range_count = 0;       // blocks announced
  RangeQueue ranges;              // extractors: the blocks as ranges
};

// 106, sent by the downloader.
struct REQUEST_CMD {
  P2P_CMD_HEADER header;
  uint8_t flag1 = 0;              // builders: 1
  uint64_t start = 0;             // first byte wanted
  uint64_t length = 0;            // bytes wanted (the pipe's whole range)
  uint32_t max_block = 0;         // largest data block per response
  uint8_t flag2 = 0;              // builders: 5 (read from version 57 on)
  uint32_t reserved[6] = {};      // read from version 58 on
  uint8_t flag3 = 0;              // read from version 58 on
};

// 107, sent by the uploader: one data block.
struct REQUEST_RESP_CMD {
  P2P_CMD_HEADER header;
  uint8_t result = 0;             // kRequestResp*
  uint64_t offset = 0;            // file offset of the data (version 54 on)
  uint32_t data_len = 0;
  // Extractors: where the data starts inside the command (22, or 10 below version 54).
  uint32_t data_pos = 0;
  uint32_t trailer[6] = {};       // read only from senders above version 57
  uint8_t trailer_flag = 0;
};

// The data of a request response starts this far into the command.
constexpr uint32_t kRequestRespDataOffset = 22;

// 117, either side.
struct EXTRA_DATA_CMD {
  P2P_CMD_HEADER header;
  uint32_t type = 0;              // 2: the acceleration certificate
  uint32_t random_num = 0;        // drawn per message
  uint32_t data_len = 0;
  const char* data = nullptr;
};

// 118, from other peers: three values read and not used.
struct EXTRA_DATA_RESP_CMD {
  P2P_CMD_HEADER header;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
};

// The commands without a body.
struct CANCEL_CMD {
  P2P_CMD_HEADER header;
};
struct CANCEL_RESP_CMD {
  P2P_CMD_HEADER header;
};
struct KEEPALIVE_CMD {
  P2P_CMD_HEADER header;
};
struct FIN_RESP_CMD {
  P2P_CMD_HEADER header;
};

}  // namespace ptl
