#include "vipchannel/channel/transport/OfflineHttpClient.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "runtime/net/wyr_addr.h"
#include "unified_access_sdk/zvuagc.h"
#include "vipchannel/channel/VipChannelDnsContainer.h"
#include "vipchannel/channel/VipStatModule.h"
#include "vipchannel/channel/transport/vip_transport_codes.h"
#include "vipchannel/channel/vip_channel_thread.h"

namespace {

enum OutcomeKind { kPackage = 0, kFailedKind = 1, kConnectionErrorKind = 2, kRetryKind = 3 };

// The access client's callback: its user pointer carries the channel's own lookup
// callback, which NotifyDnsFinish runs on the channel thread.
int32_t lookup_notifier(const char* host, const char* address, void* user, uint64_t lookup_id, int result) {
  return NotifyDnsFinish(host, address, reinterpret_cast<zvuagc_addrinfo_cb>(user), lookup_id, result);
}

bool is_loopback(uint32_t address_net) { return (ntohl(address_net) >> 24) == 127; }

}  // namespace

// One outcome of the exchange (or a new attempt), run on a later turn.
class OfflineHttpClient::OutcomeEvent : public offline_namespace::IAsynEvent {
 public:
  OutcomeEvent(OfflineHttpClient* client, int kind, int code) : m_client(client), m_kind(kind), m_code(code) {}
  void Run() override { m_client->RunOutcome(m_kind, m_code); }

 private:
  OfflineHttpClient* m_client;
  int m_kind;
  int m_code;
};

OfflineHttpClient::OfflineHttpClient(const VipServiceUrl& target, OfflineHubClientHttpEvent* listener)
    : m_target(target), m_listener(listener) {}

OfflineHttpClient::~OfflineHttpClient() {
  m_events.Clear();
  DropLookup(true);
  DropConnection();
  // The request carries its service's authorization: it does not stay in freed memory.
  if (!m_request.empty())
    OPENSSL_cleanse(m_request.data(), m_request.size());
}

uint32_t OfflineHttpClient::StartAsynchronousRequest() {
  uint64_t id = 0;
  const int rc = zvuagc_getaddrinfo(m_target.host.c_str(), reinterpret_cast<void*>(&OfflineHttpClient::DnsCallBack),
                                    &id, &lookup_notifier);
  if (rc != 0)
    return static_cast<uint32_t>(rc);
  if (id != 0) {
    m_lookupId = id;
    VipChannelDnsContainer::Add(id, this);
  }
  return 0;
}

int32_t OfflineHttpClient::DnsCallBack(const char* host, const char* address, void*, uint64_t lookup_id, int result) {
  OfflineHttpClient* client = VipChannelDnsContainer::Find(lookup_id);
  VipChannelDnsContainer::Remove(lookup_id);
  if (client == nullptr || client->m_lookupId != lookup_id)
    return 0;
  client->m_lookupId = 0;
  if (result != 0 || address == nullptr || address[0] == '\0') {
    client->ConnectionError(static_cast<int>(kVipTransportLookupFailed));
    return 0;
  }
  client->HandleDnsResult(host, address);
  return 0;
}

void OfflineHttpClient::HandleDnsResult(const char*, const char* address) {
  if (address == nullptr || m_connection != nullptr || m_state == kFailed || m_state == kDone)
    return;
  m_serverAddress = wyr_inet_addr(address);
  if (m_serverAddress == 0xFFFFFFFFu || m_serverAddress == 0) {
    ConnectionError(static_cast<int>(kVipTransportLookupFailed));
    return;
  }
  // Plain http only to this machine: anything else would carry the service's
  // authorization in clear.
  if (!m_target.tls && !is_loopback(m_serverAddress)) {
    ConnectionError(static_cast<int>(kVipTransportTlsFailed));
    return;
  }
  m_connection = std::make_unique<OfflineTcpConnection>(this, m_serverAddress, m_target.port, nullptr,
                                                        m_target.tls ? m_target.host : std::string());
  if (m_connection->Init() != 0) {
    ConnectionError(static_cast<int>(kVipTransportBusyOrConnect));
    return;
  }
  m_requestLength = static_cast<uint32_t>(m_request.size());
  if (m_requestLength == 0)
    return;
  m_state = kSending;
  if (m_connection->TcpSendAll(m_request.data(), m_requestLength) != 0)
    ConnectionError(static_cast<int>(kVipTransportBusyOrConnect));
}

void OfflineHttpClient::OnTcpConnectionError(OfflineTcpConnection*, int code) { ConnectionError(code); }

void OfflineHttpClient::OnTcpConnectionSend(OfflineTcpConnection*, int count) {
  if (m_state != kSending || static_cast<uint32_t>(count) != m_requestLength)
    return;
  if (!m_recvBuffer) {
    m_bufferSize = kHeadReadSize;
    m_recvBuffer.reset(new (std::nothrow) char[kHeadReadSize]);
    if (!m_recvBuffer) {
      PostErrorStop(static_cast<int>(kVipTransportNoMemory));
      return;
    }
  }
  m_header.Reset();
  m_state = kReadingHead;
  m_connection->TcpRecvOnce(m_recvBuffer.get(), m_bufferSize);
}

void OfflineHttpClient::OnTcpConnectionRecv(OfflineTcpConnection*, int count) {
  HandleNetRecv(static_cast<uint32_t>(count));
  if (m_state == kReadingHead) {
    m_connection->TcpRecvOnce(m_recvBuffer.get(), m_bufferSize);
  } else if (m_state == kReadingBody) {
    if (m_position < m_contentLength) {
      m_connection->TcpRecvAll(m_recvBuffer.get() + m_position, m_contentLength - m_position);
    } else {
      m_state = kDone;
      m_connection->Uninit();  // nothing more is read; bytes beyond the body are ignored
      PostOutcome(kPackage, 0);
    }
  }
}

void OfflineHttpClient::HandleNetRecv(uint32_t count) {
  if (m_state != kReadingHead) {
    m_position += count;
    return;
  }
  const uint32_t rc = m_header.Append(m_recvBuffer.get(), count);
  if (rc == 0)
    return;
  if (rc != 1) {
    PostErrorStop(static_cast<int>(rc));
    return;
  }
  VipHttpHead head;
  const uint32_t head_rc = vip_http_parse_head(m_header.head(), &head);
  m_status = head.status;
  if (m_taskId != 0 && VipStatModule::HasInstance())
    VipStatModule::GetInstance()->AddTaskStatInfo(m_taskId, "StatusCode", static_cast<uint64_t>(m_status), false);
  if (head_rc != 0) {
    PostErrorStop(static_cast<int>(head_rc));
    return;
  }
  m_contentLength = head.content_length;
  // One block of exactly the body's size (one byte for an empty body).
  m_recvBuffer.reset(new (std::nothrow) char[m_contentLength > 0 ? m_contentLength : 1]);
  if (!m_recvBuffer) {
    PostErrorStop(static_cast<int>(kVipTransportNoMemory));
    return;
  }
  std::memset(m_recvBuffer.get(), 0, m_contentLength > 0 ? m_contentLength : 1);
  const std::string& rest = m_header.rest();
  const size_t copied = rest.size() < m_contentLength ? rest.size() : m_contentLength;
  std::memcpy(m_recvBuffer.get(), rest.data(), copied);
  m_position = static_cast<uint32_t>(copied);
  m_bufferSize = m_contentLength - m_position;
  m_header.Reset();
  m_state = kReadingBody;
}

void OfflineHttpClient::ConnectionError(int code) {
  if (m_state == kFailed || m_state == kDone || m_outcomePosted)
    return;
  m_state = kFailed;
  if (m_connection)
    m_connection->Uninit();  // destroyed on the later turn, outside its callback
  const bool retry = code != static_cast<int>(kVipTransportTlsFailed) && m_retryCount < kMaxRetries;
  PostOutcome(retry ? kRetryKind : kConnectionErrorKind, code);
}

void OfflineHttpClient::PostErrorStop(int code) {
  if (m_state == kFailed || m_state == kDone || m_outcomePosted)
    return;
  m_state = kFailed;
  if (m_connection)
    m_connection->Uninit();
  PostOutcome(kFailedKind, code);
}

void OfflineHttpClient::PostOutcome(int kind, int code) {
  m_outcomePosted = true;
  auto* event = new OutcomeEvent(this, kind, code);
  if (m_events.BindEvent(event) != 0)
    delete event;  // the channel's queue is gone or full: the owner's window ends the call
}

void OfflineHttpClient::RunOutcome(int kind, int code) {
  m_outcomePosted = false;
  if (kind == kRetryKind) {
    Retry();
    return;
  }
  DropConnection();
  OfflineHubClientHttpEvent* listener = m_listener;
  // The listener may destroy this client in its callback: nothing is touched after.
  switch (kind) {
    case kPackage:
      listener->OnRecvPackage(this, m_recvBuffer.get(), m_contentLength);
      return;
    case kFailedKind:
      listener->OnFailed(this, code);
      return;
    default:
      listener->OnTcpConnectionErr(this, code);
      return;
  }
}

void OfflineHttpClient::Retry() {
  ++m_retryCount;
  DropConnection();
  ResetAnswer();
  m_state = kIdle;
  if (StartAsynchronousRequest() != 0) {
    m_state = kFailed;
    PostOutcome(kConnectionErrorKind, static_cast<int>(kVipTransportLookupFailed));
  }
}

uint32_t OfflineHttpClient::TryToRequestAgain() {
  if (m_retryCount >= kMaxRetries) {
    // Whatever was pending gives way to this one report.
    m_events.Clear();
    DropLookup(true);
    m_state = kIdle;
    m_outcomePosted = false;
    PostErrorStop(static_cast<int>(kVipTransportRetriesDone));
    return kVipTransportRetriesDone;
  }
  ++m_retryCount;
  m_events.Clear();
  m_outcomePosted = false;
  DropLookup(true);
  DropConnection();
  ResetAnswer();
  m_state = kIdle;
  return StartAsynchronousRequest();
}

bool OfflineHttpClient::IsDomain(const char* text) {
  if (text == nullptr)
    return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p > '9')
      return true;
  return false;
}

void OfflineHttpClient::DropLookup(bool cancel) {
  if (m_lookupId == 0)
    return;
  if (cancel)
    zvuagc_cancel_getaddrinfo(m_lookupId);
  VipChannelDnsContainer::Remove(m_lookupId);
  m_lookupId = 0;
}

void OfflineHttpClient::DropConnection() {
  if (m_connection) {
    m_connection->Uninit();
    m_connection.reset();
  }
}

void OfflineHttpClient::ResetAnswer() {
  m_header.Reset();
  m_recvBuffer.reset();
  m_bufferSize = kHeadReadSize;
  m_contentLength = 0;
  m_position = 0;
  m_status = 0;
}
