/*
 * Carries one TCP exchange on the query thread's loop, with the name lookup on a detached worker
 * thread. reqConnect starts the worker, whose answer wakes the loop through an ev_async; the
 * socket is then connected and the request sent as the socket accepts it. The client is told when
 * all of it is out and asks for each receive itself. Uninit undoes any stage, and both Init and
 * the destructor go through it.
 */
#include "engine/res_query/query/tavmTcpConnection.h"

#include <ev.h>
#include <netdb.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "engine/res_query/query/tavmHttpClient.h"
#include "engine/res_query/query/tavm_socket.h"

namespace {

// Null selects the system lookup. Init loads the pointer once per attempt, so a change affects
// later lookups only.
std::atomic<tavm_lookup_fn> g_lookup{nullptr};

}  // namespace

void tavm_set_lookup_function(tavm_lookup_fn fn) { g_lookup.store(fn); }

int32_t tavm_system_lookup(const std::string& host, uint16_t port, sockaddr_storage* address, socklen_t* length) {
  addrinfo hints{};
  // Either address family is accepted, and only the first entry of the list is used.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // Passing the port as the service puts it into the returned address, so nobody has to fill it in
  // later.
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0)
    return TAVM_TCP_LOOKUP_FAILED;
  int32_t rc = TAVM_TCP_LOOKUP_EMPTY;
  if (list != nullptr && list->ai_addr != nullptr && list->ai_addrlen <= sizeof(sockaddr_storage)) {
    std::memcpy(address, list->ai_addr, list->ai_addrlen);
    *length = list->ai_addrlen;
    rc = TAVM_TCP_OK;
  }
  ::freeaddrinfo(list);
  return rc;
}

// Shared by the connection (query thread) and its lookup worker. The worker fills
// the answer and wakes the loop only while the connection still wants it; both
// sides take the lock.
struct tavmTcpConnection::Lookup {
  std::mutex lock;
  // Once this is set under the lock, the worker no longer touches the loop or the watcher, so both
  // may go away.
  bool abandoned = false;
  ev_async async{};
  struct ev_loop* loop = nullptr;
  std::string host;
  uint16_t port = 0;
  int32_t rc = TAVM_TCP_LOOKUP_FAILED;
  sockaddr_storage address{};
  socklen_t length = 0;
};

tavmTcpConnection::tavmTcpConnection(tavmHttpClient* client, const std::string& host, uint16_t port,
                                     struct ev_loop* loop)
    : m_client(client), m_host(host), m_port(port), m_loop(loop) {}

tavmTcpConnection::~tavmTcpConnection() { Uninit(); }

// The request is borrowed, not copied: the caller must keep it alive until OnTcpConnectionSend or
// until this connection is gone.
int32_t tavmTcpConnection::reqConnect(const char* request, uint32_t length) {
  if (request == nullptr || length == 0)
    return TAVM_TCP_EMPTY_REQUEST;
  m_sendData = request;
  m_sendLength = length;
  m_sent = 0;
  return Init();
}

int32_t tavmTcpConnection::Init() {
  Uninit();
  // Shared with the worker, which cannot be cancelled and may outlive this connection while a slow
  // lookup runs.
  auto lookup = std::make_shared<Lookup>();
  lookup->loop = m_loop;
  lookup->host = m_host;
  lookup->port = m_port;
  ev_async_init(&lookup->async, &tavmTcpConnection::OnLookupAsync);
  lookup->async.data = this;
  // The watcher is started before the thread exists, so an answer that comes at once still finds
  // it active.
  ev_async_start(m_loop, &lookup->async);
  m_lookup = lookup;
  tavm_lookup_fn fn = g_lookup.load();
  if (fn == nullptr)
    fn = &tavm_system_lookup;
  try {
    std::thread([lookup, fn] {
      sockaddr_storage address{};
      socklen_t length = 0;
      // The lookup fills locals without the lock; holding it here would make Uninit wait for the
      // whole name lookup.
      const int32_t rc = fn(lookup->host, lookup->port, &address, &length);
      std::lock_guard<std::mutex> guard(lookup->lock);
      if (lookup->abandoned)
        return;
      lookup->rc = rc;
      lookup->address = address;
      lookup->length = length;
      // Sent while the lock is held, so Uninit cannot stop the watcher between the check of
      // abandoned and this call. ev_async_send is the libev call that may be made from another
      // thread.
      ev_async_send(lookup->loop, &lookup->async);
    }).detach();
  } catch (...) {
    // std::thread throws when no thread can be started; the watcher already running has to be
    // taken back.
    Uninit();
    return TAVM_TCP_NO_MEMORY;
  }
  m_state = STATE_RESOLVING;
  return TAVM_TCP_OK;
}

void tavmTcpConnection::Uninit() {
  // The inner block releases the lock before reset(), which may destroy the mutex along with the
  // Lookup.
  if (m_lookup) {
    {
      std::lock_guard<std::mutex> guard(m_lookup->lock);
      m_lookup->abandoned = true;
    }
    ev_async_stop(m_loop, &m_lookup->async);
    m_lookup.reset();
  }
  // Watchers are stopped before the descriptor is closed, as libev requires. The send fields are
  // left alone because Init calls this after reqConnect has set them.
  if (m_read)
    ev_io_stop(m_loop, m_read.get());
  if (m_write)
    ev_io_stop(m_loop, m_write.get());
  m_read.reset();
  m_write.reset();
  if (m_fd >= 0)
    tavm_close_socket(m_fd);
  m_fd = -1;
  m_state = STATE_IDLE;
  m_recvBuffer = nullptr;
}

void tavmTcpConnection::OnLookupAsync(struct ev_loop*, struct ev_async* watcher, int) {
  static_cast<tavmTcpConnection*>(watcher->data)->OnLookupDone();
}

// Query thread: the worker has answered.
void tavmTcpConnection::OnLookupDone() {
  int32_t rc;
  {
    std::lock_guard<std::mutex> guard(m_lookup->lock);
    rc = m_lookup->rc;
    // The answer is copied out because the Lookup is released before the connect begins.
    m_address = m_lookup->address;
    m_addressLength = m_lookup->length;
    m_lookup->abandoned = true;
  }
  ev_async_stop(m_loop, &m_lookup->async);
  m_lookup.reset();
  if (rc != TAVM_TCP_OK)
    return Fail(rc);
  StartConnect();
}

void tavmTcpConnection::StartConnect() {
  int32_t fd = -1;
  const int32_t rc = tavm_create_socket(m_address.ss_family, SOCK_STREAM, 0, &fd);
  if (rc != 0)
    return Fail(rc);
  // Stored before anything else can fail, so that Uninit closes the socket on every later path.
  m_fd = fd;
  m_read.reset(new (std::nothrow) ev_io);
  m_write.reset(new (std::nothrow) ev_io);
  if (!m_read || !m_write)
    return Fail(TAVM_TCP_NO_MEMORY);
  ev_io_init(m_read.get(), &tavmTcpConnection::OnReadable, m_fd, EV_READ);
  ev_io_init(m_write.get(), &tavmTcpConnection::OnWritable, m_fd, EV_WRITE);
  m_read->data = this;
  m_write->data = this;
  const int32_t connect_rc = tavm_socket_connect(m_fd, reinterpret_cast<const sockaddr*>(&m_address), m_addressLength);
  // TAVM_SOCKET_AGAIN means the connect is still under way. A connect that succeeds at once also
  // waits for the write watcher, so both cases continue in OnWritable.
  if (connect_rc != 0 && connect_rc != TAVM_SOCKET_AGAIN)
    return Fail(TAVM_TCP_NOTHING_PENDING);
  ev_io_start(m_loop, m_write.get());
  m_state = STATE_CONNECTING;
}

void tavmTcpConnection::OnWritable(struct ev_loop* loop, ev_io* watcher, int) {
  auto* self = static_cast<tavmTcpConnection*>(watcher->data);
  ev_io_stop(loop, watcher);
  if (self->m_state == STATE_CONNECTING)
    self->m_state = STATE_CONNECTED;
  self->SendPending();
}

void tavmTcpConnection::SendPending() {
  if (m_sendData == nullptr)
    return Fail(TAVM_TCP_NOTHING_PENDING);
  while (m_sent < m_sendLength) {
    uint32_t n = 0;
    const int32_t rc = tavm_socket_send(m_fd, m_sendData + m_sent, m_sendLength - m_sent, &n);
    // A full socket buffer is not an error. If 200 of 300 bytes are taken, m_sent stays at 200,
    // the watcher is started again and the next call goes on from that offset.
    if (rc == TAVM_SOCKET_AGAIN || (rc == 0 && n == 0))
      break;
    if (rc != 0)
      return Fail(TAVM_TCP_SEND_FAILED);
    m_sent += n;
  }
  if (m_sent < m_sendLength) {
    ev_io_start(m_loop, m_write.get());
    return;
  }
  // The fields are cleared before the call because the client may destroy this connection inside
  // it.
  const uint32_t count = m_sent;
  m_sendData = nullptr;
  m_sendLength = 0;
  m_sent = 0;
  m_client->OnTcpConnectionSend(this, count);
}

int32_t tavmTcpConnection::TcpRecvOnce(char* buffer, uint32_t size) { return StartRecv(buffer, size, true); }

int32_t tavmTcpConnection::TcpRecvAll(char* buffer, uint32_t size) { return StartRecv(buffer, size, false); }

int32_t tavmTcpConnection::StartRecv(char* buffer, uint32_t size, bool once) {
  // One receive may be pending at a time. The buffer is borrowed and must stay in place until the
  // client is called back or the connection is torn down.
  if (m_recvBuffer != nullptr || buffer == nullptr || size == 0 || !m_read)
    return TAVM_TCP_NOTHING_PENDING;
  m_recvBuffer = buffer;
  m_recvSize = size;
  m_received = 0;
  m_recvOnce = once;
  ev_io_start(m_loop, m_read.get());
  return TAVM_TCP_OK;
}

void tavmTcpConnection::OnReadable(struct ev_loop* loop, ev_io* watcher, int) {
  auto* self = static_cast<tavmTcpConnection*>(watcher->data);
  ev_io_stop(loop, watcher);
  if (self->m_state == STATE_CONNECTED)
    self->ReadPending();
}

void tavmTcpConnection::ReadPending() {
  if (m_recvBuffer == nullptr)
    return Fail(TAVM_TCP_NOTHING_PENDING);
  uint32_t n = 0;
  const int32_t rc = tavm_socket_recv(m_fd, m_recvBuffer + m_received, m_recvSize - m_received, &n);
  if (rc == TAVM_SOCKET_AGAIN) {
    ev_io_start(m_loop, m_read.get());
    return;
  }
  if (rc != 0)
    return Fail(TAVM_TCP_RECV_FAILED);
  // The watcher stays stopped, since a closed socket remains readable and would wake the loop
  // again and again.
  if (n == 0)
    return;  // the server closed: the query module's own time-out ends the exchange
  m_received += n;
  // A single receive reports whatever came, say 40 of 128 bytes. A full one keeps waiting: with 30
  // of 44 bytes it asks for the other 14.
  if (m_recvOnce || m_received == m_recvSize) {
    const uint32_t count = m_received;
    // Cleared before the call because the client starts its next receive from inside it, which
    // StartRecv would otherwise refuse.
    m_recvBuffer = nullptr;
    m_received = 0;
    m_client->OnTcpConnectionRecv(this, count);
    return;
  }
  ev_io_start(m_loop, m_read.get());
}

// The client may destroy this connection inside the call: nothing follows it.
void tavmTcpConnection::Fail(int32_t code) { m_client->OnTcpConnectionError(this, code); }
