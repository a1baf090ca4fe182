#include "engine/task_manager/kinds/ShortVideoTcpConnection.h"

#include <arpa/inet.h>

#include "engine/task_manager/kinds/ConnectionPoolMgr.h"
#include "runtime/net/wyr_socket.h"
#include "runtime/platform/wyr_errno.h"

// The connect of a pooled connection, reported on a later turn as a real connect
// would be.
class ShortVideoTcpConnection::ConnectedEvent : public IAsynEvent {
 public:
  explicit ConnectedEvent(ShortVideoTcpConnection* connection) : m_connection(connection) {}
  void Run() override {
    TAG_NET_CONNECT_RESP_DATA data{m_connection->m_pooledSock, 0, 0};
    // The listener may close the connection from inside; it is deleted after.
    m_connection->ReportConnect(SUCCESS, &data);
  }

 private:
  ShortVideoTcpConnection* m_connection;
};

ShortVideoTcpConnection::ShortVideoTcpConnection(ConnectionListener* listener, IDataMemoryManager* memory,
                                                 IDataMemoryFree* memory_free, bool delegated, uint64_t pipe_id)
    : TcpConnection(listener, memory, memory_free, delegated), m_pipeId(pipe_id) {}

std::string ShortVideoTcpConnection::CalcKey(const WYR_IPADDR& address, uint16_t port_net, bool tls,
                                             const std::string& host) {
  return std::string("scheme=[") + (tls ? "https" : "http") + "] host=[" + host + "] ip=[" +
         IpAddrToString(address) + "] port=[" + std::to_string(ntohs(port_net)) + "]";
}

int ShortVideoTcpConnection::Init(const WYR_IPADDR& address, uint16_t port_net, bool tls, int ignored,
                                  const std::string& server_name) {
  m_key = CalcKey(address, port_net, tls, server_name);
  BIO* pooled_tls = nullptr;
  const int sock = ConnectionPoolMgr::getInstance()->popSocket(m_key, &pooled_tls);
  if (sock < 0 && pooled_tls == nullptr) {
    m_state = STATE_NEW;
    return TcpConnection::Init(address, port_net, tls, ignored, server_name);
  }
  const int rc = Adopt(address, port_net, tls, sock, pooled_tls, server_name);
  if (rc != SUCCESS) {
    // Not ours after all: it goes back rather than leak.
    ConnectionPoolMgr::getInstance()->pushSocket(m_key, sock, pooled_tls);
    return rc;
  }
  m_pooledSock = sock;
  m_state = STATE_FROM_POOL;
  return SUCCESS;
}

int ShortVideoTcpConnection::Connect(uint32_t timeout_ms) {
  if (m_state == STATE_NEW)
    return TcpConnection::Connect(timeout_ms);
  if (m_state != STATE_FROM_POOL)
    return SUCCESS;
  auto* event = new ConnectedEvent(this);
  const int rc = m_events.BindEvent(event);
  if (rc != SUCCESS)
    delete event;
  return rc;
}

int ShortVideoTcpConnection::Send(const char* data, uint32_t length, uint32_t timeout_ms) {
  m_state = STATE_SENT;
  return TcpConnection::Send(data, length, timeout_ms);
}

void ShortVideoTcpConnection::Close() {
  m_events.Clear();
  if (m_state == STATE_ALL_RECVED || m_state == STATE_FROM_POOL) {
    int sock = -1;
    BIO* tls = nullptr;
    // Refused while an operation is outstanding: then the connection is not idle and
    // closes as any other.
    // After the pool's release (engine shutdown) there is nothing to give it to.
    ConnectionPoolMgr* pool = ConnectionPoolMgr::peekInstance();
    if (pool != nullptr && Detach(&sock, &tls))
      pool->pushSocket(m_key, sock, tls);
  }
  m_state = STATE_NEW;
  TcpConnection::Close();
}
