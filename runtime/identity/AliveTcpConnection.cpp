/*
 * Sends one request over a fresh TCP connection and hands the response head, or an error, to the
 * owner without blocking the caller. RequestSend copies host, port and request into a shared
 * Exchange and starts a detached worker, which looks up, connects, sends and receives using that
 * Exchange alone. A timer polls the outcome and makes the owner's callback, so the worker never
 * calls the owner. Close withdraws the exchange and deletes the connection, while the worker's own
 * reference keeps the Exchange alive until it ends. SetHost must succeed before RequestSend.
 */
#include "runtime/identity/AliveTcpConnection.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "runtime/net/wyr_addr.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/net/wyr_socket.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/threads/zvTimer.h"

// What the worker and the owner share. The worker writes the outcome last.
struct AliveTcpConnection::Exchange {
  enum Outcome : int { kRunning = 0, kHead = 1, kError = 2 };

  std::string host;
  uint16_t port = 0;
  std::string request;
  // Looked at only inside WaitReady, so a name lookup in progress runs to its end first.
  std::atomic<bool> cancelled{false};
  // The release store here pairs with the acquire load in OnPoll, which makes error and head
  // readable without a lock.
  std::atomic<int> outcome{kRunning};
  int error = 0;     // with kError; written before the outcome
  std::string head;  // with kHead; written before the outcome
};

namespace {

// Waits until sock is ready for events, in slices so that a withdrawal is seen
// within 100 ms. 0 ready, 1 timed out or withdrawn, else the poll error.
int WaitReady(int sock, short events, uint32_t timeout_ms, const std::atomic<bool>& cancelled) {
  uint64_t end = wyr_monotonic_ms() + timeout_ms;
  for (;;) {
    if (cancelled.load(std::memory_order_acquire))
      return 1;
    uint64_t now = wyr_monotonic_ms();
    if (now >= end)
      return 1;
    // With 250 ms left the waits are at most 100, 100 and 50 ms. The end is absolute, so an
    // interrupted poll doesn't lengthen the total.
    uint64_t left = end - now;
    pollfd p{sock, events, 0};
    int rc = poll(&p, 1, static_cast<int>(left < 100 ? left : 100));
    if (rc > 0)
      return 0;
    if (rc < 0 && errno != EINTR)
      return errno;
  }
}

}  // namespace

AliveTcpConnection::AliveTcpConnection(IAliveHttpConnectionEvent* owner, zvTimer* timer)
    : m_owner(owner), m_timer(timer) {}

AliveTcpConnection::~AliveTcpConnection() = default;

int32_t AliveTcpConnection::SetHost(const std::string& host, uint16_t port) {
  if (host.empty() || port == 0)
    return WYR_ERR_INVALID_ARG;
  m_host = host;
  m_port = port;
  return SUCCESS;
}

int32_t AliveTcpConnection::RequestSend(const char* data, uint32_t length) {
  if (m_host.empty() || data == nullptr || length == 0 || m_timer == nullptr)
    return WYR_ERR_INVALID_ARG;
  // One request at a time; OnPoll empties m_exchange once the outcome is in, and then another may
  // be sent.
  if (m_exchange)
    return WYR_ERR_ALREADY_EXISTS;
  auto exchange = std::make_shared<Exchange>();
  exchange->host = m_host;
  exchange->port = m_port;
  exchange->request.assign(data, length);
  try {
    // The worker gets its own reference and no pointer to this object. If the thread can't start,
    // m_exchange is still empty and the call may be repeated.
    std::thread(&AliveTcpConnection::Run, exchange).detach();
  } catch (const std::system_error&) {
    return WYR_ERR_NO_MEMORY;
  }
  m_exchange = exchange;
  m_pollTimerId = m_timer->StartTimer(kPollMs, 1, &AliveTcpConnection::OnPoll, this, nullptr);
  return SUCCESS;
}

void AliveTcpConnection::StopPoll() {
  // Zeroing the id makes a second stop harmless, as when the owner calls Close from its callback.
  if (m_pollTimerId != 0) {
    m_timer->CancelTimer(m_pollTimerId);
    m_pollTimerId = 0;
  }
}

void AliveTcpConnection::Close(int32_t) {
  StopPoll();
  if (m_exchange)
    m_exchange->cancelled.store(true, std::memory_order_release);
  delete this;
}

void AliveTcpConnection::OnPoll(uint64_t, void* user1, void*) {
  auto* self = static_cast<AliveTcpConnection*>(user1);
  if (!self->m_exchange)
    return;
  int outcome = self->m_exchange->outcome.load(std::memory_order_acquire);
  if (outcome == Exchange::kRunning)
    return;
  // Taken out before the callback: the local reference keeps the head's bytes valid even if the
  // owner closes this connection meanwhile.
  std::shared_ptr<Exchange> done = std::move(self->m_exchange);
  self->StopPoll();
  // The owner may close this connection inside its callback: nothing after it.
  if (outcome == Exchange::kHead)
    self->m_owner->OnHubHttpConnectionHeaderRecv(self, done->head.data(), static_cast<uint32_t>(done->head.size()));
  else
    self->m_owner->OnHubHttpConnectionErrorStoped(self, done->error);
}

// Runs on the exchange's own worker thread.
void AliveTcpConnection::Run(std::shared_ptr<Exchange> ex) {
  auto fail = [&ex](int error) {
    ex->error = error;
    ex->outcome.store(Exchange::kError, std::memory_order_release);
  };
  uint32_t address = 0;
  // A dotted IPv4 text skips the lookup; a name is resolved to text and read by the same function.
  if (wyr_inet_aton(ex->host.c_str(), &address) != SUCCESS) {
    char text[64] = {};
    if (wyr_getaddrinfo(ex->host.c_str(), text, sizeof text) != 0 || text[0] == '\0' ||
        wyr_inet_aton(text, &address) != SUCCESS) {
      fail(WYR_ERR_DNS_NO_ADDRESS);
      return;
    }
  }
  int sock = -1;
  if (wyr_create_socket(WYR_AF_INET, 1, 0, &sock) != SUCCESS) {
    fail(WYR_ERR_NO_SOCKET);
    return;
  }
  WYR_SOCKADDR to{};
  to.family = WYR_AF_INET;
  to.port = htons(ex->port);
  to.addr.v4 = address;
  int rc = wyr_connect(sock, &to);
  if (rc == WYR_WOULD_BLOCK) {
    // Writable only means that the connect attempt has ended; the socket's error tells whether it
    // succeeded.
    rc = WaitReady(sock, POLLOUT, kStepTimeoutMs, ex->cancelled) == 0 ? get_socket_error(sock) : WYR_ERR_CONNECT;
  }
  if (rc != SUCCESS) {
    wyr_close_socket(sock);
    fail(WYR_ERR_CONNECT);
    return;
  }
  size_t sent = 0;
  while (sent < ex->request.size()) {
    uint32_t n = 0;
    rc = wyr_send(sock, ex->request.data() + sent, static_cast<uint32_t>(ex->request.size() - sent), &n);
    if (rc == WYR_WOULD_BLOCK) {
      if (WaitReady(sock, POLLOUT, kStepTimeoutMs, ex->cancelled) != 0)
        break;
      continue;
    }
    if (rc != SUCCESS)
      break;
    // A send may take only part: after 120 of 300 bytes, the next starts at offset 120.
    sent += n;
  }
  if (sent < ex->request.size()) {
    wyr_close_socket(sock);
    fail(WYR_ERR_SOCKET);
    return;
  }
  std::string head;
  // One deadline covers the whole head, so a peer sending a few bytes at a time can't extend it.
  uint64_t end = wyr_monotonic_ms() + kStepTimeoutMs;
  char buf[4096];
  for (;;) {
    uint64_t now = wyr_monotonic_ms();
    if (now >= end || WaitReady(sock, POLLIN, static_cast<uint32_t>(end - now), ex->cancelled) != 0) {
      wyr_close_socket(sock);
      fail(WYR_ERR_SOCKET);
      return;
    }
    uint32_t n = 0;
    rc = wyr_recv(sock, buf, sizeof buf, &n);
    if (rc == WYR_WOULD_BLOCK)
      continue;
    if (rc != SUCCESS || n == 0) {
      wyr_close_socket(sock);
      fail(rc != SUCCESS ? WYR_ERR_SOCKET : WYR_ERR_PEER_CLOSED);
      return;
    }
    head.append(buf, n);
    // Searches everything received so far, so a blank line split between two reads is still found.
    size_t at = head.find("\r\n\r\n");
    if (at != std::string::npos) {
      head.resize(at + 4);
      break;
    }
    if (head.size() > 65536) {  // no head ends that late
      wyr_close_socket(sock);
      fail(WYR_ERR_PARSE);
      return;
    }
  }
  wyr_close_socket(sock);
  ex->head = std::move(head);
  ex->outcome.store(Exchange::kHead, std::memory_order_release);
}
