#include "engine/res_query/transport/HubHttpConnection.h"

#include <arpa/inet.h>

#include <atomic>

#include "engine/res_query/hub_errno.h"
#include "runtime/identity/Setting.h"
#include "runtime/net/DnsNewParser.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_time.h"
#include "stat/DnsStatInfo.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"
#include "unified_access_sdk/zvuagc.h"

namespace {

HubHttpConnection::ClockFn g_clock = nullptr;
std::atomic<int32_t> g_live{0};

uint64_t Now() { return g_clock ? g_clock() : wyr_monotonic_ms(); }

uint64_t BodyCapSetting() {
  uint64_t cap = HubHttpReader::kDefaultBodyCap;
  if (Setting* s = Setting::GetInstance())
    s->GetUInt64(HubHttpConnection::kBodyCapSection, HubHttpConnection::kBodyCapKey, cap,
                 HubHttpReader::kDefaultBodyCap);
  return cap;
}

}  // namespace

void HubHttpConnection::SetClock(ClockFn clock) { g_clock = clock; }
int32_t HubHttpConnection::LiveCount() { return g_live.load(); }

HubHttpConnection::HubHttpConnection(HubHttpConnectionEvent* owner, uint64_t owner_value)
    : m_owner(owner), m_ownerValue(owner_value), m_reader(BodyCapSetting()) {
  ++g_live;
}

HubHttpConnection::~HubHttpConnection() { --g_live; }

const char* HubHttpConnection::getStateName(int32_t state) {
  switch (state) {
    case HUB_HTTP_IDLE:
      return "idle";
    case HUB_HTTP_RESOLVE:
      return "resolve";
    case HUB_HTTP_CONNECT:
      return "connect";
    case HUB_HTTP_REQUEST:
      return "request";
    case HUB_HTTP_RECV_HEAD:
      return "recv head";
    case HUB_HTTP_RECV_CONTENT:
      return "recv content";
    case HUB_HTTP_IDLE_CONNECTED:
      return "idle connected";
    default:
      return "unknown";
  }
}

bool HubHttpConnection::IsValidHost(const std::string& host, uint16_t port) {
  if (host.empty() || port == 0)
    return false;
  for (char c : host)
    if (c == '\r' || c == '\n' || c == '\0' || c == ' ' || c == '/')
      return false;
  return true;
}

int32_t HubHttpConnection::SetHost(const std::string& host, uint16_t port) {
  // Hub hosts come from settings a remote query fills and go into request heads.
  if (!IsValidHost(host, port))
    return HUB_HTTP_ERR_NO_HOST;
  m_host = host;
  m_port = port;
  return 0;
}

void HubHttpConnection::UseHttps(bool) { m_tls = true; }

void HubHttpConnection::SetSubmitHeaderFlag() { m_submitHeader = true; }

int32_t HubHttpConnection::SetParam(int32_t key, bool value) {
  if (key == kParamNoReply)
    m_noReply = value;
  else if (key == kParamHttpDns)
    m_httpDnsAllowed = value;
  else
    return HUB_ERR_BAD_PARAM_KEY;
  return 0;
}

bool HubHttpConnection::IsHostName() const {
  for (char c : m_host)
    if (c > '9')
      return true;
  return false;
}

void HubHttpConnection::Count(const char* name) { DnsStat().AddDnsStatInfo(name, 1, m_host, m_reportId, 1); }

int32_t HubHttpConnection::RequestSend(const char* data, uint32_t length) {
  if (m_closing)
    return HUB_HTTP_ERR_BUSY;
  if (m_state != HUB_HTTP_IDLE && m_state != HUB_HTTP_IDLE_CONNECTED)
    return HUB_HTTP_ERR_BUSY;
  if (m_host.empty())
    return HUB_HTTP_ERR_NO_HOST;
  if (data == nullptr || length == 0)
    return HUB_HTTP_ERR_EMPTY_REQUEST;
  m_request.assign(data, length);
  if (m_state == HUB_HTTP_IDLE_CONNECTED && m_tcp != nullptr) {
    // The receive that is already pending will see the reply.
    m_state = HUB_HTTP_REQUEST;
    m_reader.Reset();
    int rc = m_tcp->Send(m_request.data(), static_cast<uint32_t>(m_request.size()), 0);
    if (rc != SUCCESS) {
      Reset();
      return rc;
    }
    return 0;
  }
  if (IsHostName())
    return StartResolve();
  uint32_t v4 = 0;
  if (wyr_inet_aton(m_host.c_str(), &v4) != SUCCESS)
    return HUB_ERR_CONNECT_FAILED;
  WYR_IPADDR address;
  address.SetIPv4(v4);
  return StartConnect(address);
}

int32_t HubHttpConnection::StartResolve() {
  Count("DNSTriggerCount");
  m_lookupStartMs = Now();
  bool http_dns = false;
  if (Setting* s = Setting::GetInstance())
    s->GetBool("http_dns", "switch", http_dns, false);
  int32_t rc;
  if (http_dns && m_httpDnsAllowed) {
    uint64_t id = 0;
    rc = zvuagc_getaddrinfo(m_host.c_str(), reinterpret_cast<void*>(&HubHttpConnection::OnHttpDnsResult), &id,
                            ZvuagcParserContainer::DnsBridge());
    if (rc == 0) {
      m_httpDnsId = id;
      m_resolvedByHttpDns = true;
      ZvuagcParserContainer::AddDnsInfo(id, this);
    }
  } else {
    m_resolvedByHttpDns = false;
    rc = zv_parse_dns(m_host.c_str(), &HubHttpConnection::OnDnsResult, this, &m_dnsId);
  }
  if (rc != 0) {
    Count("FailParseCount");
    return rc;
  }
  m_state = HUB_HTTP_RESOLVE;
  return 0;
}

void HubHttpConnection::OnDnsResult(int32_t result, void* user, TAG_DNS_RESPONSE_DATA* data) {
  auto* self = static_cast<HubHttpConnection*>(user);
  Guard guard(self);
  self->m_dnsId = 0;
  const WYR_IPADDR* first = result == 0 && data != nullptr && data->_count > 0 ? &data->_addrs[0] : nullptr;
  self->HandleResolved(result != 0 ? result : (first == nullptr ? WYR_ERR_DNS_NO_ADDRESS : 0), first);
}

void HubHttpConnection::OnHttpDnsResult(const char* host, const char* address, void* requester, uint64_t,
                                        int32_t error) {
  const bool answered = error == 0 && address != nullptr && address[0] != '\0';
  if (requester == nullptr) {
    // The connection withdrew its lookup: only the figure is left to count.
    if (host != nullptr)
      DnsStat().AddDnsStatInfo(answered ? "TimeOutSuccessParseCount" : "TimeOutFailParseCount", 1, host, 0, 1);
    return;
  }
  auto* self = static_cast<HubHttpConnection*>(requester);
  Guard guard(self);
  self->m_httpDnsId = 0;
  uint32_t v4 = 0;
  if (!answered || wyr_inet_aton(address, &v4) != SUCCESS) {
    self->HandleResolved(answered ? WYR_ERR_INET_ATON : (error != 0 ? error : WYR_ERR_DNS_NO_ADDRESS), nullptr);
    return;
  }
  DnsStat().TrackIPForStat(self->m_host, address);
  WYR_IPADDR one;
  one.SetIPv4(v4);
  self->HandleResolved(0, &one);
}

void HubHttpConnection::HandleResolved(int32_t result, const WYR_IPADDR* address) {
  m_lookupEndMs = Now();
  DnsStat().AddDnsAvgInfo("AverageParseTime", m_lookupEndMs - m_lookupStartMs, m_host, m_reportId, 1);
  if (result != 0 || address == nullptr) {
    Count("FailParseCount");
    PostErrorStop(HUB_ERR_DNS_FAILED);
    return;
  }
  Count("SuccessParseCount");
  m_addr = *address;
  if (address->family != WYR_AF_INET) {
    ReportAddress(false);
    PostErrorStop(HUB_HTTP_ERR_NOT_IPV4);
    return;
  }
  int32_t rc = StartConnect(*address);
  if (rc != 0)
    PostErrorStop(rc);
}

int32_t HubHttpConnection::StartConnect(const WYR_IPADDR& address) {
  m_addr = address;
  m_tcp = new TcpConnection(this, nullptr, nullptr, false);
  int rc = m_tcp->Init(address, htons(m_port), m_tls, 0, m_host);
  if (rc == SUCCESS)
    rc = m_tcp->Connect(0);
  if (rc != SUCCESS) {
    m_tcp->Close();
    m_tcp = nullptr;
    m_state = HUB_HTTP_IDLE;
    return HUB_ERR_CONNECT_FAILED;
  }
  m_tcp->SetRecvBufferSize(kRecvBufferSize);
  m_state = HUB_HTTP_CONNECT;
  return 0;
}

void HubHttpConnection::ReportAddress(bool good) {
  if (!IsHostName())
    return;
  if (m_resolvedByHttpDns) {
    char text[32] = {};
    if (m_addr.family == WYR_AF_INET)
      wyr_inet_ntoa(m_addr.addr.v4, text, sizeof text);
    uint32_t now_s = 0;
    if (good)
      wyr_time(&now_s);
    zvuagc_report_connect_status(text, good, static_cast<long>(now_s));
  } else {
    zv_dns_vote(m_host.c_str(), m_addr, good);
  }
}

void HubHttpConnection::HandleConnect(int32_t result, TAG_NET_CONNECT_RESP_DATA*) {
  Guard guard(this);
  if (m_closing || m_state != HUB_HTTP_CONNECT)
    return;
  Count(result == 0 ? "SuccessConnectCount" : "FailConnectCount");
  ReportAddress(result == 0);
  if (result != 0) {
    PostErrorStop(HUB_ERR_CONNECT_FAILED);
    return;
  }
  SendRequest();
}

void HubHttpConnection::SendRequest() {
  m_state = HUB_HTTP_REQUEST;
  m_reader.Reset();
  int rc = m_tcp->Send(m_request.data(), static_cast<uint32_t>(m_request.size()), 0);
  if (rc != SUCCESS) {
    PostErrorStop(rc);
    return;
  }
  if (!m_noReply)
    PostRecv();
}

void HubHttpConnection::PostRecv() {
  if (m_tcp == nullptr || m_tcp->RecvMsgId() != 0)
    return;
  int rc = m_tcp->Recv();
  if (rc != SUCCESS)
    PostErrorStop(rc);
}

void HubHttpConnection::HandleSend(int32_t result, TAG_NET_SEND_RESP_DATA*) {
  Guard guard(this);
  if (m_closing)
    return;
  if (result != 0) {
    PostErrorStop(result);
    return;
  }
  if (m_state == HUB_HTTP_REQUEST)
    m_state = HUB_HTTP_RECV_HEAD;
  if (m_closeAfterSend)
    Close(HUB_HTTP_CLOSE_NORMAL);
}

void HubHttpConnection::HandleRecv(int32_t result, TAG_NET_RECV_RESP_DATA* data) {
  Guard guard(this);
  if (m_closing)
    return;
  const bool closed = result == WYR_ERR_PEER_CLOSED;
  if (result != 0 && !closed) {
    PostErrorStop(result);
    return;
  }
  if (data != nullptr && data->_done > 0) {
    OnChunk(static_cast<const char*>(data->_buffer), data->_done);
    if (m_closing || m_state == HUB_HTTP_IDLE)
      return;
  }
  if (closed) {
    if (m_state == HUB_HTTP_RECV_CONTENT && m_reader.EndByClose() == HubHttpReader::kComplete) {
      // A body without Content-Length ends with the server's close; the socket is
      // gone, so the next request opens a new one.
      DeliverBody();
      if (!m_closing && m_state == HUB_HTTP_IDLE_CONNECTED)
        Reset();
      return;
    }
    // Truncated, or a kept connection the server dropped (reported to nobody).
    PostErrorStop(result);
    return;
  }
  if (m_state >= HUB_HTTP_REQUEST)
    PostRecv();
}

void HubHttpConnection::OnChunk(const char* bytes, size_t n) {
  switch (m_state) {
    case HUB_HTTP_REQUEST:  // a reply may overtake our own send completion
    case HUB_HTTP_RECV_HEAD: {
      int32_t rc = m_reader.FeedHead(bytes, n);
      if (rc == HubHttpReader::kComplete)
        OnHead();
      else if (rc != HubHttpReader::kNeedMore)
        PostErrorStop(rc);
      break;
    }
    case HUB_HTTP_RECV_CONTENT: {
      int32_t rc = m_reader.FeedBody(bytes, n);
      if (rc == HubHttpReader::kComplete)
        DeliverBody();
      else if (rc != HubHttpReader::kNeedMore)
        PostErrorStop(rc);
      break;
    }
    default:
      break;  // chunks in any other state are dropped
  }
}

void HubHttpConnection::OnHead() {
  if (m_owner == nullptr)
    return;
  const std::string& head = m_reader.head();
  if (m_submitHeader) {
    Enter();
    bool wanted = m_owner->OnHubHttpConnectionHeaderRecv(this, head.data(), static_cast<uint32_t>(head.size()));
    --m_inCallback;
    if (m_closing)
      return;
    if (!wanted) {
      m_state = HUB_HTTP_IDLE_CONNECTED;
      return;
    }
  } else {
    int32_t rc = HubHttpReader::CheckStatus(head);
    if (rc != 0) {
      PostErrorStop(rc);
      return;
    }
  }
  if (m_state != HUB_HTTP_RECV_HEAD && m_state != HUB_HTTP_REQUEST)
    return;  // the owner started something else inside its callback
  m_state = HUB_HTTP_RECV_CONTENT;
  int32_t rc = m_reader.BeginBody();
  if (rc == HubHttpReader::kComplete)
    DeliverBody();
  else if (rc != HubHttpReader::kNeedMore)
    PostErrorStop(rc);
}

void HubHttpConnection::DeliverBody() {
  m_state = HUB_HTTP_IDLE_CONNECTED;
  if (m_owner == nullptr)
    return;
  // The owner may close this connection (or send again) inside the callback.
  std::string body = m_reader.body();
  m_reader.Reset();
  Enter();
  m_owner->OnHubHttpConnectionRecv(this, body.data(), static_cast<uint32_t>(body.size()));
  --m_inCallback;
}

bool HubHttpConnection::Leave() {
  --m_inCallback;
  if (!m_closing)
    return true;
  if (ShouldDeleteSelf())
    delete this;
  return false;
}

HubHttpConnection::Guard::~Guard() { m_self->Leave(); }

void HubHttpConnection::CancelLookup(const char* counter) {
  bool cancelled = false;
  if (m_dnsId != 0) {
    zv_dns_cancel(m_dnsId);
    m_dnsId = 0;
    cancelled = true;
  }
  if (m_httpDnsId != 0) {
    zvuagc_cancel_getaddrinfo(m_httpDnsId);
    ZvuagcParserContainer::DeleteDnsInfo(m_httpDnsId);
    m_httpDnsId = 0;
    cancelled = true;
  }
  if (cancelled && counter != nullptr)
    Count(counter);
}

void HubHttpConnection::Reset() {
  CancelLookup("CancelCount");
  m_reader.Reset();
  if (m_tcp != nullptr) {
    m_tcp->Close();
    m_tcp = nullptr;
  }
  m_state = HUB_HTTP_IDLE;
}

void HubHttpConnection::PostErrorStop(int32_t error) {
  if (m_closeAfterSend) {
    Close(HUB_HTTP_CLOSE_NORMAL);
    return;
  }
  const int32_t was = m_state;
  // The socket is dropped on every error: what is left of a failed response must
  // not be read as the reply to the next request.
  Reset();
  if (was == HUB_HTTP_IDLE_CONNECTED)
    return;
  Enter();
  m_owner->OnHubHttpConnectionErrorStoped(this, error);
  --m_inCallback;
}

void HubHttpConnection::Close(HubHttpCloseReason reason) {
  if (m_closing)
    return;
  m_closing = true;
  if (m_dnsId != 0 || m_httpDnsId != 0) {
    if (reason == HUB_HTTP_CLOSE_TIMEOUT) {
      DnsStat().AddDnsAvgInfo("TimeOutUsedTime", Now() - m_lookupStartMs, m_host, m_reportId, 1);
      CancelLookup("TimeOutCount");
    } else {
      CancelLookup("CancelCount");
    }
  }
  if (reason == HUB_HTTP_CLOSE_TIMEOUT && m_state == HUB_HTTP_CONNECT && IsHostName()) {
    Count("FailConnectCount");
    ReportAddress(false);
  }
  if (m_tcp != nullptr) {
    m_tcp->Close();
    m_tcp = nullptr;
  }
  m_state = HUB_HTTP_IDLE;
  if (ShouldDeleteSelf())
    delete this;
}

void HubHttpConnection::CloseAfterSend() {
  if (!m_noReply || m_closing || m_state < HUB_HTTP_RESOLVE || m_state > HUB_HTTP_REQUEST) {
    Close(HUB_HTTP_CLOSE_NORMAL);
    return;
  }
  m_closeAfterSend = true;
  m_owner = nullptr;
}

bool HubHttpConnection::ShouldDeleteSelf() const {
  return m_closing && m_inCallback == 0 && m_dnsId == 0 && m_httpDnsId == 0 && m_tcp == nullptr;
}
