#include "unified_access_sdk/src/communication_task/CommunicationTask.h"

#include <chrono>
#include <ctime>

#include "unified_access_sdk/src/common/Durations.h"
#include "unified_access_sdk/src/common/GlobalInfo.h"
#include "unified_access_sdk/src/common/StatHelper.h"
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {

namespace {

constexpr int kReportKindGateway = 3;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CommunicationTask::CommunicationTask(const TaskBaseInfo& base, const CommunicationInfo& info,
                                     const std::vector<char>& body, ThreadHelper* thread)
    : Task(base.type, base.host, base.port, base.task_id), m_thread(thread), m_communication_param(info),
      m_body(body) {}

CommunicationTask::~CommunicationTask() { Uninit(); }

std::string CommunicationTask::ChannelText(int channel_type) {
  switch (channel_type) {
    case E_CHANNEL_TYPE_UDEF:
      return "http-udef";
    case E_CHANNEL_TYPE_JSON:
      return "http-json";
    default:
      return "";
  }
}

bool CommunicationTask::Init() {
  if (m_state != E_COMMUNICATION_CREATED)
    return true;
  m_state = E_COMMUNICATION_INIT;
  m_report_id = g_zvuagc_stat_module.GenerateReportId("http_dns");
  if (m_report_id >= 1)
    g_zvuagc_stat_module.StartTrackEventId(m_report_id, kReportKindGateway);
  return true;
}

int CommunicationTask::Request() {
  if (m_state != E_COMMUNICATION_INIT)
    return ZVUAGC_ERR_TASK_NOT_INIT;
  m_start_us = NowUs();
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "AGWTriggerCount", 1, true);
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "AGWHost", GetConnectHost());
  m_state = E_COMMUNICATION_CACHE;
  HandleRequest(GetConnectHost(), GSLBAddr(), {}, 0);
  return 0;
}

void CommunicationTask::AddStopStat(const char* prefix, int64_t start_us, int code) {
  const std::string p = prefix;
  g_zvuagc_stat_module.AddAvgStatInfo(m_report_id, p + "UsedTime", (NowUs() - start_us) / 1000, false);
  g_zvuagc_stat_module.AddStatInfo(m_report_id, p + "Result", code == 0 ? "success" : "fail");
  g_zvuagc_stat_module.AddStatInfo(m_report_id, p + "ErrCode", code, false);
}

void CommunicationTask::HandleRequest(const std::string& host, const GSLBAddr& addr, const std::vector<char>& body,
                                      int code) {
  int rc = 0;
  switch (m_state) {
    case E_COMMUNICATION_CACHE:
      rc = HandleQueryCache(host);
      if (rc == 0)
        return;
      m_state = E_COMMUNICATION_GSLB;
      break;
    case E_COMMUNICATION_GSLB:
      rc = HandleQueryGSLB(host);
      if (rc == 0)
        return;
      if (m_gslb_attempts_left <= 0)
        m_state = E_COMMUNICATION_FINISH;
      break;
    case E_COMMUNICATION_EXCHANGE:
      rc = HandleCommunicate(addr);
      if (rc == 0)
        return;
      if (m_communicate_attempts_left <= 0)
        m_state = E_COMMUNICATION_FINISH;
      break;
    case E_COMMUNICATION_FINISH:
      PostFinishStop(body, code);
      return;
    default:
      return;
  }
  // "No attempt left" passes on the error that used the last one.
  HandleRequest(host, addr, body, rc == ZVUAGC_ERR_COMMUNICATION_NO_RETRY_COUNT ? code : rc);
}

int CommunicationTask::HandleQueryCache(const std::string& host) {
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "AGWCacheTriggerCount", 1, true);
  m_cache_start_us = NowUs();
  if (m_cache_query)
    m_cache_query->Stop();
  m_cache_query = std::make_shared<CacheQuery>(m_thread, m_report_id);
  m_cache_query->SetSourceType(HostIPCache::E_IP_SOURCE_GSLB_AGW);
  std::weak_ptr<bool> alive = m_alive;
  const int rc = m_cache_query->Start({host}, {{host, GSLBAddr::E_IP_PROTOCOL_HTTP}},
                                      [this, alive](const std::vector<std::string>& h, const Query::ResultMap& r,
                                                    int c) {
                                        if (!alive.expired())
                                          OnHttpDNSCallback(h, r, c);
                                      });
  if (rc != 0)
    AddStopStat("AGWCache", m_cache_start_us, rc);
  return rc;
}

int CommunicationTask::HandleQueryGSLB(const std::string& host) {
  if (m_gslb_attempts_left <= 0)
    return ZVUAGC_ERR_COMMUNICATION_NO_RETRY_COUNT;
  m_gslb_attempts_left -= 1;
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "AGWHttpDNSTriggerCount", 1, true);
  m_gslb_start_us = NowUs();
  if (m_http_query)
    m_http_query->Stop();
  m_http_query = std::make_shared<HttpQuery>(m_thread, m_report_id);
  m_http_query->SetVersion(2);
  std::weak_ptr<bool> alive = m_alive;
  const int rc = m_http_query->Start({host}, {{host, GSLBAddr::E_IP_PROTOCOL_HTTP}},
                                     [this, alive](const std::vector<std::string>& h, const Query::ResultMap& r,
                                                   int c) {
                                       if (!alive.expired())
                                         OnHttpDNSCallback(h, r, c);
                                     });
  if (rc != 0)
    AddStopStat("AGWHttpDNS", m_gslb_start_us, rc);
  return rc;
}

void CommunicationTask::OnHttpDNSCallback(const std::vector<std::string>&, const Query::ResultMap& results,
                                          int code) {
  const GSLBAddr first = results.empty() ? GSLBAddr() : results.begin()->second;
  const bool found = code == 0 && !first.ip.empty();
  if (m_state == E_COMMUNICATION_CACHE) {
    AddStopStat("AGWCache", m_cache_start_us, code);
    m_state = found ? E_COMMUNICATION_EXCHANGE : E_COMMUNICATION_GSLB;
    HandleRequest(GetConnectHost(), found ? first : GSLBAddr(), {}, found ? 0 : code);
    return;
  }
  if (m_state == E_COMMUNICATION_GSLB) {
    AddStopStat("AGWHttpDNS", m_gslb_start_us, code);
    if (code >= ZVUAGC_ERR_GSLB_SERVER_ERROR_NOT_DEFINED && code <= ZVUAGC_ERR_GSLB_SERVER_ERROR_OVERLOAD)
      m_state = E_COMMUNICATION_FINISH;  // the server refused: it is not asked again
    else if (found)
      m_state = E_COMMUNICATION_EXCHANGE;
    HandleRequest(GetConnectHost(), found ? first : GSLBAddr(), {}, found ? 0 : code);
  }
}

int CommunicationTask::HandleCommunicate(const GSLBAddr& addr) {
  if (m_communicate_attempts_left <= 0)
    return ZVUAGC_ERR_COMMUNICATION_NO_RETRY_COUNT;
  m_communicate_attempts_left -= 1;
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "CommunicateTriggerCount", 1, true);
  m_exchange_start_us = NowUs();
  if (m_http_client)
    m_http_client->TryClose();
  m_http_client = std::make_shared<HttpClient>(m_thread);
  m_http_client->SetConnectTimeout(GetDurations().gateway_connect_timeout_ms);
  m_http_client->SetExchangeTimeout(GetDurations().http_exchange_timeout_ms);
  m_http_client->SetStatInfo("AGW", m_report_id);
  HttpRequest::ReqHeader header;
  header.host = GetConnectHost();
  header.uri = m_communication_param.service + "/" + m_communication_param.interface_version + "/" +
               m_communication_param.interface_name;
  header.keep_alive = true;
  header.content_type = "application/octet-stream";
  header.extra_headers["Channel"] = ChannelText(m_communication_param.channel_type);
  m_agw_addr = addr;
  std::weak_ptr<bool> alive = m_alive;
  const int rc = m_http_client->Post(addr.ip, addr.port, header, m_body,
                                     [this, alive](const std::vector<char>& body, int error, int stage) {
                                       if (!alive.expired())
                                         OnCommunicateCallback(body, error, stage);
                                     });
  if (rc != 0) {
    m_http_client.reset();
    AddStopStat("Communicate", m_exchange_start_us, rc);
  }
  return rc;
}

void CommunicationTask::OnCommunicateCallback(const std::vector<char>& body, int code, int stage) {
  AddStopStat("Communicate", m_exchange_start_us, code);
  if (stage != 1) {
    const bool worked = !(code != 0 && stage == 2);
    IPQualityStat::AddStatInfo(m_agw_addr.ip, worked);
    if (worked) {
      g_host_ip_cache.Update(m_agw_addr, 1, HostIPCache::E_IP_PROPERTY_SUCCESS_TIMES);
      g_host_ip_cache.Update(m_agw_addr, static_cast<uint64_t>(time(nullptr)),
                             HostIPCache::E_IP_PROPERTY_LAST_SUCCESS_TIMES);
    } else {
      g_host_ip_cache.Update(m_agw_addr, 1, HostIPCache::E_IP_PROPERTY_FAIL_TIMES);
    }
  }
  m_state = E_COMMUNICATION_FINISH;
  if (code != 0) {
    // A refused connection is not tried again; any other failure is, at the same address.
    if (stage != 2)
      m_state = E_COMMUNICATION_EXCHANGE;
    HandleRequest(GetConnectHost(), m_agw_addr, {}, code);
  } else if (!body.empty()) {
    HandleRequest(GetConnectHost(), m_agw_addr, body, 0);
  } else {
    HandleRequest(GetConnectHost(), m_agw_addr, {}, ZVUAGC_ERR_COMMUNICATION_RECV_NO_DATA);
  }
}

void CommunicationTask::StopAll() {
  if (m_cache_query)
    m_cache_query->Stop();
  m_cache_query.reset();
  if (m_http_query)
    m_http_query->Stop();
  m_http_query.reset();
  if (m_http_client)
    m_http_client->TryClose();
  m_http_client.reset();
}

void CommunicationTask::PostFinishStop(const std::vector<char>& body, int code) {
  g_zvuagc_stat_module.AddAvgStatInfo(m_report_id, "AGWUsedTime", (NowUs() - m_start_us) / 1000, false);
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "AGWResult", code == 0 ? "success" : "fail");
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "AGWErrCode", code, false);
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "SDKVersion", g_zvuagc_global_info.GetSDKVersion());
  g_zvuagc_stat_module.AddStatInfo(m_report_id, "StopReason", "finish");
  StopAll();
  if (m_report_id >= 1)
    g_zvuagc_stat_module.FinishTrackEventId(m_report_id, kReportKindGateway);
  m_report_id = -1;
  if (!m_communication_finish)
    return;
  CommunicationFinish finish = m_communication_finish;
  const uint64_t id = GetTaskId();
  const std::vector<char> answer = code == 0 ? body : std::vector<char>();
  m_finish_msg_id = m_thread->Post([finish, id, answer, code] { finish(id, answer, code); }, __FILE__, __LINE__);
}

void CommunicationTask::Uninit() {
  if (m_state == E_COMMUNICATION_CREATED || m_state == E_COMMUNICATION_UNINIT)
    return;
  m_state = E_COMMUNICATION_UNINIT;
  m_alive.reset();
  if (m_finish_msg_id > 0 && m_thread->IsOnThread())
    m_thread->CancelSameThreadMsg(m_finish_msg_id);
  m_finish_msg_id = -1;
  StopAll();
  if (m_report_id >= 1) {
    g_zvuagc_stat_module.AddStatInfo(m_report_id, "StopReason", "cancel");
    g_zvuagc_stat_module.FinishTrackEventId(m_report_id, kReportKindGateway);
  }
  m_report_id = -1;
}

}  // namespace zvuagc
