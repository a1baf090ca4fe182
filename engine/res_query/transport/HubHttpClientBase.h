// HubHttpClientBase: what the HTTP hub transports that make a new connection for
// every attempt share (HubClientHttpAes, HubClientAntiHijack, HubClientHttpHijackAes):
// the command being served, one connection per attempt, a one-shot timer of
// (retry count - retries left) x step + time-out milliseconds, resend on time-out
// while retries are left, then 115009; a connection error ends the command only on
// the last attempt. Each transport builds its request (BuildRequest) and reads the
// reply body (OnHubHttpConnectionRecv). Download thread; the timers are on its wheel.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/IHubClient.h"
#include "engine/res_query/transport/HubHttpConnection.h"

class HubHttpClientBase : public IHubClient, public HubHttpConnectionEvent {
 public:
  static constexpr uint32_t kDefaultTimeoutMs = 8000;

  // step_ms: how much longer each further wait is.
  HubHttpClientBase(const std::string& host, uint16_t port, uint64_t owner_value, uint32_t retry_count,
                    uint32_t step_ms);
  ~HubHttpClientBase() override;

  // Stop first when busy; 115001 without a command; 115102 for a host unfit for a
  // request head; BuildRequest; SendOutQueryPack; then the timer.
  int32_t Start(IHubProtocol* command) override;
  int32_t Retry(int32_t, int32_t) override { return 0; }
  void Stop() override;
  bool CanReuse() override { return false; }
  std::string GetCurStateDescription() override { return ""; }
  void SetReportId(uint32_t report_id) override { m_reportId = report_id; }
  bool AttemptFailed() const override { return m_attemptFailed; }

  // A path that can go into a request line: starts with '/', no CR, LF, NUL or space.
  static bool IsValidPath(const std::string& path);
  // The URL path of the request, set by the command before Start.
  void SetPath(const std::string& path) { m_path = path; }
  const std::string& GetPath() const { return m_path; }

  // A new connection for this attempt; RequestSend of the built request.
  virtual int32_t SendOutQueryPack();
  virtual void HandleTimeout();
  void OnHubHttpConnectionErrorStoped(HubHttpConnection* connection, int32_t error) override;

  uint32_t GetRetriesLeft() const { return m_retriesLeft; }
  bool IsTimerRunning() const { return m_timerId != 0; }

 protected:
  // Builds m_request from the command's plain packet; 0 or a code.
  virtual int32_t BuildRequest(IHubProtocol* command) = 0;
  // Configures a new connection before its request (TLS, heads to this transport).
  virtual void PrepareConnection(HubHttpConnection*) {}
  void SetRetryCount(uint32_t count) {
    m_retryCount = count;
    m_retriesLeft = count;
  }
  void SetTimeoutSeconds(uint64_t seconds) { m_timeoutMs = static_cast<uint32_t>(seconds * 1000); }
  // The SetParam of the JSON transports: 2 retry count, 3 time-out in seconds; other
  // keys 115012.
  int32_t SetRetryParam(HubClientParamType key, uint64_t value);
  // The head of the AES-over-HTTP forms into m_request: "POST http://host:port/path",
  // both Content-Type lines, Connection: close; at most max_length bytes. 0, or
  // 115102 for a path unfit for a request line or a head that does not fit.
  int32_t BuildAbsolutePostHead(uint32_t body_length, size_t max_length);
  void CancelTimer();
  void CloseConnection(HubHttpCloseReason reason);
  // Lets the command go and tells it.
  void FailCommand(int32_t error);
  void DeliverReply(const uint8_t* data, uint64_t length);
  bool IsCurrent(HubHttpConnection* connection) const { return connection == m_conn && m_command != nullptr; }

  uint64_t m_ownerValue;
  uint32_t m_reportId = 0;
  uint32_t m_timeoutMs = kDefaultTimeoutMs;
  uint32_t m_retryCount;
  uint32_t m_retriesLeft;
  uint32_t m_stepMs;
  IHubProtocol* m_command = nullptr;
  std::string m_request;
  std::string m_host;
  uint16_t m_port;
  std::string m_path;
  HubHttpConnection* m_conn = nullptr;
  uint64_t m_timerId = 0;
  bool m_attemptFailed = false;

 private:
  static void OnTimer(uint64_t id, void* user1, void* user2);
  void StartTimer();
};
