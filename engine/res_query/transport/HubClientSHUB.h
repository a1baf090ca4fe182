// HubClientSHUB: the transport of the binary hub commands (HubType 0). Frames the
// command's plain packet, encrypts it (AES mode, optionally behind an RSA header
// with a fresh session key), posts it with a fixed HTTP head over a
// HubHttpConnection, retries on a growing time-out and hands the decrypted reply
// back to the command: exactly one OnPlainPackage or OnQueryFailed per Start unless
// Stop came first.
//
// Download thread only; its timers are on that thread's timing wheel. A connection
// is never closed inside its own callback: it waits in a slot and a 0 ms timer (or
// the next Stop) closes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/IHubClient.h"
#include "engine/res_query/transport/HubHttpConnection.h"

class HubClientSHUB : public IHubClient, public HubHttpConnectionEvent {
 public:
  // The name in the Host line of every binary hub request: the hubs do not read
  // it, so it names no real host.
  static constexpr const char* kHostPlaceholder = "shub.fetchwell.invalid";
  static constexpr uint32_t kDefaultTimeoutMs = 8000;
  static constexpr uint32_t kDefaultRetryCount = 5;
  static constexpr uint32_t kRetryStepMs = 2000;
  static constexpr uint32_t kDefaultProtocolVersion = 54;
  static constexpr uint32_t kMaxHeadLength = 1024;

  // Client states (GetCurStateDescription).
  enum ClientState : int32_t {
    SHUB_UNKNOW = 0,
    SHUB_CONNECT_ERROR = 1,
    SHUB_CONNECT_TIMEOUT = 2,
    SHUB_DNS_ERROR = 3,
    SHUB_UNKNOW_ERROR = 4,
    SHUB_PARSE_ERROR = 5,
    SHUB_ZVUAGC_ERROR = 6,
    SHUB_SUCCESS = 7,
  };

  HubClientSHUB(const std::string& host, uint16_t port, uint64_t owner_value);
  // Stops and frees the request.
  ~HubClientSHUB() override;

  int32_t SetParam(HubClientParamType key, uint64_t value) override;
  int32_t Start(IHubProtocol* command) override;
  int32_t Retry(int32_t retry_count, int32_t timeout_ms) override;
  void Stop() override;
  int32_t ParsePlainPackCommonField(const uint8_t** data, uint64_t* length, uint16_t expected_command,
                                    PlainPackCommonField* field, uint32_t special) override;
  bool CanReuse() override { return true; }
  std::string GetCurStateDescription() override;
  void SetReportId(uint32_t report_id) override { m_reportId = report_id; }
  bool AttemptFailed() const override { return m_attemptFailed; }

  virtual int32_t SendOutQueryPack();
  virtual void HandleTimeout(uint64_t timer_id);
  void OnHubHttpConnectionErrorStoped(HubHttpConnection* connection, int32_t error) override;
  void OnHubHttpConnectionRecv(HubHttpConnection* connection, const char* data, uint32_t length) override;
  virtual void SetClientCurState(int32_t error);

  // Writes the request head for a body of body_length bytes into buffer; its length,
  // or 0 when it does not fit size.
  uint32_t BuildHttpHeader(char* buffer, uint32_t size, uint32_t body_length) const;

  int32_t GetClientState() const { return m_clientState; }
  uint32_t GetRetriesLeft() const { return m_retriesLeft; }
  bool IsTimerRunning() const { return m_retryTimerId != 0; }

 protected:
  void StartRetryTimer(uint32_t ms);
  void CancelRetryTimer();
  // The current connection goes to the waiting slot; a 0 ms timer closes it.
  void CloseAfterUse();
  // Lets the command go and tells it.
  void FailCommand(int32_t error);
  // The body of the built request (after its HTTP head).
  const char* RequestBody() const { return m_request.data() + m_headLength; }
  uint32_t RequestBodyLength() const { return static_cast<uint32_t>(m_request.size()) - m_headLength; }
  uint32_t CurrentWaitMs() const { return (m_retryCount - m_retriesLeft) * kRetryStepMs + m_timeoutMs; }

  uint64_t m_ownerValue;
  uint32_t m_reportId = 0;
  bool m_aes = true;
  bool m_rsa = false;
  bool m_keepAlive = false;
  bool m_noReply = false;
  uint32_t m_timeoutMs = kDefaultTimeoutMs;
  uint32_t m_retryCount = kDefaultRetryCount;
  uint32_t m_retriesLeft = kDefaultRetryCount;
  uint32_t m_protocolVersion = kDefaultProtocolVersion;
  IHubProtocol* m_command = nullptr;
  std::vector<char> m_request;  // head and body
  uint32_t m_headLength = 0;
  std::string m_host;
  uint16_t m_port;
  uint8_t m_sessionKey[16] = {};
  HubHttpConnection* m_conn = nullptr;
  HubHttpConnection* m_closing = nullptr;  // waiting for its deferred close
  uint64_t m_retryTimerId = 0;
  uint64_t m_closeTimerId = 0;
  int32_t m_clientState = SHUB_UNKNOW;
  bool m_attemptFailed = false;

 private:
  static void OnTimer(uint64_t id, void* user1, void* user2);
  void CloseWaiting();
  // Closes the current connection (or lets a no-reply send finish first).
  void LetConnectionGo();
  // Builds the whole request from the plain packet; 0 or a code.
  int32_t BuildRequest(const uint8_t* plain, uint32_t plain_length);
  void DeliverReply(const char* data, uint32_t length);
};
