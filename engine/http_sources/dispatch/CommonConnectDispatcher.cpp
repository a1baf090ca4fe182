/*
 * Opens and closes a task's pipes across its origin, mirror, peer and other source classes.
 * UpdateDispatchInfo refreshes the origin, the speeds and the pipe maximums, on which the closing
 * and opening passes then rely. HandleClosePipe drops useless, late or slow pipes; HandleOpenPipe
 * fills the classes within their limits or, while a prior range is urgent, opens pipes quickly on
 * unused resources. The passes meet in OpenPipe and ClosePipe, which keep pipeInfos, the class
 * counters and the resource times in DispatchInfo in step.
 */
#include "engine/http_sources/dispatch/CommonConnectDispatcher.h"

#include <algorithm>

#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/res_query/DcdnControler.h"
#include "engine/task_manager/SpeedLimitor.h"
#include "engine/task_manager/task_setting.h"
#include "runtime/identity/GlobalInfo.h"
#include "stat/TaskStatModule.h"

namespace {

// A bit mask: UpdateSpeedInfo sums speeds per class only for resources whose origin is in it.
constexpr uint32_t kSpeedClasses = RCF_ORIGIN | RCF_MIRROR | RCF_PHUB | RCF_DPHUB | RCF_TRACKER | RCF_DCDN |
                                   RCF_HIGH | RCF_OFFLINE | RCF_ANTIHACK | RCF_ANTIHTTPS;

int32_t SettingInt32(const char* section, const char* key, int32_t def) {
  return static_cast<int32_t>(task_setting::Int64(section, key, def));
}

void AddStat(uint32_t reportId, const char* key, uint64_t value = 1) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(reportId, key, value, 1);
}

void SetStat(uint32_t reportId, const char* key, uint64_t value) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(reportId, key, value, 0);
}

// A pipe that is already downloading does not count, so callers get the pipes that are free for
// work.
bool ConnectedOrIdle(IDataPipe* pipe) {
  int32_t state = pipe->GetPipeState();
  return state == DPS_CONNECTED || state == DPS_IDLE;
}

}  // namespace

// Asking changes state: besides testing the maximum, it spaces out bursts to about 12 opened pipes
// a second. After 12 openings the first question starts the wait and answers true; the first one
// at least 1000 ms later takes 12 off the count and answers false.
bool CommonConnectDispatcher::PipeCountLimitedResources::IsReachPipeCountLimit() {
  // Tested first, so a class that is full does not use up its relief.
  if (openPipeCount >= maxPipeCount)
    return true;
  if (recentOpenCount <= 11)
    return false;
  const uint64_t now = m_clock.NowMs();
  // The first burst starts the second it must wait: without this a fresh class would
  // be relieved at once and open 24 pipes in its first tick.
  if (lastReliefTime == 0)
    lastReliefTime = now;
  if (lastReliefTime + 1000 > now)
    return true;
  // Takes off 12 and does not reset to zero, so a larger burst is paid off in steps: 30 openings
  // leave 18, which blocks again for another second.
  recentOpenCount -= 12;
  lastReliefTime = now;
  return false;
}

// These timeouts and sizes are read once, so a changed setting does not reach a dispatcher that
// already exists. The pipe maximums are read again at each CalcMaxCreatePipeCount.
CommonConnectDispatcher::CommonConnectDispatcher(DispatchInfo& info, ResourceManager& resources,
                                                 IDataPipeEvents* pipeEvents, uint64_t taskId, uint32_t reportId,
                                                 DcdnControler* dcdnControler)
    : IConnectDispatcher(info),
      m_resources(resources),
      m_pipeEvents(pipeEvents),
      m_dcdnControler(dcdnControler),
      m_taskId(taskId),
      m_reportId(reportId),
      m_originConnectTimeout(SettingInt32("download_play", "origin_connect_timeout", 2000)),
      m_maxOriginConnectTimeout(SettingInt32("download_play", "max_origin_connect_timeout", 64000)),
      m_closeP2pPipeInterval(SettingInt32("P2P", "max_close_p2p_pipe_interval_ms", 10000)),
      m_phubResources(RCF_PHUB, info.clock),
      m_dphubResources(RCF_DPHUB, info.clock),
      m_trackerResources(RCF_TRACKER, info.clock),
      m_notClosePipeLastTime(SettingInt32("download_play", "not_close_pipe_last_time", 1000)),
      m_notClosePipeWillDownload(SettingInt32("download_play", "not_close_pipe_will_download", 1000)),
      m_priorDownloadCacheSize(SettingInt32("download_play", "prior_download_cache_size", 0x30000)) {}

uint64_t CommonConnectDispatcher::ClassSpeed(ResComeFrom c) const {
  // A lookup with find, since the index operator would insert an entry and cannot be used in a
  // const method.
  auto it = m_classSpeed.find(c);
  return it == m_classSpeed.end() ? 0 : it->second;
}

// Every class but RCF_DPHUB and RCF_TRACKER ends up at the phub entry, so callers must pass one of
// the three peer classes.
CommonConnectDispatcher::PipeCountLimitedResources& CommonConnectDispatcher::PeerClass(ResComeFrom c) {
  if (c == RCF_DPHUB)
    return m_dphubResources;
  if (c == RCF_TRACKER)
    return m_trackerResources;
  return m_phubResources;
}

void CommonConnectDispatcher::GetConnectedPipes(std::vector<IDataPipe*>& out) {
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos)
    if (ConnectedOrIdle(pipe))
      out.push_back(pipe);
}

void CommonConnectDispatcher::RemoveResource(IResource* resource) {
  // Forgotten before the resource is abandoned, so that later steps of the same tick do not use a
  // stale origin pointer.
  if (resource == m_originRes)
    m_originRes = nullptr;
  CloseAndAbandon(m_resources, resource);
}

// A pipe enters the records only after Open has returned 0. One that fails is deleted here and
// leaves no trace in pipeInfos, the counters or the open times.
bool CommonConnectDispatcher::OpenPipe(IResource* resource, IDataPipe** out) {
  if (out)
    *out = nullptr;
  if (!resource)
    return false;
  IDataPipe* pipe = nullptr;
  if (resource->CreateDataPipe(&pipe, m_pipeEvents) != 0 || !pipe)
    return false;
  if (pipe->Open() != 0) {
    resource->DeleteDataPipe(pipe);
    return false;
  }
  EnterOpenedPipe(resource, pipe);
  if (out)
    *out = pipe;
  return true;
}

// Books a pipe that is open. Each counter raised here has its counterpart in ClosePipe; a class
// added to one must be added to the other, or its limit drifts.
void CommonConnectDispatcher::EnterOpenedPipe(IResource* resource, IDataPipe* pipe) {
  DispatchInfo& d = m_dispatchInfo;
  const uint64_t now = d.clock.NowSec();
  d.lastOpenPipeTime = now;
  d.lastPipeChangeTime = now;
  // The record's creation time is in milliseconds, while the open and change times around it are
  // in whole seconds.
  d.pipeInfos[pipe] = PipeDispatchInfo(resource, d.clock.NowMs());
  ResDispatchInfo& res = d.Res(resource);
  res.lastOpenTime = now;
  res.openCount++;
  switch (resource->m_comeFrom) {
    case RCF_MIRROR: d.mirrorPipeCount++; break;
    case RCF_DCDN: d.dcdnPipeCount++; break;
    case RCF_OFFLINE: d.offlinePipeCount++; break;
    case RCF_ANTIHACK:
    case RCF_ANTIHTTPS: d.antiHijackPipeCount++; break;
    case RCF_HIGH:
      d.highPipeCount++;
      if (!m_highFirstOpenDone) {
        m_highFirstOpenDone = true;
        SetStat(m_reportId, "HighPipeFirstOpenTime", zvdownloadlib::TaskStat().GetTaskEnduranceTime(m_reportId));
      }
      break;
    case RCF_PHUB:
    case RCF_DPHUB:
    case RCF_TRACKER: {
      PipeCountLimitedResources& peers = PeerClass(resource->m_comeFrom);
      peers.openPipeCount++;
      // Counts each opening, QuickOpenPipe's included, and is lowered only by the relief in
      // IsReachPipeCountLimit, not when a pipe closes.
      peers.recentOpenCount++;
      break;
    }
    default: break;
  }
  RecordOpenStat(resource, pipe);
}

void CommonConnectDispatcher::RecordOpenStat(IResource* resource, IDataPipe* pipe) {
  // A peer is counted at its first pipe only, so reconnecting to it does not raise the numbers.
  // Other sources are counted at each opening.
  if (pipe->GetPipeType() == PIPE_TYPE_P2P) {
    if (!resource->m_firstPeerPipe)
      return;
    resource->m_firstPeerPipe = false;
  }
  switch (resource->m_comeFrom) {
    case RCF_ORIGIN: AddStat(m_reportId, "OriginResourcePipeCount"); break;
    case RCF_MIRROR: AddStat(m_reportId, "ServerPipeOpenCount"); break;
    case RCF_PHUB: AddStat(m_reportId, "PhubPipeOpenCount"); break;
    case RCF_DPHUB: AddStat(m_reportId, "DPhubPipeOpenCount"); break;
    case RCF_TRACKER:
      AddStat(m_reportId, "TrackerPipeOpenCount");
      if (resource->m_fromZvTracker)
        AddStat(m_reportId, "TrackerZVPipeOpenCount");
      break;
    case RCF_DCDN: AddStat(m_reportId, "DcdnPipeCount"); break;
    case RCF_HIGH: AddStat(m_reportId, "HighPipeOpenCount"); break;
    case RCF_OFFLINE:
      AddStat(m_reportId, "CDNPipeOpenCount");
      if (!m_cdnFirstOpenDone) {
        m_cdnFirstOpenDone = true;
        SetStat(m_reportId, "CDNPipeFirstOpenTime", zvdownloadlib::TaskStat().GetTaskEnduranceTime(m_reportId));
      }
      break;
    case RCF_ANTIHACK: AddStat(m_reportId, "AntiCDNPipeOpenTotalCount"); break;
    case RCF_ANTIHTTPS: AddStat(m_reportId, "AntiHttpsPipeOpenTotalCount"); break;
    default: break;
  }
}

void CommonConnectDispatcher::RecordCloseStat(IResource* resource) {
  // A peer counts as a contributor once, however many of its pipes delivered bytes. ClosePipe
  // calls this only for a pipe that received something.
  if (resource->GetResourceType() == RESOURCE_TYPE_P2P) {
    if (!resource->m_firstPeerContribution)
      return;
    resource->m_firstPeerContribution = false;
    AddStat(m_reportId, "PeerContributor");
  }
  switch (resource->m_comeFrom) {
    case RCF_MIRROR: AddStat(m_reportId, "ServerContributor"); break;
    case RCF_PHUB: AddStat(m_reportId, "PhubContributor"); break;
    case RCF_DPHUB: AddStat(m_reportId, "DPhubContributor"); break;
    case RCF_TRACKER:
      AddStat(m_reportId, "TrackerContributor");
      if (resource->m_fromZvTracker)
        AddStat(m_reportId, "TrackerZVContributor");
      break;
    case RCF_DCDN: AddStat(m_reportId, "DcdnContributor"); break;
    case RCF_HIGH: AddStat(m_reportId, "HighContributor"); break;
    case RCF_ANTIHACK: AddStat(m_reportId, "AntiCDNContributor"); break;
    default: break;
  }
}

// Undoes what EnterOpenedPipe booked and deletes the pipe; a pipe without a record is ignored. It
// erases from pipeInfos, so a loop over that map must collect its pipes first or stop after the
// call.
void CommonConnectDispatcher::ClosePipe(IDataPipe* pipe) {
  DispatchInfo& d = m_dispatchInfo;
  auto it = d.pipeInfos.find(pipe);
  if (it == d.pipeInfos.end())
    return;
  IResource* resource = it->second.resource;
  if (resource) {
    // The counters are unsigned: stopping at zero keeps an unmatched close from wrapping one to a
    // huge value that would block its class.
    auto down = [](uint32_t& counter) {
      if (counter > 0)
        counter--;
    };
    switch (resource->m_comeFrom) {
      case RCF_MIRROR: down(d.mirrorPipeCount); break;
      case RCF_DCDN: down(d.dcdnPipeCount); break;
      case RCF_OFFLINE: down(d.offlinePipeCount); break;
      case RCF_ANTIHACK:
      case RCF_ANTIHTTPS: down(d.antiHijackPipeCount); break;
      case RCF_HIGH: down(d.highPipeCount); break;
      case RCF_PHUB:
      case RCF_DPHUB:
      case RCF_TRACKER: down(PeerClass(resource->m_comeFrom).openPipeCount); break;
      default: break;
    }
    d.Res(resource).lastCloseTime = d.clock.NowSec();
    // The received bytes have to be read here, while the pipe still exists.
    if (pipe->GetRecvBytes() > 0)
      RecordCloseStat(resource);
  }
  // The resource was copied out above because the iterator is dead from here on. The record goes
  // first, so a deleted pipe cannot be found through pipeInfos.
  d.pipeInfos.erase(it);
  if (d.originFirstPipe == pipe)
    d.originFirstPipe = nullptr;
  if (resource)
    resource->DeleteDataPipe(pipe);
  if (d.pipeInfos.empty())
    d.lastPipeChangeTime = d.clock.NowSec();
}

void CommonConnectDispatcher::UpdateDispatchInfo() {
  // The origin has to be fetched before the maximums are calculated, as they depend on whether it
  // is stable.
  m_originRes = m_resources.getOriginRes(false);
  UpdateSpeedInfo();
  CalcMaxCreatePipeCount();
}

void CommonConnectDispatcher::UpdateSpeedInfo() {
  m_classSpeed.clear();
  // Resource speeds are rebuilt from zero, so a resource whose pipes have all closed shows 0 and
  // not its last value.
  for (auto& [res, info] : m_dispatchInfo.resInfos) info.speed = 0;
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos) {
    pipe->UpdateSpeed();
    uint64_t speed = pipe->GetLastSpeed();
    // A pipe without a resource has its own speed updated but adds to no sum.
    if (!info.resource)
      continue;
    if (info.resource->m_comeFrom & kSpeedClasses)
      m_classSpeed[info.resource->m_comeFrom] += speed;
    m_dispatchInfo.Res(info.resource).speed += speed;
  }
}

// Derives how many pipes each class may have from what is still missing and from the settings, and
// reports the results as statistics.
void CommonConnectDispatcher::CalcMaxCreatePipeCount() {
  DispatchInfo& d = m_dispatchInfo;
  // A size of 0 would divide by zero below, so 1 stands in for it.
  const uint64_t unit = d.assignRangeSize ? d.assignRangeSize : 1;
  const uint64_t left = d.uncompleteRanges.AllRangeLength();
  // One pipe per started unit, at least 2, capped by the setting: with a unit of 1000, 3500
  // missing bytes give 4 pipes, 800 give 2, and 20000 give 20, cut to the default of 5.
  uint64_t origin = std::max<uint64_t>(2, left / unit + (left % unit ? 1 : 0));
  origin = std::min<uint64_t>(origin, task_setting::UInt32("origin", "origin_max_pipe_count", 5));
  m_originMaxPipeCount = static_cast<uint32_t>(origin);
  SetStat(m_reportId, "OriginResourceMaxPipeCount", m_originMaxPipeCount);

  int64_t n = static_cast<int64_t>(m_originMaxPipeCount) + 3;
  // Many gaps call for more servers, and a stable origin for fewer: with an origin maximum of 5
  // the base is 8, 12 gaps raise it to 12, and a stable origin brings it down to 7. The result is
  // never below 3 before the setting is applied.
  if (static_cast<int64_t>(d.uncompleteRanges.RangeQueueSize()) > n)
    n = static_cast<int64_t>(d.uncompleteRanges.RangeQueueSize());
  if (m_originRes && m_originRes->IsStatble())
    n -= m_originMaxPipeCount;
  uint32_t server = static_cast<uint32_t>(std::max<int64_t>(3, n));
  // The calculated value is also the default, so without a setting the minimum changes nothing.
  m_serverMaxPipeCount = std::min(server, task_setting::UInt32("server", "server_max_pipe_count", server));
  SetStat(m_reportId, "ServerMaxPipeCount", m_serverMaxPipeCount);

  std::vector<IResource*> anti;
  m_resources.getResource(static_cast<ResComeFrom>(RCF_ANTIHACK | RCF_ANTIHTTPS), &anti, false);
  // One pipe per known resource of the two classes, and no more than 5.
  m_antiHijackMaxPipeCount = static_cast<uint32_t>(std::min<size_t>(anti.size(), 5));

  m_phubResources.setMaxPipeCount(task_setting::UInt32("P2P", "max_phub_pipe_count", 60));
  m_dphubResources.setMaxPipeCount(task_setting::UInt32("P2P", "max_dphub_pipe_count", 60));
  m_trackerResources.setMaxPipeCount(task_setting::UInt32("P2P", "max_tracker_pipe_count", 10));
  SetStat(m_reportId, "MaxPhubPipeCount", m_phubResources.maxPipeCount);
  SetStat(m_reportId, "MaxDPhubPipeCount", m_dphubResources.maxPipeCount);
  SetStat(m_reportId, "MaxTrackerPipeCount", m_trackerResources.maxPipeCount);
  SetStat(m_reportId, "AntiCdnMaxPipeCount", m_antiHijackMaxPipeCount);
}

// Joins the two conditions for a new pipe: the resource has fewer than maxPipes, and its waiting
// time is over. The intervals are in seconds.
bool CommonConnectDispatcher::CanOpenPipe(IResource* resource, uint32_t maxPipes, uint32_t openInterval,
                                          uint32_t closeInterval) {
  if (!resource || resource->m_pipeCount >= maxPipes)
    return false;
  const int64_t earliest = EarliestOpenSec(resource, openInterval, closeInterval);
  // The negative "never" is ruled out before the cast to unsigned, which would otherwise make it a
  // time far in the future.
  return earliest >= 0 && m_dispatchInfo.clock.NowSec() >= static_cast<uint64_t>(earliest);
}

// Returns the first second at which the resource may get a pipe, or -1 when its error count is
// past the limit. Opened at 100 with interval 1 and closed at 110 with interval 10, it is free at
// max(101, 120) = 120.
int64_t CommonConnectDispatcher::EarliestOpenSec(IResource* resource, uint32_t openInterval,
                                                 uint32_t closeInterval) {
  ResDispatchInfo& res = m_dispatchInfo.Res(resource);
  const uint64_t afterOpen = res.lastOpenTime + openInterval;
  const uint64_t afterClose = res.lastCloseTime + closeInterval;
  uint64_t earliest = std::max(afterOpen, afterClose);
  const int64_t f = resource->m_errorCount;
  if (f > 0) {
    int64_t reopenMs = 2000;
    if (resource->m_comeFrom == RCF_MIRROR)
      reopenMs = task_setting::Int64("server", "server_reopen_millisecond", 2000);
    else if (resource->m_comeFrom == RCF_ORIGIN)
      reopenMs = task_setting::Int64("origin", "origin_reopen_millisecond", 2000);
    uint64_t base = std::max({afterOpen, afterClose, res.lastFailTime});
    // The wait grows with the error count and starts at the latest of the three times: 3 errors x
    // 2000 ms after a failure at 125, with 120 from the intervals, give 125 + 6 = 131.
    earliest = base + static_cast<uint64_t>(f * std::max<int64_t>(reopenMs, 0) / 1000);
  }
  if (resource->m_comeFrom == RCF_MIRROR || resource->m_comeFrom == RCF_ORIGIN) {
    const char* section = resource->m_comeFrom == RCF_MIRROR ? "server" : "origin";
    const char* key = resource->m_comeFrom == RCF_MIRROR ? "server_max_reopen_count" : "origin_max_reopen_count";
    int64_t maxReopen = task_setting::Int64(section, key, -1);
    // The limit itself is still allowed: with a setting of 3, the third error leaves the resource
    // usable and the fourth ends it. A setting of -1 means no limit.
    if (maxReopen != -1 && maxReopen < f)
      return -1;
  }
  return static_cast<int64_t>(earliest);
}

int64_t CommonConnectDispatcher::NextTryMs(IResource* resource) {
  if (!resource)
    return -1;
  // Asked with zero intervals, so the result reflects errors and past times but not the extra
  // pauses or the pipe maximums that the class methods apply.
  const int64_t earliest = EarliestOpenSec(resource, 0, 0);
  return earliest < 0 ? -1 : earliest * 1000;
}

range CommonConnectDispatcher::GetPipeUncompleteRanges(IDataPipe* pipe) {
  range r;
  if (pipe)
    pipe->UncompleteRanges(&r);
  return r;
}

void CommonConnectDispatcher::CloseRedundantPipes() {
  // Collected before closing, because ClosePipe erases from the map this loop runs over.
  std::vector<IDataPipe*> redundant;
  for (const auto& [pipe, info] : m_dispatchInfo.pipeInfos)
    if (info.redundant)
      redundant.push_back(pipe);
  for (IDataPipe* pipe : redundant) ClosePipe(pipe);
}

// The first origin pipe may go once other origin pipes have proved themselves. With a unit of 4
// MiB and 5 MiB received on the first pipe, the origin's total has to be above 6 MiB. There must
// also be a second origin pipe and a known file size.
bool CommonConnectDispatcher::CanCloseOriginFirstPipe() {
  DispatchInfo& d = m_dispatchInfo;
  if (!m_originRes || !d.HasFileSize() || !d.originFirstPipe || m_originRes->m_pipeCount < 2)
    return false;
  // 64-bit sums: the first pipe of a file above 4 GiB carries more than 32 bits.
  const uint64_t firstRecv = d.originFirstPipe->GetRecvBytes();
  if (firstRecv <= d.assignRangeSize)
    return false;
  uint64_t received = 0, other = 0;
  m_originRes->GetTransferInfo(&received, &other);
  return received > firstRecv + d.assignRangeSize / 4;
}

// The first steps run at every call, as each has its own reason to close a pipe. The low-speed
// steps run only when origin and mirror pipes together reach both maximums, such as 5 + 8 = 13, so
// slow pipes are kept while there is room for new ones.
void CommonConnectDispatcher::HandleClosePipe() {
  if (CanCloseOriginFirstPipe())
    ClosePipe(m_dispatchInfo.originFirstPipe);
  CloseRedundantPipes();
  TryCloseDcdnPipeForSpeedLimitor();
  TryCloseP2pPipe();
  TryClosePipeForPriorDispatcher();
  TryCloseOriginPipeConnectTimeout();
  // Counted after the closings above, so pipes that have just gone do not trigger the low-speed
  // steps.
  const uint32_t originPipes = m_originRes ? m_originRes->m_pipeCount : 0;
  if (originPipes + m_dispatchInfo.mirrorPipeCount < m_serverMaxPipeCount + m_originMaxPipeCount)
    return;
  TryCloseLowSpeedClassPipe(RCF_MIRROR, false, true);
  TryCloseLowSpeedClassPipe(RCF_ANTIHACK, true, true);
  TryCloseLowSpeedClassPipe(RCF_ANTIHTTPS, true, true);
  // Offline pipes are thinned out only from the fourth on, and without lowering the score of their
  // resource.
  if (m_dispatchInfo.offlinePipeCount >= 4)
    TryCloseLowSpeedClassPipe(RCF_OFFLINE, true, false);
  TryCloseLowSpeedClassPipe(RCF_DCDN, true, true);
  TryCloseLowSpeedPipe(m_phubResources);
  TryCloseLowSpeedPipe(m_dphubResources);
  TryCloseLowSpeedPipe(m_trackerResources);
}

// GCC's vptr check names SpeedLimitor's typeinfo, which only the task manager's library (not linked here) defines.
__attribute__((no_sanitize("vptr"))) void CommonConnectDispatcher::TryCloseDcdnPipeForSpeedLimitor() {
  SpeedLimitor* limitor = SpeedLimitor::GetInstance();
  if (!limitor || !limitor->IsLimitSpeed())
    return;
  const uint32_t max = get_global_info().GetDcdnMaxPipeCount();
  std::vector<IDataPipe*> dcdn;
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos)
    if (info.resource && info.resource->m_comeFrom == RCF_DCDN)
      dcdn.push_back(pipe);
  for (IDataPipe* pipe : dcdn) {
    // ClosePipe lowers this counter, so the loop stops as soon as the allowed number is left.
    if (m_dispatchInfo.dcdnPipeCount <= max)
      break;
    ClosePipe(pipe);
  }
}

void CommonConnectDispatcher::TryCloseP2pPipe() {
  // Without a file size the missing ranges say nothing reliable about a peer, so none is judged.
  if (!m_dispatchInfo.HasFileSize())
    return;
  std::vector<std::pair<IDataPipe*, IResource*>> useless;
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos) {
    // Pipes that are downloading or still connecting are left alone; only free ones are checked
    // for something useful to offer.
    if (pipe->GetPipeType() != PIPE_TYPE_P2P || !ConnectedOrIdle(pipe))
      continue;
    // The resource is remembered with its pipe because the pipe's record, which names it, is gone
    // after ClosePipe.
    if (!pipe->GetCanDownloadRange().IsRelevant(m_dispatchInfo.uncompleteRanges))
      useless.emplace_back(pipe, info.resource);
  }
  DropUselessPeers(useless);
}

void CommonConnectDispatcher::DropUselessPeers(const std::vector<std::pair<IDataPipe*, IResource*>>& useless) {
  for (const auto& [pipe, resource] : useless) {
    if (resource)
      resource->m_score--;
    // The pipe is closed before its resource is abandoned, and only then is the resource given up.
    ClosePipe(pipe);
    if (resource)
      RemoveResource(resource);
  }
}

// While a prior range is being served, closes one origin pipe that takes too long to connect. Each
// closing doubles the allowed time: 2000 ms, then 4000, up to 64000 by default, so a slow origin
// is not cut off again and again.
void CommonConnectDispatcher::TryCloseOriginPipeConnectTimeout() {
  DispatchInfo& d = m_dispatchInfo;
  if (d.priorState == 0)
    return;
  const uint64_t now = d.clock.NowMs();
  for (auto& [pipe, info] : d.pipeInfos) {
    // Relies on the order of the state values: those above DPS_RECONNECTING are past connecting
    // and are exempt.
    if (!info.resource || info.resource->m_comeFrom != RCF_ORIGIN || pipe->GetPipeState() > DPS_RECONNECTING)
      continue;
    if (now - info.createTime <= static_cast<uint64_t>(std::max(m_originConnectTimeout, 0)))
      continue;
    ClosePipe(pipe);
    m_originConnectTimeout = std::min(m_originConnectTimeout * 2, m_maxOriginConnectTimeout);
    // Returning here is required: ClosePipe has erased the element the loop stands on.
    return;
  }
}

// Finds the slowest pipe of the classes in the mask, or null. Pipes younger than 10 s or not yet
// downloading are skipped, so a new pipe is not judged before it can reach its speed.
IDataPipe* CommonConnectDispatcher::GetWorstPipe(uint32_t classMask) {
  const uint64_t now = m_dispatchInfo.clock.NowMs();
  IDataPipe* worst = nullptr;
  uint64_t worstScore = 0;
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos) {
    if (!info.resource || (info.resource->m_comeFrom & classMask) == 0)
      continue;
    if (now < info.createTime + 10000 || pipe->GetPipeState() < DPS_DOWNLOADING)
      continue;
    // The latest speed weighs twice as much as the average: average 100 and last 20 score 700,
    // average 20 and last 50 score 600, so the second one is the worst.
    uint64_t score = 5 * pipe->GetAvgSpeed() + 10 * pipe->GetLastSpeed();
    if (!worst || score < worstScore) {
      worst = pipe;
      worstScore = score;
    }
  }
  return worst;
}

// Closes the worst pipe of a class if it brings less than 1 % of the class's speed: at 500000 in
// total a pipe at 4999 goes and one at 5000 stays. A class with no speed at all loses its worst
// pipe too.
void CommonConnectDispatcher::TryCloseLowSpeedClassPipe(ResComeFrom c, bool markLow, bool lowerScore) {
  IDataPipe* pipe = GetWorstPipe(c);
  if (!pipe)
    return;
  const uint64_t sum = ClassSpeed(c);
  if (sum != 0 && pipe->GetLastSpeed() * 100 >= sum)
    return;
  // Looked up before ClosePipe, which erases the record that links the pipe to its resource.
  IResource* resource = m_dispatchInfo.GetPipeResourcePtr(pipe);
  if (lowerScore && resource)
    resource->m_score--;
  if (markLow)
    pipe->SetLowSpeed(true);
  ClosePipe(pipe);
}

void CommonConnectDispatcher::TryCloseLowSpeedPipe(PipeCountLimitedResources& peers) {
  if (!m_dispatchInfo.HasFileSize())
    return;
  // Peers are thinned out only when the class is about half full: from 30 pipes at a maximum of
  // 60, from 5 at 10, and from 3 at a maximum of 7 or less.
  const uint32_t need = peers.maxPipeCount > 7 ? peers.maxPipeCount / 2 : 3;
  if (peers.openPipeCount < need)
    return;
  const uint64_t now = m_dispatchInfo.clock.NowMs();
  std::vector<IDataPipe*> slow;
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos) {
    if (!info.resource || info.resource->m_comeFrom != peers.comeFrom)
      continue;
    // Only a pipe that stands still counts as slow, and only after its range has been assigned for
    // longer than the interval, 10 s by default.
    if (pipe->GetSpeed() == 0 && pipe->GetPipeState() == DPS_DOWNLOADING &&
        now > info.assignTime + static_cast<uint64_t>(std::max(m_closeP2pPipeInterval, 0)))
      slow.push_back(pipe);
  }
  for (IDataPipe* pipe : slow) {
    // Unlike a useless peer, a slow one keeps its resource, so it can be tried again later.
    pipe->SetLowSpeed(true);
    ClosePipe(pipe);
  }
}

// Moves the prior state on and closes pipes that do not help the prior range. State 0 ends the
// mode when no prior byte is missing, 2 means the nearest window needs nothing now, 3 covers the
// first 3 s, and 4 follows after that.
void CommonConnectDispatcher::TryClosePipeForPriorDispatcher() {
  DispatchInfo& d = m_dispatchInfo;
  if (d.priorState == 0)
    return;
  // A copy, because Same cuts it down to what is still missing while the shared prior ranges must
  // stay whole.
  RangeQueue p = d.priorRanges;
  p.Same(d.uncompleteRanges);
  if (p.RangeQueueSize() == 0) {
    d.priorState = 0;
    return;
  }
  // The window starts at the first prior byte, not at the first missing one. From position 1000000
  // the default 0x30000 bytes reach to 1196607; if they are complete, the rest is not urgent.
  const range window(d.priorRanges.Ranges().front().pos, static_cast<uint64_t>(std::max(m_priorDownloadCacheSize, 0)));
  RangeQueue inWindow;
  p.SameTo(window, inWindow);
  if (inWindow.RangeQueueSize() == 0) {
    d.priorState = 2;
    return;
  }
  const uint64_t now = d.clock.NowMs();
  const int32_t old = d.priorState;
  bool setState = true;
  int32_t next = 3;
  if (now - d.priorStartTime >= 3000) {
    // After the first 3 s, each round makes the pause longer: with a round count of 4, calls
    // within 1200 ms of the last change stay in state 2.
    if (now - d.priorChangeTime < d.priorRoundCount * 300) {
      d.priorState = 2;
      setState = false;
    } else {
      next = 4;
    }
  }
  if (setState) {
    d.priorState = next;
    // A repeated state keeps its pipe list and start time. On a real change the list is emptied
    // first, so the check of prior pipes below finds nothing in that call.
    if (next != old) {
      d.priorPipes.clear();
      d.priorStateChangeTime = now;
    }
  }
  uint32_t closed = 0;
  // Uses the state from before this call, since the shared one has been overwritten: pipes away
  // from the prior range are closed only on the way out of state 1.
  if (old == 1)
    closed += TryClosePipeNoIntersectWithPrior();
  closed += TryClosePipeNoIntersectWithUnComplete();
  if (closed)
    AddStat(m_reportId, "PriorDispatcherClosePipeTotalNum", closed);
}

// Returns the first prior piece that is still missing, or kNoRange when there is none.
range CommonConnectDispatcher::CalcPriorNeedDownloadRange() {
  RangeQueue p = m_dispatchInfo.priorRanges;
  p.Same(m_dispatchInfo.uncompleteRanges);
  return p.RangeQueueSize() ? p.Ranges().front() : kNoRange;
}

// Tells whether a downloading pipe can be given up for the prior range. It is spared if it is
// about to finish, will soon reach the needed bytes or is still new.
bool CommonConnectDispatcher::CanClosePipe(IDataPipe* pipe) {
  PipeDispatchInfo* info = m_dispatchInfo.FindPipe(pipe);
  if (!info || pipe->GetPipeState() < DPS_DOWNLOADING)
    return false;
  const range need = CalcPriorNeedDownloadRange();
  if (need.empty())
    return false;
  const range rest = GetPipeUncompleteRanges(pipe);
  const uint64_t speed = pipe->GetLastSpeed();
  // At 100000 bytes per second and the default 1000 ms, a pipe with at most 100000 bytes left is
  // kept, as it is free again within a second.
  if (rest.length <= speed * static_cast<uint64_t>(std::max(m_notClosePipeLastTime, 0)) / 1000)
    return false;
  const uint64_t reach = speed * static_cast<uint64_t>(std::max(m_notClosePipeWillDownload, 0)) / 1000;
  // At the same speed a pipe is kept if the needed byte lies at most 100000 bytes ahead. One that
  // lies behind its position will not be reached. The order of the comparison also keeps the
  // unsigned subtraction from wrapping.
  if (need.pos >= rest.pos && need.pos - rest.pos <= reach)
    return false;
  // A pipe has to be older than twice the keep time, 2000 ms by default, before it can be closed.
  return m_dispatchInfo.clock.NowMs() > info->createTime + 2 * static_cast<uint64_t>(std::max(m_notClosePipeLastTime, 0));
}

uint32_t CommonConnectDispatcher::TryClosePipeNoIntersectWithPrior() {
  std::vector<IDataPipe*> closing;
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos)
    if (CanClosePipe(pipe))
      closing.push_back(pipe);
  for (IDataPipe* pipe : closing) ClosePipe(pipe);
  return static_cast<uint32_t>(closing.size());
}

uint32_t CommonConnectDispatcher::TryClosePipeNoIntersectWithUnComplete() {
  DispatchInfo& d = m_dispatchInfo;
  uint32_t closed = 0;
  for (auto it = d.priorPipes.begin(); it != d.priorPipes.end();) {
    IDataPipe* pipe = it->second;
    // A pipe no longer in pipeInfos may be deleted: it is not read. A live pipe at the
    // same address is another pipe when its serial differs.
    if (!d.FindPipe(pipe) || pipe->m_serial != it->first) {
      it = d.priorPipes.erase(it);
      continue;
    }
    // Prior pipes are closed only if what they have left is no longer missing anywhere in the
    // file.
    if (CanClosePipe(pipe) && !d.uncompleteRanges.IsRangeRelevant(GetPipeUncompleteRanges(pipe))) {
      // The entry goes before the pipe is deleted. ClosePipe changes pipeInfos, not this
      // container, so the new iterator stays good.
      it = d.priorPipes.erase(it);
      ClosePipe(pipe);
      closed++;
      continue;
    }
    ++it;
  }
  return closed;
}

// State 1 opens nothing: HandleClosePipe has to move the state on before new pipes are added.
void CommonConnectDispatcher::HandleOpenPipe() {
  const int32_t state = m_dispatchInfo.priorState;
  if (state >= 2 && state <= 4)
    QuickOpenPipe();
  else if (state == 0)
    CommonOpenPipe();
}

void CommonConnectDispatcher::CommonOpenPipe() {
  DispatchOriginResource();
  // Without a BCID the origin is the only source used.
  if (!HasBCID())
    return;
  DispatchMirrorResource();
  DoDispatchPeerResource(m_phubResources);
  DoDispatchPeerResource(m_dphubResources);
  DoDispatchPeerResource(m_trackerResources);
  DispatchDcdnResource();
  DispatchOfflineResource();
  DispatchAntiHijackCdnResource();
  DispatchHighResource();
}

// Returns a list of its own, so callers may remove resources from the manager while they walk
// through it.
std::vector<IResource*> CommonConnectDispatcher::ResourcesOf(uint32_t classes, bool byScore) {
  std::vector<IResource*> list;
  m_resources.getResource(static_cast<ResComeFrom>(classes), &list, false);
  // The best score comes first; a stable sort keeps the manager's order among equal scores.
  if (byScore)
    std::stable_sort(list.begin(), list.end(), [](IResource* a, IResource* b) { return a->m_score > b->m_score; });
  return list;
}

void CommonConnectDispatcher::DispatchOriginResource() {
  DispatchInfo& d = m_dispatchInfo;
  if (!m_originRes)
    return;
  uint64_t received = 0, other = 0;
  m_originRes->GetTransferInfo(&received, &other);
  // As long as nothing has arrived and there is no first pipe, exactly one is opened and
  // remembered. More pipes have to wait for a later call.
  if (!d.originFirstPipe && received == 0) {
    IDataPipe* pipe = nullptr;
    if (CanOpenPipe(m_originRes, m_originMaxPipeCount, 0, 0) && OpenPipe(m_originRes, &pipe))
      d.originFirstPipe = pipe;
    return;
  }
  if (m_originRes->IsSupportRange()) {
    // With range support the origin is filled up to its maximum in one call. Both intervals are 0,
    // so only errors slow this down.
    while (m_originRes && m_originRes->m_pipeCount < m_originMaxPipeCount &&
           CanOpenPipe(m_originRes, m_originMaxPipeCount, 0, 0)) {
      if (!OpenPipe(m_originRes, nullptr)) {
        // After a failed opening the origin is fetched again from the manager, so the next step
        // does not rely on the old pointer.
        m_originRes = m_resources.getOriginRes(false);
        return;
      }
    }
    return;
  }
  IDataPipe* pipe = nullptr;
  // Without range support a second pipe could only fetch the same bytes again, so the limit is 1.
  if (!d.originFirstPipe && CanOpenPipe(m_originRes, 1, 0, 0) && OpenPipe(m_originRes, &pipe))
    d.originFirstPipe = pipe;
}

void CommonConnectDispatcher::DispatchMirrorResource() {
  if (m_dispatchInfo.mirrorPipeCount >= m_serverMaxPipeCount)
    return;
  for (IResource* r : ResourcesOf(RCF_MIRROR, true)) {
    if (m_dispatchInfo.mirrorPipeCount >= m_serverMaxPipeCount)
      return;
    // One pipe per mirror, at least 1 s after its last opening and 10 s after its last closing.
    // The better-scored mirrors get the free places first.
    if (CanOpenPipe(r, 1, 1, 10))
      OpenPipe(r, nullptr);
  }
}

// Goes round the peers of one class, each at most once per call. The cursor survives between
// calls: if 12 of 100 peers were opened, the next call goes on with the thirteenth, so the later
// ones get their turn too.
void CommonConnectDispatcher::DoDispatchPeerResource(PipeCountLimitedResources& peers) {
  if (peers.IsReachPipeCountLimit())
    return;
  std::vector<IResource*> list = ResourcesOf(peers.comeFrom, false);
  if (list.empty())
    return;
  for (size_t visited = 0; visited < list.size(); ++visited) {
    // The list may have shrunk since the last call, so the cursor is checked before each use.
    if (peers.cursor >= list.size())
      peers.cursor = 0;
    IResource* r = list[peers.cursor];
    peers.cursor++;
    if (CanOpenPipe(r, 1, 0, 5))
      OpenPipe(r, nullptr);
    // Asked after each peer, as one opening can fill the class or complete a burst.
    if (peers.IsReachPipeCountLimit())
      return;
  }
}

// Checks that the resource still offers an unassigned byte. If it does not, the resource is
// removed here, so the caller must not use it after false.
bool CommonConnectDispatcher::IsAvailableDcdnResource(IResource* resource) {
  range offered = resource->m_availableRange;
  // Cuts an open-ended offer so that position plus length cannot overflow: from position 1000 the
  // longest length is nlength - 1000.
  if (offered.length > range::nlength - offered.pos)
    offered.length = range::nlength - offered.pos;
  RangeQueue left = m_dispatchInfo.unassignedRanges;
  left.Same(offered);
  if (left.RangeQueueSize() == 0) {
    RemoveResource(resource);
    AddStat(m_reportId, "AbandonDcdnResCount");
    return false;
  }
  return true;
}

void CommonConnectDispatcher::DispatchDcdnResource() {
  if (!m_dcdnControler || !m_dcdnControler->IsCanCreateMorePipe(m_dispatchInfo.dcdnPipeCount))
    return;
  // Without listed resources the score decides the order. With them the manager's order is kept
  // and each offer is checked against the unassigned ranges.
  const bool listed = m_dispatchInfo.hasDcdnResource;
  for (IResource* r : ResourcesOf(RCF_DCDN, !listed)) {
    if (!m_dcdnControler->IsCanCreateMorePipe(m_dispatchInfo.dcdnPipeCount))
      return;
    // Comes before the check of the offer: a resource that is still waiting is passed over without
    // being judged, and so is not removed.
    if (!CanOpenPipe(r, 1, 0, 10))
      continue;
    if (listed && !IsAvailableDcdnResource(r))
      continue;
    OpenPipe(r, nullptr);
  }
}

void CommonConnectDispatcher::DispatchOfflineResource() {
  DispatchInfo& d = m_dispatchInfo;
  for (IResource* r : ResourcesOf(RCF_OFFLINE, false)) {
    if (d.offlinePipeCount >= kOfflineMaxPipeCount)
      return;
    // The first pipe as to every server; once the source has delivered bytes it gets
    // more in the same tick, up to the class's maximum: one connection to a source that
    // is faster than the origin would otherwise fetch most of the file alone, slower
    // than the origin's several pipes.
    if (r->m_pipeCount == 0 || d.Res(r).recvBytes == 0) {
      if (CanOpenPipe(r, 1, 1, 10))
        OpenPipe(r, nullptr);
      continue;
    }
    // The counter covers the whole class, so several sources share the maximum. The intervals are
    // 0 here, as the source has already delivered; a failed opening ends its turn.
    while (d.offlinePipeCount < kOfflineMaxPipeCount && CanOpenPipe(r, kOfflineMaxPipeCount, 0, 0))
      if (!OpenPipe(r, nullptr))
        break;
  }
}

void CommonConnectDispatcher::DispatchAntiHijackCdnResource() {
  for (IResource* r : ResourcesOf(RCF_ANTIHACK | RCF_ANTIHTTPS, true)) {
    // The maximum is the number of resources, at most 5, so the best-scored ones are served first.
    if (m_dispatchInfo.antiHijackPipeCount >= m_antiHijackMaxPipeCount)
      return;
    if (CanOpenPipe(r, 1, 1, 10))
      OpenPipe(r, nullptr);
  }
}

void CommonConnectDispatcher::DispatchHighResource() {
  for (IResource* r : ResourcesOf(RCF_HIGH, false))
    if (CanOpenPipe(r, 1, 0, 5))
      OpenPipe(r, nullptr);
}

// Opens a pipe on each suitable resource that has none, without asking for class maximums,
// intervals or error pauses, since the prior range is urgent. Peer pipes opened here still count
// towards the burst limit of the next ordinary round.
void CommonConnectDispatcher::QuickOpenPipe() {
  RangeQueue need = m_dispatchInfo.priorRanges;
  need.Same(m_dispatchInfo.uncompleteRanges);
  // The order of opening: origin and mirrors first, then peers and DCDN, then the remaining
  // classes.
  const uint32_t groups[] = {RCF_ORIGIN | RCF_MIRROR, RCF_PHUB | RCF_DPHUB | RCF_TRACKER | RCF_DCDN,
                             RCF_OFFLINE | RCF_ANTIHTTPS, RCF_HIGH | RCF_ANTIHACK};
  const bool bcid = HasBCID();
  for (size_t g = 0; g < 4; ++g) {
    for (IResource* r : ResourcesOf(groups[g], false)) {
      // Resources that already have a pipe are skipped, and without a BCID all but the origin.
      if (r->m_pipeCount != 0 || (r->m_comeFrom != RCF_ORIGIN && !bcid))
        continue;
      if (g == 1) {
        RangeQueue can;
        // A resource that cannot name its ranges is tried anyway. One that offers only 0 to 999
        // while 5000 onwards is needed gets no pipe, and is removed if 0 to 999 is no longer
        // missing either.
        if (r->GetCanDownloadRanges(can) && !can.IsRelevant(need)) {
          if (!can.IsRelevant(m_dispatchInfo.uncompleteRanges))
            RemoveResource(r);
          continue;
        }
      }
      OpenPipe(r, nullptr);
    }
  }
}
