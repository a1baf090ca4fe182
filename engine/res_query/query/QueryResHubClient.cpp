#include "engine/res_query/query/QueryResHubClient.h"

#include <algorithm>
#include <cstring>

#include "engine/res_query/packet/ZvDatagramUtils.h"
#include "engine/res_query/query/query_packet.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "runtime/identity/Setting.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/types/url.h"

uint32_t QueryResHubClient::ms_seq = 0;

QueryResResponseInfo::QueryResResponseInfo() {
  m_record.status = 1;
  m_record.result = 0;
  m_record.fileSize = 0;
  std::memset(m_record.url, 0, sizeof m_record.url);
}

QueryResHubClient::QueryResHubClient(uint64_t id, queryFinishPoster* manager, const std::string& url,
                                     const std::string& second, struct ev_loop* loop)
    : m_id(id), m_manager(manager), m_url(url), m_second(second), m_loop(loop) {
  TAGQueryResResult* r = m_response.GetResult();
  const size_t n = std::min<size_t>(m_url.size(), TAGQueryResResult::kUrlCapacity - 1);
  std::memcpy(r->url, m_url.data(), n);
  r->url[n] = '\0';
}

QueryResHubClient::~QueryResHubClient() = default;

bool QueryResHubClient::MarkFinished() {
  if (m_finished)
    return false;
  m_finished = true;
  return true;
}

void QueryResHubClient::Start() {
  std::string host = kIndexHubHost;
  int32_t port = kHubDefaultPort;
  if (Setting* setting = Setting::GetInstance()) {
    setting->GetString("server", "query_hub_host", host, kIndexHubHost);
    setting->GetInt32("server", "query_hub_port", port, kHubDefaultPort);
  }
  m_host = host;
  // A port outside 1-65535 dials nothing (a wrapped port would reach another service).
  m_port = port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
  if (!m_http)
    m_http = std::make_unique<tavmHttpClient>(m_port, m_host, this, m_loop);
  std::string request;
  if (BuildRequest(request) != 0)
    return OnFailed(m_http.get(), -1);
  const int32_t rc = m_http->reqSend(request);
  if (rc != 0)
    OnFailed(m_http.get(), rc);
}

int32_t QueryResHubClient::ProtocolWrappPackage(std::string& out) {
  query_packet::Request request;
  request.sequence = ++ms_seq;
  ++ms_seq;  // the body's own sequence
  // The hub gets the URL without user name and password; the record keeps it whole.
  request.url = url::RemoveUserInfo(m_url);
  request.second = m_second;
  request.localAddress = wyr_get_local_ip();
  out = query_packet::Build(request);
  if (out.empty())
    return -1;
  int error = 0;
  ZvDatagramUtils::encryptDatagram(out, &error);
  if (error != 0)
    return -1;
  return static_cast<int32_t>(out.size());
}

void QueryResHubClient::EncodeHttpHeader(uint32_t body_length, std::string& out) {
  out = "POST / HTTP/1.1\r\n";
  out += "Content-Length: " + std::to_string(body_length) + "\r\n";
  out += "Content-Type: application/x-www-form-urlencoded\r\n";
  out += "Connection: Close\r\n";
  out += "Host: " + m_host + "\r\n";
  out += "Accept: */*\r\n\r\n";
}

int32_t QueryResHubClient::BuildRequest(std::string& out) {
  std::string packet;
  const int32_t length = ProtocolWrappPackage(packet);
  if (length < 0)
    return -1;
  EncodeHttpHeader(static_cast<uint32_t>(length), out);
  out += packet;
  return 0;
}

void QueryResHubClient::OnFailed(tavmHttpClient*, int32_t) {
  TAGQueryResResult* r = m_response.GetResult();
  r->fileSize = 0;
  Finish();
}

void QueryResHubClient::OnRecvPackage(tavmHttpClient*, const char* body, uint32_t length) {
  if (body == nullptr || length == 0)
    return;
  int error = 0;
  const std::string plain = ZvDatagramUtils::decryptDatagramCopy(std::string(body, length), &error);
  query_packet::Reply reply;
  TAGQueryResResult* r = m_response.GetResult();
  // A reply that does not decipher, answers another command or ends before the file
  // size tells nothing: the record stays "no answer" (status 1, size 0).
  if (error == 0 && query_packet::Parse(plain.data(), static_cast<uint32_t>(plain.size()), &reply)) {
    r->result = reply.result;
    r->status = reply.status;
    r->fileSize = reply.fileSize;
  }
  Finish();
}

void QueryResHubClient::Finish() {
  if (m_finishPosted)
    return;
  m_finishPosted = true;
  m_manager->PostFinish(m_id);
}
