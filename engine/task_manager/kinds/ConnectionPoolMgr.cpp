/*
 * Keeps idle connections under a string key so that a later request can take one over instead of
 * connecting anew. pushSocket stores a socket, with its TLS BIO if it has one, and starts the
 * sweep timer; popSocket hands out the first reusable match; update closes entries idle too long.
 * The pool owns an entry from push to pop and closes whatever it still holds when destroyed.
 */
#include "engine/task_manager/kinds/ConnectionPoolMgr.h"

#include <openssl/bio.h>
#include <sys/socket.h>

#include <cerrno>

#include "engine/task_manager/kinds/ShortVideoTcpConnection.h"
#include "runtime/net/wyr_socket.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/threads/zvTimer.h"

namespace {

ConnectionPoolMgr* g_instance = nullptr;

}  // namespace

ConnectionPoolMgr* ConnectionPoolMgr::getInstance() {
  if (g_instance == nullptr) {
    g_instance = new ConnectionPoolMgr();
    HttpDataPipe::SetPooledConnectionSource(g_instance);
  }
  return g_instance;
}

// Null before the first getInstance and after releaseInstance; it never creates the pool.
ConnectionPoolMgr* ConnectionPoolMgr::peekInstance() { return g_instance; }

void ConnectionPoolMgr::releaseInstance() {
  if (g_instance == nullptr)
    return;
  // Withdrawn before the delete, so HttpDataPipe is not left with a pointer to a destroyed pool.
  HttpDataPipe::SetPooledConnectionSource(nullptr);
  delete g_instance;
  g_instance = nullptr;
}

ConnectionPoolMgr::~ConnectionPoolMgr() {
  StopTimer();
  for (const auto& entry : m_pool)
    CloseEntry(entry.second);
  m_pool.clear();
}

void ConnectionPoolMgr::setClock(ClockFn clock, void* ctx) {
  m_clock = clock;
  m_clockCtx = ctx;
}

uint64_t ConnectionPoolMgr::NowMs() const { return m_clock != nullptr ? m_clock(m_clockCtx) : wyr_monotonic_ms(); }

void ConnectionPoolMgr::CloseEntry(const Entry& entry) {
  if (entry.tls != nullptr)
    zv_free_ssl(entry.tls);  // closes its socket too
  else if (entry.sock >= 0)
    zv_close(entry.sock);
}

bool ConnectionPoolMgr::Reusable(const Entry& entry) {
  if (entry.tls == nullptr)
    return !wyr_IsPeerActiveDisconnect(entry.sock);
  // A TLS stream cannot be read past without its session: any byte waiting on an
  // idle connection (the server's close notice, an alert) or its end means it is
  // not reusable. The bytes are only looked at.
  if (entry.sock < 0)
    return false;
  char byte = 0;
  const ssize_t n = ::recv(entry.sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // Only "nothing to read yet" passes: 0 means the peer ended the stream, 1 means a byte is
  // waiting, and other errors also reject the connection.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

int ConnectionPoolMgr::popSocket(const std::string& key, BIO** tls) {
  if (tls != nullptr)
    *tls = nullptr;
  for (auto it = m_pool.find(key); it != m_pool.end() && it->first == key; it = m_pool.find(key)) {
    const Entry entry = it->second;
    // Erased before the test, so the next find cannot return a dead entry again and the pool
    // cannot later close a socket it handed out.
    m_pool.erase(it);
    if (!Reusable(entry)) {
      CloseEntry(entry);
      continue;
    }
    if (tls != nullptr)
      *tls = entry.tls;
    if (m_pool.empty())
      StopTimer();
    return entry.sock;
  }
  if (m_pool.empty())
    StopTimer();
  // Unambiguous as "none found": pushSocket refuses an entry with neither handle, and Reusable
  // rejects a TLS entry whose socket is negative.
  return -1;
}

int ConnectionPoolMgr::pushSocket(const std::string& key, int socket, BIO* tls) {
  if (socket < 0 && tls == nullptr)
    return 0;
  m_pool.emplace(key, Entry{socket, tls, NowMs()});
  if (m_timerId == 0) {
    if (zvTimer* wheel = zv_get_thread_timer())
      m_timerId = wheel->StartTimer(kSweepIntervalMs, 1, OnTimer, this, nullptr);
  }
  return 0;
}

void ConnectionPoolMgr::update() {
  const uint64_t now = NowMs();
  for (auto it = m_pool.begin(); it != m_pool.end();) {
    // An entry idle for exactly the limit stays until a later sweep.
    if (now - it->second.putBackMs > kIdleLimitMs) {
      CloseEntry(it->second);
      it = m_pool.erase(it);
    } else {
      ++it;
    }
  }
  if (m_pool.empty())
    StopTimer();
}

void ConnectionPoolMgr::OnTimer(uint64_t id, void* user1, void*) {
  auto* self = static_cast<ConnectionPoolMgr*>(user1);
  // Ignores a tick from a timer that StopTimer has already dropped or a newer one has replaced.
  if (id == self->m_timerId)
    self->update();
}

void ConnectionPoolMgr::StopTimer() {
  if (m_timerId == 0)
    return;
  if (zvTimer* wheel = zv_get_thread_timer())
    wheel->CancelTimer(m_timerId);
  m_timerId = 0;
}

TcpConnection* ConnectionPoolMgr::MakeConnection(ConnectionListener* listener, IDataMemoryManager* memory,
                                                 IDataMemoryFree* memoryFree, bool delegated, uint64_t pipeSerial) {
  return new ShortVideoTcpConnection(listener, memory, memoryFree, delegated, pipeSerial);
}

void ConnectionPoolMgr::AllDataRecved(TcpConnection* connection) {
  // Only the pool's own connections are made by MakeConnection.
  if (auto* c = dynamic_cast<ShortVideoTcpConnection*>(connection))
    c->allDataRecved();
}
