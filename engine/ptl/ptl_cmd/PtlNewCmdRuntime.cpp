/*
 * Gives the server clients one place to reach timers, clock, resolver and settings, with
 * replacements kept in file globals and defaults used where none is set. The defaults are chosen
 * at each call, so a replacement takes effect at once for later calls. A timer already running
 * stays on the wheel it was started on.
 */
#include "engine/ptl/ptl_cmd/PtlNewCmdRuntime.h"

#include <arpa/inet.h>

#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/threads/zvTimer.h"

namespace ptl {

namespace {

zvTimer* g_wheel = nullptr;
PtlCmdClock g_clock = nullptr;
void* g_clock_ctx = nullptr;
PtlCmdResolver g_resolver;

}  // namespace

void PtlNewCmd_set_timer(zvTimer* wheel, PtlCmdClock clock, void* ctx) {
  g_wheel = wheel;
  g_clock = clock;
  g_clock_ctx = ctx;
}

zvTimer* PtlNewCmd_wheel() { return g_wheel != nullptr ? g_wheel : zv_get_thread_timer(); }

uint64_t PtlNewCmd_now_ms() { return g_clock != nullptr ? g_clock(g_clock_ctx) : wyr_monotonic_ms(); }

void PtlNewCmd_set_resolver(const PtlCmdResolver* resolver) { g_resolver = resolver ? *resolver : PtlCmdResolver{}; }

// Each of the three resolver functions falls back on its own, so a record that sets only parse
// still cancels and votes through the engine.
int PtlNewCmd_parse_dns(const char* host, DNS_CALLBACK callback, void* user, uint64_t* out_id) {
  return g_resolver.parse != nullptr ? g_resolver.parse(host, callback, user, out_id)
                                     : zv_parse_dns(host, callback, user, out_id);
}

int PtlNewCmd_dns_cancel(uint64_t id) {
  return g_resolver.cancel != nullptr ? g_resolver.cancel(id) : zv_dns_cancel(id);
}

int PtlNewCmd_dns_vote(const char* host, const WYR_IPADDR& address, bool good) {
  return g_resolver.vote != nullptr ? g_resolver.vote(host, address, good) : zv_dns_vote(host, address, good);
}

void PtlCmdTimer::Prepare(uint32_t interval_ms, Callback callback, void* user) {
  // A running timer is stopped first, as its old interval would otherwise stay on the wheel.
  Stop();
  m_interval = interval_ms;
  m_callback = callback;
  m_user = user;
}

void PtlCmdTimer::Start() {
  if (m_id != 0 || m_callback == nullptr)
    return;
  // The wheel is remembered because PtlNewCmd_set_timer may change the current one before Stop,
  // and the id belongs to the wheel that issued it.
  m_wheel = PtlNewCmd_wheel();
  // Without a wheel m_id stays 0, so running() is false and a later Start tries again.
  if (m_wheel != nullptr)
    m_id = m_wheel->StartTimer(m_interval, 1, &PtlCmdTimer::Fire, this, nullptr);
}

void PtlCmdTimer::Stop() {
  if (m_id != 0 && m_wheel != nullptr)
    m_wheel->CancelTimer(m_id);
  m_id = 0;
}

// The wheel takes a plain function, so the timer object travels as the user pointer and must stay
// alive until it is stopped.
void PtlCmdTimer::Fire(uint64_t, void* self, void*) {
  auto* timer = static_cast<PtlCmdTimer*>(self);
  if (timer->m_callback != nullptr)
    timer->m_callback(timer->m_user);
}

bool PtlNewCmd_http_dns_on() {
  bool on = false;
  if (Setting* s = Setting::GetInstance())
    s->GetBool("http_dns", "switch", on, false);
  return on;
}

std::string PtlNewCmd_setting_string(const char* section, const char* key, const char* def) {
  // The default stands when there is no Setting instance; def must not be null, as a std::string
  // is built from it.
  std::string value = def;
  if (Setting* s = Setting::GetInstance())
    s->GetString(section, key, value, def);
  return value;
}

int32_t PtlNewCmd_setting_int(const char* section, const char* key, int32_t def) {
  int32_t value = def;
  if (Setting* s = Setting::GetInstance())
    s->GetInt32(section, key, value, def);
  return value;
}

long PtlNewCmd_wall_seconds() {
  uint32_t seconds = 0;
  wyr_time(&seconds);
  return static_cast<long>(seconds);
}

std::string PtlNewCmd_ip_text(uint32_t ip) {
  char text[INET_ADDRSTRLEN] = {0};
  struct in_addr a{};
  a.s_addr = ip;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool PtlNewCmd_parse_dotted(const std::string& text, uint32_t* ip) {
  struct in_addr a{};
  // On failure *ip is left untouched. Short forms such as 10.1 are refused, as inet_pton wants all
  // four parts.
  if (text.empty() || inet_pton(AF_INET, text.c_str(), &a) != 1)
    return false;
  *ip = a.s_addr;
  return true;
}

}  // namespace ptl
