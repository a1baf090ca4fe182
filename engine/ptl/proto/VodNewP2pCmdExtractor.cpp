#include "engine/ptl/proto/VodNewP2pCmdExtractor.h"

#include <algorithm>
#include <vector>

#include "engine/ptl/proto/VodNewByteBuffer.h"
#include "runtime/platform/wyr_errno.h"

namespace ptl {
namespace {

// Reads through the cursor, bounded by the frame; the first failure sticks.
class Reader {
 public:
  // Reads the header and bounds the cursor by the frame. False (and failed) for a
  // frame that the bytes given do not hold.
  bool Open(const char* data, uint32_t length, P2P_CMD_HEADER& h) {
    if (data == nullptr || length < kP2pCmdHeaderSize) {
      m_ok = false;
      return false;
    }
    m_at = const_cast<char*>(data);  // the cursor only reads through it
    m_remain = kP2pCmdLengthFieldEnd;
    U32(h.version);
    U32(h.length);
    if (!m_ok || h.length < 1 || static_cast<uint64_t>(h.length) + kP2pCmdLengthFieldEnd > length ||
        static_cast<uint64_t>(h.length) > 0x7FFFFFFFu) {
      m_ok = false;
      return false;
    }
    m_remain = static_cast<int32_t>(h.length);
    U8(h.command);
    return m_ok;
  }
  void U8(uint8_t& v) {
    int8_t x = 0;
    if (m_ok && VodNewByteBuffer_get_int8(&m_at, &m_remain, &x) == SUCCESS)
      v = static_cast<uint8_t>(x);
    else
      m_ok = false;
  }
  void U32(uint32_t& v) {
    int32_t x = 0;
    if (m_ok && VodNewByteBuffer_get_int32_from_lt(&m_at, &m_remain, &x) == SUCCESS)
      v = static_cast<uint32_t>(x);
    else
      m_ok = false;
  }
  void U64(uint64_t& v) {
    int64_t x = 0;
    if (m_ok && VodNewByteBuffer_get_int64_from_lt(&m_at, &m_remain, &x) == SUCCESS)
      v = static_cast<uint64_t>(x);
    else
      m_ok = false;
  }
  void Bytes(void* out, uint32_t n) {
    if (m_ok && (n > static_cast<uint32_t>(m_remain) ||
                 VodNewByteBuffer_get_bytes(&m_at, &m_remain, static_cast<char*>(out), static_cast<int32_t>(n)) != SUCCESS))
      m_ok = false;
  }
  void Skip(uint32_t n) {
    if (!m_ok)
      return;
    if (n > static_cast<uint32_t>(m_remain)) {
      m_ok = false;
      return;
    }
    m_at += n;
    m_remain -= static_cast<int32_t>(n);
  }
  // A count that must not run past the frame.
  void Count(uint32_t& n) {
    U32(n);
    if (m_ok && n > static_cast<uint32_t>(m_remain))
      m_ok = false;
  }
  // A string field clipped to max bytes: count, then min(count, max) bytes into out
  // (room for max + 1, zero-terminated).
  void ClippedString(uint32_t& count, char* out, uint32_t max) {
    Count(count);
    if (m_ok)
      Bytes(out, std::min(count, max));
  }
  void Fail() { m_ok = false; }
  bool ok() const { return m_ok; }
  uint32_t remain() const { return m_remain > 0 ? static_cast<uint32_t>(m_remain) : 0; }
  const char* at() const { return m_at; }

 private:
  char* m_at = nullptr;
  int32_t m_remain = 0;
  bool m_ok = true;
};

int32_t Result(const Reader& r) { return r.ok() ? SUCCESS : kP2pErrMalformedCmd; }

}  // namespace

int32_t VodNewP2pCmdExtractor_extract_handshake_cmd(const char* data, uint32_t length, HANDSHAKE_CMD* cmd) {
  if (cmd == nullptr)
    return kP2pErrMalformedCmd;
  *cmd = HANDSHAKE_CMD{};
  Reader r;
  if (!r.Open(data, length, cmd->header))
    return kP2pErrMalformedCmd;
  const uint32_t v = cmd->header.version;
  r.U32(cmd->random_num);
  r.U8(cmd->flag1);
  r.U32(cmd->cid_len);
  if (r.ok() && cmd->cid_len != kP2pCidLength)
    r.Fail();
  r.Bytes(cmd->cid, kP2pCidLength);
  r.U64(cmd->file_size);
  r.U8(cmd->flag2);
  r.U32(cmd->peer_id_len);
  if (r.ok() && cmd->peer_id_len != kP2pPeerIdLength)
    r.Fail();
  r.Bytes(cmd->peer_id, kP2pPeerIdLength);
  r.U32(cmd->ip_len);
  if (r.ok() && cmd->ip_len > kHandshakeIpTextMax)
    r.Fail();
  r.Bytes(cmd->ip, cmd->ip_len);
  uint32_t port = 0;
  r.U32(port);
  cmd->tcp_port = static_cast<uint16_t>(port & 0xFFFF);
  r.U32(cmd->product_flag);
  if (v >= 52) {
    r.U64(cmd->reserved1);
    r.U64(cmd->reserved2);
    r.U8(cmd->not_nated);
  }
  if (v >= 55)
    for (uint32_t& x : cmd->reserved3)
      r.U32(x);
  if (v >= 58)
    r.U32(cmd->p2p_capability);
  if (v >= 59)
    r.U32(cmd->next_value);
  if (v >= 61) {
    // Four bytes where this engine's writer puts one: kept as peers of those versions
    // read it.
    r.U32(cmd->flag3);
    r.ClippedString(cmd->str_len, cmd->str, kHandshakeStringMax);
  }
  if (!r.ok()) {
    *cmd = HANDSHAKE_CMD{};
    return kP2pErrMalformedCmd;
  }
  return SUCCESS;
}

int32_t VodNewP2pCmdExtractor_extract_handshake_resp_cmd(const char* data, uint32_t length, HANDSHAKE_RESP_CMD* cmd) {
  if (cmd == nullptr)
    return kP2pErrMalformedCmd;
  *cmd = HANDSHAKE_RESP_CMD{};
  Reader r;
  if (!r.Open(data, length, cmd->header))
    return kP2pErrMalformedCmd;
  const uint32_t v = cmd->header.version;
  r.U8(cmd->result);
  r.U32(cmd->peer_id_len);
  if (r.ok() && cmd->peer_id_len != kP2pPeerIdLength)
    r.Fail();
  r.Bytes(cmd->peer_id, kP2pPeerIdLength);
  r.U32(cmd->product_flag);
  if (v >= 52) {
    r.U64(cmd->reserved1);
    r.U64(cmd->reserved2);
    r.U8(cmd->not_nated);
  }
  if (v >= 55)
    for (uint32_t& x : cmd->reserved3)
      r.U32(x);
  if (v >= 58)
    r.U32(cmd->p2p_capability);
  if (v >= 59)
    r.U32(cmd->next_value);
  if (v >= 60) {
    r.U8(cmd->flag3);
    r.ClippedString(cmd->str_len, cmd->str, kHandshakeStringMax);
    r.U32(cmd->value_100);
  }
  if (v >= 65) {
    r.U32(cmd->value_16384);
    r.U32(cmd->value_8192);
  }
  if (!r.ok()) {
    *cmd = HANDSHAKE_RESP_CMD{};
    return kP2pErrMalformedCmd;
  }
  return SUCCESS;
}

int32_t VodNewP2pCmdExtractor_extract_interested_cmd(const char* data, uint32_t length, INTERESTED_CMD* cmd) {
  if (cmd == nullptr)
    return kP2pErrMalformedCmd;
  *cmd = INTERESTED_CMD{};
  Reader r;
  if (!r.Open(data, length, cmd->header))
    return kP2pErrMalformedCmd;
  r.U8(cmd->flag);
  r.U32(cmd->min_range_len);
  r.U32(cmd->max_range_num);
  if (!r.ok())
    *cmd = INTERESTED_CMD{};
  return Result(r);
}

int32_t VodNewP2pCmdExtractor_extract_interested_resp_cmd(const char* data, uint32_t length, INTERESTED_RESP_CMD* cmd) {
  if (cmd == nullptr)
    return kP2pErrMalformedCmd;
  *cmd = INTERESTED_RESP_CMD{};
  Reader r;
  if (!r.Open(data, length, cmd->header))
    return kP2pErrMalformedCmd;
  r.U8(cmd->flag);
  r.Count(cmd->range_count);
  std::vector<range> blocks;
  if (r.ok())
    blocks.reserve(cmd->range_count);
  for (uint32_t i = 0; r.ok() && i < cmd->range_count; ++i) {
    uint8_t sizes = 0;
    r.U8(sizes);
    const uint32_t startBytes = sizes & 0x0F;
    const uint32_t lengthBytes = sizes >> 4;
    if (!r.ok() || startBytes > 8 || lengthBytes > 8) {
      r.Fail();
      break;
    }
    uint64_t numbers[2] = {0, 0};
    const uint32_t widths[2] = {startBytes, lengthBytes};
    for (int k = 0; k < 2 && r.ok(); ++k)
      for (uint32_t b = 0; b < widths[k] && r.ok(); ++b) {
        uint8_t byte = 0;
        r.U8(byte);
        numbers[k] |= static_cast<uint64_t>(byte) << (8 * b);
      }
    // An empty block holds no byte: nothing to keep.
    if (r.ok() && numbers[1] != 0)
      blocks.emplace_back(numbers[0], numbers[1]);
  }
  if (!r.ok()) {
    *cmd = INTERESTED_RESP_CMD{};
    return kP2pErrMalformedCmd;
  }
  cmd->ranges.Init(blocks);
  return SUCCESS;
}

int32_t VodNewP2pCmdExtractor_extract_request_cmd(const char* data, uint32_t length, REQUEST_CMD* cmd) {
  if (cmd == nullptr)
    return kP2pErrMalformedCmd;
  *cmd = REQUEST_CMD{};
  Reader r;
  if (!r.Open(data, length, cmd->header))
    return kP2pErrMalformedCmd;
  const uint32_t v = cmd->header.version;
  r.U8(cmd->flag1);
  r.U64(cmd->start);
  r.U64(cmd->length);
  r.U32(cmd->max_block);
  if (v >= 57)
    r.U8(cmd->flag2);
  if (v >= 58) {
    for (uint32_t& x : cmd->reserved)
      r.U32(x);
    r.U8(cmd->flag3);
  }
  if (!r.ok())
    *cmd = REQUEST_CMD{};
  return Result(r);
}

int32_t VodNewP2pCmdExtractor_extract_request_resp_cmd(const char* data, uint32_t length, REQUEST_RESP_CMD* cmd) {
  if (cmd == nullptr)
    return kP2pErrMalformedCmd;
  *cmd = REQUEST_RESP_CMD{};
  Reader r;
  if (!r.Open(data, length, cmd->header))
    return kP2pErrMalformedCmd;
  const uint32_t v = cmd->header.version;
  r.U8(cmd->result);
  if (v >= 54) {
    r.U64(cmd->offset);
    r.Count(cmd->data_len);
  } else if (r.ok()) {
    // Older senders: everything after the result byte is data.
    cmd->data_len = cmd->header.length - 2;
  }
  if (r.ok())
    cmd->data_pos = static_cast<uint32_t>(r.at() - data);
  r.Skip(cmd->data_len);
  if (v > 57) {
    for (uint32_t& x : cmd->trailer)
      r.U32(x);
    r.U8(cmd->trailer_flag);
  }
  if (!r.ok()) {
    *cmd = REQUEST_RESP_CMD{};
    return kP2pErrMalformedCmd;
  }
  return SUCCESS;
}

int32_t VodNewP2pCmdExtractor_extract_cancel_resp_cmd(const char* data, uint32_t length, CANCEL_RESP_CMD* cmd) {
  if (cmd == nullptr)
    return kP2pErrMalformedCmd;
  *cmd = CANCEL_RESP_CMD{};
  Reader r;
  if (!r.Open(data, length, cmd->header))
    return kP2pErrMalformedCmd;
  return Result(r);
}

int32_t VodNewP2pCmdExtractor_extract_extra_data_resp_cmd(const char* data, uint32_t length, EXTRA_DATA_RESP_CMD* cmd) {
  if (cmd == nullptr)
    return kP2pErrMalformedCmd;
  *cmd = EXTRA_DATA_RESP_CMD{};
  Reader r;
  if (!r.Open(data, length, cmd->header))
    return kP2pErrMalformedCmd;
  r.U32(cmd->value1);
  r.U32(cmd->value2);
  r.U32(cmd->value3);
  if (!r.ok())
    *cmd = EXTRA_DATA_RESP_CMD{};
  return Result(r);
}

}  // namespace ptl
