#include "engine/ptl/udt/VodNewUdtCmd.h"

#include "engine/ptl/proto/VodNewByteBuffer.h"

namespace ptl {
namespace {

// A write cursor that remembers the first failure.
struct Writer {
  char* c;
  int32_t r;
  bool ok = true;
  Writer(char* out, int32_t capacity) : c(out), r(capacity) { ok = out != nullptr && capacity >= 0; }
  void u8(uint8_t v) {
    if (ok)
      ok = VodNewByteBuffer_set_int8(&c, &r, static_cast<int8_t>(v)) == 0;
  }
  void u16(uint16_t v) {
    if (ok)
      ok = VodNewByteBuffer_set_int16_to_lt(&c, &r, static_cast<int16_t>(v)) == 0;
  }
  void u32(uint32_t v) {
    if (ok)
      ok = VodNewByteBuffer_set_int32_to_lt(&c, &r, static_cast<int32_t>(v)) == 0;
  }
  void bytes(const char* p, int32_t n) {
    if (ok && n > 0)
      ok = p != nullptr && VodNewByteBuffer_set_bytes(&c, &r, p, n) == 0;
  }
};

struct Reader {
  char* c;
  int32_t r;
  bool ok = true;
  Reader(const char* data, int32_t length) : c(const_cast<char*>(data)), r(length) {
    ok = data != nullptr && length >= 0;
  }
  uint8_t u8() {
    int8_t v = 0;
    if (ok)
      ok = VodNewByteBuffer_get_int8(&c, &r, &v) == 0;
    return static_cast<uint8_t>(v);
  }
  uint16_t u16() {
    int16_t v = 0;
    if (ok)
      ok = VodNewByteBuffer_get_int16_from_lt(&c, &r, &v) == 0;
    return static_cast<uint16_t>(v);
  }
  uint32_t u32() {
    int32_t v = 0;
    if (ok)
      ok = VodNewByteBuffer_get_int32_from_lt(&c, &r, &v) == 0;
    return static_cast<uint32_t>(v);
  }
};

void WriteHead(Writer& w, const tagUDT_CMD_HEAD& h, uint8_t type) {
  w.u32(h.version);
  w.u8(type);
  w.u16(h.src_port);
  w.u16(h.dst_port);
  w.u32(h.peerid_hash);
}

bool ReadHead(Reader& r, tagUDT_CMD_HEAD* h, uint8_t type) {
  h->version = r.u32();
  h->type = r.u8();
  h->src_port = r.u16();
  h->dst_port = r.u16();
  h->peerid_hash = r.u32();
  return r.ok && h->type == type;
}

int32_t Done(const Writer& w, int32_t capacity) { return w.ok ? capacity - w.r : -1; }

}  // namespace

int32_t VodNewUdtCmdBuild_syn(const tagSYN_CMD& cmd, char* out, int32_t capacity) {
  Writer w(out, capacity);
  w.u32(cmd.version);
  w.u8(6);
  w.u32(cmd.flag);
  w.u16(cmd.src_port);
  w.u16(cmd.dst_port);
  w.u32(cmd.peerid_hash);
  w.u32(cmd.init_seq);
  w.u32(cmd.expect_seq);
  w.u32(cmd.window);
  w.u16(cmd.reserved);
  return Done(w, capacity);
}

int32_t VodNewUdtCmdBuild_reset(const tagRESET_CMD& cmd, char* out, int32_t capacity) {
  Writer w(out, capacity);
  WriteHead(w, cmd, 7);
  return Done(w, capacity);
}

int32_t VodNewUdtCmdBuild_keepalive(const tagNAT_KEEPALIVE_CMD& cmd, char* out, int32_t capacity) {
  Writer w(out, capacity);
  WriteHead(w, cmd, 8);
  return Done(w, capacity);
}

int32_t VodNewUdtCmdBuild_ack_answer(const tagADVANCED_ACK_CMD& cmd, char* out, int32_t capacity) {
  const uint64_t bytes = VodNewUdtCmd_bitmap_bytes(cmd.bitmap_bits);
  if (bytes > static_cast<uint64_t>(INT32_MAX))
    return -1;
  Writer w(out, capacity);
  WriteHead(w, cmd.head, 17);
  w.u32(cmd.window);
  w.u32(cmd.send_seq);
  w.u32(cmd.ack);
  w.u32(cmd.max_seen_seq);
  w.u32(cmd.first_missing);
  w.u32(cmd.bitmap_bits);
  w.bytes(cmd.bitmap, static_cast<int32_t>(bytes));
  return Done(w, capacity);
}

int32_t VodNewUdtCmdBuild_data_head(const tagADVANCED_DATA_CMD& cmd, char* datagram, int32_t capacity) {
  if (capacity < kUdtDataHeadLength || static_cast<uint64_t>(capacity - kUdtDataHeadLength) < cmd.payload_len)
    return -1;
  Writer w(datagram, kUdtDataHeadLength);
  WriteHead(w, cmd.head, 18);
  w.u32(cmd.seq);
  w.u32(cmd.ack);
  w.u32(cmd.window);
  w.u32(cmd.payload_len);
  w.u32(cmd.packet_no);
  return w.ok ? kUdtDataHeadLength + static_cast<int32_t>(cmd.payload_len) : -1;
}

int32_t VodNewUdtCmdBuild_rewrite_data_ack(char* datagram, int32_t length, uint32_t ack, uint32_t window) {
  if (datagram == nullptr || length < kUdtDataHeadLength)
    return -1;
  Writer w(datagram + 17, 8);
  w.u32(ack);
  w.u32(window);
  return w.ok ? 0 : -1;
}

int32_t VodNewUdtCmdExtractor_head(const char* data, int32_t length, tagUDT_CMD_HEAD* out) {
  Reader r(data, length);
  if (out == nullptr || length < 5)
    return -1;
  const uint8_t type = static_cast<uint8_t>(data[4]);
  return ReadHead(r, out, type) ? 0 : -1;
}

int32_t VodNewUdtCmdExtractor_syn(const char* data, int32_t length, tagSYN_CMD* out) {
  if (out == nullptr)
    return -1;
  Reader r(data, length);
  out->version = r.u32();
  out->type = r.u8();
  out->flag = r.u32();
  out->src_port = r.u16();
  out->dst_port = r.u16();
  out->peerid_hash = r.u32();
  out->init_seq = r.u32();
  out->expect_seq = r.u32();
  out->window = r.u32();
  out->reserved = 0;
  if (r.ok && r.r > 0)
    out->reserved = r.u16();
  return r.ok && out->type == 6 ? 0 : -1;
}

int32_t VodNewUdtCmdExtractor_reset(const char* data, int32_t length, tagRESET_CMD* out) {
  if (out == nullptr)
    return -1;
  Reader r(data, length);
  return ReadHead(r, out, 7) ? 0 : -1;
}

int32_t VodNewUdtCmdExtractor_keepalive(const char* data, int32_t length, tagNAT_KEEPALIVE_CMD* out) {
  if (out == nullptr)
    return -1;
  Reader r(data, length);
  return ReadHead(r, out, 8) ? 0 : -1;
}

int32_t VodNewUdtCmdExtractor_advance_ack(const char* data, int32_t length, tagADVANCED_ACK_CMD* out) {
  if (out == nullptr)
    return -1;
  Reader r(data, length);
  if (!ReadHead(r, &out->head, 17))
    return -1;
  out->window = r.u32();
  out->send_seq = r.u32();
  out->ack = r.u32();
  out->max_seen_seq = r.u32();
  out->first_missing = r.u32();
  out->bitmap_bits = r.u32();
  if (!r.ok || static_cast<uint64_t>(r.r) != VodNewUdtCmd_bitmap_bytes(out->bitmap_bits))
    return -1;
  out->bitmap = out->bitmap_bits > 0 ? r.c : nullptr;
  return 0;
}

int32_t VodNewUdtCmdExtractor_advance_data(const char* data, int32_t length, tagADVANCED_DATA_CMD* out) {
  if (out == nullptr)
    return -1;
  Reader r(data, length);
  if (!ReadHead(r, &out->head, 18))
    return -1;
  out->seq = r.u32();
  out->ack = r.u32();
  out->window = r.u32();
  out->payload_len = r.u32();
  out->packet_no = r.u32();
  if (!r.ok || static_cast<uint64_t>(r.r) != out->payload_len)
    return -1;
  out->payload = r.c;
  return 0;
}

}  // namespace ptl
