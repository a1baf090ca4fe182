// VodNewUdtCmd: the five packets of the reliable UDP transport, their builders and
// extractors. Integers are little-endian, written and read with the stack's bounded
// cursor (VodNewByteBuffer). Builders write into the caller's buffer and return the
// length; extractors return 0, or -1 for a packet that is short, of another type or
// inconsistent in its lengths. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace ptl {

// The version the transport writes; a receiver takes any above 49.
constexpr uint32_t kUdtVersion = 59;
constexpr int32_t kUdtHeadLength = 13;
constexpr int32_t kUdtSynLength = 31;
// A syn without its last (reserved) u16 is taken too.
constexpr int32_t kUdtSynMinLength = 29;
constexpr int32_t kUdtAckFixedLength = 37;
constexpr int32_t kUdtDataHeadLength = 33;

// The common header (reset and keepalive are this alone).
struct tagUDT_CMD_HEAD {
  uint32_t version = kUdtVersion;
  uint8_t type = 0;
  uint16_t src_port = 0;     // the sender's port of the connection
  uint16_t dst_port = 0;     // the receiver's port of the connection
  uint32_t peerid_hash = 0;  // hash of the sender's own peer id
};
using tagRESET_CMD = tagUDT_CMD_HEAD;
using tagNAT_KEEPALIVE_CMD = tagUDT_CMD_HEAD;

struct tagSYN_CMD {
  uint32_t version = kUdtVersion;
  uint8_t type = 6;
  uint32_t flag = 0;          // 0 opening side, 1 accepting side
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint32_t peerid_hash = 0;
  uint32_t init_seq = 0;      // the sender's initial sequence number
  uint32_t expect_seq = 0;    // the sender's next expected receive sequence number
  uint32_t window = 0;        // the sender's receive window in bytes
  uint16_t reserved = 0;
};

struct tagADVANCED_ACK_CMD {
  tagUDT_CMD_HEAD head;
  uint32_t window = 0;         // free receive space of the sender
  uint32_t send_seq = 0;       // the sender's next send sequence number
  uint32_t ack = 0;            // cumulative: the sender's next expected sequence number
  uint32_t max_seen_seq = 0;   // highest sequence number seen from the receiver (RTT echo)
  uint32_t first_missing = 0;  // the sender's next expected data-packet number F
  uint32_t bitmap_bits = 0;    // n: bit i says whether packet F + i is held
  const char* bitmap = nullptr;  // ceil(n / 8) bytes, most significant bit first
};

struct tagADVANCED_DATA_CMD {
  tagUDT_CMD_HEAD head;
  uint32_t seq = 0;          // sequence number of the first payload byte
  uint32_t ack = 0;          // cumulative acknowledgement
  uint32_t window = 0;       // the sender's receive window
  uint32_t payload_len = 0;
  uint32_t packet_no = 0;    // data-packet number, from 1; a resend keeps it
  const char* payload = nullptr;
};

// Bytes of a bitmap of n bits.
inline uint64_t VodNewUdtCmd_bitmap_bytes(uint32_t bits) { return (static_cast<uint64_t>(bits) + 7) / 8; }

int32_t VodNewUdtCmdBuild_syn(const tagSYN_CMD& cmd, char* out, int32_t capacity);
int32_t VodNewUdtCmdBuild_reset(const tagRESET_CMD& cmd, char* out, int32_t capacity);
int32_t VodNewUdtCmdBuild_keepalive(const tagNAT_KEEPALIVE_CMD& cmd, char* out, int32_t capacity);
// 37 bytes plus ceil(n / 8) of cmd.bitmap.
int32_t VodNewUdtCmdBuild_ack_answer(const tagADVANCED_ACK_CMD& cmd, char* out, int32_t capacity);
// Writes only the 33-byte header in front of the payload that already sits behind it.
int32_t VodNewUdtCmdBuild_data_head(const tagADVANCED_DATA_CMD& cmd, char* datagram, int32_t capacity);
// Rewrites the acknowledgement and window of a built data packet (a resend).
int32_t VodNewUdtCmdBuild_rewrite_data_ack(char* datagram, int32_t length, uint32_t ack, uint32_t window);

int32_t VodNewUdtCmdExtractor_head(const char* data, int32_t length, tagUDT_CMD_HEAD* out);
int32_t VodNewUdtCmdExtractor_syn(const char* data, int32_t length, tagSYN_CMD* out);
int32_t VodNewUdtCmdExtractor_reset(const char* data, int32_t length, tagRESET_CMD* out);
int32_t VodNewUdtCmdExtractor_keepalive(const char* data, int32_t length, tagNAT_KEEPALIVE_CMD* out);
// The bitmap points into data.
int32_t VodNewUdtCmdExtractor_advance_ack(const char* data, int32_t length, tagADVANCED_ACK_CMD* out);
// The payload points into data.
int32_t VodNewUdtCmdExtractor_advance_data(const char* data, int32_t length, tagADVANCED_DATA_CMD* out);

}  // namespace ptl
