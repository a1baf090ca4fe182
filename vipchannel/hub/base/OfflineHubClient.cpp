#include "vipchannel/hub/base/OfflineHubClient.h"

#include <chrono>
#include <vector>

#include "vipchannel/channel/VipStatModule.h"
#include "vipchannel/hub/base/HubPacket.h"
#include "vipchannel/zv_common/VipChannelSettings.h"

namespace {

constexpr int kNotOk = 11103;      // the transport's "answer not 200"
constexpr int kBadLength = 11105;  // and "unusable Content-Length"

std::string hub_url(MemberHub hub) {
  const VipChannelSettings s = vip_channel_settings();
  switch (hub) {
    case MemberHub::kBilling:
      return s.billing_hub_url;
    case MemberHub::kHighSpeed:
      return s.high_speed_hub_url;
    case MemberHub::kTrial:
      return s.trial_hub_url;
    case MemberHub::kOffline:
      return s.offline_hub_url;
  }
  return std::string();
}

}  // namespace

uint64_t hub_clock_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

OfflineHubClient::OfflineHubClient(uint64_t hub_task_id, OfflineHubClientEvent* target, MemberHub hub,
                                   HubFailureFamily family)
    : m_hubTaskId(hub_task_id), m_target(target), m_hub(hub), m_family(family) {}

OfflineHubClient::~OfflineHubClient() {
  m_events.Clear();
  ReleaseHttpClient();
}

int32_t OfflineHubClient::QueryResource() {
  if (!m_http) {
    VipServiceUrl target;
    // An address that is not set (or not valid) leaves the host empty: the start is
    // refused below and the request finishes with the access client's code.
    if (!vip_parse_service_url(hub_url(m_hub), &target))
      target.host.clear();
    m_hostHeader = target.HostHeader();
    m_http = std::make_unique<OfflineHttpClient>(target, this);
  }
  std::string request;
  EncodeHttpContend(request);
  if (request.empty()) {
    FailWith(static_cast<int32_t>(kHubRequestTooLarge));
    return 0;
  }
  if (GivesHttpTaskId())
    m_http->SetTaskId(m_hubTaskId);
  m_http->BuildRequestHeader(request);
  if (CostKey() != nullptr)
    m_startTime = hub_clock_ms();
  const uint32_t rc = m_http->StartAsynchronousRequest();
  if (rc != 0)
    OnFailed(m_http.get(), static_cast<int>(rc));
  return 0;
}

void OfflineHubClient::EncodeHttpContend(std::string& out) {
  std::vector<char> packet(kHubWorkAreaSize, '\0');
  const uint32_t length = ProtocolWrappPackage(packet.data(), kHubWorkAreaSize);
  if (length == 0)
    return;
  EncodeHttpHeader(length, out);
  out.append(packet.data(), length);
}

void OfflineHubClient::EncodeHttpHeader(uint32_t length, std::string& out) {
  out += RequestLine();
  out += "Content-Length: " + std::to_string(length) + "\r\n";
  out += "Content-Type: application/x-www-form-urlencoded\r\n";
  out += "Connection: Close\r\n";
  out += "Host: " + m_hostHeader + "\r\n";
  out += "Accept: */*\r\n\r\n";
}

void OfflineHubClient::OnFailed(OfflineHttpClient* client, int code) {
  (void)client;
  int32_t stored = code;
  switch (m_family) {
    case HubFailureFamily::kBilling:
      if (code == kNotOk || code == kBadLength)
        stored = 500;
      break;
    case HubFailureFamily::kHighSpeed:
      if (code == kNotOk || code == kBadLength)
        stored = 1;
      break;
    case HubFailureFamily::kTrial:
      stored = -1;
      break;
    case HubFailureFamily::kOffline:
      if (code == kNotOk || code == kBadLength)
        stored = 4;
      break;
  }
  FailWith(stored);
}

void OfflineHubClient::OnRecvPackage(OfflineHttpClient* client, char* data, unsigned int length) {
  (void)client;
  if (CostKey() != nullptr)
    AddStat(CostKey(), hub_clock_ms() - m_startTime);
  if (length == 0 || data == nullptr) {
    // An empty answer is not a reply: the request ends instead of waiting for ever.
    FailWith(static_cast<int32_t>(kHubReplyMalformed));
    return;
  }
  m_received.assign(data, length);
  ProtocolDecodePackage(m_received);
}

void OfflineHubClient::OnTcpConnectionErr(OfflineHttpClient* client, int code) {
  if (!RetryQuery())
    OnFailed(client, code);
}

void OfflineHubClient::ProtocolDecodePackage(std::string& received) {
  std::string plain;
  if (OpenHubReply(received, &plain) != 0) {
    received.clear();
    StoreError(static_cast<int32_t>(kHubReplyMalformed));
    PostFinish(m_family == HubFailureFamily::kTrial);
    return;
  }
  const HubDecodeOutcome outcome = DecodeReply(plain);
  if (outcome == HubDecodeOutcome::kRequeried)
    return;
  received.clear();
  PostFinish(outcome == HubDecodeOutcome::kFinishedRelease);
}

bool OfflineHubClient::RetryQuery() {
  if (m_retryCount >= kMaxRequeries)
    return false;
  ReleaseHttpClient();
  ++m_retryCount;
  QueryResource();
  return true;
}

void OfflineHubClient::ReleaseHttpClient() { m_http.reset(); }

uint32_t OfflineHubClient::GetServerErrorCode(uint32_t code) const {
  switch (m_family) {
    case HubFailureFamily::kHighSpeed:
      return code == 500 ? 1 : code == 501 ? 106 : code;
    case HubFailureFamily::kOffline:
      return code == 500 ? 4 : code <= 3 ? code : 5;
    default:
      return code;
  }
}

void OfflineHubClient::AddStat(const std::string& name, uint64_t value) {
  if (VipStatModule::HasInstance())
    VipStatModule::GetInstance()->AddTaskStatInfo(m_hubTaskId, name, value, false);
}

void OfflineHubClient::AddStat(const std::string& name, const std::string& text) {
  if (VipStatModule::HasInstance())
    VipStatModule::GetInstance()->AddTaskStatInfo(m_hubTaskId, name, text);
}

void OfflineHubClient::FailWith(int32_t code) {
  StoreError(code);
  m_received.clear();
  // The high-speed family lets its HTTP client go before it reports.
  if (m_family != HubFailureFamily::kOffline) {
    auto* release = new HubTaskDeleteHttpEvent(this);
    if (m_events.BindEvent(release) != 0)
      delete release;
  }
  PostFinish(false);
}

void OfflineHubClient::PostFinish(bool release_http_after) {
  auto* finish = new HubTaskFinishEvent(m_target, this, m_hubTaskId);
  if (m_events.BindEvent(finish) != 0)
    delete finish;
  if (release_http_after) {
    auto* release = new HubTaskDeleteHttpEvent(this);
    if (m_events.BindEvent(release) != 0)
      delete release;
  }
}
