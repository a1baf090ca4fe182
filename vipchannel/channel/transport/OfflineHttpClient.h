// OfflineHttpClient: one HTTP/1.1 exchange of the member channel with a service or hub
// named by its URL (VipServiceUrl): it looks the host up through the unified access
// client, connects (TLS unless the URL says http, which is dialled only on a loopback
// address), sends the request bytes its owner built, reads the status line and the head
// 128 bytes at a time, then a body of exactly Content-Length bytes (vip_http_reader.h
// holds the rules). After a connection error (lookup failed 11108, connect 11100, send
// 11101, receive, peer closed or the I/O limit passed 11102) it starts again from the
// lookup, at most three times; a TLS failure (11107) is not retried.
//
// Every outcome reaches the listener on a later turn of the channel thread's loop,
// never inside a callback of the connection or of the lookup: OnRecvPackage (the
// body), OnFailed (11103 to 11106, 111026: the answer was not a usable 200) or
// OnTcpConnectionErr (the last connection error). The listener may destroy the client
// inside any of them; destroying it at any time drops its lookup, its connection and an
// outcome not yet delivered. Channel thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vipchannel/channel/transport/OfflineTcpConnection.h"
#include "vipchannel/channel/transport/vip_http_reader.h"
#include "vipchannel/zv_common/AsynEventManager.h"
#include "vipchannel/zv_common/VipChannelSettings.h"

class OfflineHttpClient;

// What the owner of an HTTP client hears (the hub clients and the service call).
class OfflineHubClientHttpEvent {
 public:
  virtual ~OfflineHubClientHttpEvent() = default;
  virtual void OnFailed(OfflineHttpClient* client, int code) = 0;
  virtual void OnRecvPackage(OfflineHttpClient* client, char* data, unsigned int length) = 0;
  virtual void OnTcpConnectionErr(OfflineHttpClient* client, int code) = 0;
};

class OfflineHttpClient : public OfflineTcpConnectionEvent {
 public:
  enum State { kIdle = 0, kSending = 3, kReadingHead = 5, kReadingBody = 6, kFailed = 7, kDone = 8 };
  static constexpr uint32_t kHeadReadSize = 128;
  static constexpr uint32_t kMaxRetries = 3;

  OfflineHttpClient(const VipServiceUrl& target, OfflineHubClientHttpEvent* listener);
  ~OfflineHttpClient() override;
  OfflineHttpClient(const OfflineHttpClient&) = delete;
  OfflineHttpClient& operator=(const OfflineHttpClient&) = delete;

  // A task id other than 0 records the answer's status as the task's "StatusCode".
  void SetTaskId(uint64_t task_id) { m_taskId = task_id; }
  uint64_t GetTaskId() const { return m_taskId; }
  // Appends bytes to the request (request line, head and body, as the owner built them).
  void BuildRequestHeader(const std::string& text) { m_request += text; }
  const std::string& request() const { return m_request; }

  // Starts the exchange with the name lookup: 0 when started, else the access client's
  // code (1000 when no access client runs, 2000 for an empty host); nothing else runs
  // then and no outcome follows.
  uint32_t StartAsynchronousRequest();

  // The lookup's answer on the channel thread (the user pointer is not used: the client
  // is found by the lookup id).
  static int32_t DnsCallBack(const char* host, const char* address, void* user, uint64_t lookup_id, int result);
  void HandleDnsResult(const char* host, const char* address);

  void OnTcpConnectionError(OfflineTcpConnection* connection, int code) override;
  void OnTcpConnectionSend(OfflineTcpConnection* connection, int count) override;
  void OnTcpConnectionRecv(OfflineTcpConnection* connection, int count) override;
  void HandleNetRecv(uint32_t count);
  static int GetStatusCode(const std::string& header) { return vip_http_status_code(header); }

  // Not used by the channel's own calls: a new attempt while retries are left (else
  // OnFailed with 11109), and a failure reported by the owner's decision.
  uint32_t TryToRequestAgain();
  void PostErrorStop(int code);
  static bool IsDomain(const char* text);

  int GetState() const { return m_state; }
  int GetStatus() const { return m_status; }
  uint32_t GetRetryCount() const { return m_retryCount; }
  const VipServiceUrl& target() const { return m_target; }

 private:
  class OutcomeEvent;
  // The outcome, delivered on a later turn (once).
  void PostOutcome(int kind, int code);
  void RunOutcome(int kind, int code);
  // A connection error: a new attempt on a later turn, or the final report.
  void ConnectionError(int code);
  void Retry();
  void DropLookup(bool cancel);
  void DropConnection();
  void ResetAnswer();

  VipServiceUrl m_target;
  uint32_t m_serverAddress = 0;
  std::string m_request;
  int m_state = kIdle;
  int m_status = 0;
  OfflineHubClientHttpEvent* m_listener;
  std::unique_ptr<OfflineTcpConnection> m_connection;
  uint32_t m_bufferSize = kHeadReadSize;
  uint32_t m_contentLength = 0;
  std::unique_ptr<char[]> m_recvBuffer;
  VipHttpHeadCollector m_header;
  uint32_t m_position = 0;
  uint32_t m_requestLength = 0;
  uint32_t m_retryCount = 0;
  uint64_t m_taskId = 0;
  uint64_t m_lookupId = 0;
  bool m_outcomePosted = false;
  offline_namespace::AsynEventManager m_events;
};
