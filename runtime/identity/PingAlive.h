// PingAlive: asks a ping server, when told to, whether the network answers at all,
// and remembers the last answer for the tasks' network-alive reports.
//
// The request is a plain "GET /" over HTTP/1.1; a response head within 5 s counts
// as answered (1), no head as 0, a connection error as -1. The feature is off unless
// the setting "netmonitor" / "ping_alive" is true; the server is the setting
// "netmonitor" / "ping_host" (no default: without it nothing is sent) at the port
// "netmonitor" / "ping_port" (default 80). One connection is reused across pings
// until a time-out drops it.
//
// A reference-counted singleton: the first NetworkAliveMonitor creates it, the last
// one releases it. Download thread only; timers on its timing wheel.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/identity/IAliveHttpConnection.h"
#include "runtime/platform/SingletonEx.h"

class zvTimer;

class PingAlive : public SingletonEx<PingAlive>, public IAliveHttpConnectionEvent {
 public:
  static constexpr uint32_t kPingTimeoutMs = 5000;
  static constexpr uint64_t kMinPingIntervalMs = 5000;
  static constexpr uint16_t kDefaultPort = 80;

  // Monotonic milliseconds.
  using ClockFn = uint64_t (*)();

  // Set by the engine start-up (and tests) before the first monitor is made. Null:
  // the runtime's own plain connection (AliveTcpConnection).
  static void SetConnectionFactory(AliveHttpConnectionFactory factory);
  static void SetTimerWheel(zvTimer* timer);  // null: the calling thread's wheel
  static void SetClock(ClockFn clock);        // null: wyr_monotonic_ms
  static zvTimer* Timer();
  static uint64_t Now();

  // Reads the settings; when the feature is on, sends the first ping at once.
  PingAlive();
  ~PingAlive() override;

  // True when a ping is under way (pending, or sent now). False when the feature is
  // off, before any result, within 5 s of the last result, or when sending failed.
  bool TryDoPingAlive();
  // The last state (-1 error or not known, 0 no answer, 1 answered) and the count
  // of results.
  int32_t GetAliveState(int32_t* out_count) const;
  bool IsEnabled() const { return m_enabled; }
  bool IsPingPending() const { return m_pingTimerId != 0; }

  void OnHubHttpConnectionErrorStoped(IAliveHttpConnection* connection, int32_t error) override;
  void OnHubHttpConnectionRecv(IAliveHttpConnection* connection, const char* data, uint32_t length) override;
  bool OnHubHttpConnectionHeaderRecv(IAliveHttpConnection* connection, const char* data, uint32_t length) override;

 private:
  bool SendPing();
  void HandlePingResult(int32_t state);
  void DropConnection();
  static void OnPingTimer(uint64_t id, void* user1, void* user2);

  IAliveHttpConnection* m_conn = nullptr;  // owned until Close
  uint64_t m_pingTimerId = 0;              // pending ping, 0 when none
  int32_t m_lastState = -1;
  int32_t m_resultCount = 0;
  uint64_t m_lastResultMs = 0;             // monotonic time of the last result
  bool m_enabled = false;
  std::string m_host;
  uint16_t m_port = kDefaultPort;
};
