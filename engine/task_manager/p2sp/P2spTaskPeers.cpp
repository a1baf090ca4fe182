// The single-file task's peer sources: the peer hub and DPhub queries, the tracker
// query and report, the anti-hijack query, the high-speed peers the member channel
// adds and the check that watches them. Every query needs the content identity (CID
// and GCID of 20 bytes, a known size) and is sent only while the task downloads.
// Download thread.
#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>

#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "engine/ptl/PeerCapability.h"
#include "engine/ptl/UploadManager.h"
#include "engine/res_query/dphub/DPhubManager.h"
#include "engine/res_query/dphub/ProtocolDPhubRcQuery.h"
#include "engine/res_query/query_cmds/ProtocolQueryCdn.h"
#include "engine/res_query/query_cmds/ProtocolQueryP2pRes.h"
#include "engine/res_query/query_cmds/ProtocolQueryTracker.h"
#include "engine/res_query/query_cmds/ProtocolReportTracker.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/p2sp/P2spTask.h"
#include "engine/task_manager/task_setting.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/PermissionCtrl.h"
#include "runtime/types/wyr_hex.h"
#include "stat/TaskStatModule.h"

namespace {

// The network type value of a Wi-Fi connection, the only one a tracker report goes
// out on.
constexpr int32_t kNetworkTypeWifi = 9;

}  // namespace

bool P2spTask::PeerKindsAllowed() const {
  // Bit 8 must be set in both masks. Once KeepOnlyOrigin has set m_controlMask to 1 the
  // combination has no bit 8, so peers are shut out.
  return ((m_allowedResourceMask & m_controlMask) & 8) != 0 && (m_restrictionMask & 4) == 0;
}

// The results are filled in even when it returns false, so callers must test the return value. A
// known size of 0 is treated as unknown.
bool P2spTask::ContentIdentity(std::string& cid, std::string& gcid, uint64_t& size) const {
  cid = m_indexInfo.CID();
  gcid = m_indexInfo.GCID();
  size = 0;
  return cid.size() == 20 && gcid.size() == 20 && m_indexInfo.FileSize(size) && size != 0;
}

void P2spTask::NatStat(uint32_t capability) {
  StatValue(PeerCapability_is_nated(capability) ? "P2pResourceIsNatedNum" : "P2pResourceIsNotNatedNum", 1, 1);
}

// ---- Peer hub and DPhub ----

int32_t P2spTask::TryQueryP2pRes(uint64_t now) {
  // A time of 0 stands for "now" when the caller has none at hand.
  if (now == 0)
    now = NowMs();
  // The result 0 does not prove that a query went out: it is also returned when one is not due or
  // not allowed.
  if (!IsDownloading() || now < m_nextPeerQueryTime || !((m_allowedResourceMask & m_controlMask) & 8))
    return 0;
  const bool on = task_setting::Bool("P2P", "switch", true);
  StatValue("P2pSwitch", on ? 1 : 0);
  if (!on || (m_restrictionMask & 4) || IsOnlyUseOrigin())
    return 0;
  std::string cid, gcid;
  uint64_t size = 0;
  if (!ContentIdentity(cid, gcid, size))
    return 0;
  return DoQueryP2pRes(cid, gcid, size, now);
}

int32_t P2spTask::DoQueryP2pRes(const std::string& cid, const std::string& gcid, uint64_t size, uint64_t now) {
  // Large files are also asked about at the DPhub. That query is independent of the peer hub's,
  // whose later failure does not undo it.
  if (size > kDphubMinSize) {
    uint16_t from = 0;
    if (m_taskType == ZV_TASK_TYPE_ED2K)
      from = 2;
    else if (m_taskType == ZV_TASK_TYPE_BT_SUB)
      from = 1;
    if (DPhubManager* dphub = DPhubManager::GetInstance())
      dphub->QueryDphubRes(this, cid, gcid, size, from);
  }
  if (!m_queryP2pRes) {
    m_queryP2pRes = new ProtocolQueryP2pRes(this);
    m_queryP2pRes->SetReportID(m_reportId);
  }
  // Set before sending, so a failed send also waits out the interval instead of being repeated at
  // the next call.
  m_nextPeerQueryTime = now + kPeerQueryMinIntervalMs;
  const int32_t rc = m_queryP2pRes->QueryP2pRes(cid, gcid, size);
  if (rc != 0)
    return rc;
  // Marked only after a successful send, because HubsCanAddSource keeps a task with a dead origin
  // alive on this mark.
  m_peerQueryOutstanding = true;
  m_peerQueryStart = now;
  StatValue("QueryP2pResInfoCount", 1, 1);
  return 0;
}

// Sets the time of the next query from the hub's answer. The hub's figure is capped at ten
// minutes: 120 s gives 120000 ms, and 601 s or more gives 600000 ms. A configured interval takes
// its place, and the minimum is applied last.
void P2spTask::OnPeerQueryAnswered(uint32_t hub_interval_s) {
  const uint64_t now = NowMs();
  // The hub's interval in seconds; 0 or a setting of 0 would ask again at every tick,
  // so the wait is never shorter than the query's own minimum.
  const uint64_t hubMs = hub_interval_s < 601 ? static_cast<uint64_t>(hub_interval_s) * 1000u : 600000u;
  const uint64_t wait = std::max<uint64_t>(task_setting::UInt64("P2P", "phub_query_interval", hubMs),
                                           kPeerQueryMinIntervalMs);
  m_nextPeerQueryTime = now + wait;
  StatValue("QueryP2pResInfoResult", 1, 1);
  StatValue("QueryP2pResInfoSuccTime", now - m_peerQueryStart, 1);
}

template <class Peer, class Build>
uint32_t P2spTask::InsertPeers(const std::vector<Peer>& peers, ResComeFrom from, int32_t level, Build build) {
  uint32_t inserted = 0;
  for (const Peer& peer : peers) {
    IResource* r = build(peer);
    // A peer that cannot be built is passed over; the count covers only those InsertSource
    // accepted.
    if (!r)
      continue;
    if (InsertSource(r, from, level)) {
      ++inserted;
      NatStat(peer.capability);
    }
  }
  return inserted;
}

// The permission is checked again when the answer arrives, since SetDownloadStrategy may have
// barred peers while the query was out.
bool P2spTask::PeerAnswerUsable(int32_t code, std::string& gcid, uint64_t& size) const {
  if (code != 0 || !PeerKindsAllowed() || !m_dispatcher || !m_builder)
    return false;
  gcid = m_indexInfo.GCID();
  return gcid.size() == 20 && m_indexInfo.FileSize(size);
}

void P2spTask::QueryP2pResourceCallBack(int32_t code, const std::vector<P2PResourceInfo>& peers) {
  // Cleared before any early return, so a failed or unusable answer no longer holds back
  // CheckDeadOrigin.
  m_peerQueryOutstanding = false;
  std::string gcid;
  uint64_t size = 0;
  if (!PeerAnswerUsable(code, gcid, size))
    return;
  const uint32_t inserted = InsertPeers(peers, RCF_PHUB, 0, [&](const P2PResourceInfo& p) -> IResource* {
    return m_builder->BuildP2pResource(&p, RCF_PHUB, gcid, size, "", "", 0);
  });
  StatValue("PhubInsertedRes", inserted, 1);
  StatValue("PhubResCount", peers.size(), 1);
  if (IsDownloading())
    m_dispatcher->DoDispatch(true);
}

// There is no outstanding mark to clear here: HubsCanAddSource asks DPhubManager itself whether
// its pass is still going.
void P2spTask::QueryDPhubResourceCallBack(int32_t code, const std::vector<DPhubPeerRcInfo>& peers) {
  std::string gcid;
  uint64_t size = 0;
  if (!PeerAnswerUsable(code, gcid, size))
    return;
  const uint32_t inserted = InsertPeers(peers, RCF_DPHUB, 0, [&](const DPhubPeerRcInfo& p) -> IResource* {
    return m_builder->BuildDPhubResource(&p, gcid, size);
  });
  StatValue("DPhubInsertedRes", inserted, 1);
  StatValue("DPhubResCount", peers.size(), 1);
  if (IsDownloading())
    m_dispatcher->DoDispatch(true);
}

// ---- Tracker ----

int32_t P2spTask::TryQueryTracker(uint64_t now) {
  if (now == 0)
    now = NowMs();
  if (!IsDownloading() || now < m_nextTrackerQueryTime || !PeerKindsAllowed())
    return 0;
  const bool on = task_setting::Bool("P2P", "switch", true);
  StatValue("P2pSwitch", on ? 1 : 0);
  // The tracker has a switch of its own below the general P2P switch, and both must be on.
  if (!on || !task_setting::Bool("P2P", "query_tracker_switch", true) || IsOnlyUseOrigin())
    return 0;
  std::string cid, gcid;
  uint64_t size = 0;
  if (!ContentIdentity(cid, gcid, size))
    return 0;
  return DoQueryTracker(cid, gcid, size, now);
}

int32_t P2spTask::DoQueryTracker(const std::string& cid, const std::string& gcid, uint64_t size, uint64_t now) {
  if (!m_queryTracker)
    m_queryTracker = new ProtocolQueryTracker(this, m_reportId);
  // As with the peer hub, a failed send still uses up the interval.
  m_nextTrackerQueryTime = now + kTrackerQueryIntervalMs;
  const int32_t rc = m_queryTracker->QueryTracker(0, cid, gcid, size, 255, 0, 0);
  if (rc == 0)
    m_trackerQueryOutstanding = true;
  return rc;
}

void P2spTask::QueryTrackerCallBack(int32_t code, const std::vector<PeerResource>& peers) {
  // Cleared first for the same reason as the peer hub's mark: whatever the answer holds, the wait
  // for the tracker is over.
  m_trackerQueryOutstanding = false;
  std::string gcid;
  uint64_t size = 0;
  if (code != 0 || !((m_allowedResourceMask & m_controlMask) & 8) || !m_dispatcher || !m_builder)
    return;
  gcid = m_indexInfo.GCID();
  if (gcid.size() != 20 || !m_indexInfo.FileSize(size))
    return;
  uint32_t failed = 0, ownInserted = 0, ownCount = 0;
  for (const PeerResource& peer : peers) {
    // True only if the first 'V' in the peer id is its 16th character; one further forward makes
    // this false.
    const bool own = peer.peerId.find('V') == 15;
    // Counted before the reachability test, so the total also covers entries that are then left
    // out.
    if (own)
      ++ownCount;
    // An entry without a capability, address or ports cannot be reached; it is left
    // out without counting as a failed insertion.
    if (peer.capability == 0 || peer.ip == 0 || peer.tcpPort == 0 || peer.udpPort == 0)
      continue;
    P2PResourceInfo info;
    info.peerId = peer.peerId;
    info.ip = peer.ip;
    info.tcpPort = peer.tcpPort;
    info.udpPort = peer.udpPort;
    info.attribute1 = peer.attribute1;
    info.attribute2 = peer.attribute2;
    info.capability = peer.capability;
    IResource* r = m_builder->BuildP2pResource(&info, RCF_TRACKER, gcid, size, "", "", 0);
    if (!r) {
      ++failed;
      continue;
    }
    r->m_fromZvTracker = own;
    if (!InsertSource(r, RCF_TRACKER, -1)) {
      ++failed;
      continue;
    }
    NatStat(peer.capability);
    if (own)
      ++ownInserted;
  }
  // Entries left out for a missing address or port are still in this figure: 10 peers with 2 left
  // out and 1 refused give 9.
  StatValue("TrackerInsertedRes", peers.size() - failed, 1);
  StatValue("TrackerInsertedZVRes", ownInserted, 1);
  StatValue("TrackerResCount", peers.size(), 1);
  StatValue("TrackerZVResCount", ownCount, 1);
  if (IsDownloading())
    m_dispatcher->DoDispatch(true);
}

// A report needs the full content identity, the tracker upload switch, the upload permission and a
// Wi-Fi connection. If one is missing nothing is sent and the result is 0, which is not treated as
// an error.
int32_t P2spTask::TryReportTracker() {
  if (!IsDownloading())
    return 0;
  std::string cid, gcid;
  uint64_t size = 0;
  if (!ContentIdentity(cid, gcid, size))
    return 0;
  UploadManager* upload = UploadManager::GetInstance();
  if (!upload || !upload->GetTrackerUploadSwitch())
    return 0;
  if (!get_permission_ctrl().GetPermission("PermissionCtrlUpload"))
    return 0;
  if (get_global_info().GetNetWorkType() != kNetworkTypeWifi)
    return 0;
  return DoReportTracker(cid, gcid, size);
}

int32_t P2spTask::DoReportTracker(const std::string& cid, const std::string& gcid, uint64_t size) {
  if (!m_reportTracker)
    m_reportTracker = new ProtocolReportTracker(this, m_reportId);
  return m_reportTracker->ReportTracker(cid, gcid, size);
}

// ---- Anti-hijack ----

void P2spTask::TryQueryAntiResource() {
  if (!IsDownloading())
    return;
  // State 3 means the hub has not yet said whether the query is permitted, so the wish is noted as
  // 2 and OnIndexInfoFromHub makes up for it. State 1 permits a query, 4 marks one sent, and 5 and
  // 6 tell whether it brought a source. As only 1 sends, a permission is used once.
  if (m_antiState == 3) {
    m_antiState = 2;
    return;
  }
  // The answers are either peers or https servers. With both kinds barred none could be used; with
  // one barred the query is still worth making.
  if (m_antiState != 1 || ((m_restrictionMask & 2) && (m_restrictionMask & 4)))
    return;
  DoQueryAntiResource();
}

int32_t P2spTask::DoQueryAntiResource() {
  if (!m_queryCdn) {
    m_queryCdn = new ProtocolQueryCdn(this);
    // Its lookup-time statistic is one of the task's figures.
    m_queryCdn->SetReportID(m_reportId);
  }
  m_antiQueryStart = NowMs();
  m_triedAnti = true;
  StatValue("IsQueryAntiResource", 1);
  const std::string gcid = m_indexInfo.GCID();
  // Without a GCID nothing is sent and the state stays 1, so a later call can try again.
  if (gcid.size() != 20)
    return 0;
  const int32_t rc = m_queryCdn->QueryCdn(cid_to_hex_string(gcid),
                                          static_cast<int32_t>(PeerCapability_get_peer_capability()), "", "");
  if (rc == 0)
    m_antiState = 4;
  return rc;
}

void P2spTask::QueryAntiResourceCallBack(int32_t code, const std::vector<CdnInfo>& answers) {
  // After a failed answer the state stays 4, so TryQueryAntiResource sends nothing more until
  // OnIndexInfoFromHub sets the state anew.
  if (code != 0) {
    StatValue("QueryAntiResourceFailedCode", static_cast<uint64_t>(static_cast<int64_t>(code)));
    return;
  }
  StatValue("QueryAntiResourceTimeCost", NowMs() - m_antiQueryStart);
  StatValue("IsQueryAntiResourceSuccess", 1);
  const bool https = task_setting::Bool("anti_https", "switch", true);
  StatValue("AntiHttpsSwitch", https ? 1 : 0);
  const bool p2p = task_setting::Bool("P2P", "switch", true);
  StatValue("P2pSwitch", p2p ? 1 : 0);
  if (!m_builder || !m_dispatcher)
    return;
  const std::string gcid = m_indexInfo.GCID();
  const uint64_t size = m_indexInfo.GetFileSize();
  uint32_t inserted = 0;
  for (const CdnInfo& a : answers) {
    IResource* r = nullptr;
    ResComeFrom from = RCF_ANTIHACK;
    uint32_t capability = 0;
    // The protocol is compared without regard to case. Each kind has its own switch and
    // restriction bit, and answers of other protocols are skipped.
    if (strcasecmp(a.protocol.c_str(), "P2p") == 0) {
      if (!p2p || (m_restrictionMask & 4))
        continue;
      in_addr addr{};
      // Only an IPv4 address in dotted form is accepted; the result is in network byte order and
      // goes into the peer record like that.
      if (inet_pton(AF_INET, a.ip.c_str(), &addr) != 1)
        continue;
      P2PResourceInfo info;
      info.peerId = a.peerId;
      info.ip = addr.s_addr;
      info.tcpPort = static_cast<uint16_t>(a.tcpPort);
      info.udpPort = static_cast<uint16_t>(a.udpPort);
      info.attribute1 = static_cast<uint8_t>(a.weight);
      info.capability = static_cast<uint32_t>(a.peerCapability);
      capability = info.capability;
      r = m_builder->BuildP2pResource(&info, RCF_ANTIHACK, gcid, size, "", "", 0);
    } else if (strcasecmp(a.protocol.c_str(), "https") == 0) {
      if (!https || (m_restrictionMask & 2))
        continue;
      // This class puts the source among the servers, both for the speed figures and for
      // restriction bit 2.
      from = RCF_ANTIHTTPS;
      r = m_builder->BuildServerResource(a.url, "", "", "", "", m_userAgent, {});
    } else {
      continue;
    }
    if (!r)
      continue;
    StatValue("HasAntiResource", 1);
    if (!InsertSource(r, from, 0))
      continue;
    ++inserted;
    if (from == RCF_ANTIHACK)
      NatStat(capability);
  }
  // This is decided by the sources accepted, not by the answers received: five answers that were
  // all refused give 6.
  m_antiState = inserted != 0 ? 5 : 6;
  StatValue("AntiInsertedRes", inserted, 1);
  StatValue("AntiResCount", answers.size(), 1);
  // Unlike the peer hub's callback, this one dispatches only when something was inserted.
  if (inserted != 0 && IsDownloading())
    m_dispatcher->DoDispatch(true);
}

// ---- High-speed peers of the member channel ----

int32_t P2spTask::AddPeerResource(P2PResourceInfo* peer, uint32_t come_from, uint64_t value, std::string text1,
                                  std::string text2, int32_t) {
  uint64_t size = 0;
  const std::string gcid = m_indexInfo.GCID();
  // The member channel's peers obey the same limits as the others: no peer restriction, no
  // origin-only task, and a known GCID and size.
  if (!peer || (m_restrictionMask & 4) || IsOnlyUseOrigin() || gcid.size() != 20 || !m_indexInfo.FileSize(size))
    return ZV_ERR_RESOURCE_REFUSED;
  // The counter goes up before the peer is built, so these first-time figures describe the first
  // attempt let through, even if its insertion then fails.
  if (m_highPeerCount == 0) {
    StatValue("HighResFirstInsertTime",
              zvdownloadlib::TaskStat().GetTaskEnduranceTime(static_cast<int32_t>(m_reportId)));
    StatValue("HighResInsertRecvBytes", m_dispatcher ? m_dispatcher->GetRecvBytes() : 0);
  }
  StatValue("HighTryout", text2.empty() ? 1 : 0);
  ++m_highPeerCount;
  if (!m_builder)
    return ZV_ERR_RESOURCE_REFUSED;
  IResource* r = m_builder->BuildP2pResource(peer, RCF_HIGH, gcid, size, text1, text2, value);
  if (!r)
    return 9301;
  // Set before the insertion, so the source carries its key from the moment it is in use.
  r->m_discardKey = come_from;
  if (!InsertSource(r, RCF_HIGH, 0))
    return ZV_ERR_RESOURCE_REFUSED;
  NatStat(peer->capability);
  m_dispatcher->ForceDispatcher(false);
  StatValue("HighResCount", 1, 1);
  const uint64_t now = NowMs();
  // The check is started by the first peer and restarted at most once in 5 seconds, or a steady
  // flow of new peers would keep putting it off. Peers at 0, 2 and 4 s start it once; one at 6 s
  // starts it again.
  if (m_highCheckTimer == 0 || now - m_highCheckRestart > 5000) {
    StartTimer(static_cast<uint32_t>(m_highCheckInterval), P2SP_TIMER_HIGH_CHECK, m_highCheckTimer);
    m_highCheckRestart = now;
  }
  return ZV_SUCCESS;
}

// Judges the high-speed peers by whether their byte count moved since the last check. Any progress
// sets state 4 and clears the count of idle checks; enough idle checks in a row set state 1.
// GetTaskInfo hands this state to the caller.
void P2spTask::HighSourceCheck() {
  if (m_highBytes == m_highBytesAtCheck) {
    ++m_highNoProgress;
    // The limit is the allowed time in whole checks: 30000 ms at an interval of 5000 ms gives 6. A
    // time shorter than the interval gives 0, so the first idle check is enough. The test for 0
    // avoids a division by zero.
    const uint64_t limit = m_highCheckInterval != 0 ? m_highSpeedupTime / m_highCheckInterval : 1;
    if (m_highNoProgress >= limit) {
      m_highSourceState = 1;
      m_highNoProgress = 0;
    }
  } else {
    m_highBytesAtCheck = m_highBytes;
    m_highSourceState = 4;
    m_highNoProgress = 0;
  }
  // The check starts its own next round whatever the result, so a later recovery is noticed too.
  StartTimer(static_cast<uint32_t>(m_highCheckInterval), P2SP_TIMER_HIGH_CHECK, m_highCheckTimer);
}
