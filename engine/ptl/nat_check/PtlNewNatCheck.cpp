#include "engine/ptl/nat_check/PtlNewNatCheck.h"

#include <cstring>

#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/layer/P2pTransferLayer.h"
#include "engine/ptl/proto/VodNewByteBuffer.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdBuilder.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdDefine.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdRuntime.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/types/wyr_util.h"
#include "stat/DnsStatInfo.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"
#include "unified_access_sdk/zvuagc.h"

namespace ptl {

namespace {

struct NatCheckState {
  struct ev_loop* loop = nullptr;
  int32_t step = kNatStepIdle;
  uint32_t resends = 0;
  uint32_t primary_ip = 0;
  uint16_t primary_port = 0;
  uint32_t alternate_ip = 0;
  uint16_t alternate_port = 0;
  uint32_t request_id = 0;
  uint32_t previous_request_id = 0;
  uint64_t resolution_id = 0;
  bool resolution_pending = false;
  bool resolution_http_dns = false;
  bool resolving_in_call = false;
  uint64_t resolution_start = 0;
  uint32_t unfinished_resolutions = 0;
  bool ever_started = false;
  uint64_t last_start = 0;
  std::string host;
  std::string last_destination;
  // Results.
  uint32_t nat_type = 0;
  int32_t same_mapping = 0;
  int32_t answering_step = 0;
  int32_t check_type = 0;
  int32_t multi_nat = 0;
  int32_t is_private_ip = 0;
  uint32_t local_ip = 0;
  uint32_t external_ip = 0;
  uint16_t external_port = 0;
};
NatCheckState g_nat;
// The step timer (5 s, repeating while a step waits).
PtlCmdTimer g_step_timer;

struct BindingResponse {
  uint32_t version = 0;
  uint8_t result = 0;
  uint32_t request_id = 0;
  uint8_t flags = 0;
  bool has_mapped = false;
  uint32_t mapped_ip = 0;
  uint16_t mapped_port = 0;
  bool has_alternate = false;
  uint32_t alternate_ip = 0;
  uint16_t alternate_port = 0;
};

void DnsCount(const char* key, uint64_t value = 1) {
  DnsStat().AddDnsStatInfo(key, value, g_nat.host, static_cast<uint64_t>(0), true);
}

void ClearResults() {
  g_nat.nat_type = 0;
  g_nat.same_mapping = 0;
  g_nat.answering_step = 0;
  g_nat.check_type = 0;
  g_nat.multi_nat = 0;
  g_nat.is_private_ip = 0;
  g_nat.local_ip = 0;
  g_nat.external_ip = 0;
  g_nat.external_port = 0;
}

void CancelResolution() {
  auto& g = g_nat;
  if (!g.resolution_pending)
    return;
  if (g.resolution_id != 0) {
    if (g.resolution_http_dns) {
      zvuagc_cancel_getaddrinfo(g.resolution_id);
      ZvuagcParserContainer::DeleteDnsInfo(g.resolution_id);
    } else {
      PtlNewCmd_dns_cancel(g.resolution_id);
    }
  }
  g.resolution_pending = false;
  g.resolution_id = 0;
}

void Fail() {
  auto& g = g_nat;
  g.step = kNatStepFailed;
  g.request_id = 0;
  CancelResolution();
  g_step_timer.Stop();
}

uint32_t NewRequestId() {
  uint32_t id;
  do {
    id = static_cast<uint32_t>(wyr_rand()) ^ (static_cast<uint32_t>(wyr_rand()) << 16);
  } while (id == 0 || id == g_nat.previous_request_id);
  g_nat.previous_request_id = id;
  return id;
}

// Builds the binding request of the step into a buffer of the engine allocator.
int32_t BuildBindingRequest(uint32_t request_id, uint32_t flags, char** out, uint32_t* out_length) {
  const char* peer = get_global_info().GetPeeridPtr();
  const uint32_t n = peer != nullptr ? static_cast<uint32_t>(std::strlen(peer)) : 0;
  const uint32_t size = 23 + n;
  char* buffer = nullptr;
  if (wyr_malloc(size, &buffer) != 0 || buffer == nullptr)
    return -1;
  char* c = buffer;
  int32_t left = static_cast<int32_t>(size);
  int rc = VodNewByteBuffer_set_int32_to_lt(&c, &left, static_cast<int32_t>(kNatBindingVersion));
  if (rc == 0)
    rc = VodNewByteBuffer_set_int8(&c, &left, static_cast<int8_t>(kPtlCmdBindingReq));
  if (rc == 0)
    rc = VodNewByteBuffer_set_int32_to_lt(&c, &left, static_cast<int32_t>(request_id));
  if (rc == 0)
    rc = VodNewByteBuffer_set_int32_to_lt(&c, &left, static_cast<int32_t>(n));
  if (rc == 0 && n > 0)
    rc = VodNewByteBuffer_set_bytes(&c, &left, peer, static_cast<int32_t>(n));
  if (rc == 0)
    rc = VodNewByteBuffer_set_int32_to_lt(&c, &left, 0);
  if (rc == 0)
    rc = VodNewByteBuffer_set_int16_to_lt(&c, &left, 0);
  if (rc == 0)
    rc = VodNewByteBuffer_set_int32_to_lt(&c, &left, static_cast<int32_t>(flags));
  if (rc != 0) {
    wyr_free(buffer);
    return rc;
  }
  *out = buffer;
  *out_length = size;
  return 0;
}

void SendStep() {
  auto& g = g_nat;
  uint32_t ip = g.primary_ip;
  uint16_t port = g.primary_port;
  uint32_t flags = 0;
  switch (g.step) {
    case kNatStep21:
      flags = 4;
      break;
    case kNatStep22:
      ip = g.alternate_ip;
      port = g.alternate_port;
      break;
    case kNatStep23:
      flags = 3;
      break;
    case kNatStep24:
      flags = 2;
      break;
    case kNatStep25:
      port = g.alternate_port;
      break;
    default:
      return;
  }
  g.request_id = NewRequestId();
  g.last_destination = PtlNewCmd_ip_text(ip);
  char* cmd = nullptr;
  uint32_t length = 0;
  if (BuildBindingRequest(g.request_id, flags, &cmd, &length) != 0)
    return;  // the step timer sends again
  VodNewUdtInterface_udp_sendto(cmd, length, ip, port, &PtlNewCmdBuilder_send_complete,
                                PtlNewCmdBuilder_ob_version());
}

void DoCheckStep() {
  if (!P2pTransferLayerNew_is_started()) {
    Fail();
    return;
  }
  SendStep();
  g_step_timer.Start();
}

void BeginStep(int32_t step) {
  g_nat.step = step;
  g_nat.resends = 0;
  DoCheckStep();
}

void ReportConnect(bool success) {
  if (!PtlNewCmd_http_dns_on() || g_nat.last_destination.empty())
    return;
  zvuagc_report_connect_status(g_nat.last_destination.c_str(), success, success ? PtlNewCmd_wall_seconds() : 0);
}

void OnStepTimer(void*) {
  auto& g = g_nat;
  if (g.step == kNatStep21 || g.step == kNatStep25) {
    DnsCount("FailConnectCount");
    ReportConnect(false);
  }
  if (g.resends < kNatCheckMaxResends) {
    ++g.resends;
    SendStep();
    return;
  }
  if (g.step == kNatStep23 || g.step == kNatStep24) {
    g.step = g.step == kNatStep23 ? kNatStep24 : kNatStep25;
    g.resends = 0;
    SendStep();
    return;
  }
  Fail();
}

void EndResolutionStats() {
  auto& g = g_nat;
  if (g.unfinished_resolutions > 0)
    --g.unfinished_resolutions;
  DnsStat().AddDnsAvgInfo("AverageParseTime", PtlNewCmd_now_ms() - g.resolution_start, g.host,
                          static_cast<uint64_t>(0), true);
}

void OnHttpDns(const char*, const char* address, void*, uint64_t task_id, int32_t error) {
  auto& g = g_nat;
  uint32_t ip = 0;
  const bool ok = error == 0 && address != nullptr && PtlNewCmd_parse_dotted(address, &ip);
  const bool ours = g.resolution_pending && g.resolution_http_dns && (task_id == g.resolution_id || g.resolving_in_call);
  if (!ours) {
    DnsCount(ok ? "TimeOutSuccessParseCount" : "TimeOutFailParseCount");
    return;
  }
  g.resolution_pending = false;
  g.resolution_id = 0;
  EndResolutionStats();
  if (!ok) {
    DnsCount("FailParseCount");
    Fail();
    return;
  }
  DnsCount("SuccessParseCount");
  if (ip == 0) {
    Fail();
    return;
  }
  g.primary_ip = ip;
  BeginStep(kNatStep21);
}

void OnResolver(int32_t result, void*, TAG_DNS_RESPONSE_DATA* data) {
  auto& g = g_nat;
  if (!g.resolution_pending || g.resolution_http_dns)
    return;
  g.resolution_pending = false;
  g.resolution_id = 0;
  EndResolutionStats();
  if (result != 0 || data == nullptr || data->_count <= 0) {
    DnsCount("FailParseCount");
    Fail();
    return;
  }
  DnsCount("SuccessParseCount");
  const WYR_IPADDR& first = data->_addrs[0];
  if (first.family == WYR_AF_INET && first.addr.v4 != 0) {
    g.primary_ip = first.addr.v4;
    BeginStep(kNatStep21);
    return;
  }
  if (!PtlNewCmd_http_dns_on())
    PtlNewCmd_dns_vote(g.host.c_str(), first, false);
  Fail();
}

bool ParseBindingResponse(const char* data, uint32_t length, BindingResponse* out) {
  char* c = const_cast<char*>(data);
  int32_t left = static_cast<int32_t>(length);
  int32_t v32 = 0;
  int8_t v8 = 0;
  int16_t v16 = 0;
  if (VodNewByteBuffer_get_int32_from_lt(&c, &left, &v32) != 0)
    return false;
  out->version = static_cast<uint32_t>(v32);
  if (VodNewByteBuffer_get_int8(&c, &left, &v8) != 0 || static_cast<uint8_t>(v8) != kPtlCmdBindingResp)
    return false;
  if (VodNewByteBuffer_get_int8(&c, &left, &v8) != 0)
    return false;
  out->result = static_cast<uint8_t>(v8);
  if (VodNewByteBuffer_get_int32_from_lt(&c, &left, &v32) != 0 || v32 != static_cast<int32_t>(kPtlPeerIdLength))
    return false;
  char peer[kPtlPeerIdLength];
  if (VodNewByteBuffer_get_bytes(&c, &left, peer, kPtlPeerIdLength) != 0)
    return false;
  if (VodNewByteBuffer_get_int32_from_lt(&c, &left, &v32) != 0)
    return false;
  out->request_id = static_cast<uint32_t>(v32);
  if (VodNewByteBuffer_get_int8(&c, &left, &v8) != 0)
    return false;
  out->flags = static_cast<uint8_t>(v8);
  auto address = [&](uint32_t* ip, uint16_t* port) {
    return VodNewByteBuffer_get_bytes(&c, &left, reinterpret_cast<char*>(ip), 4) == 0 &&
           VodNewByteBuffer_get_int16_from_lt(&c, &left, reinterpret_cast<int16_t*>(port)) == 0;
  };
  if (out->flags & 1) {
    if (!address(&out->mapped_ip, &out->mapped_port))
      return false;
    out->has_mapped = true;
  }
  if (out->flags & 2) {
    uint32_t ip = 0;
    uint16_t port = 0;
    if (!address(&ip, &port))
      return false;
  }
  if (out->flags & 4) {
    if (!address(&out->alternate_ip, &out->alternate_port))
      return false;
    out->has_alternate = true;
  }
  if (out->version > 54 || left >= 2) {
    if (VodNewByteBuffer_get_int16_from_lt(&c, &left, &v16) != 0)
      return false;
  }
  return true;
}

void HandleStep21(const BindingResponse& r) {
  auto& g = g_nat;
  g.resends = 0;
  if (!r.has_mapped) {
    Fail();
    return;
  }
  g.external_ip = r.mapped_ip;
  g.external_port = r.mapped_port;
  g.local_ip = VodNewUdtInterface_get_local_ip_when_recv();
  if (g.local_ip == 0)
    g.local_ip = wyr_get_local_ip();
  uint32_t compare = g.local_ip;
  UpnpTaskInfo upnp;
  if (PtlNewCmdBuilder_get_upnp_info(&upnp) && upnp.externalIp != 0 &&
      (upnp.tcpDirectPort != 0 || upnp.udpPort != 0 || upnp.tcpBrokerPort != 0)) {
    g.multi_nat = upnp.externalIp == r.mapped_ip ? 1 : 2;
    compare = upnp.externalIp;
  }
  if (compare == r.mapped_ip) {
    g.nat_type = 0;
    g.check_type = 0;
    PeerCapability_set_self_is_in_nat(0);
    g.is_private_ip = 1;
    g.step = kNatStepDone;
    return;
  }
  PeerCapability_set_self_is_in_nat(1);
  g.is_private_ip = 2;
  if (!r.has_alternate) {
    Fail();
    return;
  }
  g.alternate_ip = r.alternate_ip;
  g.alternate_port = r.alternate_port;
  BeginStep(kNatStep22);
}

}  // namespace

int32_t PtlNewNatCheck_init(struct ev_loop* loop) {
  auto& g = g_nat;
  g_step_timer.Stop();
  g = NatCheckState{};
  g.loop = loop;
  wyr_srand(static_cast<uint32_t>(wyr_monotonic_ms()));
  g_step_timer.Prepare(kNatCheckStepMs, &OnStepTimer, nullptr);
  return 0;
}

int32_t PtlNewNatCheck_start() {
  auto& g = g_nat;
  if (g.step > 10)
    PtlNewNatCheck_stop();
  if (!P2pTransferLayerNew_is_started())
    return kNatCheckLayerStopped;
  if (g_step_timer.interval_ms() == 0)
    g_step_timer.Prepare(kNatCheckStepMs, &OnStepTimer, nullptr);
  g.resends = 0;
  ClearResults();
  g.ever_started = true;
  g.last_start = PtlNewCmd_now_ms();
  g.host = PtlNewCmd_setting_string("server", "nat_check_host", kPtlNatCheckHostDefault);
  if (g.host.size() > 127)
    g.host.resize(127);
  const int32_t port = PtlNewCmd_setting_int("server", "nat_check_port", 0);
  if (port > 0 && port <= 0xFFFF)
    g.primary_port = static_cast<uint16_t>(port);
  else
    g.primary_port = kNatCheckPorts[static_cast<uint32_t>(wyr_rand()) % 5];
  g.alternate_ip = 0;
  g.alternate_port = 0;
  uint32_t literal = 0;
  if (PtlNewCmd_parse_dotted(g.host, &literal)) {
    g.primary_ip = literal;
    BeginStep(kNatStep21);
    return 0;
  }
  DnsCount("DNSTriggerCount");
  g.resolution_start = PtlNewCmd_now_ms();
  g.resolution_http_dns = PtlNewCmd_http_dns_on();
  g.resolution_pending = true;
  g.resolving_in_call = true;
  g.step = kNatStepResolving;
  uint64_t id = 0;
  int rc;
  if (g.resolution_http_dns)
    rc = zvuagc_getaddrinfo(g.host.c_str(), reinterpret_cast<void*>(&OnHttpDns), &id,
                            ZvuagcParserContainer::DnsBridge());
  else
    rc = PtlNewCmd_parse_dns(g.host.c_str(), &OnResolver, nullptr, &id);
  g.resolving_in_call = false;
  if (rc != 0) {
    g.resolution_pending = false;
    DnsCount("FailParseCount");
    Fail();
    return kNatCheckResolveFailed;
  }
  if (!g.resolution_pending)
    return 0;  // answered inside the call
  ++g.unfinished_resolutions;
  g.resolution_id = id;
  if (g.resolution_http_dns)
    ZvuagcParserContainer::AddDnsInfo(id, nullptr);
  return 0;
}

int32_t PtlNewNatCheck_try_start() {
  const auto& g = g_nat;
  if (!g.ever_started)
    return g.step > 10 ? 0 : PtlNewNatCheck_start();
  const uint64_t elapsed = PtlNewCmd_now_ms() - g.last_start;
  if ((g.step == kNatStepFailed && elapsed > kNatCheckRetryFailedMs) ||
      (g.step <= 10 && elapsed > kNatCheckRetryDoneMs))
    return PtlNewNatCheck_start();
  return 0;
}

void PtlNewNatCheck_stop() {
  auto& g = g_nat;
  // A cancelled resolution stays among the unfinished ones: the uninit counts them.
  CancelResolution();
  g_step_timer.Stop();
  g.request_id = 0;
  if (g.step > 10)
    g.step = kNatStepIdle;
}

void PtlNewNatCheck_uninit() {
  auto& g = g_nat;
  PtlNewNatCheck_stop();
  if (g.unfinished_resolutions > 0)
    DnsCount("CancelCount", g.unfinished_resolutions);
  g.unfinished_resolutions = 0;
}

int32_t PtlNewNatCheck_handle_binding_response(const char* data, uint32_t length, uint32_t, uint16_t) {
  auto& g = g_nat;
  if (g.step == kNatStep21 || g.step == kNatStep23 || g.step == kNatStep24 || g.step == kNatStep25) {
    DnsCount("SuccessConnectCount");
    ReportConnect(true);
  }
  BindingResponse r;
  if (!ParseBindingResponse(data, length, &r))
    return -1;
  if (g.request_id == 0 || r.request_id != g.request_id)
    return 0;
  g.request_id = 0;
  g_step_timer.Stop();
  if (r.result != 0) {
    Fail();
    return 0;
  }
  switch (g.step) {
    case kNatStep21:
      HandleStep21(r);
      break;
    case kNatStep22:
      g.resends = 0;
      if (!r.has_mapped) {
        Fail();
        break;
      }
      g.same_mapping = r.mapped_ip == g.external_ip && r.mapped_port == g.external_port ? 1 : 2;
      BeginStep(kNatStep23);
      break;
    case kNatStep23:
    case kNatStep24:
    case kNatStep25: {
      const bool same = g.same_mapping == 1;
      if (g.step == kNatStep23) {
        g.nat_type = 4;
        g.check_type = same ? 1 : 4;
        g.answering_step = 1;
      } else if (g.step == kNatStep24) {
        g.nat_type = 8;
        g.check_type = same ? 2 : 5;
        g.answering_step = 2;
      } else {
        g.nat_type = same ? 16 : 2;
        g.check_type = same ? 3 : 6;
        g.answering_step = 3;
      }
      g.step = kNatStepDone;
      break;
    }
    default:
      Fail();
      break;
  }
  return 0;
}

uint32_t PtlNewNatCheck_get_nat_type() { return g_nat.nat_type; }
int32_t PtlNewNatCheck_get_nat_check_type() { return g_nat.check_type; }
uint32_t PtlNewNatCheck_get_external_ip() { return g_nat.external_ip; }
uint16_t PtlNewNatCheck_get_external_port() { return g_nat.external_port; }
int32_t PtlNewNatCheck_get_multi_nat() { return g_nat.multi_nat; }
int32_t PtlNewNatCheck_get_is_private_ip() { return g_nat.is_private_ip; }
uint32_t PtlNewNatCheck_get_local_ip() { return g_nat.local_ip != 0 ? g_nat.local_ip : wyr_get_local_ip(); }

uint32_t PtlNewNatCheck_get_report_value() {
  return g_nat.step == kNatStepDone ? g_nat.nat_type : static_cast<uint32_t>(g_nat.step + 100);
}

void PtlNewNatCheck_set_multi_nat(int32_t flag) { g_nat.multi_nat = flag + 1; }
void PtlNewNatCheck_set_is_private_ip(int32_t flag) { g_nat.is_private_ip = flag + 1; }

PtlNatCheckView PtlNewNatCheck_view() {
  const auto& g = g_nat;
  PtlNatCheckView v;
  v.step = g.step;
  v.resends = g.resends;
  v.primary_ip = g.primary_ip;
  v.primary_port = g.primary_port;
  v.alternate_ip = g.alternate_ip;
  v.alternate_port = g.alternate_port;
  v.request_id = g.request_id;
  v.timer_running = g_step_timer.running();
  v.same_mapping = g.same_mapping;
  v.answering_step = g.answering_step;
  v.local_ip = g.local_ip;
  return v;
}

}  // namespace ptl
