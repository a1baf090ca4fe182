/*
 * Finds a super node for this engine and keeps in contact with it. The search asks the NAT server
 * for a list, resolving its host first unless that is a dotted address, and the first entry of the
 * answer becomes the current node. That node is pinged on a timer; when it stays silent the next
 * entry takes over, and after the last one the search starts again. Everything shares g_mysn_info,
 * whose state is 0 while searching, with the list timer as retry, and 1 while a node is held, with
 * the ping timer running.
 */
#include "engine/ptl/ptl_cmd/PtlNewSuperNode.h"

#include <cstring>
#include <vector>

#include "engine/ptl/ptl_cmd/PtlNewCmdBuilder.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdExtractor.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdHandler.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdRuntime.h"
#include "engine/ptl/ptl_cmd/PtlNewNatServer.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "stat/DnsStatInfo.h"
#include "stat/P2pStatInfo.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"
#include "unified_access_sdk/zvuagc.h"

namespace ptl {

namespace {

constexpr uint32_t kListIntervalMs = 30000;
// With a fresh list the first ping sets the count to 1, the next four ticks raise it to 5 and the
// fifth tick gives the node up. At the default 45 s that is 225 s after the first ping.
constexpr uint32_t kMaxUnanswered = 5;
constexpr uint32_t kExhaustedRoundsToAdvance = 3;

// current keeps its last value after the node is lost, so it may be relied on only while state is
// 1.
struct MySnInfo {
  int32_t state = 0;
  std::vector<PTL_SN_ENTRY> list;
  PTL_SN_ENTRY current;
  uint32_t current_index = 0;
  uint32_t unanswered = 0;
  // Maps the time a node was given up, in ms, to its peer id; the map's order puts the oldest
  // first.
  std::map<uint64_t, std::string> invalid;
  struct ev_loop* loop = nullptr;
  PtlCmdTimer list_timer;
  PtlCmdTimer ping_timer;
  bool last_answered = false;
  uint64_t resolution_id = 0;
  bool resolution_http_dns = false;
  bool resolving = false;
  // True only while the resolver call itself is running, when an answer can arrive before the id
  // is known.
  bool resolving_in_call = false;
  std::vector<uint32_t> servers;
  // Survives new resolutions, which is what lets successive retries move through the server's
  // addresses.
  uint32_t server_index = 0;
  uint32_t exhausted_rounds = 0;
  // Statistics and reachability.
  uint32_t pending_resolutions = 0;
  uint64_t stat_start = 0;
  uint64_t stat_end = 0;
  std::string reach_text;
  // Set only for requests sent after a resolution. With a literal host it stays false, so the list
  // timer counts no connect failure there.
  bool waiting = false;
  uint32_t last_sent_ip = 0;  // the NAT server address the last list request went to
  bool started = false;
};
MySnInfo g_mysn_info;

const std::string& Host() { return PtlNewNatServer_get_host(); }

void P2pCount(const char* key) { P2pStat().AddP2pStatInfo(key, 1, 1); }
void DnsCount(const char* key, uint64_t value = 1) {
  DnsStat().AddDnsStatInfo(key, value, Host(), static_cast<uint64_t>(0), true);
}

void Send(char* cmd, uint32_t length, uint32_t ip, uint16_t port) {
  VodNewUdtInterface_udp_sendto(cmd, length, ip, port, &PtlNewCmdBuilder_send_complete,
                                PtlNewCmdBuilder_ob_version());
}

// The address is recorded before sending, so the handler can match the answer. From then on a late
// answer from a previously asked server counts as foreign.
void SendGetMySn(uint32_t ip) {
  char* cmd = nullptr;
  uint32_t length = 0;
  if (PtlNewSuperNodeCmdBuilder_build_get_mysn_cmd(&cmd, &length) != 0)
    return;
  g_mysn_info.last_sent_ip = ip;
  Send(cmd, length, ip, PtlNewNatServer_get_port());
}

void SendPing(bool flag, uint32_t ip, uint16_t port) {
  char* cmd = nullptr;
  uint32_t length = 0;
  if (PtlNewSuperNodeCmdBuilder_build_ping_sn_cmd(&cmd, &length, flag) != 0)
    return;
  P2pCount("PingSnCount");
  Send(cmd, length, ip, port);
}

void SendLogout() {
  char* cmd = nullptr;
  uint32_t length = 0;
  if (PtlNewSuperNodeCmdBuilder_build_nn2sn_logout_cmd(&cmd, &length) != 0)
    return;
  Send(cmd, length, g_mysn_info.current.ip, g_mysn_info.current.port);
}

void SendGetMySnAfterResolution() {
  auto& g = g_mysn_info;
  if (g.servers.empty())
    return;
  // Each request takes the next address and wraps at the end: with two servers the requests go to
  // 0, 1, 0 and so on. The check is also needed because a new resolution may return a shorter
  // list.
  if (g.server_index >= g.servers.size())
    g.server_index = 0;
  const uint32_t address = g.servers[g.server_index];
  ++g.server_index;
  // A zero address sends nothing but has used up its turn, so the retry by the list timer takes
  // the next one.
  if (address == 0)
    return;
  g.reach_text = PtlNewCmd_ip_text(address);
  P2pStat().AddP2pStatInfo("NatServerIp", g.reach_text);
  P2pCount("GetMySnSendCmd");
  g.waiting = true;
  SendGetMySn(address);
}

void EndResolution() {
  auto& g = g_mysn_info;
  g.resolving = false;
  g.resolution_id = 0;
  if (g.pending_resolutions > 0)
    --g.pending_resolutions;
  g.stat_end = PtlNewCmd_now_ms();
  DnsStat().AddDnsAvgInfo("AverageParseTime", g.stat_end - g.stat_start, Host(), static_cast<uint64_t>(0), true);
}

void OnHttpDns(const char*, const char* address, void*, uint64_t task_id, int32_t error) {
  auto& g = g_mysn_info;
  uint32_t ip = 0;
  const bool ok = error == 0 && address != nullptr && PtlNewCmd_parse_dotted(address, &ip);
  // An answer given inside zvuagc_getaddrinfo comes before resolution_id is stored, so it is
  // accepted by the flag instead of the id. Answers to cancelled resolutions only reach the
  // time-out counters.
  const bool ours = g.resolving && (task_id == g.resolution_id || g.resolving_in_call);
  if (!ours) {
    DnsCount(ok ? "TimeOutSuccessParseCount" : "TimeOutFailParseCount");
    return;
  }
  EndResolution();
  DnsCount(ok ? "SuccessParseCount" : "FailParseCount");
  if (!ok) {
    P2pCount("GetMySnDnsParseFailed");
    return;
  }
  g.servers.assign(1, ip);
  SendGetMySnAfterResolution();
}

void OnResolver(int32_t result, void*, TAG_DNS_RESPONSE_DATA* data) {
  auto& g = g_mysn_info;
  if (!g.resolving)
    return;
  EndResolution();
  if (result != 0 || data == nullptr) {
    P2pCount("GetMySnDnsParseFailed");
    DnsCount("FailParseCount");
    return;
  }
  DnsCount("SuccessParseCount");
  g.servers.clear();
  const bool http_dns = PtlNewCmd_http_dns_on();
  // Keeps the IPv4 addresses only, and never reads past the array even if _count is larger. If
  // none is left, no request is sent and the list timer tries again.
  for (int32_t i = 0; i < data->_count && i < static_cast<int32_t>(DNS_MAX_ADDRESSES); ++i) {
    if (data->_addrs[i].family == WYR_AF_INET)
      g.servers.push_back(data->_addrs[i].addr.v4);
    else if (!http_dns)
      PtlNewCmd_dns_vote(Host().c_str(), data->_addrs[i], false);
  }
  SendGetMySnAfterResolution();
}

void StartResolution() {
  auto& g = g_mysn_info;
  ++g.pending_resolutions;
  g.stat_start = PtlNewCmd_now_ms();
  DnsCount("DNSTriggerCount");
  const bool http_dns = PtlNewCmd_http_dns_on();
  uint64_t id = 0;
  // Set before the resolver is called, because both callbacks drop an answer that arrives while
  // this is false.
  g.resolving = true;
  g.resolution_http_dns = http_dns;
  g.resolving_in_call = true;
  int rc;
  if (http_dns)
    rc = zvuagc_getaddrinfo(Host().c_str(), reinterpret_cast<void*>(&OnHttpDns), &id,
                            ZvuagcParserContainer::DnsBridge());
  else
    rc = PtlNewCmd_parse_dns(Host().c_str(), &OnResolver, nullptr, &id);
  g.resolving_in_call = false;
  if (rc != 0) {
    g.resolving = false;
    if (g.pending_resolutions > 0)
      --g.pending_resolutions;
    g.stat_start = 0;
    DnsCount("FailParseCount");
    return;
  }
  // EndResolution has then already cleared the id; storing it now would leave the id of a finished
  // resolution behind.
  if (!g.resolving)
    return;  // answered inside the call
  g.resolution_id = id;
  if (http_dns)
    ZvuagcParserContainer::AddDnsInfo(id, nullptr);
}

// Cancels a pending resolution; true when there was one.
bool CancelResolution() {
  // pending_resolutions is left to the caller: the list timer and set_mysn_invalid subtract one,
  // while uninit reports what remains as cancelled.
  auto& g = g_mysn_info;
  if (!g.resolving)
    return false;
  if (g.resolution_id != 0) {
    if (g.resolution_http_dns) {
      zvuagc_cancel_getaddrinfo(g.resolution_id);
      ZvuagcParserContainer::DeleteDnsInfo(g.resolution_id);
    } else {
      PtlNewCmd_dns_cancel(g.resolution_id);
    }
  }
  g.resolving = false;
  g.resolution_id = 0;
  return true;
}

void ReportReach(bool success) {
  auto& g = g_mysn_info;
  if (!PtlNewCmd_http_dns_on() || g.reach_text.empty())
    return;
  zvuagc_report_connect_status(g.reach_text.c_str(), success, success ? PtlNewCmd_wall_seconds() : 0);
}

// Step 1 of the ping tick: one ping to the current super node.
void PingCurrent() {
  auto& g = g_mysn_info;
  if (g.current.ip == 0 || g.current.port == 0)
    return;
  bool flag;
  // A ping still open means the last one went unanswered, so the flag sent is false. It is true
  // only if the previous ping was answered by the expected node.
  if (g.unanswered > 0) {
    g.last_answered = false;
    flag = false;
  } else {
    flag = g.last_answered;
  }
  g.exhausted_rounds = 0;
  ++g.unanswered;
  SendPing(flag, g.current.ip, g.current.port);
}

void GiveUpCurrent() {
  auto& g = g_mysn_info;
  P2pCount("MySnInvalidCount");
  const std::string id(g.current.peer_id.id, kPtlPeerIdLength);
  // Removes an older entry of the same node first, so a node is listed once, under its latest
  // time.
  for (auto it = g.invalid.begin(); it != g.invalid.end();) {
    if (it->second == id)
      it = g.invalid.erase(it);
    else
      ++it;
  }
  g.invalid[PtlNewCmd_now_ms()] = id;
  const int32_t max = PtlNewCmd_setting_int("P2P", "max_disable_sn_num", 5);
  // With the default of 5, adding a sixth node drops the oldest. With a setting of 0 the entry
  // just added goes again, so the map stays empty.
  if (static_cast<int64_t>(g.invalid.size()) > max && !g.invalid.empty())
    g.invalid.erase(g.invalid.begin());
  ++g.current_index;
  // unanswered is not reset here: it goes from 5 to 6 with this ping, so the next entry has one
  // ping interval to answer before it is passed over too. An answer sets it to 0.
  if (g.current_index < g.list.size()) {
    g.current = g.list[g.current_index];
    PingCurrent();
    return;
  }
  ++g.exhausted_rounds;
  if (g.exhausted_rounds >= kExhaustedRoundsToAdvance) {
    g.exhausted_rounds = 0;
    ++g.server_index;
  }
  // State must be 0 before work is called, since work returns at once while a node is held.
  PtlNewSuperNode_set_mysn_invalid();
  PtlNewSuperNode_work();
}

void OnPingTimer(void*) {
  if (g_mysn_info.unanswered < kMaxUnanswered)
    PingCurrent();
  else
    GiveUpCurrent();
}

// The interval ended without a node. An unfinished resolution is counted as timed out and an
// unanswered request as a failed connect, then the search starts over.
void OnListTimer(void*) {
  auto& g = g_mysn_info;
  if (g.state != 0)
    return;
  P2pCount("GetMySnTimeoutCount");
  if (g.resolving) {
    const uint64_t start = g.stat_start;
    CancelResolution();
    DnsCount("TimeOutCount");
    DnsStat().AddDnsAvgInfo("TimeOutUsedTime", PtlNewCmd_now_ms() - start, Host(), static_cast<uint64_t>(0), true);
    if (g.pending_resolutions > 0)
      --g.pending_resolutions;
  }
  if (g.waiting) {
    DnsCount("FailConnectCount");
    ReportReach(false);
    g.waiting = false;
  }
  PtlNewSuperNode_work();
}

bool SameAsCurrent(const PTL_PEER_ID& id) {
  return std::memcmp(id.id, g_mysn_info.current.peer_id.id, kPtlPeerIdLength) == 0;
}

// Demands state 1 because current still holds the old address after a node is lost.
bool FromCurrent(uint32_t ip, uint16_t port) {
  const auto& g = g_mysn_info;
  return g.state == 1 && ip != 0 && ip == g.current.ip && port == g.current.port;
}

}  // namespace

int32_t PtlNewSuperNode_init(struct ev_loop* loop) {
  auto& g = g_mysn_info;
  g.list_timer.Stop();
  g.ping_timer.Stop();
  g.state = 0;
  g.list.clear();
  g.current = PTL_SN_ENTRY{};
  g.current_index = 0;
  g.unanswered = 0;
  g.invalid.clear();
  g.loop = loop;
  g.last_answered = false;
  g.resolution_id = 0;
  g.resolving = false;
  g.servers.clear();
  g.server_index = 0;
  g.exhausted_rounds = 0;
  g.pending_resolutions = 0;
  g.reach_text.clear();
  g.waiting = false;
  g.last_sent_ip = 0;
  const int32_t seconds = PtlNewCmd_setting_int("P2P", "ping_sn_timeout", 45);
  g.list_timer.Prepare(kListIntervalMs, &OnListTimer, nullptr);
  // A zero or negative setting gives 45 s.
  g.ping_timer.Prepare(static_cast<uint32_t>(seconds > 0 ? seconds : 45) * 1000u, &OnPingTimer, nullptr);
  g.started = true;
  // Runs the first search at once with the host and port of PtlNewNatServer, whose port is chosen
  // at its own init, so that module has to be initialised before this one.
  PtlNewSuperNode_work();
  return 0;
}

int32_t PtlNewSuperNode_uninit() {
  auto& g = g_mysn_info;
  // Cancelled before exit, so that set_mysn_invalid finds no resolution and does not count it as
  // cancelled a second time; the count below covers it.
  CancelResolution();
  PtlNewSuperNode_exit();
  g.ping_timer.Stop();
  if (g.pending_resolutions > 0)
    DnsCount("CancelCount", g.pending_resolutions);
  g.pending_resolutions = 0;
  g.started = false;
  return 0;
}

int32_t PtlNewSuperNode_exit() {
  auto& g = g_mysn_info;
  PtlNewSuperNode_stop_get_mysn_timer();
  if (g.state == 1) {
    SendLogout();
    PtlNewSuperNode_set_mysn_invalid();
  }
  return 0;
}

// Starts a search and does nothing while a node is held or before init. A literal host needs no
// resolution and is asked directly.
int32_t PtlNewSuperNode_work() {
  auto& g = g_mysn_info;
  if (g.state == 1 || !g.started)
    return 0;
  P2pCount("GetMySnCount");
  uint32_t literal = 0;
  if (PtlNewCmd_parse_dotted(Host(), &literal)) {
    g.servers.assign(1, literal);
    if (literal != 0)
      SendGetMySn(literal);
  } else {
    StartResolution();
  }
  // Started whatever happened above, so a resolution that failed or a request that was lost is
  // tried again after 30 s.
  PtlNewSuperNode_start_get_mysn_timer();
  return 0;
}

// Forgets the list and stops the pings but starts no new search; callers that want one call work
// afterwards.
void PtlNewSuperNode_set_mysn_invalid() {
  auto& g = g_mysn_info;
  g.state = 0;
  g.unanswered = 0;
  g.list.clear();
  g.current_index = 0;
  if (CancelResolution()) {
    DnsCount("CancelCount");
    if (g.pending_resolutions > 0)
      --g.pending_resolutions;
  }
  PtlNewSuperNode_stop_ping_sn_timer();
}

// This extra ping does not raise unanswered, so it does not bring the node closer to being given
// up.
int32_t PtlNewSuperNode_pingSn_after_upnp() {
  auto& g = g_mysn_info;
  if (g.state == 0 || g.current.ip == 0 || g.current.port == 0)
    return -1;
  SendPing(g.last_answered, g.current.ip, g.current.port);
  return 0;
}

// Returns 0 while no node is held, although current may still contain the last one.
uint32_t PtlNewSuperNode_get_mysn_ip() { return g_mysn_info.state != 0 ? g_mysn_info.current.ip : 0; }
uint16_t PtlNewSuperNode_get_mysn_port() { return g_mysn_info.state != 0 ? g_mysn_info.current.port : 0; }

bool PtlNewSuperNode_get_mysn_peerid(char* buffer, uint32_t length) {
  if (buffer == nullptr || length < kPtlPeerIdLength || g_mysn_info.state == 0)
    return false;
  // The rest of the buffer is zeroed, so the id ends in a zero only if length is greater than
  // kPtlPeerIdLength.
  std::memset(buffer, 0, length);
  std::memcpy(buffer, g_mysn_info.current.peer_id.id, kPtlPeerIdLength);
  return true;
}

bool PtlNewSuperNode_get_pingSn_is_success() { return g_mysn_info.last_answered; }

std::map<uint64_t, std::string> PtlNewSuperNode_get_invalid_sn() { return g_mysn_info.invalid; }

// Does not call work, so no new search follows by itself.
int32_t PtlNewSuperNode_logout_mysn() {
  SendLogout();
  PtlNewSuperNode_set_mysn_invalid();
  return 0;
}

void PtlNewSuperNode_start_get_mysn_timer() { g_mysn_info.list_timer.Start(); }
void PtlNewSuperNode_stop_get_mysn_timer() { g_mysn_info.list_timer.Stop(); }
void PtlNewSuperNode_start_ping_sn_timer() { g_mysn_info.ping_timer.Start(); }
void PtlNewSuperNode_stop_ping_sn_timer() { g_mysn_info.ping_timer.Stop(); }

int32_t PtlNewSuperNode_handle_get_mysn_resp_cmd(const char* data, uint32_t length, uint32_t ip, uint16_t port) {
  auto& g = g_mysn_info;
  // Only the NAT server address the list request went to may choose our super node.
  if (!g.started || ip == 0 || ip != g.last_sent_ip || port != PtlNewNatServer_get_port()) {
    PtlNewCmdHandler_count_foreign(kPtlCmdGetMySnResp);
    return 0;
  }
  // Any datagram from the right address shows the server is reachable, so this is settled before
  // the content is parsed.
  g.waiting = false;
  DnsCount("SuccessConnectCount");
  ReportReach(true);
  GET_MYSN_RESP_CMD resp;
  if (PtlNewSuperNodeCmdExtractor_extract_get_mysn_resp_cmd(data, length, &resp) != 0)
    return kPtlErrBadResp;
  // State stays 0 and the list timer keeps running, so the request is repeated on its next tick.
  if (resp.result != 1 || resp.entries.empty()) {
    P2pCount("GetMySnRespFailed");
    return 0;
  }
  P2pCount("GetMySnSuccess");
  // A second answer must not replace the list while a node from the first one is in use.
  if (g.state == 1)
    return 0;
  g.list = resp.entries;
  g.state = 1;
  g.current_index = 0;
  g.current = g.list.front();
  PtlNewSuperNode_stop_get_mysn_timer();
  SendPing(g.last_answered, g.current.ip, g.current.port);
  // Counts the ping just sent, as PingCurrent does for later ones.
  ++g.unanswered;
  PtlNewSuperNode_start_ping_sn_timer();
  return 0;
}

int32_t PtlNewSuperNode_handle_ping_sn_resp_cmd(const char* data, uint32_t length, uint32_t ip, uint16_t port) {
  auto& g = g_mysn_info;
  if (!FromCurrent(ip, port)) {
    PtlNewCmdHandler_count_foreign(kPtlCmdPingSnResp);
    return 0;
  }
  PING_SN_RESP_CMD resp;
  if (PtlNewSuperNodeCmdExtractor_extract_ping_sn_resp_cmd(data, length, &resp) != 0)
    return kPtlErrBadResp;
  // The id is compared as well as the address. If another node answers there, unanswered keeps
  // growing and the current entry is given up in the end.
  if (SameAsCurrent(resp.sn_id)) {
    P2pCount("PingSnSuccess");
    g.unanswered = 0;
    g.last_answered = true;
  } else {
    P2pCount("PingSnFailed");
    g.last_answered = false;
  }
  return 0;
}

int32_t PtlNewSuperNode_handle_sn2nn_logout_cmd(const char* data, uint32_t length, uint32_t ip, uint16_t port) {
  if (!FromCurrent(ip, port)) {
    PtlNewCmdHandler_count_foreign(kPtlCmdSn2NnLogout);
    return 0;
  }
  SN2NN_LOGOUT_CMD resp;
  if (PtlNewSuperNodeCmdExtractor_extract_sn2nn_logout_cmd(data, length, &resp) != 0)
    return kPtlErrBadResp;
  // A logout that names another node is ignored and the current one is kept.
  if (!SameAsCurrent(resp.sn_id))
    return 0;
  PtlNewSuperNode_set_mysn_invalid();
  P2pCount("Sn2nnLogoutCount");
  PtlNewSuperNode_work();
  return 0;
}

PtlSuperNodeView PtlNewSuperNode_view() {
  const auto& g = g_mysn_info;
  PtlSuperNodeView v;
  v.state = g.state;
  v.list_count = static_cast<uint32_t>(g.list.size());
  v.current_index = g.current_index;
  v.unanswered = g.unanswered;
  v.exhausted_rounds = g.exhausted_rounds;
  v.server_index = g.server_index;
  v.server_count = static_cast<uint32_t>(g.servers.size());
  v.list_timer_running = g.list_timer.running();
  v.ping_timer_running = g.ping_timer.running();
  return v;
}

}  // namespace ptl
