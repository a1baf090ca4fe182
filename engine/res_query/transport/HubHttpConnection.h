// HubHttpConnection: one HTTP/1.1 exchange at a time over TCP or TLS for the hub
// transports and the network-alive ping: name resolution (the engine resolver, or
// the access client's HTTP-DNS when "http_dns" / "switch" is on), connect, send of a
// ready-made request, the head and a body delimited by Content-Length (or by the
// server's close), and reuse of the open connection for the next request.
//
// Download thread only; network results come back there through TcpConnection.
// Never deleted directly: Close ends its life and it deletes itself once it is no
// longer inside one of its own callbacks (TcpConnection keeps its socket or TLS
// object until its withdrawn operations have come back). TLS always checks the
// server's certificate and name, whichever UseHttps flag is given.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/transport/HubHttpReader.h"
#include "runtime/net/TcpConnection.h"
#include "runtime/net/wyr_socket.h"

class HubHttpConnection;
struct TAG_DNS_RESPONSE_DATA;

// The owner's interface.
class HubHttpConnectionEvent {
 public:
  virtual ~HubHttpConnectionEvent() = default;
  // The exchange ended with an error.
  virtual void OnHubHttpConnectionErrorStoped(HubHttpConnection* connection, int32_t error) = 0;
  // A complete body arrived.
  virtual void OnHubHttpConnectionRecv(HubHttpConnection* connection, const char* data, uint32_t length) = 0;
  // A response head (only after SetSubmitHeaderFlag); false: nothing more for it.
  virtual bool OnHubHttpConnectionHeaderRecv(HubHttpConnection*, const char*, uint32_t) { return true; }
};

// Close reasons.
enum HubHttpCloseReason : int32_t { HUB_HTTP_CLOSE_NORMAL = 0, HUB_HTTP_CLOSE_TIMEOUT = 1 };

// Connection states.
enum HubHttpState : int32_t {
  HUB_HTTP_IDLE = 0,            // no socket
  HUB_HTTP_RESOLVE = 1,         // name lookup pending
  HUB_HTTP_CONNECT = 2,         // connect pending
  HUB_HTTP_REQUEST = 3,         // request being sent
  HUB_HTTP_RECV_HEAD = 4,       // waiting for the end of the head
  HUB_HTTP_RECV_CONTENT = 5,    // collecting the body
  HUB_HTTP_IDLE_CONNECTED = 6,  // reply delivered; the socket stays open with a receive pending
};

class HubHttpConnection : private ConnectionListener {
 public:
  static constexpr uint16_t kDefaultPort = 80;
  static constexpr uint32_t kRecvBufferSize = 4096;
  // Settings of the body cap.
  static constexpr const char* kBodyCapSection = "hub_http";
  static constexpr const char* kBodyCapKey = "max_body_size";
  // SetParam keys.
  static constexpr int32_t kParamNoReply = 6;
  static constexpr int32_t kParamHttpDns = 10;

  // Monotonic milliseconds, for the lookup and time-out figures.
  using ClockFn = uint64_t (*)();
  static void SetClock(ClockFn clock);  // null: wyr_monotonic_ms

  HubHttpConnection(HubHttpConnectionEvent* owner, uint64_t owner_value);

  // A host that can go into a request head and be dialled: not empty, without CR,
  // LF, NUL, space or '/', and a port other than 0.
  static bool IsValidHost(const std::string& host, uint16_t port);
  // Stores both; 115102 (nothing stored) for a host IsValidHost refuses.
  int32_t SetHost(const std::string& host, uint16_t port);
  // TLS on the next connection; the certificate and name are always checked.
  void UseHttps(bool verify);
  // Offer each received head to the owner; then any status is accepted.
  void SetSubmitHeaderFlag();
  // 6 no reply awaited; 10 HTTP-DNS allowed; other keys 115012.
  int32_t SetParam(int32_t key, bool value);
  void SetReportId(uint32_t report_id) { m_reportId = report_id; }
  // Starts an exchange: 0, 115101 busy, 115102 no (valid) host, 115104 empty request,
  // or the error of starting the lookup or the connect.
  int32_t RequestSend(const char* data, uint32_t length);
  // Ends the connection's life; the caller drops its pointer. No callback follows.
  void Close(HubHttpCloseReason reason);
  // For a request sent without awaiting a reply: the owner lets go now (no callback
  // follows) and the connection closes itself once the request is out or has failed.
  // In any other state, or with a reply awaited, the same as Close.
  void CloseAfterSend();
  // Closing and nothing of its own on the stack any more.
  bool ShouldDeleteSelf() const;

  int32_t GetState() const { return m_state; }
  static const char* getStateName(int32_t state);
  uint64_t GetOwnerValue() const { return m_ownerValue; }
  uint64_t BodyCap() const { return m_reader.body_cap(); }

  // The live connections (for tests: every one must be gone at the end).
  static int32_t LiveCount();

 private:
  virtual ~HubHttpConnection();

  void HandleConnect(int32_t result, TAG_NET_CONNECT_RESP_DATA* data) override;
  void HandleSend(int32_t result, TAG_NET_SEND_RESP_DATA* data) override;
  void HandleRecv(int32_t result, TAG_NET_RECV_RESP_DATA* data) override;
  void HandleAccept(int32_t, TAG_NET_ACCEPT_RESP_DATA*) override {}
  void OnConnectTimeOut() override {}
  void OnSendTimeOut() override {}
  void OnRecvTimeOut() override {}
  void OnAcceptTimeOut() override {}

  static void OnDnsResult(int32_t result, void* user, TAG_DNS_RESPONSE_DATA* data);
  static void OnHttpDnsResult(const char* host, const char* address, void* requester, uint64_t task_id,
                              int32_t error);
  void HandleResolved(int32_t result, const WYR_IPADDR* address);
  bool IsHostName() const;
  int32_t StartResolve();
  int32_t StartConnect(const WYR_IPADDR& address);
  void SendRequest();
  void PostRecv();
  void OnChunk(const char* bytes, size_t n);
  void OnHead();
  void DeliverBody();
  // Ends the exchange with error: resets and, unless the connection was idle
  // connected, tells the owner.
  void PostErrorStop(int32_t error);
  void Reset();
  void CancelLookup(const char* counter);
  void ReportAddress(bool good);
  void Count(const char* name);
  // Every callback into this object holds a guard, and every call to the owner is
  // bracketed by Enter and a decrement: a Close inside only marks the connection,
  // which deletes itself when the outermost guard goes.
  void Enter() { ++m_inCallback; }
  // Deletes the connection when it was closed and nothing holds it; false then.
  bool Leave();
  struct Guard {
    explicit Guard(HubHttpConnection* self) : m_self(self) { self->Enter(); }
    ~Guard();
    HubHttpConnection* m_self;
  };

  HubHttpConnectionEvent* m_owner;
  uint64_t m_ownerValue;
  std::string m_host;
  uint16_t m_port = kDefaultPort;
  std::string m_request;
  HubHttpReader m_reader;
  int32_t m_state = HUB_HTTP_IDLE;
  uint64_t m_dnsId = 0;          // engine resolver request, 0 when none
  uint64_t m_httpDnsId = 0;      // access-client lookup, 0 when none
  bool m_resolvedByHttpDns = false;
  TcpConnection* m_tcp = nullptr;  // closed (never deleted) by us
  WYR_IPADDR m_addr;
  bool m_tls = false;
  bool m_httpDnsAllowed = true;
  bool m_submitHeader = false;
  bool m_noReply = false;
  bool m_closing = false;
  bool m_closeAfterSend = false;  // the owner let go; close once the send is done
  int32_t m_inCallback = 0;
  uint32_t m_reportId = 0;
  uint64_t m_lookupStartMs = 0;
  uint64_t m_lookupEndMs = 0;
};
