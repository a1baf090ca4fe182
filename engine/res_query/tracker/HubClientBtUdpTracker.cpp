#include "engine/res_query/tracker/HubClientBtUdpTracker.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>

#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/tracker/bt_tracker_announce.h"
#include "runtime/net/DnsNewParser.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/threads/zvTimer.h"
#include "stat/DnsStatInfo.h"

namespace {

constexpr int32_t kNoParams = 111057;
constexpr int32_t kCancelled = 9981;
constexpr int32_t kCannotPost = 111025;
std::atomic<int32_t> g_live_ops{0};

enum OpKind { kOpConnect, kOpSend, kOpRecv };

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

// What the operations in flight share with their transport: the transport while it
// lives, and how many of them are still to come back. The last answer after the
// transport went deletes it.
struct HubClientBtUdpTracker::Core {
  HubClientBtUdpTracker* owner = nullptr;
  int32_t pending = 0;
};

// One operation: its id, its kind and its own buffer (a datagram to send, or room
// for one to receive), valid until its answer, also after a cancel.
struct HubClientBtUdpTracker::Op {
  Op(Core* c, OpKind k) : core(c), kind(k) {}
  Core* core;
  OpKind kind;
  uint64_t id = 0;
  std::vector<uint8_t> buffer;
};

int32_t HubClientBtUdpTracker::LiveOperations() { return g_live_ops.load(); }

HubClientBtUdpTracker::HubClientBtUdpTracker(const std::string& host, uint16_t port, uint64_t owner_value)
    : m_ownerValue(owner_value), m_host(host), m_port(port), m_core(new Core) {
  m_core->owner = this;
}

HubClientBtUdpTracker::~HubClientBtUdpTracker() {
  Reset(false);
  m_command = nullptr;
  if (m_sock != -1) {
    // Operations still waiting on the socket are answered (9981) before it closes.
    zv_close(m_sock);
    m_sock = -1;
  }
  m_core->owner = nullptr;
  if (m_core->pending == 0)
    delete m_core;
}

int32_t HubClientBtUdpTracker::SetParam(HubClientParamType, uint64_t) { return kNoParams; }

bool HubClientBtUdpTracker::IsHostName() const {
  for (char c : m_host)
    if (c > '9')
      return true;
  return false;
}

void HubClientBtUdpTracker::Count(const char* name) { DnsStat().AddDnsStatInfo(name, 1, m_host, m_reportId, 1); }

int32_t HubClientBtUdpTracker::Start(IHubProtocol* command) {
  if (m_command != nullptr)
    return 1;
  if (command == nullptr)
    return HUB_ERR_NO_COMMAND;
  if (m_host.empty() || m_port == 0)
    return HUB_HTTP_ERR_NO_HOST;
  m_command = command;
  m_retries = 0;
  int32_t rc;
  if (IsHostName()) {
    rc = Resolve();
  } else {
    in_addr a{};
    if (inet_pton(AF_INET, m_host.c_str(), &a) != 1) {
      rc = HUB_HTTP_ERR_NO_HOST;
    } else {
      m_addr.SetIPv4(a.s_addr);
      m_state = BT_UDP_ADDRESS_KNOWN;
      rc = ConnectSocket();
    }
  }
  if (rc != 0) {
    // Query returns the code: no result may follow, so nothing is left running.
    Reset(false);
    m_command = nullptr;
    m_state = BT_UDP_IDLE;
  }
  return rc;
}

int32_t HubClientBtUdpTracker::Resolve() {
  Count("DNSTriggerCount");
  m_lookupStartMs = wyr_monotonic_ms();
  const int rc = zv_parse_dns(m_host.c_str(), &HubClientBtUdpTracker::OnDns, this, &m_dnsId);
  if (rc != 0) {
    m_dnsId = 0;
    Count("FailParseCount");
    return 1;
  }
  ArmStepTimer();
  m_state = BT_UDP_RESOLVING;
  return 0;
}

void HubClientBtUdpTracker::OnDns(int32_t result, void* user, TAG_DNS_RESPONSE_DATA* data) {
  static_cast<HubClientBtUdpTracker*>(user)->HandleDns(result, data);
}

void HubClientBtUdpTracker::HandleDns(int32_t result, TAG_DNS_RESPONSE_DATA* data) {
  m_dnsId = 0;
  if (m_state != BT_UDP_RESOLVING || m_command == nullptr)
    return;
  DnsStat().AddDnsAvgInfo("AverageParseTime", wyr_monotonic_ms() - m_lookupStartMs, m_host, m_reportId, 1);
  if (result != 0 || data == nullptr || data->_count <= 0) {
    Count("FailParseCount");
    ArmStepTimer();
    return;
  }
  Count("SuccessParseCount");
  const WYR_IPADDR& first = data->_addrs[0];
  if (first.family != WYR_AF_INET) {
    zv_dns_vote(m_host.c_str(), first, false);
    ArmStepTimer();
    return;
  }
  CancelStepTimer();
  m_addr = first;
  m_state = BT_UDP_ADDRESS_KNOWN;
  // A socket that cannot be opened or connected now ends the announce with its code.
  const int32_t rc = ConnectSocket();
  if (rc != 0)
    Fail(rc);
}

int32_t HubClientBtUdpTracker::ConnectSocket() {
  if (m_sock == -1) {
    const int rc = zv_socket(WYR_AF_INET, 2, 0, &m_sock, 0);
    if (rc != 0) {
      m_sock = -1;
      return rc;
    }
  }
  auto* op = new Op(m_core, kOpConnect);
  const int rc = zv_asyn_connect1(m_sock, m_addr, htons(m_port), &HubClientBtUdpTracker::OnNet, op, &op->id);
  if (rc != 0) {
    delete op;
    return rc;
  }
  ++m_core->pending;
  ++g_live_ops;
  m_netId = op->id;
  ArmStepTimer();
  m_state = BT_UDP_CONNECTING;
  return 0;
}

int32_t HubClientBtUdpTracker::Send(const std::vector<uint8_t>& datagram) {
  auto* op = new Op(m_core, kOpSend);
  op->buffer = datagram;
  const int rc = zv_asyn_send(m_sock, op->buffer.data(), static_cast<uint32_t>(op->buffer.size()),
                              &HubClientBtUdpTracker::OnNet, op, &op->id);
  if (rc != 0) {
    delete op;
    return rc;
  }
  ++m_core->pending;
  ++g_live_ops;
  m_sendId = op->id;
  return 0;
}

int32_t HubClientBtUdpTracker::PostRecv() {
  auto* op = new Op(m_core, kOpRecv);
  op->buffer.resize(kRecvBufferSize);
  const int rc = zv_asyn_recv(m_sock, op->buffer.data(), kRecvBufferSize, &HubClientBtUdpTracker::OnNet, op, &op->id,
                              NET_RECV_SOME);
  if (rc != 0) {
    delete op;
    return rc;
  }
  ++m_core->pending;
  ++g_live_ops;
  m_netId = op->id;
  return 0;
}

int32_t HubClientBtUdpTracker::SendConnectRequest() {
  if (!bt_tracker_random(&m_transactionId))
    return HUB_ERR_SESSION_KEY;
  for (int i = 0; i < 8; ++i)
    m_connectRequest[i] = static_cast<uint8_t>(kProtocolId >> (8 * (7 - i)));
  PutBe32(m_connectRequest + 8, 0);
  PutBe32(m_connectRequest + 12, m_transactionId);
  int32_t rc = Send(std::vector<uint8_t>(m_connectRequest, m_connectRequest + 16));
  if (rc != 0)
    return rc;
  ArmStepTimer();
  m_state = BT_UDP_CONNECT_SENT;
  return PostRecv();
}

int32_t HubClientBtUdpTracker::SendAnnounce() {
  if (!bt_tracker_random(&m_transactionId))
    return HUB_ERR_SESSION_KEY;
  uint64_t length = 0;
  const uint8_t* plain = m_command->GetPlainPack(&length);
  if (plain == nullptr || length < 16 || length > kRecvBufferSize)
    return HUB_ERR_NO_PACKET;
  std::vector<uint8_t> announce(plain, plain + length);
  std::memcpy(announce.data(), m_connectRequest, 8);
  PutBe32(announce.data() + 12, m_transactionId);
  int32_t rc = Send(announce);
  if (rc != 0)
    return rc;
  ArmStepTimer();
  m_state = BT_UDP_ANNOUNCE_SENT;
  return PostRecv();
}

void HubClientBtUdpTracker::OnNet(int32_t result, void* user, void* response) {
  auto* op = static_cast<Op*>(user);
  Core* core = op->core;
  --core->pending;
  --g_live_ops;
  HubClientBtUdpTracker* self = core->owner;
  if (self != nullptr) {
    switch (op->kind) {
      case kOpConnect:
        if (op->id == self->m_netId) {
          self->m_netId = 0;
          self->HandleConnect(result);
        }
        break;
      case kOpSend:
        if (op->id == self->m_sendId) {
          self->m_sendId = 0;
          self->HandleSend(result);
        }
        break;
      case kOpRecv:
        if (op->id == self->m_netId) {
          self->m_netId = 0;
          const auto* r = static_cast<const TAG_NET_RECV_RESP_DATA*>(response);
          const uint32_t done = r != nullptr && r->_done <= op->buffer.size() ? r->_done : 0;
          self->HandleRecv(result, op->buffer.data(), done);
        }
        break;
    }
  }
  delete op;
  if (core->owner == nullptr && core->pending == 0)
    delete core;
}

void HubClientBtUdpTracker::HandleConnect(int32_t result) {
  if (m_state != BT_UDP_CONNECTING || result == kCancelled || result == kCannotPost)
    return;
  if (result != 0) {
    ArmStepTimer();
    return;
  }
  CancelStepTimer();
  m_state = BT_UDP_CONNECTED;
  const int32_t rc = SendConnectRequest();
  if (rc != 0)
    Fail(rc);
}

void HubClientBtUdpTracker::HandleSend(int32_t result) {
  if (result == 0 || result == kCancelled || result == kCannotPost || m_command == nullptr)
    return;
  ArmStepTimer();
}

void HubClientBtUdpTracker::HandleRecv(int32_t result, const uint8_t* data, uint32_t length) {
  if (result == kCancelled || result == kCannotPost || m_command == nullptr)
    return;
  if (result == 0) {
    const int32_t action = bt_udp_datagram_action(data, length, m_transactionId);
    if (m_state == BT_UDP_CONNECT_SENT && action == 0 && length >= 16) {
      CancelStepTimer();
      std::memcpy(m_connectRequest, data + 8, 8);
      m_state = BT_UDP_ID_RECEIVED;
      const int32_t rc = SendAnnounce();
      if (rc != 0)
        Fail(rc);
      return;
    }
    if (m_state == BT_UDP_ANNOUNCE_SENT && action == 1) {
      CancelStepTimer();
      m_state = BT_UDP_DELIVERED;
      IHubProtocol* command = m_command;
      m_command = nullptr;
      command->OnPlainPackage(data, length);
      return;
    }
  }
  // Not the step's answer (or a failed receive): a late copy of an earlier reply must
  // not cost the step its wait, so the next datagram is read at once while the step's
  // timer runs on.
  ArmStepTimer();
  if (m_state == BT_UDP_CONNECT_SENT || m_state == BT_UDP_ANNOUNCE_SENT) {
    if (PostRecv() != 0)
      return;  // the timer repeats the step
  }
}

void HubClientBtUdpTracker::ArmStepTimer() {
  if (m_timerId != 0)
    return;
  if (zvTimer* t = zv_get_thread_timer())
    m_timerId = t->StartTimer(kStepMs, 0, &HubClientBtUdpTracker::OnTimer, this, nullptr);
}

void HubClientBtUdpTracker::CancelStepTimer() {
  if (m_timerId == 0)
    return;
  if (zvTimer* t = zv_get_thread_timer())
    t->CancelTimer(m_timerId);
  m_timerId = 0;
}

void HubClientBtUdpTracker::OnTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<HubClientBtUdpTracker*>(user1);
  self->m_timerId = 0;
  self->Retry(-1, -1);
}

void HubClientBtUdpTracker::Reset(bool timed_out) {
  if (m_dnsId != 0) {
    zv_dns_cancel(m_dnsId);
    m_dnsId = 0;
    if (timed_out) {
      DnsStat().AddDnsAvgInfo("TimeOutUsedTime", wyr_monotonic_ms() - m_lookupStartMs, m_host, m_reportId, 1);
      Count("TimeOutCount");
    } else {
      Count("CancelCount");
    }
  }
  if (m_sendId != 0) {
    zv_cancel_net_msg(m_sendId);
    m_sendId = 0;
  }
  if (m_netId != 0) {
    zv_cancel_net_msg(m_netId);
    m_netId = 0;
    if (timed_out && m_state == BT_UDP_CONNECTING && IsHostName()) {
      Count("FailConnectCount");
      zv_dns_vote(m_host.c_str(), m_addr, false);
    }
  }
  CancelStepTimer();
}

void HubClientBtUdpTracker::Fail(int32_t code) {
  Reset(false);
  IHubProtocol* command = m_command;
  m_command = nullptr;
  if (command != nullptr)
    command->OnQueryFailed(code);
}

int32_t HubClientBtUdpTracker::Retry(int32_t, int32_t) {
  if (m_command == nullptr)
    return 0;
  Reset(true);
  if (m_retries >= kMaxRetries) {
    Fail(HUB_ERR_TIMEOUT);
    return HUB_ERR_TIMEOUT;
  }
  ++m_retries;
  int32_t rc = 0;
  switch (m_state) {
    case BT_UDP_RESOLVING:
      rc = Resolve();
      break;
    case BT_UDP_CONNECTING:
      rc = ConnectSocket();
      break;
    case BT_UDP_CONNECT_SENT:
      rc = SendConnectRequest();
      break;
    case BT_UDP_ANNOUNCE_SENT:
      rc = SendAnnounce();
      break;
    default:
      break;
  }
  if (rc != 0)
    Fail(rc);
  return rc;
}

void HubClientBtUdpTracker::Stop() {
  Reset(false);
  m_command = nullptr;
}
