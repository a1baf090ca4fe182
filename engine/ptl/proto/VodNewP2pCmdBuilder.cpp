#include "engine/ptl/proto/VodNewP2pCmdBuilder.h"

#include <algorithm>

#include "engine/ptl/proto/VodNewByteBuffer.h"
#include "runtime/platform/wyr_errno.h"

namespace ptl {
namespace {

// The largest length field a builder writes: the whole command must fit the cursor's
// signed count.
constexpr uint64_t kMaxLengthField = 0x7FFFFFFFu - kP2pCmdLengthFieldEnd;

// Writes through the cursor and keeps the first failure; later writes do nothing.
class Writer {
 public:
  Writer(char* at, int32_t room) : m_at(at), m_remain(room) {}
  void U8(uint8_t v) {
    if (m_rc == SUCCESS)
      m_rc = VodNewByteBuffer_set_int8(&m_at, &m_remain, static_cast<int8_t>(v));
  }
  void U32(uint32_t v) {
    if (m_rc == SUCCESS)
      m_rc = VodNewByteBuffer_set_int32_to_lt(&m_at, &m_remain, static_cast<int32_t>(v));
  }
  void U64(uint64_t v) {
    if (m_rc == SUCCESS)
      m_rc = VodNewByteBuffer_set_int64_to_lt(&m_at, &m_remain, static_cast<int64_t>(v));
  }
  // A string's bytes: nothing for an empty one (its count says so).
  void Bytes(const void* data, uint32_t n) {
    if (m_rc == SUCCESS && n > 0)
      m_rc = VodNewByteBuffer_set_bytes(&m_at, &m_remain, static_cast<const char*>(data), static_cast<int32_t>(n));
  }
  // Leaves n bytes as they are (the caller fills them).
  void Skip(uint32_t n) {
    if (m_rc != SUCCESS)
      return;
    if (m_remain < 0 || static_cast<uint32_t>(m_remain) < n) {
      m_rc = WYR_ERR_BUFFER_TOO_SMALL;
      return;
    }
    m_at += n;
    m_remain -= static_cast<int32_t>(n);
  }
  void Header(P2P_CMD_HEADER& h) {
    U32(h.version);
    U32(h.length);
    U8(h.command);
  }
  char** Cursor() { return &m_at; }
  int32_t* Remain() { return &m_remain; }
  void Fail(int rc) {
    if (m_rc == SUCCESS)
      m_rc = rc;
  }
  int rc() const { return m_rc; }
  int32_t remain() const { return m_remain; }

 private:
  char* m_at;
  int32_t m_remain;
  int m_rc = SUCCESS;
};

void FillHeader(P2P_CMD_HEADER& h, uint8_t command, uint32_t length) {
  h.version = kP2pProtocolVersion;
  h.length = length;
  h.command = command;
}

// Allocates the message for a command whose length field is length, runs write over
// it and checks that it filled the message exactly.
template <class WriteFn>
int32_t Build(uint8_t command, uint64_t length, VOD_P2P_SENDING_MSG** out, WriteFn write) {
  if (out == nullptr)
    return WYR_ERR_INVALID_ARG;
  *out = nullptr;
  if (length > kMaxLengthField)
    return WYR_ERR_INVALID_ARG;
  const uint32_t size = static_cast<uint32_t>(length) + kP2pCmdLengthFieldEnd;
  VOD_P2P_SENDING_MSG* msg = nullptr;
  int32_t rc = VodNewP2pSendingQueue_alloc_msg(size, command, &msg);
  if (rc != SUCCESS)
    return rc;
  Writer w(msg->buffer, static_cast<int32_t>(size));
  write(w);
  rc = w.rc();
  if (rc == SUCCESS && w.remain() != 0)
    rc = kP2pErrBuilderSize;
  if (rc != SUCCESS) {
    VodNewP2pSendingQueue_free_msg(msg);
    return rc;
  }
  *out = msg;
  return SUCCESS;
}

template <class Cmd>
int32_t BuildEmpty(Cmd* cmd, uint8_t command, VOD_P2P_SENDING_MSG** out) {
  P2P_CMD_HEADER header;
  FillHeader(header, command, 1);
  if (cmd != nullptr)
    cmd->header = header;
  return Build(command, 1, out, [&](Writer& w) { w.Header(header); });
}

// The fewest little-endian bytes that hold v (at least one).
uint32_t WriteCompact(Writer& w, uint64_t v) {
  uint32_t n = 0;
  do {
    w.U8(static_cast<uint8_t>(v & 0xFF));
    v >>= 8;
    ++n;
  } while (v != 0);
  return n;
}

}  // namespace

int32_t VodNewP2pCmdBuilder_build_handshake_cmd(HANDSHAKE_CMD* cmd, VOD_P2P_SENDING_MSG** out) {
  if (out != nullptr)
    *out = nullptr;
  if (cmd == nullptr || out == nullptr || cmd->ip_len > kHandshakeIpTextMax)
    return WYR_ERR_INVALID_ARG;
  const uint32_t n = cmd->ip_len;
  const uint32_t a = std::min(cmd->str_len, kHandshakeStringMax);
  const uint32_t b = cmd->jmp_key != nullptr ? std::min(cmd->jmp_key_len, kHandshakeJmpKeyMax) : 0;
  const uint32_t c = cmd->vip_cdn_auth != nullptr ? std::min(cmd->vip_cdn_auth_len, kHandshakeVipCdnAuthMax) : 0;
  const uint32_t length = 170 + n + a + b + c;
  FillHeader(cmd->header, kCmdHandshake, length);
  return Build(kCmdHandshake, length, out, [&](Writer& w) {
    w.Header(cmd->header);
    w.U32(cmd->random_num);
    w.U8(1);
    w.U32(kP2pCidLength);
    w.Bytes(cmd->cid, kP2pCidLength);
    w.U64(cmd->file_size);
    w.U8(1);
    w.U32(kP2pPeerIdLength);
    w.Bytes(cmd->peer_id, kP2pPeerIdLength);
    w.U32(n);
    w.Bytes(cmd->ip, n);
    // Peers read the port as a signed 16-bit value widened to 32 bits.
    w.U32(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(cmd->tcp_port))));
    w.U32(cmd->product_flag);
    w.U64(0);
    w.U64(0);
    w.U8(cmd->not_nated);
    for (int i = 0; i < 4; ++i)
      w.U32(0);
    w.U32(cmd->p2p_capability);
    w.U32(0xFFFFFFFFu);
    w.U8(0);
    w.U32(a);
    w.Bytes(cmd->str, a);
    w.U32(0);
    w.U32(100000);
    w.U64(cmd->member_value);
    w.U32(b);
    w.Bytes(cmd->jmp_key, b);
    w.U64(0);
    w.U32(16384);
    w.U32(8192);
    w.U32(c);
    w.Bytes(cmd->vip_cdn_auth, c);
    w.U64(cmd->p2p_id);
    w.U32(cmd->peer_capability);
    w.U8(1);
  });
}

int32_t VodNewP2pCmdBuilder_build_handshake_resp_cmd(HANDSHAKE_RESP_CMD* cmd, VOD_P2P_SENDING_MSG** out) {
  if (out != nullptr)
    *out = nullptr;
  if (cmd == nullptr || out == nullptr)
    return WYR_ERR_INVALID_ARG;
  const uint32_t a = std::min(cmd->str_len, kHandshakeStringMax);
  const uint32_t length = 84 + a;
  FillHeader(cmd->header, kCmdHandshakeResp, length);
  return Build(kCmdHandshakeResp, length, out, [&](Writer& w) {
    w.Header(cmd->header);
    w.U8(cmd->result);
    w.U32(kP2pPeerIdLength);
    w.Bytes(cmd->peer_id, kP2pPeerIdLength);
    w.U32(cmd->product_flag);
    w.U64(0);
    w.U64(0);
    w.U8(cmd->not_nated);
    for (int i = 0; i < 4; ++i)
      w.U32(0);
    w.U32(cmd->p2p_capability);
    w.U32(0xFFFFFFFFu);
    w.U8(0);
    w.U32(a);
    w.Bytes(cmd->str, a);
    w.U32(100);
    w.U32(16384);
    w.U32(8192);
  });
}

int32_t VodNewP2pCmdBuilder_build_interested_cmd(INTERESTED_CMD* cmd, VOD_P2P_SENDING_MSG** out) {
  if (out != nullptr)
    *out = nullptr;
  if (cmd == nullptr || out == nullptr)
    return WYR_ERR_INVALID_ARG;
  FillHeader(cmd->header, kCmdInterested, 10);
  return Build(kCmdInterested, 10, out, [&](Writer& w) {
    w.Header(cmd->header);
    w.U8(1);
    w.U32(cmd->min_range_len);
    w.U32(cmd->max_range_num);
  });
}

int32_t VodNewP2pCmdBuilder_build_interested_resp_block(char** cursor, int32_t* remain, uint64_t start,
                                                        uint64_t length) {
  if (cursor == nullptr || *cursor == nullptr || remain == nullptr)
    return WYR_ERR_INVALID_ARG;
  char* const at = *cursor;
  const int32_t room = *remain;
  Writer w(at, room);
  char* sizes = at;
  w.U8(0);  // the sizes byte, set below
  const uint32_t startBytes = WriteCompact(w, start);
  const uint32_t lengthBytes = WriteCompact(w, length);
  if (w.rc() != SUCCESS)
    return w.rc();  // nothing moved: the caller's cursor is untouched
  *sizes = static_cast<char>(lengthBytes * 16 + startBytes);
  *cursor = *w.Cursor();
  *remain = w.remain();
  return SUCCESS;
}

int32_t VodNewP2pCmdBuilder_build_interested_resp_cmd(INTERESTED_RESP_CMD* cmd, const RangeQueue& ranges,
                                                      VOD_P2P_SENDING_MSG** out) {
  if (out != nullptr)
    *out = nullptr;
  if (cmd == nullptr || out == nullptr)
    return WYR_ERR_INVALID_ARG;
  const uint64_t count = ranges.RangeQueueSize();
  const uint64_t room = 6 + 17 * count;
  if (room > kMaxLengthField)
    return WYR_ERR_INVALID_ARG;
  VOD_P2P_SENDING_MSG* msg = nullptr;
  int32_t rc = VodNewP2pSendingQueue_alloc_msg(static_cast<uint32_t>(room) + kP2pCmdLengthFieldEnd, kCmdInterestedResp,
                                               &msg);
  if (rc != SUCCESS)
    return rc;
  Writer w(msg->buffer, static_cast<int32_t>(msg->length));
  FillHeader(cmd->header, kCmdInterestedResp, static_cast<uint32_t>(room));
  w.Header(cmd->header);
  w.U8(0);
  w.U32(static_cast<uint32_t>(count));
  for (const range& r : ranges.Ranges()) {
    if (w.rc() != SUCCESS)
      break;
    w.Fail(VodNewP2pCmdBuilder_build_interested_resp_block(w.Cursor(), w.Remain(), r.pos, r.length));
  }
  rc = w.rc();
  if (rc != SUCCESS) {
    VodNewP2pSendingQueue_free_msg(msg);
    return rc;
  }
  // Trim the message and its length field to the blocks written.
  msg->length -= static_cast<uint32_t>(w.remain());
  cmd->header.length = msg->length - kP2pCmdLengthFieldEnd;
  cmd->flag = 0;
  cmd->range_count = static_cast<uint32_t>(count);
  char* at = msg->buffer + 4;
  int32_t left = 4;
  VodNewByteBuffer_set_int32_to_lt(&at, &left, static_cast<int32_t>(cmd->header.length));
  *out = msg;
  return SUCCESS;
}

int32_t VodNewP2pCmdBuilder_build_request_cmd(REQUEST_CMD* cmd, VOD_P2P_SENDING_MSG** out) {
  if (out != nullptr)
    *out = nullptr;
  if (cmd == nullptr || out == nullptr)
    return WYR_ERR_INVALID_ARG;
  FillHeader(cmd->header, kCmdRequest, 48);
  return Build(kCmdRequest, 48, out, [&](Writer& w) {
    w.Header(cmd->header);
    w.U8(1);
    w.U64(cmd->start);
    w.U64(cmd->length);
    w.U32(cmd->max_block);
    w.U8(5);
    for (int i = 0; i < 6; ++i)
      w.U32(0);
    w.U8(0);
  });
}

int32_t VodNewP2pCmdBuilder_build_request_resp_cmd(REQUEST_RESP_CMD* cmd, VOD_P2P_SENDING_MSG** out,
                                                   uint32_t* data_offset) {
  if (out != nullptr)
    *out = nullptr;
  if (cmd == nullptr || out == nullptr || data_offset == nullptr)
    return WYR_ERR_INVALID_ARG;
  const uint64_t length = 39 + static_cast<uint64_t>(cmd->data_len);
  FillHeader(cmd->header, kCmdRequestResp, static_cast<uint32_t>(length));
  const int32_t rc = Build(kCmdRequestResp, length, out, [&](Writer& w) {
    w.Header(cmd->header);
    w.U8(cmd->result);
    w.U64(cmd->offset);
    w.U32(cmd->data_len);
    w.Skip(cmd->data_len);
    for (int i = 0; i < 6; ++i)
      w.U32(0);
    w.U8(0);
  });
  if (rc == SUCCESS) {
    cmd->data_pos = kRequestRespDataOffset;
    *data_offset = kRequestRespDataOffset;
  }
  return rc;
}

int32_t VodNewP2pCmdBuilder_build_cancel_cmd(CANCEL_CMD* cmd, VOD_P2P_SENDING_MSG** out) {
  return BuildEmpty(cmd, kCmdCancel, out);
}

int32_t VodNewP2pCmdBuilder_build_cancel_resp_cmd(CANCEL_RESP_CMD* cmd, VOD_P2P_SENDING_MSG** out) {
  return BuildEmpty(cmd, kCmdCancelResp, out);
}

int32_t VodNewP2pCmdBuilder_build_choke_cmd(uint8_t command, VOD_P2P_SENDING_MSG** out) {
  if (out != nullptr)
    *out = nullptr;
  if (command != kCmdChoke && command != kCmdUnchoke)
    return -1;
  return BuildEmpty(static_cast<KEEPALIVE_CMD*>(nullptr), command, out);
}

int32_t VodNewP2pCmdBuilder_build_keepalive_cmd(KEEPALIVE_CMD* cmd, VOD_P2P_SENDING_MSG** out) {
  return BuildEmpty(cmd, kCmdKeepalive, out);
}

int32_t VodNewP2pCmdBuilder_build_fin_resp_cmd(FIN_RESP_CMD* cmd, VOD_P2P_SENDING_MSG** out) {
  return BuildEmpty(cmd, kCmdFinResp, out);
}

int32_t VodNewP2pCmdBuilder_build_extra_data_cmd(EXTRA_DATA_CMD* cmd, VOD_P2P_SENDING_MSG** out) {
  if (out != nullptr)
    *out = nullptr;
  if (cmd == nullptr || out == nullptr || (cmd->data == nullptr && cmd->data_len > 0))
    return WYR_ERR_INVALID_ARG;
  const uint64_t length = 13 + static_cast<uint64_t>(cmd->data_len);
  FillHeader(cmd->header, kCmdExtraData, static_cast<uint32_t>(length));
  return Build(kCmdExtraData, length, out, [&](Writer& w) {
    w.Header(cmd->header);
    w.U32(cmd->type);
    w.U32(cmd->random_num);
    w.U32(cmd->data_len);
    w.Bytes(cmd->data, cmd->data_len);
  });
}

}  // namespace ptl
