#include "unified_access_sdk/src/http_dns_task/GSLBParser.h"

#include <sys/random.h>

#include <chrono>
#include <random>

#include "unified_access_sdk/src/common/Deployment.h"
#include "unified_access_sdk/src/common/Durations.h"
#include "unified_access_sdk/src/common/GlobalInfo.h"
#include "unified_access_sdk/src/common/JsonHelper.h"
#include "unified_access_sdk/src/common/StatHelper.h"
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {

namespace {

constexpr int kReportKindGslbServer = 1;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t MsSince(int64_t start_us) { return (NowUs() - start_us) / 1000; }

const char* ResultText(bool ok) { return ok ? "success" : "fail"; }

// One 32-bit seed from the kernel's random source.
uint32_t RandomSeed() {
  uint32_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
    seed = static_cast<uint32_t>(std::random_device()());
  return seed;
}

GSLBAddr HttpAddr(const std::string& ip) {
  GSLBAddr a;
  a.ip = ip;
  a.protocol = GSLBAddr::ConvertToProtocol("http");
  a.port = GSLBParser::kGslbPort;
  return a;
}

}  // namespace

std::set<GSLBParser*> GSLBParser::ms_waiting_parser;

GSLBParser::GSLBParser(ThreadHelper* thread, StatHelper* stat) : m_thread(thread), m_stat_module(stat) {}

GSLBParser::~GSLBParser() { Uninit(); }

std::string GSLBParser::GslbHost() { return GetDeployment().gslb_host; }

std::string GSLBParser::FixedListText() {
  Json::Value list(Json::objectValue);
  list["gslb_host"] = GslbHost();
  list["gslb_ips"] = Json::Value(Json::arrayValue);
  for (const std::string& ip : GetDeployment().gslb_ips)
    list["gslb_ips"].append(ip);
  return JsonHelper::Styled(list);
}

int GSLBParser::Init() {
  CloseParser();
  CloseTimer();
  if (m_report_id < 1) {
    m_report_id = m_stat_module->GenerateReportId("http_dns");
    if (m_report_id >= 1)
      m_stat_module->StartTrackEventId(m_report_id, kReportKindGslbServer);
  }
  return 0;
}

GSLBAddr GSLBParser::GetBestAddr() {
  m_whole_start_us = NowUs();
  m_stat_module->AddStatInfo(m_report_id, "GSLBRequestHost", GslbHost());
  if (GslbHost().empty()) {
    // No GSLB service is deployed: no server, nothing to look up.
    m_gslb_addr = GSLBAddr();
    Finish("finish");
    return m_gslb_addr;
  }
  QueryCache();
  if (!m_gslb_addr.ip.empty()) {
    Finish("finish");
  } else {
    QueryFixedList();
    QueryDNS();
  }
  return m_gslb_addr;
}

void GSLBParser::Finish(const char* reason) {
  if (m_report_id >= 1) {
    m_stat_module->AddStatInfo(m_report_id, "SDKVersion", g_zvuagc_global_info.GetSDKVersion());
    m_stat_module->AddStatInfo(m_report_id, "StopReason", reason);
    m_stat_module->FinishTrackEventId(m_report_id, kReportKindGslbServer);
  }
  m_report_id = -1;
}

void GSLBParser::QueryCache() {
  const int64_t start = NowUs();
  m_stat_module->AddStatInfo(m_report_id, "GSLBCacheTriggerCount", 1, true);
  m_gslb_addr = g_host_ip_cache.QueryBestGSLBAddr(GslbHost(), GSLBAddr::E_IP_PROTOCOL_HTTP, HostIPCache::E_IP_SOURCE_DNS);
  m_stat_module->AddAvgStatInfo(m_report_id, "GSLBCacheUsedTime", MsSince(start), false);
  m_stat_module->AddStatInfo(m_report_id, "GSLBCacheResult", ResultText(!m_gslb_addr.ip.empty()));
}

void GSLBParser::QueryFixedList() {
  const int64_t start = NowUs();
  m_stat_module->AddStatInfo(m_report_id, "FixedListTriggerCount", 1, true);
  m_gslb_addr = ParseFixedList(FixedListText());
  m_stat_module->AddAvgStatInfo(m_report_id, "FixedListUsedTime", MsSince(start), false);
  m_stat_module->AddStatInfo(m_report_id, "FixedListResult", ResultText(!m_gslb_addr.ip.empty()));
}

GSLBAddr GSLBParser::ParseFixedList(const std::string& text) {
  Json::Value root, ips;
  if (!JsonHelper::Parse(text, root) || !root.isObject())
    return {};
  std::string host;
  if (JsonHelper::HandleValue(root["gslb_host"], host) != 0 || host != GslbHost())
    return {};
  if (JsonHelper::HandleArray(root["gslb_ips"], ips) != 0 || ips.empty())
    return {};
  std::vector<std::string> list;
  for (const Json::Value& v : ips) {
    std::string ip;
    if (JsonHelper::HandleValue(v, ip) != 0 || ip.empty())
      return {};
    list.push_back(ip);
  }
  std::mt19937 gen(RandomSeed());
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    std::uniform_int_distribution<size_t> pick(i, list.size() - 1);
    std::swap(list[i], list[pick(gen)]);
  }
  return HttpAddr(list.front());
}

void GSLBParser::QueryDNS() {
  if (m_dns_parser) {
    ms_waiting_parser.insert(this);
    return;
  }
  if (m_dns_attempts_left <= 0) {
    ms_waiting_parser.insert(this);  // waits for another parser's lookup
    return;
  }
  m_dns_attempts_left -= 1;
  m_dns_start_us = NowUs();
  m_stat_module->AddStatInfo(m_report_id, "GSLBDNSTriggerCount", 1, true);
  ms_waiting_parser.insert(this);
  m_dns_parser = std::make_shared<DNSParser>(m_thread);
  const int rc = m_dns_parser->GetAddrInfo(
      GslbHost(), "", [this](const std::string& host, const std::vector<std::string>& ips, int error) {
        DNSCallback(host, ips, error);
      });
  if (rc == 0)
    return;
  m_dns_parser.reset();
  if (m_dns_attempts_left <= 0) {
    AddDNSStopStat(rc);
    UpdateGSLBIP(GSLBAddr(), rc);
  } else {
    ms_waiting_parser.erase(this);
    WaitTimeOutToRetryDNS();
  }
}

void GSLBParser::AddDNSStopStat(int error) {
  m_stat_module->AddAvgStatInfo(m_report_id, "GSLBDNSUsedTime", MsSince(m_dns_start_us), false);
  m_stat_module->AddStatInfo(m_report_id, "GSLBDNSResult", ResultText(error == 0));
  m_stat_module->AddStatInfo(m_report_id, "GSLBDNSErrCode", error, false);
}

void GSLBParser::DNSCallback(const std::string&, const std::vector<std::string>& ips, int error) {
  // The resolver is done; it is dropped after this call returns (it called us).
  std::shared_ptr<DNSParser> done = std::move(m_dns_parser);
  if (error == 0 && !ips.empty()) {
    AddDNSStopStat(0);
    std::vector<GSLBAddr> addrs;
    for (const std::string& ip : ips)
      addrs.push_back(HttpAddr(ip));
    g_host_ip_cache.Insert(GslbHost(), addrs, HostIPCache::E_IP_SOURCE_DNS);
    m_gslb_addr =
        g_host_ip_cache.QueryBestGSLBAddr(GslbHost(), GSLBAddr::E_IP_PROTOCOL_HTTP, HostIPCache::E_IP_SOURCE_DNS);
    UpdateGSLBIP(m_gslb_addr, 0);
    return;
  }
  if (error == 0)
    error = ZVUAGC_ERR_DNS_RESPONSE_IP_EMPTY;
  AddDNSStopStat(error);
  if (m_dns_attempts_left <= 0)
    UpdateGSLBIP(GSLBAddr(), error);
  else
    WaitTimeOutToRetryDNS();
}

void GSLBParser::WaitTimeOutToRetryDNS() {
  CloseTimer();
  CloseParser();
  m_retry_timer = std::make_shared<Timer>(m_thread);
  if (m_retry_timer->Start(GetDurations().gslb_dns_retry_ms, 0, [this](int) { QueryDNS(); }) != 0)
    CloseTimer();
}

void GSLBParser::UpdateGSLBIP(const GSLBAddr& addr, int error) {
  // A helper's work never touches the set, so it is walked as it is and then emptied.
  std::set<GSLBParser*> waiting = std::move(ms_waiting_parser);
  ms_waiting_parser.clear();
  for (GSLBParser* p : waiting)
    p->UpdateGSLBIPHelper(addr, error);
}

void GSLBParser::UpdateGSLBIPHelper(const GSLBAddr& addr, int error) {
  CloseParser();
  CloseTimer();
  Finish("finish");
  if (error == 0)
    m_gslb_addr = addr;
}

void GSLBParser::CloseParser() {
  if (m_dns_parser) {
    m_dns_parser->Reset();
    m_dns_parser.reset();
  }
}

void GSLBParser::CloseTimer() {
  if (m_retry_timer) {
    m_retry_timer->Stop();
    m_retry_timer.reset();
  }
}

void GSLBParser::Uninit() {
  ms_waiting_parser.erase(this);
  CloseParser();
  CloseTimer();
  if (m_report_id >= 1) {
    m_stat_module->AddStatInfo(m_report_id, "StopReason", "cancel");
    m_stat_module->FinishTrackEventId(m_report_id, kReportKindGslbServer);
  }
  m_report_id = -1;
}

}  // namespace zvuagc
