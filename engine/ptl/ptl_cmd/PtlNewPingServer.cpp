/*
 * Announces this engine to a ping server over UDP, resolving the host anew for each message. A
 * ping or logout request starts a resolution, whose callback settles the bookkeeping and then
 * sends the command to the address found. The functions share g_ping, where a new request replaces
 * an unfinished resolution of the same kind. Pings wait in a map until an answer clears them or
 * the timer counts them as failed. Init must come first, since no ping or logout starts while
 * started is false.
 */
#include "engine/ptl/ptl_cmd/PtlNewPingServer.h"

#include "engine/ptl/connect/PtlNewDirectly.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdBuilder.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdExtractor.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdHandler.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdRuntime.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/PermissionCtrl.h"
#include "runtime/identity/Setting.h"
#include "runtime/identity/wyr_engine_hooks.h"
#include "stat/DnsStatInfo.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"
#include "unified_access_sdk/zvuagc.h"

namespace ptl {

namespace {

constexpr int32_t kDefaultIntervalS = 180;
constexpr uint16_t kDefaultPort = 8000;

// The action a resolution leads to; its address is the user data of the resolution.
enum Action : int { kActionPing = 1, kActionLogout = 2 };
// Only the addresses of these two variables are compared, which is how a callback tells a ping
// from a logout; the values they hold are not read.
int g_action_ping = kActionPing;
int g_action_logout = kActionLogout;

// Ping and logout each have their own resolution id, resolver kind, start time and pending count,
// so one can resolve without cancelling the other.
struct PingServerState {
  bool started = false;
  struct ev_loop* loop = nullptr;
  PtlCmdTimer timer;
  std::string host;
  uint16_t port = kDefaultPort;
  uint64_t ping_resolution = 0;
  uint64_t logout_resolution = 0;
  // Records which resolver issued the current id, because the choice is made anew for each
  // resolution and each resolver has its own cancel call.
  bool ping_http_dns = false;
  bool logout_http_dns = false;
  std::map<uint64_t, std::string> pending_pings;  // resolution start (ms) -> address text
  std::string ping_address;
  std::string logout_address;
  uint32_t ping_ip = 0;  // the address the last ping went to
  // Resolutions begun and not yet answered. One that a newer request replaces is not subtracted,
  // so uninit reports it as cancelled too.
  uint32_t pending_ping_resolutions = 0;
  uint32_t pending_logout_resolutions = 0;
  uint64_t ping_start = 0;
  uint64_t logout_start = 0;
  uint64_t last_end = 0;
};
PingServerState g_ping;

void DnsCount(const char* key, uint64_t value = 1) {
  DnsStat().AddDnsStatInfo(key, value, g_ping.host, static_cast<uint64_t>(0), true);
}

bool SettingBool(const char* section, const char* key) {
  bool value = false;
  if (Setting* s = Setting::GetInstance())
    s->GetBool(section, key, value, false);
  return value;
}

// A zero or negative setting also gives 180. The setting is asked for on each call, so the age
// limit in OnTimer can follow a change while the timer keeps the period prepared at init.
int32_t IntervalSeconds() {
  const int32_t v = PtlNewCmd_setting_int("P2P", "ping_server_timeout", kDefaultIntervalS);
  return v > 0 ? v : kDefaultIntervalS;
}

// Id 0 means nothing is pending. The pending counts are left to the callers.
void CancelResolution(uint64_t* id, bool http_dns) {
  if (*id == 0)
    return;
  if (http_dns) {
    zvuagc_cancel_getaddrinfo(*id);
    ZvuagcParserContainer::DeleteDnsInfo(*id);
  } else {
    PtlNewCmd_dns_cancel(*id);
  }
  *id = 0;
}

// Address 0 means the resolution gave nothing usable: the text is cleared but ping_ip stays, so a
// late answer to the ping before is still accepted.
void DoPing(uint32_t ip) {
  auto& g = g_ping;
  g.ping_address = ip != 0 ? PtlNewCmd_ip_text(ip) : std::string();
  if (ip == 0)
    return;
  char* cmd = nullptr;
  uint32_t length = 0;
  const bool built =
      PtlNewPingServerCmdBuilder_build_ping_cmd(&cmd, &length, PtlNewPassiveTcpDirectly_get_local_port()) == 0;
  if (built) {
    g.ping_ip = ip;
    VodNewUdtInterface_udp_sendto(cmd, length, ip, g.port, &PtlNewCmdBuilder_send_complete,
                                  PtlNewCmdBuilder_ob_version());
  }
  // The key is the start of the resolution, not the moment of sending, so the age that OnTimer
  // computes includes the time spent resolving.
  g.pending_pings[g.ping_start] = g.ping_address;
}

// A logout gets no entry in pending_pings, so it is sent once and never expires as failed.
void DoLogout(uint32_t ip) {
  auto& g = g_ping;
  g.logout_address = ip != 0 ? PtlNewCmd_ip_text(ip) : std::string();
  if (ip == 0)
    return;
  char* cmd = nullptr;
  uint32_t length = 0;
  if (PtlNewPingServerCmdBuilder_build_logout_cmd(&cmd, &length) != 0)
    return;
  VodNewUdtInterface_udp_sendto(cmd, length, ip, g.port, &PtlNewCmdBuilder_send_complete,
                                PtlNewCmdBuilder_ob_version());
}

// Bookkeeping of an answer for its action; false when the answer carries none.
bool EndResolution(void* action, bool clear_id) {
  auto& g = g_ping;
  g.last_end = PtlNewCmd_now_ms();
  if (action == &g_action_ping) {
    DnsStat().AddDnsAvgInfo("AverageParseTime", g.last_end - g.ping_start, g.host, static_cast<uint64_t>(0), true);
    // The test keeps the unsigned count from wrapping round when it is already 0.
    if (g.pending_ping_resolutions > 0)
      --g.pending_ping_resolutions;
    if (clear_id)
      g.ping_resolution = 0;
    return true;
  }
  if (action == &g_action_logout) {
    DnsStat().AddDnsAvgInfo("AverageParseTime", g.last_end - g.logout_start, g.host, static_cast<uint64_t>(0), true);
    if (g.pending_logout_resolutions > 0)
      --g.pending_logout_resolutions;
    if (clear_id)
      g.logout_resolution = 0;
    return true;
  }
  return false;
}

void RunAction(void* action, uint32_t ip) {
  if (action == &g_action_ping)
    DoPing(ip);
  else if (action == &g_action_logout)
    DoLogout(ip);
}

// When no action is handed over, the task id decides: the pending logout's id means logout, and
// any other id is taken as a ping.
void OnHttpDns(const char*, const char* address, void* action, uint64_t task_id, int32_t error) {
  auto& g = g_ping;
  if (action == nullptr)
    action = task_id == g.logout_resolution ? static_cast<void*>(&g_action_logout)
                                            : static_cast<void*>(&g_action_ping);
  // After uninit started is false, so a late callback changes no statistics and sends nothing.
  if (!g.started || !EndResolution(action, true))
    return;
  uint32_t ip = 0;
  const bool ok = error == 0 && address != nullptr && PtlNewCmd_parse_dotted(address, &ip);
  DnsCount(ok ? "SuccessParseCount" : "FailParseCount");
  RunAction(action, ok ? ip : 0);
}

void OnResolver(int32_t result, void* action, TAG_DNS_RESPONSE_DATA* data) {
  if (!g_ping.started || !EndResolution(action, true))
    return;
  if (result != 0 || data == nullptr) {
    DnsCount("FailParseCount");
    return;
  }
  if (data->_count <= 0) {
    RunAction(action, 0);
    return;
  }
  DnsCount("SuccessParseCount");
  // Only the first address decides. If it is not IPv4, no command goes out in this round, and the
  // next ping resolves again.
  const WYR_IPADDR& first = data->_addrs[0];
  if (first.family != WYR_AF_INET) {
    if (!PtlNewCmd_http_dns_on())
      PtlNewCmd_dns_vote(g_ping.host.c_str(), first, false);
    return;
  }
  RunAction(action, first.addr.v4);
}

// Starts the resolution of an action; false when it could not start.
bool Resolve(void* action) {
  auto& g = g_ping;
  const bool ping = action == &g_action_ping;
  uint64_t* id = ping ? &g.ping_resolution : &g.logout_resolution;
  bool* http = ping ? &g.ping_http_dns : &g.logout_http_dns;
  uint32_t* count = ping ? &g.pending_ping_resolutions : &g.pending_logout_resolutions;
  uint64_t* start = ping ? &g.ping_start : &g.logout_start;
  // Must run before *http is overwritten below, since the old flag selects the cancel call that
  // fits the old id.
  CancelResolution(id, *http);
  ++*count;
  DnsCount("DNSTriggerCount");
  *start = PtlNewCmd_now_ms();
  *http = PtlNewCmd_http_dns_on();
  uint64_t new_id = 0;
  int rc;
  if (*http)
    rc = zvuagc_getaddrinfo(g.host.c_str(), reinterpret_cast<void*>(&OnHttpDns), &new_id,
                            ZvuagcParserContainer::DnsBridge());
  else
    rc = PtlNewCmd_parse_dns(g.host.c_str(), &OnResolver, action, &new_id);
  // Takes back the increment above, so that uninit does not report a resolution that never started
  // as cancelled.
  if (rc != 0) {
    if (*count > 0)
      --*count;
    *start = 0;
    DnsCount("FailParseCount");
    return false;
  }
  *id = new_id;
  // The HTTP resolver call takes no action pointer, so the action is registered under the new id
  // here; CancelResolution removes the entry again.
  if (*http)
    ZvuagcParserContainer::AddDnsInfo(new_id, action);
  return true;
}

void ReportConnect(const std::string& text, bool success) {
  if (!PtlNewCmd_http_dns_on() || text.empty())
    return;
  zvuagc_report_connect_status(text.c_str(), success, success ? PtlNewCmd_wall_seconds() : 0);
}

// Old pings are expired before the new one is started, so a ping is first judged on a later tick.
void OnTimer(void*) {
  auto& g = g_ping;
  const int64_t interval = IntervalSeconds();
  const uint64_t now = PtlNewCmd_now_ms();
  for (auto it = g.pending_pings.begin(); it != g.pending_pings.end();) {
    const int64_t age = static_cast<int64_t>((now - it->first) / 1000);
    // Ages are cut to whole seconds. With an interval of 180, a ping started at 1000 ms has age
    // 180 at 181000 ms and fails; at 180999 ms its age is 179 and it stays for the next tick.
    if (age > interval - 1) {
      DnsCount("FailConnectCount");
      ReportConnect(it->second, false);
      it = g.pending_pings.erase(it);
    } else {
      ++it;
    }
  }
  PtlNewPingServer_send_ping_cmd();
}

}  // namespace

bool PtlNewPingServer_may_ping() {
  if (get_global_info().GetNetWorkType() != GlobalInfo::kNetWorkTypeWifi)
    return false;
  if (!get_permission_ctrl().GetPermission("PermissionCtrlUpload"))
    return false;
  // A hook that is not set counts as no task.
  auto* tasks = wyr_task_hooks().total_task_count;
  const bool t = tasks != nullptr && tasks() > 0;
  const bool u = SettingBool("upload", "tracker_upload_switch");
  if (get_permission_ctrl().ActivePhoneZV())
    return t && u;
  const bool p = SettingBool("upload", "pure_upload_switch");
  return p || (t && u);
}

int32_t PtlNewPingServer_init(struct ev_loop* loop) {
  auto& g = g_ping;
  if (g.started || !get_permission_ctrl().GetPermission("PermissionCtrlUpload"))
    return 1;
  g.timer.Stop();
  g.loop = loop;
  g.ping_resolution = 0;
  g.logout_resolution = 0;
  g.pending_pings.clear();
  g.ping_address.clear();
  g.logout_address.clear();
  g.ping_ip = 0;
  g.host = PtlNewCmd_setting_string("server", "ping_host", kPtlPingHostDefault);
  if (g.host.size() > 2047)
    g.host.resize(2047);
  const int32_t port = PtlNewCmd_setting_int("server", "ping_port", kDefaultPort);
  // An out-of-range port falls back to 8000 before the cast could shorten it: 70000 would
  // otherwise become 4464.
  g.port = port > 0 && port <= 0xFFFF ? static_cast<uint16_t>(port) : kDefaultPort;
  g.timer.Prepare(static_cast<uint32_t>(IntervalSeconds()) * 1000u, &OnTimer, nullptr);
  // Has to be set before start_ping, because send_ping_cmd refuses while it is false and the first
  // ping would be lost.
  g.started = true;
  PtlNewPingServer_start_ping();
  return 0;
}

int32_t PtlNewPingServer_uninit() {
  auto& g = g_ping;
  if (!g.started)
    return 1;
  // Cleared before the cancellations, so a callback that fires during or after them is ignored.
  g.started = false;
  g.timer.Stop();
  CancelResolution(&g.ping_resolution, g.ping_http_dns);
  CancelResolution(&g.logout_resolution, g.logout_http_dns);
  const uint32_t pending = g.pending_ping_resolutions + g.pending_logout_resolutions;
  if (pending > 0)
    DnsCount("CancelCount", pending);
  g.pending_ping_resolutions = 0;
  g.pending_logout_resolutions = 0;
  g.pending_pings.clear();
  return 0;
}

// The timer starts even when the first ping is refused. The conditions are tested again on each
// tick, so pinging begins once they hold.
int32_t PtlNewPingServer_start_ping() {
  PtlNewPingServer_send_ping_cmd();
  PtlNewPingServer_start_ping_server_timer();
  return 0;
}

int32_t PtlNewPingServer_send_ping_cmd() {
  if (!g_ping.started || !PtlNewPingServer_may_ping())
    return 1;
  Resolve(&g_action_ping);
  return 0;
}

// Does not test the sending conditions, so a logout can still go out after the network type or the
// permission has changed.
int32_t PtlNewPingServer_send_logout_cmd() {
  if (!g_ping.started)
    return 1;
  Resolve(&g_action_logout);
  return 0;
}

// Stops only the timer: a ping whose resolution is already under way is still sent when the
// address arrives.
void PtlNewPingServer_stop_ping() { g_ping.timer.Stop(); }
void PtlNewPingServer_stop_ping_server_timer() { g_ping.timer.Stop(); }
void PtlNewPingServer_start_ping_server_timer() { g_ping.timer.Start(); }

void PtlNewPingServer_cancel_zv_dns(uint64_t* resolution_id) {
  if (resolution_id != nullptr && *resolution_id != 0) {
    PtlNewCmd_dns_cancel(*resolution_id);
    *resolution_id = 0;
  }
}

int32_t PtlNewPingServer_handle_get_ping_server_resp(const char* data, uint32_t length, uint32_t ip,
                                                     uint16_t port) {
  auto& g = g_ping;
  // ping_ip is 0 until the first ping is sent, so a source address of 0 has to be refused
  // separately or it would match.
  if (!g.started || ip == 0 || ip != g.ping_ip || port != g.port) {
    PtlNewCmdHandler_count_foreign(kPtlCmdPingResp);
    return 0;
  }
  // An answer is not matched to one particular ping: it settles all that are waiting and counts as
  // one success.
  g.pending_pings.clear();
  DnsCount("SuccessConnectCount");
  ReportConnect(g.ping_address, true);
  PING_RESP_CMD resp;
  PtlNewPingServerCmdExtractor_extract_ping_resp_cmd(data, length, &resp);
  return PtlNewPingServer_recv_ping_server_resp_cmd();
}

int32_t PtlNewPingServer_recv_ping_server_resp_cmd() { return 0; }

PtlPingServerView PtlNewPingServer_view() {
  const auto& g = g_ping;
  PtlPingServerView v;
  v.started = g.started;
  v.timer_running = g.timer.running();
  v.pending_pings = g.pending_pings.size();
  v.ping_address = g.ping_address;
  v.logout_address = g.logout_address;
  return v;
}

}  // namespace ptl
