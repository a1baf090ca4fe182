#include "unified_access_sdk/src/network/DNSParser.h"

#include <netdb.h>
#include <sys/socket.h>

#include <mutex>
#include <utility>

#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {

namespace {

std::mutex g_table_mutex;
std::shared_ptr<const DNSParser::AnswerTable> g_table;

std::shared_ptr<const DNSParser::AnswerTable> CurrentTable() {
  std::lock_guard<std::mutex> lk(g_table_mutex);
  return g_table;
}

}  // namespace

void DNSParser::SetAnswerTable(std::shared_ptr<const AnswerTable> table) {
  std::lock_guard<std::mutex> lk(g_table_mutex);
  g_table = std::move(table);
}

DNSParser::DNSParser(ThreadHelper* thread) : m_thread(thread) {}

DNSParser::~DNSParser() {
  // A parser dropped with a lookup or a result in flight lets go of both, so neither a
  // late completion nor the posted result reaches a dead object.
  Reset();
}

int DNSParser::GetAddrInfo(const std::string& host, const std::string& service, Callback cb) {
  if (host.empty())
    return ZVUAGC_ERR_DNS_HOST_EMPTY;
  if (m_state == E_DNS_RESOLVING)
    return ZVUAGC_ERR_DNS_BUSY;
  if (m_state == E_DNS_FINISHED)
    return ZVUAGC_ERR_DNS_CANNOT_USE_TWICE;
  Reset();
  auto* request = new ResolveRequest;
  request->req.data = this;
  request->host = host;
  int rc;
  if (auto table = CurrentTable()) {
    rc = StartFake(request, *table);
  } else {
    struct addrinfo hints {};
    hints.ai_flags = 0;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = 0;
    rc = uv_getaddrinfo(m_thread->GetLoop(), &request->req, &DNSParser::OnResolved,
                        request->host.c_str(), service.empty() ? nullptr : service.c_str(),
                        &hints);
  }
  if (rc != 0) {
    delete request;
    return rc;
  }
  m_state = E_DNS_RESOLVING;
  m_request = request;
  m_callback = std::move(cb);
  return ZVUAGC_ERR_NO_ERRNO;
}

int DNSParser::StartFake(ResolveRequest* request, const AnswerTable& table) {
  auto it = table.find(request->host);
  if (it != table.end())
    request->fake = it->second;
  else
    request->fake = FakeAnswer{{}, UV_EAI_NONAME, 0};
  request->fake_timer = std::make_unique<Timer>(m_thread);
  return request->fake_timer->Start(request->fake.delay_ms, 0, [request](int) {
    std::vector<std::string> ips;
    if (request->fake.status == 0)
      ips = request->fake.ips;
    Complete(request, request->fake.status, std::move(ips));
  });
}

void DNSParser::Reset() {
  if (m_result_msg_id > 0 && m_thread->IsOnThread())
    m_thread->CancelSameThreadMsg(m_result_msg_id);
  m_result_msg_id = -1;
  m_callback = nullptr;
  if (m_request != nullptr) {
    m_request->req.data = nullptr;
    if (m_request->fake_timer != nullptr) {
      // The table's answer has not come: withdrawn and freed here, as a cancelled system
      // lookup is freed by its completion.
      delete m_request;
    } else {
      // A lookup already running on a worker still completes and is then only freed.
      uv_cancel(reinterpret_cast<uv_req_t*>(&m_request->req));
    }
    m_request = nullptr;
  }
  m_state = E_DNS_IDLE;
}

void DNSParser::OnResolved(uv_getaddrinfo_t* req, int status, struct addrinfo* res) {
  auto* request = reinterpret_cast<ResolveRequest*>(req);
  std::vector<std::string> ips;
  if (status == 0 && req->data != nullptr) {
    for (const struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_family != AF_INET || ai->ai_addr == nullptr)
        continue;
      char text[16] = {0};
      if (uv_ip4_name(reinterpret_cast<const struct sockaddr_in*>(ai->ai_addr), text,
                      sizeof(text)) == 0)
        ips.emplace_back(text);
    }
  }
  if (res != nullptr)
    uv_freeaddrinfo(res);
  Complete(request, status, std::move(ips));
}

void DNSParser::Complete(ResolveRequest* request, int status, std::vector<std::string> ips) {
  auto* self = static_cast<DNSParser*>(request->req.data);
  if (self == nullptr) {
    delete request;
    return;
  }
  self->m_state = E_DNS_FINISHED;
  self->m_request = nullptr;
  std::string host = request->host;
  // The result message is withdrawn by Reset (and so by the destructor) before it runs,
  // so it may reach the parser through this pointer.
  self->m_result_msg_id = self->m_thread->Post(
      [self, host = std::move(host), ips = std::move(ips), status] {
        self->m_result_msg_id = -1;
        // The callback may reset or drop the parser: nothing here touches it afterwards.
        Callback cb = self->m_callback;
        if (cb)
          cb(host, ips, status);
      },
      __FILE__, __LINE__);
  delete request;
}

}  // namespace zvuagc
