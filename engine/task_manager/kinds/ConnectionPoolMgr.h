// ConnectionPoolMgr: the process-wide pool of idle keep-alive connections of the
// short-video tasks' HTTP pipes, keyed by ShortVideoTcpConnection::CalcKey. An entry
// is the open connection itself: the socket, and for TLS the connection object with
// its session. A connection stays at most a little over 5 seconds; one the server
// closed meanwhile is dropped when it would be taken. It is also where the HTTP
// pipes get their pooled connections from (IPooledConnectionSource): getInstance
// registers it, releaseInstance (engine shutdown) closes every pooled connection,
// stops its timer and withdraws it. Download thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/http_sources/http/HttpDataPipe.h"

class ConnectionPoolMgr : public IPooledConnectionSource {
 public:
  // How long an idle connection may stay, and how often the pool is swept.
  static constexpr uint64_t kIdleLimitMs = 5000;
  static constexpr uint32_t kSweepIntervalMs = 1000;

  // Made on first use (on the download thread) and registered with the HTTP pipes.
  static ConnectionPoolMgr* getInstance();
  // Closes every pooled connection, stops the sweep and withdraws the pool from the
  // pipes. The next getInstance makes a new one.
  static void releaseInstance();
  // The instance when one exists, without making it.
  static ConnectionPoolMgr* peekInstance();

  // An open connection of the key: its socket (and *tls its TLS object, null for a
  // plain one), or -1 when none is left. Connections the peer closed, or that have
  // bytes waiting that no request asked for, are closed and skipped.
  int popSocket(const std::string& key, BIO** tls);
  // Keeps the open connection under the key from now on and starts the sweep. 0.
  int pushSocket(const std::string& key, int socket, BIO* tls);
  // The sweep: closes every connection kept longer than kIdleLimitMs; stops the sweep
  // when the pool is empty.
  void update();

  size_t size() const { return m_pool.size(); }
  size_t count(const std::string& key) const { return m_pool.count(key); }
  bool sweeping() const { return m_timerId != 0; }
  // The clock of the put-back times (the monotonic clock unless a test gives one).
  typedef uint64_t (*ClockFn)(void* ctx);
  void setClock(ClockFn clock, void* ctx);

  TcpConnection* MakeConnection(ConnectionListener* listener, IDataMemoryManager* memory,
                                IDataMemoryFree* memoryFree, bool delegated, uint64_t pipeSerial) override;
  void AllDataRecved(TcpConnection* connection) override;

 private:
  struct Entry {
    int sock;
    BIO* tls;            // null for a plain connection
    uint64_t putBackMs;
  };

  ConnectionPoolMgr() = default;
  ~ConnectionPoolMgr() override;
  uint64_t NowMs() const;
  static void CloseEntry(const Entry& entry);
  static bool Reusable(const Entry& entry);
  static void OnTimer(uint64_t id, void* user1, void* user2);
  void StopTimer();

  std::multimap<std::string, Entry> m_pool;
  uint64_t m_timerId = 0;  // the repeating sweep on the download thread's wheel
  ClockFn m_clock = nullptr;
  void* m_clockCtx = nullptr;
};
