#include "engine/bt/wire/BTTCPConnection.h"

#include <new>
#include <string>

#include "engine/bt/bt_errno.h"
#include "runtime/platform/wyr_errno.h"

namespace BT {

BTTCPConnection::BTTCPConnection(const ConnectionContext& context, BTConnectionEvent* event)
    : m_event(event), m_address(context.address), m_port(context.port), m_owner(context.owner) {}

BTTCPConnection::~BTTCPConnection() {
  if (m_tcp != nullptr)
    m_tcp->Close();
}

void BTTCPConnection::Destroy() {
  m_event = nullptr;
  m_destroyPending = true;
  DestroyIfDone();
}

void BTTCPConnection::DestroyIfDone() {
  if (m_destroyPending && m_inCallback == 0 && m_queue.empty())
    delete this;
}

int32_t BTTCPConnection::Connect() {
  if (m_tcp != nullptr)
    return WYR_ERR_NET_BUSY;
  m_tcp = new (std::nothrow) TcpConnection(this, nullptr, nullptr, false);
  int32_t rc = m_tcp == nullptr ? WYR_ERR_NO_MEMORY : m_tcp->Init(m_address, m_port, false, m_owner, std::string());
  if (rc == SUCCESS)
    rc = m_tcp->Connect(kConnectTimeoutMs);
  if (rc == SUCCESS)
    return SUCCESS;
  if (m_tcp != nullptr)
    m_tcp->Close();
  m_tcp = nullptr;
  ++m_inCallback;
  if (m_event != nullptr)
    m_event->OnConnect(rc);
  --m_inCallback;
  DestroyIfDone();
  return rc;
}

void BTTCPConnection::HandleConnect(int32_t result, TAG_NET_CONNECT_RESP_DATA*) {
  if (result == SUCCESS)
    m_connected = true;
  ++m_inCallback;
  if (m_event != nullptr)
    m_event->OnConnect(result);
  --m_inCallback;
  if (m_connected && m_tcp != nullptr && !m_destroyPending) {
    m_tcp->SetRecvBufferSize(kRecvBufferSize);
    if (m_receiving)
      PullData();
  }
  DestroyIfDone();
}

void BTTCPConnection::StartRecv() {
  m_receiving = true;
  if (m_connected)
    PullData();
}

void BTTCPConnection::PullData() {
  if (m_tcp == nullptr || m_recvPosted)
    return;
  const int rc = m_tcp->Recv();
  if (rc == SUCCESS) {
    m_recvPosted = true;
    return;
  }
  m_connected = false;
  ++m_inCallback;
  if (m_event != nullptr)
    m_event->OnReceive(rc, nullptr, 0);
  --m_inCallback;
  DestroyIfDone();
}

void BTTCPConnection::HandleRecv(int32_t result, TAG_NET_RECV_RESP_DATA* data) {
  m_recvPosted = false;
  if (result != SUCCESS)
    m_connected = false;
  ++m_inCallback;
  if (m_event != nullptr) {
    if (result == SUCCESS)
      m_event->OnReceive(result, static_cast<const uint8_t*>(data->_buffer), data->_done);
    else
      m_event->OnReceive(result, nullptr, 0);
  }
  --m_inCallback;
  if (m_connected && m_receiving && !m_destroyPending)
    PullData();
  DestroyIfDone();
}

void BTTCPConnection::HandleSend(int32_t, TAG_NET_SEND_RESP_DATA*) {}

void BTTCPConnection::HandleAccept(int32_t, TAG_NET_ACCEPT_RESP_DATA*) {}

int32_t BTTCPConnection::Send(const uint8_t* data, uint32_t length, SendCallback callback, void* user,
                              void* extra) {
  if (!m_connected && m_queue.empty()) {
    ++m_inCallback;
    if (callback != nullptr)
      callback(this, BT_ERR_NOT_CONNECTED, data, user, extra);
    --m_inCallback;
    DestroyIfDone();
    return SUCCESS;
  }
  m_queue.push_back(SendItem{data, length, callback, user, extra});
  if (m_connected && m_queue.size() == 1)
    SendFirst();
  return SUCCESS;
}

void BTTCPConnection::SendFirst() {
  if (m_sendPosted || m_queue.empty())
    return;
  const SendItem& item = m_queue.front();
  const int rc = m_tcp != nullptr
                     ? m_tcp->Send(reinterpret_cast<const char*>(item.data), item.length, &BTTCPConnection::OnSent, this)
                     : BT_ERR_NOT_CONNECTED;
  if (rc == SUCCESS) {
    m_sendPosted = true;
    return;
  }
  m_connected = false;
  CompleteAll(rc);
}

void BTTCPConnection::OnSent(int32_t result, const void*, void* context) {
  auto* self = static_cast<BTTCPConnection*>(context);
  self->m_sendPosted = false;
  ++self->m_inCallback;
  if (result != SUCCESS) {
    self->m_connected = false;
    self->CompleteAll(result);
  } else {
    self->CompleteFirst(SUCCESS);
    if (self->m_connected)
      self->SendFirst();
    else
      self->CompleteAll(BT_ERR_NOT_CONNECTED);
  }
  --self->m_inCallback;
  self->DestroyIfDone();
}

void BTTCPConnection::CompleteFirst(int32_t result) {
  if (m_queue.empty())
    return;
  const SendItem item = m_queue.front();
  m_queue.pop_front();
  ++m_inCallback;
  if (item.callback != nullptr)
    item.callback(this, result, item.data, item.user, item.extra);
  --m_inCallback;
}

void BTTCPConnection::CompleteAll(int32_t result) {
  // Items queued from inside a completion are completed in the same pass: the
  // connection is down for them too.
  while (!m_queue.empty())
    CompleteFirst(result);
}

void BTTCPConnection::Close() {
  m_connected = false;
  if (m_tcp != nullptr) {
    m_tcp->Close();
    m_tcp = nullptr;
  }
  m_recvPosted = false;
  // A send on the wire completes through its withdrawn answer; anything queued without
  // one has nothing left to wait for.
  if (!m_sendPosted && !m_queue.empty()) {
    ++m_inCallback;
    CompleteAll(BT_ERR_NOT_CONNECTED);
    --m_inCallback;
    DestroyIfDone();
  }
}

}  // namespace BT
