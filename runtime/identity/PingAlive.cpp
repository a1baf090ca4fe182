#include "runtime/identity/PingAlive.h"

#include <cstdint>

#include "runtime/identity/AliveTcpConnection.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/threads/zvTimer.h"

namespace {

AliveHttpConnectionFactory g_factory = nullptr;
zvTimer* g_timer = nullptr;
PingAlive::ClockFn g_clock = nullptr;

}  // namespace

void PingAlive::SetConnectionFactory(AliveHttpConnectionFactory factory) { g_factory = factory; }
void PingAlive::SetTimerWheel(zvTimer* timer) { g_timer = timer; }
void PingAlive::SetClock(ClockFn clock) { g_clock = clock; }
zvTimer* PingAlive::Timer() { return g_timer ? g_timer : zv_get_thread_timer(); }
uint64_t PingAlive::Now() { return g_clock ? g_clock() : wyr_monotonic_ms(); }

PingAlive::PingAlive() {
  Setting* settings = Setting::GetInstance();
  if (settings != nullptr) {
    settings->GetBool("netmonitor", "ping_alive", m_enabled, false);
    settings->GetString("netmonitor", "ping_host", m_host, "");
    uint32_t port = kDefaultPort;
    settings->GetUInt32("netmonitor", "ping_port", port, kDefaultPort);
    m_port = port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : kDefaultPort;
  }
  if (m_enabled)
    SendPing();
}

PingAlive::~PingAlive() {
  if (m_pingTimerId != 0) {
    zvTimer* timer = Timer();
    if (timer != nullptr)
      timer->CancelTimer(m_pingTimerId);
    m_pingTimerId = 0;
  }
  DropConnection();
}

bool PingAlive::TryDoPingAlive() {
  if (m_pingTimerId != 0)
    return true;
  if (!m_enabled || m_resultCount == 0)
    return false;
  uint64_t elapsed = Now() - m_lastResultMs;
  if (elapsed < kMinPingIntervalMs || elapsed > 2147483647ull)
    return false;
  return SendPing();
}

bool PingAlive::SendPing() {
  zvTimer* timer = Timer();
  if (m_host.empty() || timer == nullptr)
    return false;
  if (m_conn == nullptr) {
    // The engine registers the hub HTTP connection; without one the ping goes out
    // on the runtime's own plain connection.
    m_conn = g_factory ? g_factory(this) : new AliveTcpConnection(this, timer);
    if (m_conn == nullptr)
      return false;
    if (m_conn->SetHost(m_host, m_port) != 0) {
      DropConnection();
      return false;
    }
    m_conn->SetSubmitHeaderFlag();
  }
  std::string request = "GET / HTTP/1.1\r\nHost: " + m_host + "\r\nAccept: text/html\r\n\r\n";
  if (m_conn->RequestSend(request.data(), static_cast<uint32_t>(request.size())) != 0) {
    DropConnection();
    return false;
  }
  m_pingTimerId = timer->StartTimer(kPingTimeoutMs, 0, &PingAlive::OnPingTimer, this, nullptr);
  return m_pingTimerId != 0;
}

void PingAlive::OnPingTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<PingAlive*>(user1);
  self->m_pingTimerId = 0;
  self->DropConnection();
  self->HandlePingResult(0);
}

void PingAlive::HandlePingResult(int32_t state) {
  if (m_pingTimerId != 0) {
    zvTimer* timer = Timer();
    if (timer != nullptr)
      timer->CancelTimer(m_pingTimerId);
    m_pingTimerId = 0;
  }
  m_lastResultMs = Now();
  ++m_resultCount;
  m_lastState = state;
}

void PingAlive::DropConnection() {
  if (m_conn != nullptr) {
    m_conn->Close(0);
    m_conn = nullptr;
  }
}

int32_t PingAlive::GetAliveState(int32_t* out_count) const {
  if (out_count != nullptr)
    *out_count = m_resultCount;
  return m_lastState;
}

void PingAlive::OnHubHttpConnectionErrorStoped(IAliveHttpConnection*, int32_t) {
  // Only the pending ping takes a result: a late error must not overwrite an answer.
  if (m_pingTimerId != 0)
    HandlePingResult(-1);
}

void PingAlive::OnHubHttpConnectionRecv(IAliveHttpConnection*, const char*, uint32_t) {}

bool PingAlive::OnHubHttpConnectionHeaderRecv(IAliveHttpConnection*, const char*, uint32_t) {
  if (m_pingTimerId != 0)
    HandlePingResult(1);
  return false;  // the body is not wanted; the connection stays for the next ping
}
