// OfflineHubClient: the base of the member hub clients. One client sends one request
// packet, sealed with the hub datagram cipher, as the body of an HTTP POST to its hub
// and decodes one sealed reply into the reply record its creator handed it.
//
// The creator (the offline task manager) constructs a client with its hub task id and
// itself as OfflineHubClientEvent, hands it the reply record, calls QueryResource once
// and then hears exactly one OnHubTaskFinish, always on a later turn of the channel
// thread (through the client's own event manager, never inside a transport
// callback); it then reads the record and destroys the client. Destroying a client
// releases its HTTP client and withdraws its queued events; the reply record stays the
// creator's.
//
// Failures end the request too: the transport's (mapped per hub family), a reply that
// does not open or decode (11110), a request too large for its work area (11111) and a
// start the transport refused (its code). A busy reply (500 from the high-speed
// channel hub, 37 from the offline-task hub) and a connection error start a new query
// while fewer than three were made. Channel thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vipchannel/channel/transport/OfflineHttpClient.h"
#include "vipchannel/hub/base/ResponseInfo.h"
#include "vipchannel/zv_common/AsynEventManager.h"

class OfflineHubClient;

// What the creator of a hub client hears: once, when its request has ended.
class OfflineHubClientEvent {
 public:
  virtual ~OfflineHubClientEvent() = default;
  virtual void OnHubTaskFinish(OfflineHubClient* client, unsigned long long hub_task_id) = 0;
};

// The member hubs; each is a URL setting of the channel.
enum class MemberHub { kBilling, kHighSpeed, kTrial, kOffline };

// How a family stores the transport's failures.
enum class HubFailureFamily {
  kBilling,    // 11103 and 11105 become 500
  kHighSpeed,  // 11103 and 11105 become 1
  kTrial,      // every failure becomes -1
  kOffline,    // 11103 and 11105 become 4
};

// The channel's milliseconds for request costs (monotonic).
uint64_t hub_clock_ms();

class OfflineHubClient : public OfflineHubClientHttpEvent, public HubDecodeContext {
 public:
  static constexpr uint32_t kMaxRequeries = 3;

  OfflineHubClient(uint64_t hub_task_id, OfflineHubClientEvent* target, MemberHub hub, HubFailureFamily family);
  ~OfflineHubClient() override;
  OfflineHubClient(const OfflineHubClient&) = delete;
  OfflineHubClient& operator=(const OfflineHubClient&) = delete;

  virtual ResponseInfo* GetResponseInfo() = 0;
  // Starts an attempt: a new HTTP client when there is none, the request built and
  // handed to it. Always 0; a request that cannot start finishes on a later turn.
  virtual int32_t QueryResource();
  // The whole HTTP request: head and sealed packet. Empty when the packet does not fit.
  virtual void EncodeHttpContend(std::string& out);
  // The sealed packet in buffer: its length, 0 when it does not fit.
  virtual uint32_t ProtocolWrappPackage(char* buffer, uint32_t capacity) = 0;
  virtual void EncodeHttpHeader(uint32_t length, std::string& out);

  void OnFailed(OfflineHttpClient* client, int code) override;
  void OnRecvPackage(OfflineHttpClient* client, char* data, unsigned int length) override;
  void OnTcpConnectionErr(OfflineHttpClient* client, int code) override;

  // Opens and decodes the received reply, then finishes (or has re-queried).
  void ProtocolDecodePackage(std::string& received);
  // A new query while fewer than three were made: true when it started.
  bool RetryQuery() override;
  void ReleaseHttpClient();
  // The family's reading of a hub code (offered; nothing in the channel calls it).
  uint32_t GetServerErrorCode(uint32_t code) const;

  void AddStat(const std::string& name, uint64_t value) override;
  void AddStat(const std::string& name, const std::string& text) override;

  uint64_t hub_task_id() const { return m_hubTaskId; }
  uint32_t retry_count() const { return m_retryCount; }
  bool has_http_client() const { return m_http != nullptr; }
  // The events queued and not yet run (tests).
  size_t queued_events() const { return m_events.EventCount(); }

 protected:
  virtual const char* RequestLine() const { return "POST / HTTP/1.1\r\n"; }
  // Whether the HTTP client records the answer's status under the hub task id.
  virtual bool GivesHttpTaskId() const { return true; }
  // The statistics key of the request's cost, or null.
  virtual const char* CostKey() const { return nullptr; }
  virtual HubDecodeOutcome DecodeReply(const std::string& plain) = 0;
  // Stores a code in the reply record's error field.
  virtual void StoreError(int32_t code) = 0;

  // Ends the request: stores code and queues the finish (the high-speed family first
  // queues the release of its HTTP client).
  void FailWith(int32_t code);
  // Queues the finish, and after it the release of the HTTP client when asked.
  void PostFinish(bool release_http_after);

  const uint64_t m_hubTaskId;

 private:
  OfflineHubClientEvent* m_target;
  MemberHub m_hub;
  HubFailureFamily m_family;
  std::unique_ptr<OfflineHttpClient> m_http;
  std::string m_hostHeader;
  uint64_t m_startTime = 0;
  uint32_t m_retryCount = 0;
  std::string m_received;
  offline_namespace::AsynEventManager m_events;
};

// The deferred events of a client: the finish calls the creator's OnHubTaskFinish, the
// other releases the client's HTTP client.
class HubTaskFinishEvent : public offline_namespace::IAsynEvent {
 public:
  HubTaskFinishEvent(OfflineHubClientEvent* target, OfflineHubClient* client, uint64_t hub_task_id)
      : m_target(target), m_client(client), m_hubTaskId(hub_task_id) {}
  void Run() override { m_target->OnHubTaskFinish(m_client, m_hubTaskId); }

 private:
  OfflineHubClientEvent* m_target;
  OfflineHubClient* m_client;
  uint64_t m_hubTaskId;
};

class HubTaskDeleteHttpEvent : public offline_namespace::IAsynEvent {
 public:
  explicit HubTaskDeleteHttpEvent(OfflineHubClient* client) : m_client(client) {}
  void Run() override { m_client->ReleaseHttpClient(); }

 private:
  OfflineHubClient* m_client;
};

// A client with its reply record and its copied request.
template <class Info, class Request>
class HubClientOf : public OfflineHubClient {
 public:
  using OfflineHubClient::OfflineHubClient;
  void SetResponseInfo(Info* info) { m_info = info; }
  ResponseInfo* GetResponseInfo() override { return m_info; }
  const Request& request() const { return m_request; }

 protected:
  void StoreError(int32_t code) override {
    if (m_info != nullptr)
      m_info->m_error = static_cast<decltype(m_info->m_error)>(code);
  }
  Info* m_info = nullptr;
  Request m_request;
};
