#include "engine/res_query/IHubProtocol.h"

#include <cstring>
#include <string>

#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/IHubClient.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/platform/wyr_errno.h"
#include "stat/TaskStatModule.h"
#include "stat/zv_stat_appid.h"

uint64_t IHubProtocol::ms_ullProtocolTotal = 0;

QueryResultForPost::QueryResultForPost(bool success, IQueryHubEvent* listener, IHubProtocol* command,
                                       ProtocolResponse* reply, int32_t code)
    : m_success(success), m_listener(listener), m_command(command), m_reply(reply), m_code(code) {
  if (m_reply != nullptr)
    m_reply->AddRef();
}

QueryResultForPost::~QueryResultForPost() {
  if (m_reply != nullptr)
    m_reply->Release();
}

void QueryResultForPost::Run() {
  if (!m_command->KeepClientAfterResult())
    m_command->TakeBackHubClient();
  // The listener may destroy the command: nothing of it is touched afterwards.
  if (m_listener == nullptr)
    return;
  if (m_success)
    m_listener->OnQuerySuccess(m_command, m_reply);
  else
    m_listener->OnQueryFailed(m_command, m_code);
}

QueryResultForPost* QueryResultForPost::CopyFor(IQueryHubEvent* listener) const {
  return new QueryResultForPost(m_success, listener, m_command, m_reply, m_code);
}

IHubProtocol::IHubProtocol(ProtocolType type, uint32_t report_id, uint64_t task_id)
    : m_type(type), m_reportId(report_id), m_taskId(task_id), m_serial(ms_ullProtocolTotal++) {}

IHubProtocol::~IHubProtocol() {
  m_events.Clear();
  if (m_client != nullptr)
    TakeBackHubClient();
}

void IHubProtocol::SetReportID(uint32_t report_id) { m_reportId = report_id; }

int32_t IHubProtocol::Query(ProtocolParam* param) {
  m_serverRetryDelay = 0;
  if (param == nullptr)
    return HUB_ERR_NO_PARAM;
  bool previous_over = false;
  if (m_resultPosted) {
    if (m_events.EventCount() > 0)
      return HUB_ERR_QUEUED;
    m_pendingResult = nullptr;
    m_resultPosted = false;
    previous_over = true;
  }
  m_successPosted = false;
  int32_t rc = SetQueryParam(param);
  if (rc != 0)
    return rc;
  param->OutputLog();
  if (m_client != nullptr && !(previous_over && m_client->CanReuse()))
    TakeBackHubClient();
  if (m_client == nullptr) {
    m_client = GetHubClient();
    if (m_client == nullptr)
      return HUB_ERR_NO_CLIENT;
    m_client->SetReportId(m_reportId);
  }
  rc = InitSetClient(m_client);
  if (rc != 0)
    return rc;
  return m_client->Start(this);
}

bool IHubProtocol::HubUnreached() const { return m_client != nullptr && m_client->AttemptFailed(); }

void IHubProtocol::SaveClientStateInfo() {
  if (m_client != nullptr)
    m_clientStateDesc = m_client->GetCurStateDescription();
}

void IHubProtocol::TakeBackHubClient() {
  if (m_client == nullptr)
    return;
  SaveClientStateInfo();
  IHubClient* client = m_client;
  m_client = nullptr;
  client->Stop();
  HubClientsManager::Back(client);
}

void IHubProtocol::SetCallback(IQueryHubEvent* listener) {
  if (listener == m_listener)
    return;
  if (m_events.EventCount() > 0 && m_pendingResult != nullptr) {
    QueryResultForPost* copy = m_pendingResult->CopyFor(listener);
    m_events.Clear();
    m_pendingResult = nullptr;
    if (m_events.BindEvent(copy) == SUCCESS)
      m_pendingResult = copy;
    else
      delete copy;
  }
  m_listener = listener;
}

int32_t IHubProtocol::Post(QueryResultForPost* event) {
  int rc = m_events.BindEvent(event);
  if (rc != SUCCESS) {
    delete event;
    return rc;
  }
  m_pendingResult = event;
  m_resultPosted = true;
  return 0;
}

int32_t IHubProtocol::PostQuerySuccess(ProtocolResponse* reply) {
  if (reply != nullptr)
    reply->OutputLog();
  m_successPosted = true;
  return Post(new QueryResultForPost(true, m_listener, this, reply, 0));
}

int32_t IHubProtocol::PostQueryFailed(int32_t code) {
  return Post(new QueryResultForPost(false, m_listener, this, nullptr, code));
}

void IHubProtocol::AddHostStatInfo(const std::string& host, const std::string& default_host,
                                   const std::string& stat_key, const std::string& hub_kind) {
  std::string kind = hub_kind;
  if (host != default_host)
    kind = hub_kind == "SHUB" ? "MSHUB" : "SHUB";
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_reportId), stat_key, kind);
}

namespace {

uint8_t g_reserve[IHubProtocol::kReserveBufferSize];
uint32_t g_reserveLength = 0;

}  // namespace

const uint8_t* IHubProtocol::BuildReserve6x(uint32_t* out_length, bool rebuild) {
  if (g_reserveLength == 0 || rebuild) {
    GlobalInfo& info = get_global_info();
    std::string version = info.GetAppVersion();
    if (version.size() > kReserveMaxAppVersion)
      version.resize(kReserveMaxAppVersion);
    const std::string app_key = info.GetAppKey();
    const std::string app_id = std::to_string(zv_stat_get_appid(app_key.c_str()) & 0xFFFFu);
    const std::string engine = kEngineVersion;
    const std::string platform = kPlatformTag;
    const uint32_t block =
        static_cast<uint32_t>(version.size() + app_id.size() + engine.size() + platform.size()) + 20;
    std::memset(g_reserve, 0, sizeof g_reserve);
    PackageHelper writer(reinterpret_cast<char*>(g_reserve), static_cast<int32_t>(sizeof g_reserve));
    writer.PushValue(block);
    writer.PushString(version);
    writer.PushValue(GlobalInfo::GetProductFlag());
    writer.PushString(app_id);
    writer.PushString(engine);
    writer.PushString(platform);
    // The texts are bounded (63 + 5 + 12 + 4 bytes), so the block always fits.
    g_reserveLength = writer.IsFailed() ? 0 : static_cast<uint32_t>(writer.Consumed());
  }
  if (out_length != nullptr)
    *out_length = g_reserveLength;
  return g_reserve;
}

uint32_t IHubProtocol::ExtendedHeaderLength() {
  uint32_t reserve = 0;
  BuildReserve6x(&reserve, false);
  return 12 + 4 + 2 + reserve + 2;
}

void IHubProtocol::PushExtendedHeader(PackageHelper& writer, uint32_t version, uint32_t body_length,
                                      uint16_t command) {
  uint32_t reserve = 0;
  const uint8_t* block = BuildReserve6x(&reserve, false);
  writer.PushValue(version);
  writer.PushValue(GetQuerySeq());
  writer.PushValue(body_length);
  writer.PushValue(static_cast<uint32_t>(0));
  writer.PushValue(static_cast<uint16_t>(0));
  writer.PushBytes(block, static_cast<int32_t>(reserve));
  writer.PushValue(command);
}
