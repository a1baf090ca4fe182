// ShortVideoTcpConnection: the HTTP pipe's connection of a short-video task, which
// keeps its TCP or TLS connection alive in the process-wide pool (ConnectionPoolMgr)
// so that the next request to the same origin reuses it. Init takes a pooled
// connection of the same key when there is one; Close gives a connection whose
// whole answer arrived (or that was never used) back to the pool instead of
// closing it. Download thread only.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/net/TcpConnection.h"
#include "runtime/threads/WyrAsynEventManager.h"

class ShortVideoTcpConnection : public TcpConnection {
 public:
  enum EState : uint32_t {
    STATE_NEW = 0,          // connects as any connection
    STATE_FROM_POOL = 2,    // taken from the pool, connected
    STATE_SENT = 3,         // a request went out; the answer is not complete
    STATE_ALL_RECVED = 4,   // the whole answer of a keep-alive response arrived
  };

  ShortVideoTcpConnection(ConnectionListener* listener, IDataMemoryManager* memory, IDataMemoryFree* memory_free,
                          bool delegated, uint64_t pipe_id);

  // The pool key of an origin: scheme, host name, port and address. A TLS session
  // is bound to the name its certificate was checked against, so two names on one
  // address never share a connection.
  static std::string CalcKey(const WYR_IPADDR& address, uint16_t port_net, bool tls, const std::string& host);

  // Takes a pooled connection of the key (state 2) or makes a new one (state 0).
  int Init(const WYR_IPADDR& address, uint16_t port_net, bool tls, int ignored,
           const std::string& server_name) override;
  // State 0 connects; state 2 reports the connection as made on a later turn.
  int Connect(uint32_t timeout_ms) override;
  using TcpConnection::Send;
  int Send(const char* data, uint32_t length, uint32_t timeout_ms) override;
  // States 2 and 4 hand the open connection to the pool; others close it.
  void Close() override;
  // The HTTP pipe read a whole keep-alive answer.
  void allDataRecved() { setState(STATE_ALL_RECVED); }
  void setState(EState state) { m_state = state; }
  EState state() const { return m_state; }
  const std::string& key() const { return m_key; }
  uint64_t pipeId() const { return m_pipeId; }

 protected:
  ~ShortVideoTcpConnection() override = default;

 private:
  class ConnectedEvent;

  EState m_state = STATE_NEW;
  std::string m_key;
  uint64_t m_pipeId;
  int m_pooledSock = -1;  // the socket taken from the pool (state 2)
  WyrAsynEventManager m_events;
};
