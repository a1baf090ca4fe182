// Where the single-file task finds sources beside its origin: the hubs' answers and
// the sources the API adds. Every source gets the task's ids, its class and use
// strategy and goes into the dispatcher, which owns it from then on; one it refuses
// is destroyed at once. Download thread.
#include <algorithm>

#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/res_query/dphub/ProtocolDPhubRcQuery.h"
#include "engine/res_query/query_cmds/ProtocolQueryCdn.h"
#include "engine/res_query/query_cmds/ProtocolQueryP2pRes.h"
#include "engine/res_query/query_cmds/ProtocolQueryServerRes.h"
#include "engine/res_query/query_cmds/ProtocolQueryTracker.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/p2sp/P2spTask.h"
#include "engine/task_manager/task_setting.h"
#include "runtime/identity/NetworkAliveMonitor.h"
#include "runtime/types/url.h"
#include "stat/TaskStatModule.h"

bool P2spTask::InsertSource(IResource* source, ResComeFrom from, int32_t level) {
  if (!source)
    return false;
  if (!m_dispatcher) {
    delete source;
    return false;
  }
  source->SetTaskId(static_cast<int32_t>(m_taskId));
  source->m_socketValue = m_userId;
  source->m_comeFrom = from;
  source->m_level = level;
  if (!m_dispatcher->InsertResource(source)) {
    delete source;
    return false;
  }
  return true;
}

// ---- Server mirrors ----

int32_t P2spTask::TryQueryServerResource(uint64_t) {
  if (!IsDownloading() || !((m_allowedResourceMask & m_controlMask) & 2))
    return 0;
  const bool on = task_setting::Bool("server", "switch", true);
  StatValue("ServerSwitch", on ? 1 : 0);
  if (!on || (m_restrictionMask & 2) || m_indexInfo.IsOriginOnly())
    return 0;
  const std::string cid = m_indexInfo.CID();
  const std::string gcid = m_indexInfo.GCID();
  uint64_t size = 0;
  if (cid.size() != 20 || gcid.size() != 20 || !m_indexInfo.FileSize(size))
    return 0;
  return DoQueryServerResource(m_url, m_refUrl, cid, gcid, size);
}

int32_t P2spTask::DoQueryServerResource(const std::string& url, const std::string& ref, const std::string& cid,
                                        const std::string& gcid, uint64_t size) {
  if (!m_queryServerRes) {
    m_queryServerRes = new ProtocolQueryServerRes(this);
    m_queryServerRes->SetReportID(m_reportId);
  }
  m_serverQueryStart = NowMs();
  const int32_t rc = m_queryServerRes->QueryServerRes(url, ref, cid, gcid, size, m_indexInfo.GCIDLevel(), 1);
  if (rc != 0) {
    m_serverQueryAnswered = true;
    return rc;
  }
  m_serverQueryAnswered = false;
  StatValue("QueryServerResCount", 1, 1);
  NotifyBeginQueryMirrorResource();
  return 0;
}

void P2spTask::QueryServerResourceCallBack(int32_t code, const std::vector<ServerResource>& servers) {
  m_serverQueryAnswered = true;
  StatValue("ServerResQueryCost", NowMs() - m_serverQueryStart);
  if (code != 0) {
    StatValue("QueryResourceError", 1, 1);
    NotfiyQueryMirrorResourceFail(code);
    const uint32_t retry = m_queryServerRes ? m_queryServerRes->GetServerRetryDelay() : 0;
    if (retry != 0 && IsDownloading())
      StartTimer(retry * 1000u, P2SP_TIMER_SERVER_RETRY, m_serverRetryTimer);
    return;
  }
  StatValue("QueryResourceResult", 1);
  if (!(m_restrictionMask & 2) && ((m_allowedResourceMask & m_controlMask) & 2) && m_builder) {
    std::vector<ServerResource> sorted = servers;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ServerResource& a, const ServerResource& b) { return a.rank > b.rank; });
    for (const ServerResource& s : sorted) {
      IResource* r = m_builder->BuildServerResource(s.mirrorUrl, s.refUrl, "", "", "", m_userAgent, {});
      // The hub hears at stop how the mirrors it named did.
      if (r)
        r->m_reportFlag = true;
      InsertSource(r, RCF_MIRROR, 0);
    }
  }
  StatValue("ServerResCount", servers.size());
  if (IsDownloading() && m_dispatcher)
    m_dispatcher->DoDispatch(true);
}

// ---- Hub answers ----

void P2spTask::OnQuerySuccess(IHubProtocol* command, ProtocolResponse* response) {
  if (m_networkAlive)
    m_networkAlive->HandleConnSet(NetworkAliveMonitor::kKindQuery, true);
  if (!IsDownloading() || !command)
    return;
  switch (command->GetProtocolType()) {
    case PROTOCOL_QUERY_SERVER_RES: {
      auto* reply = dynamic_cast<QueryServerResResponse*>(response);
      QueryServerResourceCallBack(0, reply ? reply->servers : std::vector<ServerResource>{});
      break;
    }
    case PROTOCOL_QUERY_PEER_RES: {
      auto* reply = dynamic_cast<QueryP2pResResponse*>(response);
      QueryP2pResourceCallBack(0, reply ? reply->peers : std::vector<P2PResourceInfo>{});
      OnPeerQueryAnswered(reply ? reply->reportTime : 0);
      break;
    }
    case PROTOCOL_DPHUB_RC_QUERY: {
      auto* reply = dynamic_cast<DPhubRcQueryResponse*>(response);
      QueryDPhubResourceCallBack(0, reply ? reply->peers : std::vector<DPhubPeerRcInfo>{});
      break;
    }
    case PROTOCOL_DPHUB_NODE_QUERY:
    case PROTOCOL_QUERY_CDN: {
      auto* reply = dynamic_cast<QueryCdnResponse*>(response);
      QueryAntiResourceCallBack(0, reply ? reply->cdnList : std::vector<CdnInfo>{});
      break;
    }
    case PROTOCOL_TRACKER_QUERY: {
      auto* reply = dynamic_cast<QueryTrackerResponse*>(response);
      QueryTrackerCallBack(0, reply ? reply->firstPeers : std::vector<PeerResource>{});
      m_nextTrackerQueryTime =
          NowMs() + task_setting::UInt64("P2P", "tracker_query_interval", kTrackerQueryIntervalMs);
      break;
    }
    default:
      break;
  }
  CheckDeadOrigin();
}

void P2spTask::OnQueryFailed(IHubProtocol* command, int32_t code) {
  if (m_networkAlive)
    m_networkAlive->HandleConnSet(NetworkAliveMonitor::kKindQuery, false);
  if (!IsDownloading() || !command)
    return;
  switch (command->GetProtocolType()) {
    case PROTOCOL_QUERY_SERVER_RES:
      QueryServerResourceCallBack(code == 0 ? -1 : code, {});
      break;
    case PROTOCOL_QUERY_PEER_RES:
      QueryP2pResourceCallBack(code == 0 ? -1 : code, {});
      break;
    case PROTOCOL_QUERY_CDN:
      QueryAntiResourceCallBack(code == 0 ? -1 : code, {});
      break;
    case PROTOCOL_TRACKER_QUERY:
      QueryTrackerCallBack(code == 0 ? -1 : code, {});
      break;
    default:
      break;
  }
  CheckDeadOrigin();
}

// ---- Dispatcher events ----

void P2spTask::OnNeedMoreResource() {
  const uint64_t now = NowMs();
  if (m_nextPeerQueryTime > now && m_nextPeerQueryTime - now <= 60000)
    m_nextPeerQueryTime = now + (m_nextPeerQueryTime - now) / 2;
}

void P2spTask::OnRecvBytes(IResource* resource, const range& block) {
  if (!resource)
    return;
  if (resource->m_comeFrom == RCF_DCDN)
    BookDcdnBytes(resource, block);
  else if (resource->m_comeFrom == RCF_HIGH)
    m_highBytes += block.length;
}

// ---- Sources added through the API ----

int32_t P2spTask::AddServerResource(std::string url, std::string ref_url, std::string cookie, uint32_t res_type,
                                    RES_USE_STRATEGY strategy, int32_t) {
  if ((m_restrictionMask & 2) || IsOnlyUseOrigin())
    return ZV_ERR_RESOURCE_REFUSED;
  auto& stat = zvdownloadlib::TaskStat();
  StatValue("CDNResCount", 1, 1);
  if (m_cdnServerCount == 0) {
    StatValue("CDNResFirstInsertTime", stat.GetTaskEnduranceTime(static_cast<int32_t>(m_reportId)));
    StatValue("CDNResInsertRecvBytes", m_dispatcher ? m_dispatcher->GetRecvBytes() : 0);
  }
  // Neither the cookie nor the URL's userinfo leaves the engine in a statistic.
  StatText("CDNResSrcUrl", url::RemoveUserInfo(url));
  StatText("CDNUrlCookie", cookie.empty() ? "0" : "1");
  ++m_cdnServerCount;
  if (!m_builder)
    return ZV_ERR_RESOURCE_REFUSED;
  IResource* r = m_builder->BuildServerResource(url, ref_url, cookie, "", "", m_userAgent, {});
  if (!r)
    return 9301;
  r->m_discardKey = res_type;
  if (!InsertSource(r, RCF_OFFLINE, static_cast<int32_t>(strategy)))
    return ZV_ERR_RESOURCE_REFUSED;
  m_dispatcher->ForceDispatcher(false);
  return ZV_SUCCESS;
}

int32_t P2spTask::RemoveSpecialResources(uint32_t type, int32_t) {
  if (type == kDcdnSourceType)
    m_dcdnStarted = false;
  if (m_dispatcher)
    m_dispatcher->DiscardResource(type);
  if (type == 3 && m_pqState == 2)
    StatValue("HighTryEndTime",
              zvdownloadlib::TaskStat().GetTaskEnduranceTime(static_cast<int32_t>(m_reportId)));
  return ZV_SUCCESS;
}
