#include "engine/bt/utp/BTuTPConnection.h"

#include <cstring>

#include "engine/bt/bt_errno.h"
#include "runtime/platform/wyr_errno.h"

namespace BT {

namespace {

uTPLinkCreator g_creator = nullptr;
void* g_creatorContext = nullptr;

}  // namespace

void BTuTPConnection::SetLinkCreator(uTPLinkCreator creator, void* context) {
  g_creator = creator;
  g_creatorContext = context;
}

BTuTPConnection::BTuTPConnection(const ConnectionContext& context, BTConnectionEvent* event)
    : m_event(event),
      m_address(context.address),
      m_owner(context.owner),
      m_port(context.port),
      m_socketType(context.socketType) {}

BTuTPConnection::~BTuTPConnection() {
  if (m_socket != nullptr) {
    m_socket->Close();
    m_socket->Release();
  }
}

void BTuTPConnection::Destroy() {
  m_event = nullptr;
  m_receiving = false;
  m_destroyPending = true;
  DestroyIfDone();
}

void BTuTPConnection::DestroyIfDone() {
  if (m_destroyPending && m_inCallback == 0)
    delete this;
}

void BTuTPConnection::Report(int32_t result, const uint8_t* data, uint32_t count) {
  if (m_event == nullptr)
    return;
  ++m_inCallback;
  m_event->OnReceive(result, data, count);
  --m_inCallback;
}

int32_t BTuTPConnection::Connect() {
  int32_t rc = BT_ERR_UTP_TIMEOUT;
  if (m_socket == nullptr && g_creator != nullptr && m_address.family == WYR_AF_INET) {
    m_socket = new uTPSocket(g_creator, g_creatorContext, SocketAddress::IPv4(m_address.addr.v4, m_port), this);
    rc = m_socket->Open();
    if (rc != SUCCESS) {
      m_socket->Release();
      m_socket = nullptr;
    }
  }
  if (rc == SUCCESS)
    return SUCCESS;
  ++m_inCallback;
  if (m_event != nullptr)
    m_event->OnConnect(rc);
  --m_inCallback;
  DestroyIfDone();
  return rc;
}

int32_t BTuTPConnection::Send(const uint8_t* data, uint32_t length, SendCallback callback, void* user,
                              void* extra) {
  m_queue.push_back(SendItem{data, length, 0, callback, user, extra});
  if (m_queue.size() == 1)
    CommitSend();
  return SUCCESS;
}

void BTuTPConnection::CommitSend() {
  if (m_committing) {
    m_commitAgain = true;
    return;
  }
  m_committing = true;
  ++m_inCallback;
  do {
    m_commitAgain = false;
    PackQueued();
    CompletePacked();
  } while (m_commitAgain && m_socket != nullptr);
  --m_inCallback;
  m_committing = false;
  DestroyIfDone();
}

void BTuTPConnection::PackQueued() {
  while (m_socket != nullptr && !m_queue.empty()) {
    const uint32_t capacity = m_socket->OutgoingCapacity();
    uint32_t available = 0;
    for (const SendItem& item : m_queue) {
      available += item.length - item.position;
      if (available >= uTPSocket::kMss)
        break;
    }
    uint32_t size = uTPSocket::kMss;
    if (capacity < size)
      size = capacity;
    if (available < size)
      size = available;
    // A short packet only when nothing is in flight: the rest may fill it meanwhile.
    if (size == 0 || (size < uTPSocket::kMss && m_socket->SendRingCount() > 0))
      return;
    uTPSocket::OutgoingPacket* packet =
        m_socket->CreateOutGoingPacket(UTP_DATA, 0, m_socket->SendConnectionId(), size);
    if (packet == nullptr)
      return;
    uint8_t* out = packet->Payload();
    uint32_t filled = 0;
    for (SendItem& item : m_queue) {
      const uint32_t left = item.length - item.position;
      if (left == 0)
        continue;
      uint32_t take = size - filled;
      if (take > left)
        take = left;
      std::memcpy(out + filled, item.data + item.position, take);
      item.position += take;
      filled += take;
      if (filled == size)
        break;
    }
    m_socket->SendOutgoingPacket(packet);
  }
}

void BTuTPConnection::CompletePacked() {
  while (!m_queue.empty() && m_queue.front().position == m_queue.front().length) {
    const SendItem item = m_queue.front();
    m_queue.pop_front();
    if (item.callback != nullptr)
      item.callback(this, SUCCESS, item.data, item.user, item.extra);
  }
}

void BTuTPConnection::ClearSendQueue(int32_t error) {
  if (m_clearing)
    return;
  m_clearing = true;
  ++m_inCallback;
  while (!m_queue.empty()) {
    const SendItem item = m_queue.front();
    m_queue.pop_front();
    if (item.callback != nullptr)
      item.callback(this, error, item.data, item.user, item.extra);
  }
  --m_inCallback;
  m_clearing = false;
}

void BTuTPConnection::StartRecv() {
  m_receiving = true;
  ++m_inCallback;
  OnRead();
  if (!m_queue.empty())
    CommitSend();
  --m_inCallback;
  DestroyIfDone();
}

void BTuTPConnection::OnRead() {
  while (m_receiving && m_socket != nullptr) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uTPIncomingPacket* packet = m_socket->Read(&data, &length);
    if (packet == nullptr)
      return;
    Report(SUCCESS, data, length);
    packet->Release();
  }
}

void BTuTPConnection::Close() {
  ClearSendQueue(BT_ERR_SESSION_CLOSED);
  StopRecv();
  if (m_socket != nullptr) {
    uTPSocket* socket = m_socket;
    m_socket = nullptr;
    socket->Close();
    socket->Release();
  }
}

void BTuTPConnection::OnConnected(uTPSocket*) {
  ++m_inCallback;
  if (m_event != nullptr)
    m_event->OnConnect(SUCCESS);
  --m_inCallback;
  DestroyIfDone();
}

void BTuTPConnection::OnIOTiming(uTPSocket*) {
  ++m_inCallback;
  OnRead();
  if (!m_queue.empty())
    CommitSend();
  --m_inCallback;
  DestroyIfDone();
}

void BTuTPConnection::OnShutdownSend(uTPSocket*) {}

void BTuTPConnection::OnRemoteShutdown(uTPSocket* socket) { OnBreak(socket, BT_ERR_UTP_PEER_CLOSED); }

void BTuTPConnection::OnBreak(uTPSocket*, int32_t code) {
  ++m_inCallback;
  ClearSendQueue(code);
  Report(code, nullptr, 0);
  --m_inCallback;
  DestroyIfDone();
}

}  // namespace BT
