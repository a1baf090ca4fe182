#include "runtime/net/TcpConnection.h"

#include <arpa/inet.h>
#include <openssl/bio.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/zvTimer.h"

uint16_t TcpConnection::s_bindPortForFtpPipe = 30971;

namespace {

constexpr uint32_t kRetryDelayStartMs = 20;
constexpr uint32_t kRetryDelayStepMs = 10;
constexpr uint32_t kRetryDelayMaxMs = 100;
constexpr int kBindAttempts = 6;
constexpr uint16_t kBindPortStep = 3;

std::atomic<int> g_live{0};

}  // namespace

int TcpConnection::LiveCount() { return g_live.load(); }

TcpConnection::TcpConnection(ConnectionListener* listener, IDataMemoryManager* memory,
                             IDataMemoryFree* memory_free, bool delegated)
    : m_listener(listener),
      m_sendBuffer(new BufferManager(memory, memory_free)),
      m_recvBuffer(new BufferManager(memory, memory_free)),
      m_aheadBuffer(new BufferManager(memory, memory_free)),
      m_delegated(delegated) {
  g_live.fetch_add(1);
}

TcpConnection::~TcpConnection() {
  g_live.fetch_sub(1);
  CancelTimer();
  if (m_tls) {
    zv_free_ssl(m_ssl);
    m_ssl = nullptr;
  } else {
    if (m_sock >= 0)
      zv_close(m_sock);
    if (m_listenSock >= 0)
      zv_close(m_listenSock);
  }
  delete m_sendBuffer;
  delete m_recvBuffer;
  delete m_aheadBuffer;
  delete[] m_ownRecvBuffer;
}

int TcpConnection::Init(const WYR_IPADDR& address, uint16_t port_net, bool tls, int, const std::string& server_name) {
  if (m_inited)
    return WYR_ERR_ALREADY_EXISTS;
  m_addr = address;
  m_port = port_net;
  m_tls = tls;
  if (tls) {
    if (address.family == WYR_AF_INET6)
      return WYR_ERR_TLS_IPV6;
    int rc = zv_socket_ssl(&m_ssl, false);
    if (rc != SUCCESS)
      return rc;
    m_serverName = server_name;
  } else {
    int family = address.family == WYR_AF_INET ? WYR_AF_INET : WYR_AF_INET6;
    int rc = zv_socket(family, 1, 0, &m_sock, 0);
    if (rc != SUCCESS)
      return rc;
  }
  m_inited = true;
  return SUCCESS;
}

int TcpConnection::Adopt(const WYR_IPADDR& address, uint16_t port_net, bool tls, int sock, BIO* tls_connection,
                         const std::string& server_name) {
  if (m_inited)
    return WYR_ERR_ALREADY_EXISTS;
  if (tls ? tls_connection == nullptr : sock < 0)
    return WYR_ERR_INVALID_ARG;
  m_addr = address;
  m_port = port_net;
  m_tls = tls;
  m_serverName = server_name;
  if (tls)
    m_ssl = tls_connection;
  else
    m_sock = sock;
  m_inited = true;
  return SUCCESS;
}

bool TcpConnection::Detach(int* sock, BIO** tls_connection) {
  if (!m_inited || m_closed || m_sendMsgId != 0 || m_recvMsgId != 0)
    return false;
  if (m_tls) {
    if (m_ssl == nullptr)
      return false;
    int fd = -1;
    BIO_get_fd(m_ssl, &fd);
    if (sock != nullptr)
      *sock = fd;
    if (tls_connection != nullptr)
      *tls_connection = m_ssl;
    m_ssl = nullptr;
  } else {
    if (m_sock < 0)
      return false;
    if (sock != nullptr)
      *sock = m_sock;
    if (tls_connection != nullptr)
      *tls_connection = nullptr;
    m_sock = -1;
  }
  CancelTimer();
  return true;
}

int TcpConnection::Connect(uint32_t timeout_ms) {
  if (!m_inited || m_closed)
    return WYR_ERR_INVALID_ARG;
  if (m_sendMsgId != 0)
    return WYR_ERR_NET_BUSY;
  int rc;
  if (m_tls)
    rc = zv_asyn_connect_ssl1(m_ssl, m_addr.addr.v4, m_port, m_serverName.empty() ? nullptr : m_serverName.c_str(),
                              OnConnect, this, &m_sendMsgId);
  else
    rc = zv_asyn_connect1(m_sock, m_addr, m_port, OnConnect, this, &m_sendMsgId);
  if (rc != SUCCESS)
    return rc;
  StartTimer(CONNECTION_TIMER_CONNECT, timeout_ms);
  return SUCCESS;
}

int TcpConnection::StartTls(const std::string& server_name, SSL_SESSION* resume, uint32_t timeout_ms, int group) {
  if (m_closed || m_tls || m_sock < 0 || server_name.empty())
    return WYR_ERR_INVALID_ARG;
  if (m_sendMsgId != 0 || m_recvMsgId != 0)
    return WYR_ERR_NET_BUSY;
  BIO* bio = nullptr;
  int rc = zv_socket_ssl_over(&bio, m_sock, false);
  if (rc != SUCCESS)
    return rc;
  // The object owns the socket from here, also when the handshake cannot start.
  m_ssl = bio;
  m_tls = true;
  m_inited = true;
  m_serverName = server_name;
  rc = zv_asyn_start_ssl(m_ssl, m_serverName.c_str(), resume, group, OnConnect, this, &m_sendMsgId);
  if (rc != SUCCESS)
    return rc;
  StartTimer(CONNECTION_TIMER_CONNECT, timeout_ms);
  return SUCCESS;
}

SSL_SESSION* TcpConnection::GetTlsSession() { return m_tls ? zv_ssl_get_session(m_ssl) : nullptr; }

bool TcpConnection::IsTlsSessionReused() { return m_tls && zv_ssl_session_reused(m_ssl); }

int TcpConnection::TlsGroup() { return m_tls ? zv_ssl_negotiated_group(m_ssl) : 0; }

int TcpConnection::Send(const char* data, uint32_t length, uint32_t timeout_ms) {
  if (m_closed || (data == nullptr && length > 0))
    return WYR_ERR_INVALID_ARG;
  if (m_sendMsgId != 0)
    return WYR_ERR_NET_BUSY;
  if (m_sendBuffer->AllocBuffer(length, BUFFER_ALLOC_PLAIN, __FILE__, __LINE__) != SUCCESS)
    return WYR_ERR_NO_MEMORY;
  char* copy = m_sendBuffer->GetBuffer();
  for (uint32_t i = 0; i < length; ++i)
    copy[i] = data[i];
  m_sendCompletion = nullptr;
  m_sendContext = nullptr;
  int rc = m_tls ? zv_asyn_send_ssl(m_ssl, copy, length, OnSend, this, &m_sendMsgId)
                 : zv_asyn_send(m_sock, copy, length, OnSend, this, &m_sendMsgId);
  if (rc != SUCCESS) {
    m_sendBuffer->ReleaseBuffer();
    return rc;
  }
  StartTimer(CONNECTION_TIMER_SEND, timeout_ms);
  return SUCCESS;
}

int TcpConnection::Send(const char* data, uint32_t length, SendCompletion completion, void* context) {
  if (m_closed || (data == nullptr && length > 0))
    return WYR_ERR_INVALID_ARG;
  if (m_sendMsgId != 0)
    return WYR_ERR_NET_BUSY;
  m_sendCompletion = completion;
  m_sendContext = context;
  int rc = m_tls ? zv_asyn_send_ssl(m_ssl, data, length, OnSendInPlace, this, &m_sendMsgId)
                 : zv_asyn_send(m_sock, data, length, OnSendInPlace, this, &m_sendMsgId);
  if (rc != SUCCESS) {
    m_sendCompletion = nullptr;
    m_sendContext = nullptr;
  }
  return rc;
}

int TcpConnection::Recv(uint32_t length, NET_RECV_FLAG flag, uint32_t timeout_ms) {
  if (m_closed)
    return WYR_ERR_INVALID_ARG;
  if (m_recvMsgId != 0)
    return WYR_ERR_NET_BUSY;
  // A receive waiting for memory is replaced by this one.
  CancelRecvTimer();
  m_lastRecvLength = length;
  m_lastRecvFlag = flag;
  m_lastRecvTimeout = timeout_ms;
  if (m_delegated) {
    if (m_recvBuffer->AllocBuffer(length, BUFFER_ALLOC_DATA, __FILE__, __LINE__) != SUCCESS) {
      // Over the task's budget: try again later rather than fail the pipe. Later is
      // the retry delay, or sooner, once a buffer of this thread's data memory came
      // back (the written data of a download frees its buffers within milliseconds).
      m_canAlloc = false;
      StartTimer(CONNECTION_TIMER_RECV_RETRY, m_recvRetryDelay);
      if (m_recvRetryDelay < kRetryDelayMaxMs)
        m_recvRetryDelay += kRetryDelayStepMs;
      if (TaskDataMemroy* memory = zv_get_thread_task_memory_manager()) {
        memory->WaitForMemory(OnMemoryFreed, this);
        m_waitingForMemory = true;
      }
      return SUCCESS;
    }
    m_canAlloc = true;
    m_recvRetryDelay = kRetryDelayStartMs;  // the next wait for memory starts short again
  } else {
    m_recvRetryDelay = kRetryDelayStartMs;
    if (m_recvBuffer->AllocBuffer(length, BUFFER_ALLOC_PLAIN, __FILE__, __LINE__) != SUCCESS)
      return WYR_ERR_NO_MEMORY;
    m_canAlloc = true;
  }
  m_recvIntoOwn = false;
  char* buffer = m_recvBuffer->GetBuffer();
  int rc = m_tls ? zv_asyn_recv_ssl(m_ssl, buffer, length, OnRecv, this, &m_recvMsgId, flag)
                 : zv_asyn_recv(m_sock, buffer, length, OnRecv, this, &m_recvMsgId, flag);
  if (rc != SUCCESS) {
    m_recvBuffer->ReleaseBuffer();
    return rc;
  }
  StartTimer(CONNECTION_TIMER_RECV, timeout_ms);
  return SUCCESS;
}

int TcpConnection::RecvAhead(uint32_t length, NET_RECV_FLAG flag) {
  if (m_closed || m_tls || m_sock < 0)
    return WYR_ERR_INVALID_ARG;
  if (m_recvMsgId == 0 || m_recvIntoOwn || m_aheadMsgId != 0)
    return WYR_ERR_NET_BUSY;
  if (m_aheadBuffer->AllocBuffer(length, m_delegated ? BUFFER_ALLOC_DATA : BUFFER_ALLOC_PLAIN, __FILE__,
                                 __LINE__) != SUCCESS)
    return WYR_ERR_NO_MEMORY;
  int rc = zv_asyn_recv(m_sock, m_aheadBuffer->GetBuffer(), length, OnRecv, this, &m_aheadMsgId, flag);
  if (rc != SUCCESS) {
    m_aheadBuffer->ReleaseBuffer();
    return rc;
  }
  m_aheadLength = length;
  m_aheadFlag = flag;
  return SUCCESS;
}

int TcpConnection::Recv() {
  if (m_closed || m_ownRecvBuffer == nullptr)
    return WYR_ERR_INVALID_ARG;
  if (m_recvMsgId != 0)
    return WYR_ERR_NET_BUSY;
  CancelRecvTimer();
  m_recvIntoOwn = true;
  int rc = m_tls ? zv_asyn_recv_ssl(m_ssl, m_ownRecvBuffer, m_ownRecvSize, OnRecv, this, &m_recvMsgId, NET_RECV_SOME)
                 : zv_asyn_recv(m_sock, m_ownRecvBuffer, m_ownRecvSize, OnRecv, this, &m_recvMsgId, NET_RECV_SOME);
  if (rc != SUCCESS)
    m_recvIntoOwn = false;
  return rc;
}

void TcpConnection::SetRecvBufferSize(uint32_t size) {
  if (size == m_ownRecvSize)
    return;
  // The own buffer may be the target of the outstanding receive: keep it until then.
  if (m_recvMsgId != 0 && m_recvIntoOwn)
    return;
  delete[] m_ownRecvBuffer;
  m_ownRecvBuffer = size > 0 ? new (std::nothrow) char[size] : nullptr;
  m_ownRecvSize = m_ownRecvBuffer != nullptr ? size : 0;
}

int TcpConnection::Listen(const WYR_SOCKADDR* local, int backlog, int) {
  if (local == nullptr || m_listenSock >= 0)
    return WYR_ERR_INVALID_ARG;
  int rc = zv_socket(local->family, 1, 0, &m_listenSock, 0);
  if (rc != SUCCESS)
    return rc;
  if (zv_bind(m_listenSock, local) != SUCCESS || zv_listen(m_listenSock, backlog) != SUCCESS)
    return -1;
  return SUCCESS;
}

int TcpConnection::Accept(uint32_t timeout_ms) {
  if (m_closed || m_listenSock < 0)
    return WYR_ERR_INVALID_ARG;
  if (m_recvMsgId != 0)
    return WYR_ERR_NET_BUSY;
  CancelRecvTimer();
  int rc = zv_asyn_accept(m_listenSock, OnAccept, this, &m_recvMsgId);
  if (rc != SUCCESS)
    return rc;
  StartTimer(CONNECTION_TIMER_ACCEPT, timeout_ms);
  return SUCCESS;
}

void TcpConnection::Close() {
  if (m_closed)
    return;
  m_closed = true;
  CancelTimer();
  if (m_sendMsgId != 0) {
    CancelMsg(m_sendMsgId);
    if (m_recvMsgId != 0)
      CancelMsg(m_recvMsgId);
  } else if (m_recvMsgId != 0) {
    CancelMsg(m_recvMsgId);
  }
  if (m_aheadMsgId != 0)
    CancelMsg(m_aheadMsgId);
  // Inside a callback the deletion waits until the callback unwinds.
  if (m_inCallback == 0)
    DeleteIfDone();
}

int TcpConnection::Bind() {
  // Nothing to bind: binding descriptor -1 would only move the shared port counter.
  if (m_sock < 0)
    return -1;
  WYR_SOCKADDR local{};
  local.family = m_addr.family == WYR_AF_INET ? WYR_AF_INET : WYR_AF_INET6;
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    local.port = htons(s_bindPortForFtpPipe);
    int rc = zv_bind(m_sock, &local);
    s_bindPortForFtpPipe = static_cast<uint16_t>(s_bindPortForFtpPipe + kBindPortStep);
    if (rc == SUCCESS)
      return SUCCESS;
  }
  return -1;
}

void TcpConnection::CancelTimer() {
  CancelSendTimer();
  CancelRecvTimer();
}

void TcpConnection::CancelMsg(uint64_t id) {
  if (id != 0)
    zv_cancel_net_msg(id);
}

void TcpConnection::MemDelegated() {
  if (m_delegated)
    (m_answeredBuffer != nullptr ? m_answeredBuffer : m_recvBuffer)->Forget();
}

int TcpConnection::GetSockName(WYR_SOCKADDR* out) { return zv_getsockname(m_sock, out); }

int TcpConnection::GetListenSockName(WYR_SOCKADDR* out) { return zv_getsockname(m_listenSock, out); }

// ---- Time-outs ----

void TcpConnection::StartTimer(CONNECTION_TIMER_TYPE kind, uint32_t ms) {
  bool send_side = kind == CONNECTION_TIMER_CONNECT || kind == CONNECTION_TIMER_SEND;
  if (send_side)
    CancelSendTimer();
  else
    CancelRecvTimer();
  // 0 means "no time-out", except for a retry, which always comes back.
  if (ms == 0 && kind != CONNECTION_TIMER_RECV_RETRY)
    return;
  zvTimer* wheel = zv_get_thread_timer();
  if (wheel == nullptr)
    return;
  uint64_t id = wheel->StartTimer(ms, 0, OnTimer, this, reinterpret_cast<void*>(static_cast<uintptr_t>(kind)));
  if (send_side)
    m_sendTimerId = id;
  else
    m_recvTimerId = id;
}

void TcpConnection::CancelSendTimer() {
  if (m_sendTimerId == 0)
    return;
  if (zvTimer* wheel = zv_get_thread_timer())
    wheel->CancelTimer(m_sendTimerId);
  m_sendTimerId = 0;
}

void TcpConnection::CancelRecvTimer() {
  // A receive waiting for memory waits on the retry timer and on the memory's wake.
  if (m_waitingForMemory) {
    m_waitingForMemory = false;
    if (TaskDataMemroy* memory = zv_get_thread_task_memory_manager())
      memory->StopWaiting(this);
  }
  if (m_recvTimerId == 0)
    return;
  if (zvTimer* wheel = zv_get_thread_timer())
    wheel->CancelTimer(m_recvTimerId);
  m_recvTimerId = 0;
}

void TcpConnection::OnTimer(uint64_t id, void* user1, void* user2) {
  auto* self = static_cast<TcpConnection*>(user1);
  auto kind = static_cast<CONNECTION_TIMER_TYPE>(reinterpret_cast<uintptr_t>(user2));
  if (kind == CONNECTION_TIMER_CONNECT || kind == CONNECTION_TIMER_SEND) {
    if (id != self->m_sendTimerId)
      return;
    self->m_sendTimerId = 0;
  } else {
    if (id != self->m_recvTimerId)
      return;
    self->m_recvTimerId = 0;
  }
  ++self->m_inCallback;
  switch (kind) {
    case CONNECTION_TIMER_RECV_RETRY: self->RetryRecv(); break;
    case CONNECTION_TIMER_CONNECT: self->m_listener->OnConnectTimeOut(); break;
    case CONNECTION_TIMER_SEND: self->m_listener->OnSendTimeOut(); break;
    case CONNECTION_TIMER_RECV: self->m_listener->OnRecvTimeOut(); break;
    case CONNECTION_TIMER_ACCEPT: self->m_listener->OnAcceptTimeOut(); break;
  }
  --self->m_inCallback;
  self->DeleteIfDone();
}

// Data memory came back while a delegated receive waited for it: try again now.
void TcpConnection::OnMemoryFreed(void* context) {
  auto* self = static_cast<TcpConnection*>(context);
  self->m_waitingForMemory = false;
  ++self->m_inCallback;
  self->RetryRecv();
  --self->m_inCallback;
  self->DeleteIfDone();
}

void TcpConnection::RetryRecv() {
  // A failure here has no caller to go back to; the listener learns nothing more
  // than that no data comes, and its own receive time-out decides.
  Recv(m_lastRecvLength, m_lastRecvFlag, m_lastRecvTimeout);
}

// ---- Completions ----

bool TcpConnection::DeleteIfDone() {
  if (!m_closed || m_inCallback != 0 || m_sendMsgId != 0 || m_recvMsgId != 0 || m_aheadMsgId != 0)
    return false;
  delete this;
  return true;
}

bool TcpConnection::Report(int32_t result) const {
  // A closed connection reports nothing more. An open one swallows its owner's own
  // withdrawals; the network thread's stop (9983) is a failure its listener must
  // see, or the owner would wait for an answer that never comes.
  return !m_closed && result != WYR_ERR_MSG_CANCELLED;
}

void TcpConnection::OnConnect(int32_t result, void* user, void* resp) {
  auto* self = static_cast<TcpConnection*>(user);
  self->m_sendMsgId = 0;
  if (self->Report(result)) {
    ++self->m_inCallback;
    self->ConnectCallBack(result, static_cast<TAG_NET_CONNECT_RESP_DATA*>(resp));
    --self->m_inCallback;
  }
  self->DeleteIfDone();
}

void TcpConnection::ReportConnect(int32_t result, TAG_NET_CONNECT_RESP_DATA* data) {
  if (Report(result)) {
    ++m_inCallback;
    ConnectCallBack(result, data);
    --m_inCallback;
  }
  DeleteIfDone();
}

void TcpConnection::OnSend(int32_t result, void* user, void* resp) {
  auto* self = static_cast<TcpConnection*>(user);
  self->m_sendMsgId = 0;
  if (self->Report(result)) {
    ++self->m_inCallback;
    self->SendCallBack(result, static_cast<TAG_NET_SEND_RESP_DATA*>(resp));
    --self->m_inCallback;
  }
  self->DeleteIfDone();
}

void TcpConnection::OnSendInPlace(int32_t result, void* user, void* resp) {
  auto* self = static_cast<TcpConnection*>(user);
  self->m_sendMsgId = 0;
  SendCompletion completion = self->m_sendCompletion;
  void* context = self->m_sendContext;
  self->m_sendCompletion = nullptr;
  self->m_sendContext = nullptr;
  // The data is the caller's: it hears of every outcome, so it can release it.
  if (completion != nullptr) {
    ++self->m_inCallback;
    completion(result, static_cast<TAG_NET_SEND_RESP_DATA*>(resp)->_data, context);
    --self->m_inCallback;
  }
  self->DeleteIfDone();
}

void TcpConnection::OnRecv(int32_t result, void* user, void* resp) {
  auto* self = static_cast<TcpConnection*>(user);
  auto* data = static_cast<TAG_NET_RECV_RESP_DATA*>(resp);
  if (self->m_aheadMsgId != 0 && data->_msg_id == self->m_aheadMsgId) {
    // The receive posted ahead, back before the one in front of it: only a withdrawal
    // does that (the network thread reads a socket's receives in order). Its buffer
    // stays with the connection until the next receive ahead or the end.
    self->m_aheadMsgId = 0;
    self->DeleteIfDone();
    return;
  }
  self->m_recvMsgId = 0;
  BufferManager* answered = self->m_recvBuffer;
  const uint32_t asked = self->m_lastRecvLength;
  if (self->m_aheadMsgId != 0) {
    // The receive behind it is the outstanding one from here, under the time-out.
    self->m_recvMsgId = self->m_aheadMsgId;
    self->m_aheadMsgId = 0;
    self->m_recvBuffer = self->m_aheadBuffer;
    self->m_aheadBuffer = answered;
    self->m_lastRecvLength = self->m_aheadLength;
    self->m_lastRecvFlag = self->m_aheadFlag;
    self->m_recvIntoOwn = false;
  }
  if (self->Report(result)) {
    ++self->m_inCallback;
    self->m_answeredBuffer = answered;
    self->m_answeredLength = asked;
    self->RecvCallBack(result, data);
    self->m_answeredBuffer = nullptr;
    --self->m_inCallback;
  }
  self->DeleteIfDone();
}

void TcpConnection::OnAccept(int32_t result, void* user, void* resp) {
  auto* self = static_cast<TcpConnection*>(user);
  self->m_recvMsgId = 0;
  auto* r = static_cast<TAG_NET_ACCEPT_RESP_DATA*>(resp);
  if (self->Report(result)) {
    ++self->m_inCallback;
    self->AcceptCallBack(result, r);
    --self->m_inCallback;
  } else if (r->_accept_sock >= 0) {
    // Accepted just before the withdrawal took effect: nobody will own it.
    zv_close(r->_accept_sock);
  }
  self->DeleteIfDone();
}

void TcpConnection::ConnectCallBack(int32_t result, TAG_NET_CONNECT_RESP_DATA* data) {
  CancelSendTimer();
  m_listener->HandleConnect(result, data);
}

void TcpConnection::SendCallBack(int32_t result, TAG_NET_SEND_RESP_DATA* data) {
  CancelSendTimer();
  m_listener->HandleSend(result, data);
  // The listener may have sent again from its handler: that buffer is in flight.
  if (m_sendMsgId == 0)
    m_sendBuffer->ReleaseBuffer();
}

void TcpConnection::RecvCallBack(int32_t result, TAG_NET_RECV_RESP_DATA* data) {
  CancelRecvTimer();
  BufferManager* buffer = m_answeredBuffer != nullptr ? m_answeredBuffer : m_recvBuffer;
  const uint32_t asked = m_answeredBuffer != nullptr ? m_answeredLength : m_lastRecvLength;
  const bool intoOwn = data->_buffer == m_ownRecvBuffer && m_ownRecvBuffer != nullptr;
  bool keep = (result == SUCCESS || result == WYR_ERR_PEER_CLOSED) && data->_done > 0;
  // A read takes what the socket has, often less than its buffer: the rest of the
  // download budget the buffer took goes back. Left charged, large reads that came
  // back part-filled spent the second's budget on room, and a limited download ran
  // below its limit.
  if (!intoOwn) {
    const uint32_t done = keep ? data->_done : 0;
    if (done < asked)
      buffer->ReturnUnusedBudget(asked - done);
  }
  if (!keep && !intoOwn)
    buffer->ReleaseBuffer();
  // The receive that was posted behind this one is outstanding now, under its time-out.
  if (m_recvMsgId != 0)
    StartTimer(CONNECTION_TIMER_RECV, m_lastRecvTimeout);
  m_listener->HandleRecv(result, data);
}

void TcpConnection::AcceptCallBack(int32_t result, TAG_NET_ACCEPT_RESP_DATA* data) {
  CancelRecvTimer();
  m_listener->HandleAccept(result, data);
}
