#include "stat/P2pStatInfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "runtime/identity/Setting.h"
#include "runtime/identity/Upnpc.h"
#include "runtime/types/url.h"
#include "stat/TaskStatModule.h"
#include "stat/report/interface/zv_stat.h"

using zvdownloadlib::StatExtData;

namespace {

// Set by the constructor and Init, cleared by UnInit and the destructor.
bool g_created = false;
// Set once the first report carried the NAT facts; never cleared.
bool g_natFactsDone = false;
P2pNatFacts g_natFacts;

// The registered counters, in registration order.
const char* const kDefaultCounters[] = {
    "GetMySnCount", "GetMySnSuccess", "GetMySnRespFailed", "GetMySnDnsParseFailed", "GetMySnTimeoutCount",
    "MySnInvalidCount", "PingSnCount", "PingSnSuccess", "PingSnFailed", "Sn2nnLogoutCount", "NatServerPort",
    "TotalConnectPeerNum", "TotalSuccessPtlConnectPeerNum", "TotalSuccessHandshakePeerNum", "TotalSendHandShakeNum",
    "TotalFailHandshakePeerNum", "TotalSuccessInterestedPeerNum", "TotalSuccessUnchokedPeerNum",
    "TotalSupportUnchokePeerNum", "TotalRecvChokedPeerNum", "TotalCanDownloadPeerNum", "TotalFailPeerNum",
    "TotalSendInterestedNum", "TotalSendP2pAccCertNum", "TotalFailReqRespNum", "TotalSendRequestPeerNum",
    "TotalPassivePipeNum", "PassiveTcpDirectlyConnNum", "PassiveTcpBrokerConnNum", "PassiveUdpDirectlyConnNum",
    "PassiveUdpBrokerConnNum", "TcpHandshakeRespFailNum", "UdpHandshakeRespFailNum", "RecvInterestedNum",
    "RecvRequestNum", "SendRequestRespNum", "UploadSwitch", "RecvTcpBroker2Num", "RecvUdpBrokerNum",
    "TcpBrokerSendCtrNum", "TcpBrokerRecvCtrNum", "UdpBrokerConnCbNum", "UdpDirectlyConnCbNum", "RecvSOCYouNum",
    "SendPHoleNum", "RecvPassivePHoleSynNum", "PassivePHoleConnSuccNum", "PassivePHoleTimeoutNum",
    "TotalConnectAntiNum", "PunchHoleNum", "PunchHoleSuccessConnectNum", "PunchHoleSendIcallsomeoneNum",
    "PunchHoleIcallsomeoneTimeoutNum", "PunchHoleIcallsomeoneRespSuccessNum", "PunchHoleOfflineNum",
    "PunchHoleLocalCloesNum", "PunchHoleHandlePunchHoleCmdNum", "PunchHoleUdtConnectTimeoutNum",
    "PunchHoleCreateDeviceFailedNum", "PunchHoleCancel", "PunchHoleHasRecvNum", "ICallSomeOneRelayNum",
    "ICallSomeOneRelaySuccessNum", "UdpBrokerNum", "UdpBrokerSuccessConnectNum", "UdpBrokerOfflineNum",
    "UdpBrokerUdtConnectTimeoutNum", "UdpBrokerReqCmdTimoutNum", "UdpBrokerLocalCloesNum",
    "UdpBrokerAcceptConnectNum", "UdpBrokerHasRecvNum", "UdpBrokerReqCmdRelayNum", "UdpBrokerReqCmdRelaySuccessNum",
    "UdtDirectNum", "UdtDirectSuccessConnectNum", "UdtDirectTimeoutNum", "UdtDirectFailedConnectNum",
    "UdtDirectLocalCloesNum", "UdtDirectHasRecvNum", "TcpBrokerNum", "TcpBrokerSuccessConnectNum",
    "TcpBrokerOfflineNum", "TcpBrokerReqCmdTimeoutNum", "TcpBrokerLocalCloesNum", "TcpBrokerRecvTranLayCtrlNum",
    "TcpBrokerSendTranLayCtrlRespNum", "TcpBrokerHasRecvNum", "TcpBroker2ReqCmdRelayNum",
    "TcpBroker2ReqCmdRelaySuccessNum", "TcpDirectPeerResNum", "TcpDirectSuccessConnectNum",
    "TcpDirectSuccessConnectNumForSameNat", "TcpDirectTimeoutNum", "TcpDirectFailedConnectNum",
    "TcpDirectLocalCloesNum", "TcpDirectHasRecvNum", "InvalidConnStrategyNum", "UpnpSwitchForP2pStat",
    "UpnpOkForUdpBrokerNum", "UpnpOkForUdpBrokerSuccessConnectNum", "UpnpOkForUdpBrokerReqCmdTimoutNum",
    "UpnpOkForUdpBrokerUdtConnectTimeoutNum", "UpnpOkForUdpBrokerOfflineNum", "UpnpOkForUdpBrokerHasRecvNum",
    "UpnpOkForTcpBrokerNum", "UpnpOkForTcpBrokerSuccessConnectNum", "UpnpOkForTcpBrokerReqCmdTimeoutNum",
    "UpnpOkForTcpBrokerOfflineNum", "UpnpOkForTcpBrokerHasRecvNum", "TcpDirectForSameNat", "TcpDirectForCdn",
    "TcpDirectForInToOut", "TcpDirectForOutToOut", "UdtDirectForInToOut", "UdpDirectForOutToOut",
    "UdpBrokerForOutToIn", "TcpBrokerForOutToIn", "PunchHoleForInToIn", "InvalidConn", "TcpBrokerGetPeerSnTotalNum",
    "UdpBrokerGetPeerSnTotalNum", "PunchHoleGetPeerSnTotalNum", "TcpBrokerGetPeerSnSuccessNum",
    "UdpBrokerGetPeerSnSuccessNum", "PunchHoleGetPeerSnSuccessNum", "TcpBrokerGetPeerSnInCacheNum",
    "UdpBrokerGetPeerSnInCacheNum", "PunchHoleGetPeerSnInCacheNum", "TcpBrokerGetPeerSnRespFailNum",
    "UdpBrokerGetPeerSnRespFailNum", "PunchHoleGetPeerSnRespFailNum", "TcpBrokerGetPeerSnTimeoutNum",
    "UdpBrokerGetPeerSnTimeoutNum", "PunchHoleGetPeerSnTimeoutNum", "TcpBrokerGetPeerSnCancelNum",
    "UdpBrokerGetPeerSnCancelNum", "PunchHoleGetPeerSnCancelNum", "GetPeerSnParseDnsFailNum", "GetPeerSnGetIpv6Num",
    "GetPeerSnGetIpErrorNum", "GetPeerSnStateErrorNum", "TcpDirectPeerResNumForOnce",
    "TcpDirectSuccessConnectNumForOnce", "UdtDirectNumForOnce", "UdtDirectSuccessConnectNumForOnce",
    "UdpBrokerNumForOnce", "UdpBrokerSuccessConnectNumForOnce", "TcpBrokerNumForOnce",
    "TcpBrokerSuccessConnectNumForOnce", "PunchHoleNumForOnce", "PunchHoleSuccessConnectNumForOnce",
    "RetryTcpDirectPeerResNum", "RetryTcpDirectSuccessConnectNum", "RetryTcpDirectTimeoutNum",
    "RetryTcpDirectHasRecvNum", "RetryTcpBrokerNum", "RetryTcpBrokerSuccessConnectNum", "RetryTcpBrokerOfflineNum",
    "RetryTcpBrokerReqCmdTimeoutNum", "RetryTcpBrokerRecvTransferLayerControlNum",
    "RetryTcpBrokerSendTransferLayerControlRespNum", "RetryTcpBrokerHasRecvNum", "RetryTcpBrokerGetPeerSnTotalNum",
    "RetryTcpBrokerGetPeerSnSuccessNum", "RetryTcpBrokerGetPeerSnInCacheNum", "RetryTcpBrokerGetPeerSnRespFailNum",
    "RetryTcpBrokerGetPeerSnTimeoutNum", "RetryTcpBrokerGetPeerSnCancelNum", "RetryUpnpOkForTcpBrokerHasRecvNum",
    "RetryUpnpOkForTcpBrokerNum", "RetryUpnpOkForTcpBrokerOfflineNum", "RetryUpnpOkForTcpBrokerReqCmdTimeoutNum",
    "RetryUpnpOkForTcpBrokerSuccessConnectNum", "RetryTcpDirectlyToTcpBrokerNumForOnce",
    "RetryTcpDirectlyToTcpBrokerSuccessNumForOnce", "RetryUdpDirectlyToTcpDirectlyNumForOnce",
    "RetryUdpDirectlyToTcpDirectlySuccessNumForOnce", "RetryUdpBrokerToTcpBrokerNumForOnce",
    "RetryUdpBrokerToTcpBrokerSuccessNumForOnce", "NatType", "IsMultiNat", "IsPrivateIP", "P2pConnectTotalNum",
    "P2pConnectLocalCloesNum", "P2pConnectSuccessNum", "P2pHandshakeLocalCloesNum", "P2pHandshakeRemoteCloesNum",
    "P2pHandshakeUnexpectedStateNum", "P2pHandShakeErrFileNotExistNum", "P2pHandShakeErrUpLoadOverMaxNum",
    "P2pHandShakeErrInvalidCmdNum", "P2pHandshakeOtherErrNum", "P2pHandshakeSuccessNum", "P2pInterestLocalCloesNum",
    "P2pInterestRemoteCloesNum", "P2pInterestUnexpectedStateNum", "P2pInterestOtherErrNum", "P2pInterestSuccessNum",
    "P2pXchokeLocalCloesNum", "P2pXchokeRemoteCloesNum", "P2pUnchokedSuccessNum", "P2pRequestLocalCloesNum",
    "P2pRequestRemoteCloesNum", "P2pRequestUnexpectedStateNum", "P2pRequestInvalidParamNum", "P2pRequestReadErrNum",
    "P2pRequestOtherErrNum", "P2pSendRequestNum", "P2pRequestSuccessNum", "PhubConPeerNum", "PhubSuccConnPeerNum",
    "DphubConnPeerNum", "DphubSuccConnPeerNum", "TrackerConnPeerNum", "TrackerSuccConnPeerNum", "DcdnConnPeerNum",
    "DcdnSuccConnPeerNum", "AntiConnPeerNum", "AntiSuccConnPeerNum", "VipHubConntPeerNum", "VipHubSuccConnPeerNum",
};

}  // namespace

P2pStatInfo::P2pStatInfo() { g_created = true; }
P2pStatInfo::~P2pStatInfo() { g_created = false; }

void P2pStatInfo::SetNatFacts(const P2pNatFacts* facts) { g_natFacts = facts ? *facts : P2pNatFacts{}; }
void P2pStatInfo::ResetNatFactsForTest() { g_natFactsDone = false; }

bool P2pStatInfo::isStat() {
  bool on = true;
  if (Setting* store = Setting::GetInstance())
    store->GetBool("P2P", "p2p_stat_switch", on, true);
  return on;
}

bool P2pStatInfo::Recording() const { return g_created && !p2p_stat_hooks_set() && isStat(); }

void P2pStatInfo::Init() {
  g_created = true;
  if (isStat())
    InitP2pStatInfo();
}

void P2pStatInfo::UnInit() {
  m_handShakeCodes.clear();
  m_values.clear();
  m_averages.clear();
  m_texts.clear();
  m_pipes.clear();
  m_resourceStat.clear();
  m_connStat.clear();
  m_snTotals.clear();
  m_snMarks.clear();
  g_created = false;
}

void P2pStatInfo::InitP2pStatInfo() {
  m_texts["NatServerIp"] = std::string();
  m_texts["LocalIP"] = std::string();
  for (const char* key : kDefaultCounters)
    m_values[key] = 0;
}

void P2pStatInfo::AddValue(const std::string& key, uint64_t value, bool add) {
  uint64_t& v = m_values[key];
  v = add ? v + value : value;
}

void P2pStatInfo::AddP2pStatInfo(const std::string& key, uint64_t value, int32_t add) {
  if (p2p_stat_hooks_set()) {
    if (auto* f = p2p_stat_hooks().add_value)
      f(key.c_str(), value, add);
    return;
  }
  if (Recording())
    AddValue(key, value, add != 0);
}

void P2pStatInfo::AddP2pStatInfo(const std::string& key, const std::string& value) {
  if (p2p_stat_hooks_set()) {
    if (auto* f = p2p_stat_hooks().add_text)
      f(key.c_str(), value.c_str());
    return;
  }
  if (Recording())
    m_texts[key] = value;
}

void P2pStatInfo::AddP2pAvgInfo(const std::string& key, uint64_t value, int32_t add) {
  if (!Recording())
    return;
  Average& a = m_averages[key];
  if (add != 0) {
    a.count += 1;
    a.sum += static_cast<int64_t>(value);
  } else {
    a.count = 0;
    a.sum = static_cast<int64_t>(value);
  }
}

void P2pStatInfo::StatHandShakeErrCode(uint8_t code) {
  if (!Recording())
    return;
  switch (code) {
    case 102:
      AddValue("P2pHandShakeErrFileNotExistNum", 1, true);
      break;
    case 106:
      AddValue("P2pHandShakeErrUpLoadOverMaxNum", 1, true);
      break;
    case 107:
      AddValue("P2pHandShakeErrInvalidCmdNum", 1, true);
      break;
    default:
      AddValue("P2pHandshakeOtherErrNum", 1, true);
      AddValue("HandShakeErrCode_" + std::to_string(code), 1, m_handShakeCodes.count(code) != 0);
      break;
  }
  m_handShakeCodes[code] += 1;
}

P2pStatInfo::PipeRecord* P2pStatInfo::Pipe(uint64_t pipe_id) {
  auto it = m_pipes.find(pipe_id);
  return it == m_pipes.end() ? nullptr : &it->second;
}

void P2pStatInfo::InitP2pStatMap(uint32_t task_id, uint64_t pipe_id, const std::string& resource_id) {
  if (!Recording())
    return;
  PipeRecord record;
  record.task_id = task_id;
  record.resource_id = resource_id;
  m_pipes[pipe_id] = record;
  m_connStat[pipe_id] = ConnFigures{};
  m_resourceStat[task_id][resource_id];
}

void P2pStatInfo::RetSetResInfoForRetry(uint64_t pipe_id) {
  if (!Recording())
    return;
  if (PipeRecord* p = Pipe(pipe_id))
    p->retry = true;
}

void P2pStatInfo::SetConnectStrategyForResInfo(uint64_t pipe_id, int32_t connect_strategy) {
  if (p2p_stat_hooks_set()) {
    if (auto* f = p2p_stat_hooks().set_connect_strategy)
      f(pipe_id, connect_strategy);
    return;
  }
  if (!Recording())
    return;
  if (PipeRecord* p = Pipe(pipe_id))
    p->connect_strategy = connect_strategy;
}

void P2pStatInfo::AddP2pStatInfo(uint64_t pipe_id, const std::string& key, uint64_t value, int32_t mark) {
  if (p2p_stat_hooks_set()) {
    if (auto* f = p2p_stat_hooks().add_id_value)
      f(pipe_id, key.c_str(), value, mark);
    return;
  }
  if (!Recording())
    return;
  PipeRecord* p = Pipe(pipe_id);
  if (p == nullptr)
    return;
  P2pResourceStatStruct& figures = m_resourceStat[p->task_id][p->resource_id];
  if (mark != 0) {
    figures.marks[key] = 1;
    return;
  }
  (p->retry ? figures.retry_counts : figures.counts)[key] += value;
  if (p->connect_strategy == 5)
    AddP2pStatInfoForSnAllocStrategy(pipe_id, key, value, 0);
}

void P2pStatInfo::AddP2pStatInfoForSnAllocStrategy(uint64_t pipe_id, const std::string& key, uint64_t value,
                                                   int32_t mark) {
  if (p2p_stat_hooks_set()) {
    if (auto* f = p2p_stat_hooks().add_id_sn_value)
      f(pipe_id, key.c_str(), value, mark);
    return;
  }
  if (!Recording())
    return;
  if (mark != 0) {
    if (PipeRecord* p = Pipe(pipe_id))
      m_snMarks[p->task_id][p->resource_id].marks[key] = 1;
    return;
  }
  auto it = m_connStat.find(pipe_id);
  if (it != m_connStat.end())
    it->second.counters[key] += value;
}

void P2pStatInfo::UpdateSnAllocStrategy(uint64_t pipe_id, int32_t strategy) {
  if (!Recording())
    return;
  PipeRecord* p = Pipe(pipe_id);
  if (p == nullptr || p->retry)
    return;
  m_snMarks[p->task_id][p->resource_id].strategy = strategy;
  m_connStat[pipe_id].strategy = strategy;
}

void P2pStatInfo::StatCurrentConnInfoForSnAllocStrategy(uint64_t pipe_id) {
  auto it = m_connStat.find(pipe_id);
  if (it == m_connStat.end())
    return;
  std::map<std::string, uint64_t>& totals = m_snTotals[it->second.strategy];
  for (const auto& [key, value] : it->second.counters)
    totals[key] += value;
  m_connStat.erase(it);
}

void P2pStatInfo::EraseResourceMap(uint64_t pipe_id) {
  if (!Recording())
    return;
  StatCurrentConnInfoForSnAllocStrategy(pipe_id);
  m_pipes.erase(pipe_id);
}

void P2pStatInfo::CalculateStatInfo(P2pResourceStatStruct& figures) {
  for (const auto& [key, value] : figures.marks)
    AddValue(key, value, true);
  for (const auto& [key, value] : figures.counts)
    AddValue(key, value, true);
  for (const auto& [key, value] : figures.retry_counts)
    AddValue("Retry" + key, value, true);
  figures.marks.clear();
  figures.counts.clear();
  figures.retry_counts.clear();
}

void P2pStatInfo::GetAllStatValue(uint32_t task_id, StatExtData& ext) {
  auto task = m_resourceStat.find(task_id);
  if (task != m_resourceStat.end()) {
    for (auto& [resource, figures] : task->second)
      CalculateStatInfo(figures);
    m_resourceStat.erase(task);
  }
  for (const auto& [key, value] : m_values)
    ext.AddString(key, std::to_string(static_cast<int64_t>(value)));
  m_values.clear();
  for (const auto& [key, text] : m_texts)
    ext.AddString(key, text);
  m_texts.clear();
  for (const auto& [key, avg] : m_averages)
    ext.AddString(key, avg.count != 0 ? std::to_string(avg.sum / avg.count) : std::string("0"));
  m_averages.clear();
  GetAllStatValueForSnAllocStrategy(task_id, ext);
}

void P2pStatInfo::GetAllStatValueForSnAllocStrategy(uint32_t task_id, StatExtData& ext) {
  auto task = m_snMarks.find(task_id);
  if (task == m_snMarks.end())
    return;
  for (const auto& [resource, marks] : task->second) {
    std::map<std::string, uint64_t>& totals = m_snTotals[marks.strategy];
    for (const auto& [key, value] : marks.marks)
      totals[key] += value;
  }
  m_snMarks.erase(task);
  std::string text;
  for (const auto& [strategy, totals] : m_snTotals) {
    text += "snAllocStrategy=" + std::to_string(strategy);
    for (const auto& [key, value] : totals)
      text += "," + key + "=" + std::to_string(value);
    text += ";";
  }
  m_snTotals.clear();
  // The text is encoded here and once more by AddString: the collector's readers take
  // it in that form.
  ext.AddString("snTest", text.empty() ? text : url::UrlEncodeArgs(text));
}

void P2pStatInfo::AddNatFacts() {
  const Upnpc* upnp = Upnpc::GetInstance();
  AddValue("UpnpSwitchForP2pStat", upnp != nullptr && upnp->IsCompleteSuccess() ? 1 : 0, false);
  auto signed_fact = [](int32_t (*f)()) { return static_cast<uint64_t>(static_cast<int64_t>(f ? f() : 0)); };
  AddValue("NatType", signed_fact(g_natFacts.nat_check_type), false);
  AddValue("IsMultiNat", signed_fact(g_natFacts.multi_nat), false);
  AddValue("IsPrivateIP", signed_fact(g_natFacts.is_private_ip), false);
  struct in_addr address{};
  address.s_addr = g_natFacts.local_ip ? g_natFacts.local_ip() : 0;
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &address, text, sizeof text);
  m_texts["LocalIP"] = text;
}

void P2pStatInfo::ReportP2pStatTask(uint32_t task_id) {
  if (p2p_stat_hooks_set()) {
    if (auto* f = p2p_stat_hooks().report_task)
      f(task_id);
    return;
  }
  if (!isStat())
    return;
  if (!g_natFactsDone) {
    AddNatFacts();
    g_natFactsDone = true;
  }
  StatExtData ext;
  GetAllStatValue(task_id, ext);
  ext.AddString("StrategyName", zvdownloadlib::StatStrategyName());
  const int accepted = zv_stat_track_event(zvdownloadlib::TaskStat().GetStatKey(), "SdkP2pStat", nullptr, nullptr,
                                           0, 0, 0, 0, ext.GetText().c_str());
  // A refused report has emptied the counters all the same; only an accepted one
  // starts them again from the defaults.
  if (accepted == 1) {
    InitP2pStatInfo();
    m_handShakeCodes.clear();
  }
}
