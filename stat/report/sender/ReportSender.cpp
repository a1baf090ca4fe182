#include "stat/report/sender/ReportSender.h"

#include <zlib.h>

#include <cstring>

#include "stat/report/base/BufferStream.h"
#include "stat/report/base/zv_crypto.h"
#include "stat/report/sender/TcpClient.h"
#include "stat/report/storage/ReportNode.h"

namespace zvstat {

namespace {

constexpr size_t kHeader = 12;

uint32_t read_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void write_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

int write_text(BufferStream& s, const std::string& text) {
  if (s.write_int32(static_cast<int32_t>(text.size())) != 0)
    return -1;
  return s.write_bytes(text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace

ReportSender::ReportSender() = default;

ReportSender::~ReportSender() { uninit(); }

void ReportSender::init(struct ev_loop* loop, const SenderIdentity& identity, const std::string& host,
                        int32_t port) {
  m_loop = loop;
  m_identity = identity;
  m_host = host;
  m_port = port;
}

void ReportSender::uninit() {
  clear_tcp_node();
  clear_tcp_client_and_buffer();
  m_finished_client.reset();
  m_handler = nullptr;
}

bool ReportSender::add_report_node(ReportNode* node) {
  if (node == nullptr)
    return false;
  const int32_t type = node->get_class_type();
  if (type < 0 || type >= kListCount)
    return false;
  node->add_ref();
  m_lists[type].push_back(node);
  return true;
}

bool ReportSender::check_can_send() {
  switch (m_state) {
    case STATE_IDLE:
    case STATE_RETRY:
      return true;
    case STATE_FAILED:
      m_state = STATE_RETRY;
      return true;
    case STATE_SENDING:
      return false;
  }
  return false;
}

bool ReportSender::make_package(ZVStatBufferRef* packet) {
  uint64_t size = 46 + m_identity.product_version.size() + m_identity.service_version.size() +
                  m_identity.peer_id.size() + m_identity.guid.size() + m_identity.ext_data.size() + 4 * kListCount;
  for (const auto& list : m_lists)
    for (ReportNode* n : list)
      size += 4 + static_cast<uint64_t>(n->get_encode_length());
  if (size > 0x7FFFFFFFu)
    return false;
  ZVStatBufferRef buffer(ZVStatBuffer::create_buffer(static_cast<size_t>(size)));
  if (!buffer)
    return false;
  BufferStream s(buffer.get());
  // Each write in order; any failure sticks.
  int rc = 0;
  auto step = [&rc](int r) { rc |= r; };
  step(s.write_ushort(kVersion));
  step(s.write_ushort(0));
  step(s.write_uint32(static_cast<uint32_t>(size - kHeader)));
  step(s.write_uint32(kFlagCompressed | kFlagEncrypted));
  step(s.write_ushort(kPacketType));
  step(s.write_uint32(m_identity.product_id));
  step(write_text(s, m_identity.product_version));
  step(s.write_uint32(m_identity.service_id));
  step(write_text(s, m_identity.service_version));
  step(write_text(s, m_identity.peer_id));
  step(write_text(s, m_identity.guid));
  step(s.write_uint32(m_identity.user_id));
  step(write_text(s, m_identity.ext_data));
  std::vector<uint8_t> scratch;
  for (const auto& list : m_lists) {
    step(s.write_int32(static_cast<int32_t>(list.size())));
    for (ReportNode* n : list) {
      const int32_t len = n->get_encode_length();
      scratch.assign(static_cast<size_t>(len), 0);
      if (!n->encode(scratch.data(), len, 0))
        return false;
      step(s.write_int32(len));
      step(s.write_bytes(scratch.data(), static_cast<uint32_t>(len)));
    }
  }
  if (rc != 0 || static_cast<uint64_t>(s.get_current_pos()) != size)
    return false;
  packet->reset(buffer.get());
  buffer.get()->add_ref();
  return true;
}

bool ReportSender::process_send_buffer_by_flag(ZVStatBufferRef* packet) {
  if (!*packet || packet->get()->get_size() < kHeader)
    return false;
  const uint32_t flags = read_u32(packet->get()->get_buffer() + 8);
  if ((flags & kFlagCompressed) && !compress_send_buffer(packet))
    return false;
  if ((flags & kFlagEncrypted) && !crypt_send_buffer(packet))
    return false;
  return true;
}

bool ReportSender::compress_send_buffer(ZVStatBufferRef* packet) {
  ZVStatBuffer* in = packet->get();
  const size_t body = in->get_size() - kHeader;
  uLongf out_len = compressBound(static_cast<uLong>(body));
  ZVStatBufferRef out(ZVStatBuffer::create_buffer(kHeader + out_len));
  if (!out)
    return false;
  if (compress(out->get_buffer() + kHeader, &out_len, in->get_buffer() + kHeader, static_cast<uLong>(body)) != Z_OK)
    return false;
  std::memcpy(out->get_buffer(), in->get_buffer(), kHeader);
  write_u32(out->get_buffer() + 4, static_cast<uint32_t>(out_len));
  ZVStatBufferRef sized(ZVStatBuffer::create_buffer(kHeader + out_len));
  if (!sized)
    return false;
  std::memcpy(sized->get_buffer(), out->get_buffer(), kHeader + out_len);
  packet->reset(sized.get());
  sized.get()->add_ref();
  return true;
}

bool ReportSender::crypt_send_buffer(ZVStatBufferRef* packet) {
  ZVStatBuffer* in = packet->get();
  // The key is the digest of the packet's version and reserved field: a fixed
  // constant of the wire format, so this hides nothing from a reader of the format.
  uint8_t key[16];
  zv::crypto::xyssl_md5_data(in->get_buffer(), 4, key);
  zv::crypto::aes cipher;
  if (!cipher.set_key(key, 128))
    return false;
  size_t out_len = in->get_size() + 16;
  ZVStatBufferRef out(ZVStatBuffer::create_buffer(out_len));
  if (!out || !cipher.encrypt(in->get_buffer(), in->get_size(), kHeader, out->get_buffer(), &out_len))
    return false;
  write_u32(out->get_buffer() + 4, static_cast<uint32_t>(out_len - kHeader));
  ZVStatBufferRef sized(ZVStatBuffer::create_buffer(out_len));
  if (!sized)
    return false;
  std::memcpy(sized->get_buffer(), out->get_buffer(), out_len);
  packet->reset(sized.get());
  sized.get()->add_ref();
  return true;
}

bool ReportSender::send(ISendCallbackHandler* handler) {
  bool any = false;
  for (const auto& list : m_lists)
    any = any || !list.empty();
  if (!any)
    return false;
  m_state = STATE_SENDING;
  m_handler = handler;
  m_finished_client.reset();
  release_send_buffer();
  ZVStatBufferRef packet;
  const bool built = make_package(&packet) && process_send_buffer_by_flag(&packet);
  clear_tcp_node();
  if (!built) {
    finish(SEND_FAILED);
    return true;
  }
  m_send.reset(packet.get());
  packet.get()->add_ref();
  tcp_send();
  return true;
}

bool ReportSender::tcp_send() { return tcp_send_impl(); }

bool ReportSender::tcp_send_impl() {
  reset_tcp_client();
  m_client = std::make_unique<TcpClient>(m_loop);
  const int rc = m_client->connect(m_host.c_str(), static_cast<uint16_t>(m_port), &ReportSender::on_connect, this,
                                   m_timeout.load(std::memory_order_relaxed));
  if (rc != 0) {
    finish(SEND_FAILED);
    return false;
  }
  return true;
}

void ReportSender::on_connect(TcpClient* client, void* user, int result) {
  auto* self = static_cast<ReportSender*>(user);
  if (client != self->m_client.get())
    return;
  if (result != 0 || !self->m_send ||
      client->send(self->m_send.get(), self->m_send->get_size(), &ReportSender::on_sent, self,
                   self->m_timeout.load(std::memory_order_relaxed)) != 0)
    self->finish(SEND_FAILED);
}

void ReportSender::on_sent(TcpClient* client, ZVStatBuffer*, size_t, void* user, int result) {
  auto* self = static_cast<ReportSender*>(user);
  if (client != self->m_client.get())
    return;
  if (result != 0) {
    self->finish(SEND_FAILED);
    return;
  }
  self->release_send_buffer();
  self->m_recv.reset(ZVStatBuffer::create_buffer(4));
  if (!self->m_recv || client->recv(self->m_recv.get(), 4, &ReportSender::on_received, self,
                                    self->m_timeout.load(std::memory_order_relaxed)) != 0)
    self->finish(SEND_FAILED);
}

void ReportSender::on_received(TcpClient* client, ZVStatBuffer* buffer, size_t done, void* user, int result) {
  auto* self = static_cast<ReportSender*>(user);
  if (client != self->m_client.get())
    return;
  if (result != 0 || buffer == nullptr || done != 4) {
    self->finish(SEND_FAILED);
    return;
  }
  // Only bytes 2-3 carry the status.
  const uint8_t* r = buffer->get_buffer();
  const uint16_t status = static_cast<uint16_t>(r[2] | (r[3] << 8));
  self->finish(status == 0 ? SEND_ACCEPTED : SEND_REFUSED);
}

void ReportSender::finish(uint32_t result) {
  // The client may be the caller of this (from its own callback): close it now and
  // delete it at the next exchange.
  if (m_client) {
    m_client->close();
    m_finished_client = std::move(m_client);
  }
  release_send_buffer();
  release_recv_buffer();
  m_state = result == SEND_ACCEPTED ? STATE_IDLE : STATE_FAILED;
  ISendCallbackHandler* handler = m_handler;
  if (handler)
    handler->on_send_callback(result);
}

void ReportSender::clear_tcp_node() {
  for (auto& list : m_lists) {
    for (ReportNode* n : list)
      n->release();
    list.clear();
  }
}

void ReportSender::reset_tcp_client() {
  if (m_client)
    m_client->close();
  m_client.reset();
}

void ReportSender::clear_tcp_client_and_buffer() {
  reset_tcp_client();
  release_send_buffer();
  release_recv_buffer();
}

}  // namespace zvstat
