#include "engine/res_query/transport/HubClientSHUB.h"

#include <cstdio>
#include <cstring>

#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/hub_aes_mode.h"
#include "engine/res_query/packet/hub_packet_crypto.h"
#include "engine/res_query/transport/hub_reply_header.h"
#include "runtime/crypto/wyr_aes.h"
#include "runtime/crypto/wyr_aes_helper.h"
#include "runtime/platform/wyr_bytebuffer.h"
#include "runtime/threads/zvTimer.h"

namespace {

enum TimerKind : uintptr_t { kRetryTimer = 1, kCloseTimer = 2 };

const char* const kStateNames[] = {"SHUB: UNKNOW",      "SHUB: CONNECT_ERROR", "SHUB: CONNECT_TIMEOUT",
                                   "SHUB: DNS_ERROR",   "SHUB: UNKNOW_ERROR",  "SHUB: PARSE_ERROR",
                                   "SHUB: ZVUAGC_ERROR", "SHUB: SUCCESS"};

uint32_t ReadU32(const char* p) {
  char* cursor = const_cast<char*>(p);
  int32_t room = 4;
  int32_t v = 0;
  wyr_get_int32_from_lt(&cursor, &room, &v);
  return static_cast<uint32_t>(v);
}

}  // namespace

HubClientSHUB::HubClientSHUB(const std::string& host, uint16_t port, uint64_t owner_value)
    : m_ownerValue(owner_value), m_host(host), m_port(port) {}

HubClientSHUB::~HubClientSHUB() {
  Stop();
  std::memset(m_sessionKey, 0, sizeof m_sessionKey);
}

int32_t HubClientSHUB::SetParam(HubClientParamType key, uint64_t value) {
  switch (key) {
    case HUB_PARAM_AES:
      m_aes = value != 0;
      return 0;
    case HUB_PARAM_RSA:
      m_rsa = value != 0;
      return 0;
    case HUB_PARAM_RETRY_COUNT:
      m_retryCount = static_cast<uint32_t>(value);
      m_retriesLeft = m_retryCount;
      return 0;
    case HUB_PARAM_TIMEOUT:
      m_timeoutMs = static_cast<uint32_t>(value * 1000);
      return 0;
    case HUB_PARAM_PROTOCOL_VERSION:
      m_protocolVersion = static_cast<uint32_t>(value);
      return 0;
    case HUB_PARAM_KEEP_ALIVE:
      m_keepAlive = value != 0;
      return 0;
    case HUB_PARAM_NO_REPLY:
      m_noReply = value != 0;
      return 0;
    default:
      return HUB_ERR_BAD_PARAM_KEY;
  }
}

std::string HubClientSHUB::GetCurStateDescription() {
  return m_clientState >= 0 && m_clientState <= SHUB_SUCCESS ? kStateNames[m_clientState] : kStateNames[0];
}

uint32_t HubClientSHUB::BuildHttpHeader(char* buffer, uint32_t size, uint32_t body_length) const {
  int n = std::snprintf(buffer, size,
                        "POST / HTTP/1.1\r\nHost: %s:%u\r\nContent-Length: %u\r\n"
                        "Content-Type: application/octet-stream\r\nConnection: %s\r\n"
                        "User-Agent: Mozilla/4.0\r\nAccept: */*\r\n\r\n",
                        kHostPlaceholder, static_cast<unsigned>(m_port), body_length,
                        m_keepAlive ? "keep-alive" : "close");
  return n > 0 && static_cast<uint32_t>(n) < size ? static_cast<uint32_t>(n) : 0;
}

int32_t HubClientSHUB::BuildRequest(const uint8_t* plain, uint32_t plain_length) {
  uint32_t body = plain_length;
  if (m_aes)
    body = hub_aes_mode_length(plain_length);
  const uint32_t inner = body;  // what the RSA layer enciphers
  if (m_rsa)
    body = kRsaHeaderLength + AES_BLOCK_LEN * (inner / AES_BLOCK_LEN + 1);
  char head[kMaxHeadLength];
  m_headLength = BuildHttpHeader(head, sizeof head, body);
  if (m_headLength == 0)
    return HUB_ERR_NO_MEMORY;
  m_request.clear();
  try {
    // 16 bytes of room beyond the body for the in-place ciphers.
    m_request.assign(m_headLength + body + AES_BLOCK_LEN, '\0');
  } catch (const std::bad_alloc&) {
    return HUB_ERR_NO_MEMORY;
  }
  std::memcpy(m_request.data(), head, m_headLength);
  uint8_t* packet = reinterpret_cast<uint8_t*>(m_request.data() + m_headLength + (m_rsa ? kRsaHeaderLength : 0));
  std::memcpy(packet, plain, plain_length);
  uint32_t length = plain_length;
  if (m_aes && zv_aes_encrypt(packet, &length) != 0) {
    m_request.clear();
    return HUB_ERR_AES_ENCRYPT;
  }
  if (m_rsa) {
    // A session key that cannot be drawn fails the packet: never a zero key.
    if (gen_aes_key_by_user_data(packet, m_sessionKey) != 0 ||
        aes_encrypt_with_known_key(packet, &length, m_sessionKey) != 0) {
      std::memset(m_sessionKey, 0, sizeof m_sessionKey);
      m_request.clear();
      return HUB_ERR_SESSION_KEY;
    }
    char* pos = m_request.data() + m_headLength;
    int32_t room = static_cast<int32_t>(kRsaHeaderLength);
    if (build_rsa_encrypt_header(&pos, &room, kRsaTransportKeyId, m_sessionKey, length) != 0) {
      m_request.clear();
      return HUB_ERR_RSA_HEADER;
    }
  }
  m_request.resize(m_headLength + body);
  return 0;
}

int32_t HubClientSHUB::Start(IHubProtocol* command) {
  if (m_retryTimerId != 0)
    Stop();
  if (command == nullptr)
    return HUB_ERR_NO_COMMAND;
  uint64_t plain_length = 0;
  const uint8_t* plain = command->GetPlainPack(&plain_length);
  if (plain == nullptr || plain_length < kHubPacketHeaderLength || plain_length > UINT32_MAX / 2)
    return HUB_ERR_NO_PACKET;
  if (!HubHttpConnection::IsValidHost(m_host, m_port))
    return HUB_HTTP_ERR_NO_HOST;
  int32_t rc = BuildRequest(plain, static_cast<uint32_t>(plain_length));
  if (rc != 0)
    return rc;
  // A connection still inside an exchange (a report sent without awaiting its reply)
  // cannot carry this one; it finishes that send on its own.
  if (m_conn != nullptr && m_conn->GetState() != HUB_HTTP_IDLE && m_conn->GetState() != HUB_HTTP_IDLE_CONNECTED)
    LetConnectionGo();
  m_command = command;
  m_retriesLeft = m_retryCount;
  m_attemptFailed = false;
  rc = SendOutQueryPack();
  if (rc != 0) {
    m_command = nullptr;
    return rc;
  }
  if (m_noReply)
    command->OnPlainPackage(nullptr, 0);
  else
    StartRetryTimer(CurrentWaitMs());
  return 0;
}

int32_t HubClientSHUB::SendOutQueryPack() {
  if (m_conn == nullptr) {
    m_conn = new HubHttpConnection(this, m_ownerValue);
    m_conn->SetParam(HubHttpConnection::kParamNoReply, m_noReply);
  }
  int32_t rc = m_conn->SetHost(m_host, m_port);
  if (rc != 0)
    return rc;
  m_conn->SetReportId(m_reportId);
  return m_conn->RequestSend(m_request.data(), static_cast<uint32_t>(m_request.size()));
}

void HubClientSHUB::StartRetryTimer(uint32_t ms) {
  CancelRetryTimer();
  if (zvTimer* t = zv_get_thread_timer())
    m_retryTimerId = t->StartTimer(ms, 0, &HubClientSHUB::OnTimer, this, reinterpret_cast<void*>(kRetryTimer));
}

void HubClientSHUB::CancelRetryTimer() {
  if (m_retryTimerId != 0) {
    if (zvTimer* t = zv_get_thread_timer())
      t->CancelTimer(m_retryTimerId);
    m_retryTimerId = 0;
  }
}

void HubClientSHUB::OnTimer(uint64_t id, void* user1, void* user2) {
  auto* self = static_cast<HubClientSHUB*>(user1);
  if (reinterpret_cast<uintptr_t>(user2) == kCloseTimer) {
    self->m_closeTimerId = 0;
    self->CloseWaiting();
    return;
  }
  self->m_retryTimerId = 0;
  self->HandleTimeout(id);
}

void HubClientSHUB::CloseWaiting() {
  if (m_closeTimerId != 0) {
    if (zvTimer* t = zv_get_thread_timer())
      t->CancelTimer(m_closeTimerId);
    m_closeTimerId = 0;
  }
  if (m_closing != nullptr) {
    m_closing->Close(HUB_HTTP_CLOSE_NORMAL);
    m_closing = nullptr;
  }
}

void HubClientSHUB::CloseAfterUse() {
  if (m_conn == nullptr)
    return;
  // The waiting one is not on the stack: only the current one is.
  CloseWaiting();
  m_closing = m_conn;
  m_conn = nullptr;
  if (zvTimer* t = zv_get_thread_timer())
    m_closeTimerId = t->StartTimer(0, 0, &HubClientSHUB::OnTimer, this, reinterpret_cast<void*>(kCloseTimer));
}

void HubClientSHUB::FailCommand(int32_t error) {
  IHubProtocol* command = m_command;
  m_command = nullptr;
  if (command != nullptr)
    command->OnQueryFailed(error);
}

void HubClientSHUB::HandleTimeout(uint64_t) {
  m_clientState = SHUB_CONNECT_TIMEOUT;
  m_attemptFailed = true;
  if (m_conn != nullptr) {
    m_conn->Close(HUB_HTTP_CLOSE_TIMEOUT);
    m_conn = nullptr;
  }
  if (m_command == nullptr)
    return;
  if (m_retriesLeft == 0) {
    FailCommand(HUB_ERR_TIMEOUT);
    return;
  }
  --m_retriesLeft;
  int32_t rc = SendOutQueryPack();
  if (rc != 0) {
    FailCommand(rc);
    return;
  }
  if (!m_noReply)
    StartRetryTimer(CurrentWaitMs());
}

void HubClientSHUB::SetClientCurState(int32_t error) {
  if (error == HUB_ERR_CONNECT_FAILED)
    m_clientState = SHUB_CONNECT_ERROR;
  else if (error == HUB_ERR_DNS_FAILED)
    m_clientState = SHUB_DNS_ERROR;
}

void HubClientSHUB::OnHubHttpConnectionErrorStoped(HubHttpConnection*, int32_t error) {
  SetClientCurState(error);
  if (m_command == nullptr)
    return;
  m_attemptFailed = true;
  if (m_noReply) {
    StartRetryTimer(m_retriesLeft == 0 ? 0 : CurrentWaitMs());
    return;
  }
  if (m_retriesLeft > 0 && m_retryTimerId != 0)
    return;  // the retry timer resends
  CancelRetryTimer();
  CloseAfterUse();
  FailCommand(error);
}

void HubClientSHUB::OnHubHttpConnectionRecv(HubHttpConnection* connection, const char* data, uint32_t length) {
  if (m_command == nullptr)
    return;
  const uint32_t header = m_rsa ? 4 : kHubPacketHeaderLength;
  if (length < header) {
    OnHubHttpConnectionErrorStoped(connection, HUB_ERR_REPLY_TOO_SHORT);
    return;
  }
  const uint32_t encrypted = ReadU32(data + (m_rsa ? 0 : 8));
  if (encrypted > length - header) {
    OnHubHttpConnectionErrorStoped(connection, HUB_ERR_BAD_REPLY);
    return;
  }
  std::vector<char> packet;
  uint32_t packet_length;
  if (m_rsa) {
    packet.assign(data + 4, data + 4 + encrypted);
    packet_length = encrypted;
    if (aes_decrypt_with_known_key(reinterpret_cast<uint8_t*>(packet.data()), &packet_length, m_sessionKey) != 0) {
      OnHubHttpConnectionErrorStoped(connection, HUB_ERR_BAD_REPLY);
      return;
    }
  } else {
    packet_length = kHubPacketHeaderLength + encrypted;
    packet.assign(data, data + packet_length);
  }
  if (m_aes && zv_aes_decrypt(reinterpret_cast<uint8_t*>(packet.data()), &packet_length) != 0) {
    OnHubHttpConnectionErrorStoped(connection, HUB_ERR_BAD_REPLY);
    return;
  }
  m_clientState = SHUB_SUCCESS;
  m_attemptFailed = false;
  CancelRetryTimer();
  if (!m_keepAlive)
    CloseAfterUse();
  DeliverReply(packet.data(), packet_length);
}

void HubClientSHUB::DeliverReply(const char* data, uint32_t length) {
  IHubProtocol* command = m_command;
  m_command = nullptr;
  command->OnPlainPackage(reinterpret_cast<const uint8_t*>(data), length);
}

int32_t HubClientSHUB::Retry(int32_t retry_count, int32_t timeout_ms) {
  if (m_retryTimerId != 0 || m_request.empty())
    return HUB_ERR_RETRY_REFUSED;
  if (retry_count >= 0)
    m_retryCount = static_cast<uint32_t>(retry_count);
  if (timeout_ms >= 0)
    m_timeoutMs = static_cast<uint32_t>(timeout_ms);
  m_retriesLeft = m_retryCount;
  if (m_conn != nullptr && m_conn->GetState() != HUB_HTTP_IDLE && m_conn->GetState() != HUB_HTTP_IDLE_CONNECTED) {
    m_conn->Close(HUB_HTTP_CLOSE_NORMAL);
    m_conn = nullptr;
  }
  int32_t rc = SendOutQueryPack();
  if (rc != 0)
    return rc;
  StartRetryTimer(m_timeoutMs);
  return 0;
}

void HubClientSHUB::LetConnectionGo() {
  if (m_conn == nullptr)
    return;
  // A report sent without awaiting its reply was already answered as done: its
  // connection finishes the send rather than drop the report.
  if (m_noReply)
    m_conn->CloseAfterSend();
  else
    m_conn->Close(HUB_HTTP_CLOSE_NORMAL);
  m_conn = nullptr;
}

void HubClientSHUB::Stop() {
  m_command = nullptr;
  CancelRetryTimer();
  LetConnectionGo();
  CloseWaiting();
}

int32_t HubClientSHUB::ParsePlainPackCommonField(const uint8_t** data, uint64_t* length, uint16_t expected_command,
                                                 PlainPackCommonField* field, uint32_t special) {
  return hub_parse_reply_header(data, length, expected_command, field, special, &m_clientState);
}
