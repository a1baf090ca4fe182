/*
 * Runs the GSLB request as a loop of attempts: Start picks a server and sends, OnHttpClientFinish
 * judges the outcome and either calls Start again or posts the result. Addresses from an answer
 * pass through g_host_ip_cache and are read back from it, so the cache's ranking decides which one
 * the caller gets. m_attempts_left, m_hosts and m_callback carry over from one attempt to the
 * next, while parser, client and start times are renewed. SetVersion belongs before Start, since
 * it fixes both the request format and the cache source.
 */
#include "unified_access_sdk/src/http_dns_task/HttpQuery.h"

#include <ctime>

#include "unified_access_sdk/src/common/Deployment.h"
#include "unified_access_sdk/src/common/Durations.h"
#include "unified_access_sdk/src/common/GlobalInfo.h"
#include "unified_access_sdk/src/common/StatHelper.h"
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"
#include "unified_access_sdk/src/http_dns_task/ProtocolQueryGSLB.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {

namespace {

const char* ResultText(int code) { return code == 0 ? "success" : "fail"; }

}  // namespace

HttpQuery::HttpQuery(ThreadHelper* thread, int64_t report_id) : Query(thread, report_id) {}

// Stop is not called here; m_alive dies with the object, which turns a waiting finish away just as
// Stop does.
HttpQuery::~HttpQuery() {
  CloseClient();
  CloseParser();
}

// Version and cache source change together, because OnHttpClientFinish inserts and looks up under
// that source, and the cache step of HttpDNSTask reads the same one later.
void HttpQuery::SetVersion(int version) {
  if (version == 1) {
    m_version = 1;
    m_cache_source_type = HostIPCache::E_IP_SOURCE_GSLB_STATIC;
  } else if (version == 2) {
    m_version = 2;
    m_cache_source_type = HostIPCache::E_IP_SOURCE_GSLB_AGW;
  }
}

void HttpQuery::CloseClient() {
  if (m_http_client) {
    m_http_client->TryClose();
    m_http_client.reset();
  }
}

void HttpQuery::CloseParser() {
  if (m_gslb_parser) {
    m_gslb_parser->Uninit();
    m_gslb_parser.reset();
  }
}

int HttpQuery::Start(const std::vector<std::string>& hosts, const std::map<std::string, int32_t>& host_protocol_map,
                     Callback cb) {
  // m_retrying lets OnHttpClientFinish start the next attempt although the state is already
  // started. It is cleared at once, so it admits one call only.
  if (!m_retrying && m_state != E_QUERY_NOT_STARTED)
    return ZVUAGC_ERR_QUERY_CANNOT_START_TWICE;
  m_retrying = false;
  // On a retry the arguments are the members themselves, and the address test spares copying them
  // onto themselves.
  if (&hosts != &m_hosts)
    m_hosts = hosts;
  if (&host_protocol_map != &m_host_protocol_map)
    m_host_protocol_map = host_protocol_map;
  StatHelper& stat = g_zvuagc_stat_module;
  m_whole_start_us = NowUs();
  stat.AddStatInfo(m_report_id, "GSLBRequestTriggerCount", 1, true);
  const int64_t parser_start = NowUs();
  stat.AddStatInfo(m_report_id, "GSLBParserTriggerCount", 1, true);
  CloseParser();
  m_gslb_parser = std::make_shared<GSLBParser>(m_thread, &stat);
  m_gslb_parser->Init();
  m_gslb_addr = m_gslb_parser->GetBestAddr();
  stat.AddAvgStatInfo(m_report_id, "GSLBParserUsedTime", (NowUs() - parser_start) / 1000, false);
  // Reports 2 for a server address learnt from the system resolver and 1 for every other source,
  // unknown included.
  stat.AddStatInfo(m_report_id, "GSLBParserSource",
                   g_host_ip_cache.QueryGSLBAddrSource(m_gslb_addr) == HostIPCache::E_IP_SOURCE_DNS ? 2 : 1, false);
  // Taken after the server pick, so HttpQueryUsedTime leaves out the time GSLBRequestUsedTime
  // spends on choosing the server.
  m_http_start_us = NowUs();
  stat.AddStatInfo(m_report_id, "HttpQueryTriggerCount", 1, true);
  if (&cb != &m_callback)
    m_callback = std::move(cb);
  m_state = E_QUERY_STARTED;

  CloseClient();
  m_http_client = std::make_shared<HttpClient>(m_thread);
  // Each attempt waits less for its connection: 3, 2, then 1 times the unit.
  m_connect_timeouts.push_back(static_cast<uint64_t>(m_attempts_left) * GetDurations().gslb_query_timeout_ms);
  m_http_client->SetConnectTimeout(m_connect_timeouts.back());
  m_http_client->SetExchangeTimeout(GetDurations().http_exchange_timeout_ms);
  m_http_client->SetStatInfo("", m_report_id);
  HttpRequest::ReqHeader header;
  // The connection is made to a bare address, so the server's name has to travel in the Host
  // header.
  header.host = GSLBParser::GslbHost();
  header.content_type = "application/octet-stream";
  header.keep_alive = false;
  std::weak_ptr<bool> alive = m_alive;
  auto finish = [this, alive](const std::vector<char>& body, int error, int stage) {
    if (alive.expired())
      return;
    OnHttpClientFinish(body, error, stage);
  };
  const uint32_t port = GetDeployment().gslb_port;
  int rc = 0;
  // Only the GET carries m_version. WrapGetPack signals a text that is too long by an empty
  // string, which becomes ZVUAGC_ERR_PARAM_FORMAT_ERROR before anything is sent.
  if (m_hosts.size() == 1) {
    header.uri = ProtocolQueryGSLB::WrapGetPack(m_hosts.front(), m_version);
    rc = header.uri.empty() ? ZVUAGC_ERR_PARAM_FORMAT_ERROR
                            : m_http_client->Get(m_gslb_addr.ip, port, header, {}, finish);
  } else {
    std::string body;
    rc = ProtocolQueryGSLB::WrapPostPack(m_hosts, body);
    if (rc == 0)
      rc = m_http_client->Post(m_gslb_addr.ip, port, header, std::vector<char>(body.begin(), body.end()), finish);
  }
  if (rc == 0)
    return 0;
  // Nothing was sent, so the callback will not run: the code goes back to the caller, which is the
  // owner on the first attempt and OnHttpClientFinish on a retry. The state stays started, so Stop
  // still cleans up.
  m_http_client.reset();
  AddHttpStopStatInfo(rc, 1, m_attempts_left == kAttempts);
  AddWholeStopStatInfo(rc);
  return rc;
}

// Stage 1, which Start also records for a request it could not send, changes no figures of the
// server.
void HttpQuery::OnHttpClientFinish(const std::vector<char>& body, int error, int stage) {
  // The server address's figures: a refused or timed-out connection is its failure, a
  // connection it accepted its success (even when sending or reading then failed).
  if (error != 0 && stage == 2) {
    g_host_ip_cache.Update(m_gslb_addr, 1, HostIPCache::E_IP_PROPERTY_FAIL_TIMES);
  } else if (stage != 1) {
    g_host_ip_cache.Update(m_gslb_addr, 1, HostIPCache::E_IP_PROPERTY_SUCCESS_TIMES);
    g_host_ip_cache.Update(m_gslb_addr, static_cast<uint64_t>(time(nullptr)),
                           HostIPCache::E_IP_PROPERTY_LAST_SUCCESS_TIMES);
  }
  ResultMap results;
  int code = error;
  if (error == 0) {
    std::map<std::string, std::vector<GSLBAddr>> answer;
    // A code other than 0 may still come with addresses: for an incomplete POST answer the loop
    // below uses the hosts that did arrive, and the code is reported along with them.
    code = HandleResponse(std::string(body.begin(), body.end()), m_hosts, answer);
    for (const auto& [host, addrs] : answer) {
      g_host_ip_cache.Insert(host, addrs, m_cache_source_type);
      auto it = m_host_protocol_map.find(host);
      const int protocol = it == m_host_protocol_map.end() ? 0 : it->second;
      // Looks in the cache and not in the answer, so an address learnt earlier from the same
      // source can win over the ones just inserted.
      GSLBAddr best = g_host_ip_cache.QueryBestGSLBAddr(host, protocol, m_cache_source_type);
      // A host without an address of the asked protocol is not answered.
      if (!best.ip.empty())
        results[host] = best;
    }
    if (code == 0 && results.empty())
      code = ZVUAGC_ERR_PROTOCOL_RESPONSE_IPLIST_EMPTY;
  }
  // Must run before m_attempts_left is lowered, as the comparison with kAttempts is what
  // identifies the first attempt.
  AddHttpStopStatInfo(code, stage, m_attempts_left == kAttempts);
  AddWholeStopStatInfo(code);
  if (error == ZVUAGC_ERR_TCP_CLIENT_NO_DATA_RECV || error == ZVUAGC_ERR_TIME_OUT) {
    // Counts 3, 2, 1: a failure with 3 or 2 left starts another attempt, one with 1 left falls
    // through to the final result. If the new attempt cannot start, its own code replaces the
    // time-out.
    const int before = m_attempts_left;
    m_attempts_left -= 1;
    if (before >= 2) {
      m_retrying = true;
      const int rc = Start(m_hosts, m_host_protocol_map, m_callback);
      if (rc == 0)
        return;
      code = rc;
    }
  }
  CloseClient();
  PostResult(m_hosts, results, code);
}

int HttpQuery::HandleResponse(const std::string& text, const std::vector<std::string>& hosts,
                              std::map<std::string, std::vector<GSLBAddr>>& host_addr_list_map) {
  if (hosts.size() == 1) {
    GetGSLBResponse r;
    const int rc = ProtocolQueryGSLB::UnWrapGetPack(text, r);
    if (rc != 0)
      return rc;
    if (r.addrs.empty())
      return ZVUAGC_ERR_PROTOCOL_RESPONSE_IPLIST_EMPTY;
    host_addr_list_map[r.host] = r.addrs;
    return 0;
  }
  PostGSLBResponse r;
  const int rc = ProtocolQueryGSLB::UnWrapPostPack(text, r);
  // An incomplete answer goes on, so that its hosts reach the caller. With three hosts asked and
  // two listed, the map gets two entries and the count test gives
  // ZVUAGC_ERR_PROTOCOL_RESPONSE_IPS_INCOMPLETE.
  if (rc != 0 && rc != ZVUAGC_ERR_PROTOCOL_RESPONSE_IPS_INCOMPLETE)
    return rc;
  host_addr_list_map = r.host_addrs;
  if (rc != 0 || host_addr_list_map.size() != hosts.size())
    return ZVUAGC_ERR_PROTOCOL_RESPONSE_IPS_INCOMPLETE;
  return 0;
}

void HttpQuery::AddHttpStopStatInfo(int code, int stage, bool first) {
  StatHelper& stat = g_zvuagc_stat_module;
  stat.AddAvgStatInfo(m_report_id, "HttpQueryUsedTime", (NowUs() - m_http_start_us) / 1000, false);
  const int net = g_zvuagc_global_info.GetNetworkType();
  // The first attempt is written under both prefixes, later ones under "HttpQuery" alone, so the
  // "HttpQueryFirst" values stay as the first attempt left them.
  for (const char* prefix : {"HttpQueryFirst", "HttpQuery"}) {
    if (std::string(prefix) == "HttpQueryFirst" && !first)
      continue;
    const std::string p = prefix;
    stat.AddStatInfo(m_report_id, p + "ErrCode", code, false);
    stat.AddStatInfo(m_report_id, p + "ErrType", stage, false);
    stat.AddStatInfo(m_report_id, p + "Result", ResultText(code));
    stat.AddStatInfo(m_report_id, p + "IP", m_gslb_addr.ip);
    stat.AddStatInfo(m_report_id, p + "NetType", net, false);
  }
}

// Covers a single attempt, server pick included, because Start sets m_whole_start_us anew each
// time.
void HttpQuery::AddWholeStopStatInfo(int code) {
  StatHelper& stat = g_zvuagc_stat_module;
  stat.AddAvgStatInfo(m_report_id, "GSLBRequestUsedTime", (NowUs() - m_whole_start_us) / 1000, false);
  stat.AddStatInfo(m_report_id, "GSLBRequestErrCode", code, false);
  stat.AddStatInfo(m_report_id, "GSLBRequestResult", ResultText(code));
}

void HttpQuery::Stop() {
  if (m_state != E_QUERY_STARTED)
    return;
  Query::Stop();
  m_alive.reset();
  CloseClient();
  CloseParser();
}

}  // namespace zvuagc
