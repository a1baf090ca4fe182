#include "unified_access_sdk/src/network/TcpClient.h"

#include <cstdlib>
#include <cstring>

#include "unified_access_sdk/src/common/UvClose.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {

TcpClient::TcpClient(ThreadHelper* thread) : m_thread(thread) {
  static const bool registered = [] {
    ThreadHelper::SetLeftoverCloser(UV_TCP, &TcpClient::OnClose);
    return true;
  }();
  (void)registered;
}

TcpClient::~TcpClient() {
  // The owner normally closed already; a client dropped without TryClose still withdraws
  // its results and closes what it holds.
  CloseTimer(&m_connect_timer);
  CancelPosted();
  if (m_handle != nullptr) {
    m_handle->data = nullptr;
    auto* h = reinterpret_cast<uv_handle_t*>(m_handle);
    if (m_thread != nullptr && m_thread->IsOnThread() && !uv_is_closing(h))
      CloseUvHandle(h, &TcpClient::OnClose);
    m_handle = nullptr;
  }
}

int TcpClient::Create() {
  if (m_state == E_TCP_CLIENT_CREATED)
    return ZVUAGC_ERR_NO_ERRNO;
  if (m_state != E_TCP_CLIENT_INIT)
    return ZVUAGC_ERR_TCP_CLIENT_CANNOT_CREATE_TWICE;
  if (m_thread == nullptr)
    return ZVUAGC_ERR_TCP_CLIENT_NO_THREAD;
  auto* handle = new uv_tcp_t;
  handle->data = this;
  int rc = uv_tcp_init(m_thread->GetLoop(), handle);
  if (rc != 0) {
    delete handle;
    return rc;
  }
  m_handle = handle;
  m_state = E_TCP_CLIENT_CREATED;
  return ZVUAGC_ERR_NO_ERRNO;
}

int TcpClient::Connect(const std::string& ip, uint32_t port, ConnectCallback cb) {
  if (m_state != E_TCP_CLIENT_CREATED)
    return ZVUAGC_ERR_TCP_CLIENT_NOT_CREATED;
  // A port above 16 bits would otherwise be cut to another port.
  if (port > 65535)
    return UV_EINVAL;
  sockaddr_in addr{};
  int rc = uv_ip4_addr(ip.c_str(), static_cast<int>(port), &addr);
  if (rc != 0)
    return rc;
  if (m_connect_timer == nullptr)
    m_connect_timer = new Timer(m_thread);
  rc = m_connect_timer->Start(m_connect_timeout, 0, [this](int code) { OnTimeOut(code); });
  if (rc != 0) {
    CloseTimer(&m_connect_timer);
    return rc;
  }
  auto* req = new uv_connect_t;
  rc = uv_tcp_connect(req, m_handle, reinterpret_cast<const sockaddr*>(&addr), &TcpClient::OnConnect);
  if (rc != 0) {
    delete req;
    CloseTimer(&m_connect_timer);
    m_state = E_TCP_CLIENT_CONNECT_FAIL;
    return rc;
  }
  m_connect_cb = std::move(cb);
  m_state = E_TCP_CLIENT_CONNECTING;
  return ZVUAGC_ERR_NO_ERRNO;
}

void TcpClient::OnTimeOut(int code) {
  CloseTimer(&m_connect_timer);
  if (code == 0 || m_state != E_TCP_CLIENT_CONNECTING)
    return;
  m_state = E_TCP_CLIENT_CONNECT_FAIL;
  if (m_connect_cb) {
    ConnectCallback cb = m_connect_cb;
    m_connect_task_id = m_thread->Post([cb, code] { cb(code); }, __FILE__, __LINE__);
  }
}

void TcpClient::OnConnect(uv_connect_t* req, int status) {
  auto* self = status == UV_ECANCELED ? nullptr : static_cast<TcpClient*>(req->handle->data);
  if (self == nullptr || self->m_state == E_TCP_CLIENT_CONNECT_FAIL) {
    delete req;
    return;
  }
  self->CloseTimer(&self->m_connect_timer);
  self->m_state = status == 0 ? E_TCP_CLIENT_CONNECTED : E_TCP_CLIENT_CONNECT_FAIL;
  if (self->m_connect_cb) {
    ConnectCallback cb = self->m_connect_cb;
    self->m_connect_task_id = self->m_thread->Post([cb, status] { cb(status); }, __FILE__, __LINE__);
  }
  delete req;
}

namespace {

bool Connected(int state) {
  return state >= TcpClient::E_TCP_CLIENT_CONNECTED && state <= TcpClient::E_TCP_CLIENT_RECV_DATA;
}

}  // namespace

int TcpClient::Send(const std::vector<char>& data, SendCallback cb) {
  if (!Connected(m_state))
    return ZVUAGC_ERR_TCP_CLIENT_NOT_CONNECTED;
  if (data.empty())
    return ZVUAGC_ERR_TCP_CLIENT_SEND_PACK_EMPTY;
  auto* w = new WriteReq;
  w->data = data;
  w->buf = uv_buf_init(w->data.data(), static_cast<unsigned int>(w->data.size()));
  w->req.data = w;
  int rc = uv_write(&w->req, reinterpret_cast<uv_stream_t*>(m_handle), &w->buf, 1, &TcpClient::OnSend);
  if (rc != 0) {
    m_state = E_TCP_CLIENT_SEND_FAIL;
    delete w;
    return rc;
  }
  m_send_cb = std::move(cb);
  m_state = E_TCP_CLIENT_SENDING;
  return ZVUAGC_ERR_NO_ERRNO;
}

void TcpClient::OnSend(uv_write_t* req, int status) {
  auto* w = static_cast<WriteReq*>(req->data);
  w->data = std::vector<char>();
  auto* self = static_cast<TcpClient*>(req->handle->data);
  if (status != UV_ECANCELED && self != nullptr) {
    self->m_state = status == 0 ? E_TCP_CLIENT_SEND_OVER : E_TCP_CLIENT_SEND_FAIL;
    if (self->m_send_cb) {
      SendCallback cb = self->m_send_cb;
      self->m_send_task_ids.insert(self->m_thread->Post([cb, status] { cb(status); }, __FILE__, __LINE__));
    }
  }
  delete w;
}

int TcpClient::Recv(RecvCallback cb) {
  if (!Connected(m_state))
    return ZVUAGC_ERR_TCP_CLIENT_NOT_CONNECTED;
  if (m_reading)
    return ZVUAGC_ERR_NO_ERRNO;
  int rc = uv_read_start(reinterpret_cast<uv_stream_t*>(m_handle), &TcpClient::OnAlloc, &TcpClient::OnRecv);
  if (rc != 0) {
    m_state = E_TCP_CLIENT_RECV_FAIL;
    return rc;
  }
  m_recv_cb = std::move(cb);
  m_reading = true;
  m_state = E_TCP_CLIENT_RECVING;
  return ZVUAGC_ERR_NO_ERRNO;
}

void TcpClient::OnAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf) {
  if (handle->data == nullptr) {
    *buf = uv_buf_init(nullptr, 0);
    return;
  }
  *buf = uv_buf_init(static_cast<char*>(std::malloc(suggested)), static_cast<unsigned int>(suggested));
}

void TcpClient::OnRecv(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  auto* self = static_cast<TcpClient*>(stream->data);
  if (nread == UV_ECANCELED || self == nullptr) {
    std::free(buf->base);
    return;
  }
  std::vector<char> bytes;
  if (nread > 0)
    bytes.assign(buf->base, buf->base + nread);
  std::free(buf->base);
  if (nread == 0)
    return;
  int code = 0;
  if (nread < 0) {
    code = static_cast<int>(nread);
    if (nread == UV_EOF) {
      self->m_state = E_TCP_CLIENT_RECV_DATA;
    } else {
      self->m_state = E_TCP_CLIENT_RECV_FAIL;
      uv_read_stop(stream);
    }
  } else {
    self->m_state = E_TCP_CLIENT_RECV_DATA;
  }
  if (self->m_recv_cb) {
    RecvCallback cb = self->m_recv_cb;
    self->m_recv_task_ids.insert(
        self->m_thread->Post([cb, code, bytes = std::move(bytes)] { cb(code, bytes); }, __FILE__, __LINE__));
  }
}

void TcpClient::CancelPosted() {
  if (m_thread == nullptr || !m_thread->IsOnThread())
    return;
  if (m_connect_task_id > 0)
    m_thread->CancelSameThreadMsg(m_connect_task_id);
  m_connect_task_id = -1;
  for (int64_t id : m_send_task_ids)
    if (id > 0)
      m_thread->CancelSameThreadMsg(id);
  for (int64_t id : m_recv_task_ids)
    if (id > 0)
      m_thread->CancelSameThreadMsg(id);
  m_send_task_ids.clear();
  m_recv_task_ids.clear();
}

void TcpClient::TryClose() {
  if (m_state == E_TCP_CLIENT_INIT || m_state == E_TCP_CLIENT_CLOSING || m_state == E_TCP_CLIENT_CLOSED)
    return;
  m_state = E_TCP_CLIENT_CLOSING;
  CloseTimer(&m_connect_timer);
  CancelPosted();
  if (m_handle != nullptr && !uv_is_closing(reinterpret_cast<uv_handle_t*>(m_handle)))
    CloseUvHandle(reinterpret_cast<uv_handle_t*>(m_handle), &TcpClient::OnClose);
}

void TcpClient::OnClose(uv_handle_t* handle) {
  auto* self = static_cast<TcpClient*>(handle->data);
  if (self != nullptr) {
    self->m_handle = nullptr;
    self->m_reading = false;
    self->m_state = E_TCP_CLIENT_CLOSED;
  }
  delete reinterpret_cast<uv_tcp_t*>(handle);
}

void TcpClient::CloseTimer(Timer** timer) {
  if (*timer == nullptr)
    return;
  (*timer)->Stop();
  delete *timer;
  *timer = nullptr;
}

}  // namespace zvuagc
