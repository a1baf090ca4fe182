#include "engine/bt/dispatch/BtSubTaskConnectDispatcher.h"

#include <vector>

#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/task_manager/task_setting.h"
#include "stat/TaskStatModule.h"

namespace {

constexpr uint32_t kBtClasses = RCF_BT_TRACKER | RCF_BT_PEX | RCF_BT_DHT;

bool IsBtClass(ResComeFrom c) { return c == RCF_BT_TRACKER || c == RCF_BT_PEX || c == RCF_BT_DHT; }

void AddStat(uint32_t reportId, const char* key) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(reportId), key, 1, 1);
}

// The statistics keys of one class: first pipe of a peer, every pipe, first data of a
// peer, every pipe with data.
struct ClassKeys {
  const char* resUse;
  const char* pipeTotal;
  const char* resRecv;
  const char* pipeRecv;
};

ClassKeys KeysOf(ResComeFrom c) {
  switch (c) {
    case RCF_BT_DHT: return {"DHTResUseCnt", "DHTPipeTotalCnt", "DHTResRecvCnt", "DHTPipeRecvCnt"};
    case RCF_BT_PEX: return {"PEXResUseCnt", "PEXPipeTotalCnt", "PEXResRecvCnt", "PEXPipeRecvCnt"};
    default:
      return {"BtTrackerResUseCount", "BtTrackerPipeTotalCount", "BtTrackerResRecvDataCount",
              "BtTrackerPipeRecvDataCount"};
  }
}

}  // namespace

BtSubTaskConnectDispatcher::BtSubTaskConnectDispatcher(DispatchInfo& info, ResourceManager& resources,
                                                       IDataPipeEvents* pipeEvents, uint64_t taskId,
                                                       uint32_t reportId, DcdnControler* dcdnControler)
    : CommonConnectDispatcher(info, resources, pipeEvents, taskId, reportId, dcdnControler),
      m_trackerBtResources(RCF_BT_TRACKER, info.clock),
      m_pexResources(RCF_BT_PEX, info.clock),
      m_dhtResources(RCF_BT_DHT, info.clock),
      m_btPipeBudget(task_setting::UInt32("BT", "max_bt_pipe_count", kDefaultBtPipeBudget)) {}

CommonConnectDispatcher::PipeCountLimitedResources& BtSubTaskConnectDispatcher::BtClass(ResComeFrom c) {
  if (c == RCF_BT_PEX)
    return m_pexResources;
  if (c == RCF_BT_DHT)
    return m_dhtResources;
  return m_trackerBtResources;
}

uint64_t BtSubTaskConnectDispatcher::BtClassSpeed(ResComeFrom c) const {
  switch (c) {
    case RCF_BT_TRACKER: return m_trackerSpeed;
    case RCF_BT_PEX: return m_pexSpeed;
    case RCF_BT_DHT: return m_dhtSpeed;
    default: return 0;
  }
}

uint32_t BtSubTaskConnectDispatcher::OpenBtPipeCount() const {
  return m_trackerBtResources.openPipeCount + m_pexResources.openPipeCount + m_dhtResources.openPipeCount;
}

bool BtSubTaskConnectDispatcher::IsReachBtPipeCountLimit() const { return OpenBtPipeCount() >= m_btPipeBudget; }

void BtSubTaskConnectDispatcher::ResetBtResourceSpeed() {
  m_trackerSpeed = 0;
  m_pexSpeed = 0;
  m_dhtSpeed = 0;
}

bool BtSubTaskConnectDispatcher::OpenPipe(IResource* resource, IDataPipe** out) {
  if (!CommonConnectDispatcher::OpenPipe(resource, out))
    return false;
  const ResComeFrom c = resource->m_comeFrom;
  if (!IsBtClass(c))
    return true;
  PipeCountLimitedResources& peers = BtClass(c);
  peers.openPipeCount++;
  peers.recentOpenCount++;
  const ClassKeys keys = KeysOf(c);
  if (m_dispatchInfo.Res(resource).openCount == 1)
    AddStat(m_reportId, keys.resUse);
  AddStat(m_reportId, keys.pipeTotal);
  return true;
}

void BtSubTaskConnectDispatcher::ClosePipe(IDataPipe* pipe) {
  PipeDispatchInfo* info = m_dispatchInfo.FindPipe(pipe);
  if (!info)
    return;
  IResource* resource = info->resource;
  if (resource && IsBtClass(resource->m_comeFrom)) {
    PipeCountLimitedResources& peers = BtClass(resource->m_comeFrom);
    if (peers.openPipeCount > 0)
      peers.openPipeCount--;
    if (pipe->GetRecvBytes() > 0) {
      const ClassKeys keys = KeysOf(resource->m_comeFrom);
      if (m_countedDelivering.insert(resource->m_serial).second)
        AddStat(m_reportId, keys.resRecv);
      AddStat(m_reportId, keys.pipeRecv);
    }
  }
  CommonConnectDispatcher::ClosePipe(pipe);
}

void BtSubTaskConnectDispatcher::UpdateDispatchInfo() {
  CommonConnectDispatcher::UpdateDispatchInfo();
  UpdateBtSpeedInfo();
}

void BtSubTaskConnectDispatcher::UpdateBtSpeedInfo() {
  ResetBtResourceSpeed();
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos) {
    pipe->UpdateSpeed();
    if (!info.resource)
      continue;
    const uint64_t speed = pipe->GetLastSpeed();
    switch (info.resource->m_comeFrom) {
      case RCF_BT_TRACKER: m_trackerSpeed += speed; break;
      case RCF_BT_PEX: m_pexSpeed += speed; break;
      case RCF_BT_DHT: m_dhtSpeed += speed; break;
      default: break;
    }
  }
}

void BtSubTaskConnectDispatcher::HandleClosePipe() {
  CommonConnectDispatcher::HandleClosePipe();
  TryCloseBtPipe();
  TryCloseLowSpeedBtPipe();
}

void BtSubTaskConnectDispatcher::TryCloseBtPipe() {
  DispatchInfo& d = m_dispatchInfo;
  // Before the size is known nothing is missing yet, and every peer would look useless.
  if (!d.HasFileSize())
    return;
  std::vector<std::pair<IDataPipe*, IResource*>> useless;
  for (auto& [pipe, info] : d.pipeInfos) {
    if (pipe->GetPipeType() != PIPE_TYPE_BT)
      continue;
    const int32_t state = pipe->GetPipeState();
    if (state != DPS_CONNECTED && state != DPS_IDLE)
      continue;
    RangeQueue needed;
    pipe->GetCanDownloadRange().SameTo(d.uncompleteRanges, needed);
    if (needed.RangeQueueSize() != 0)
      continue;
    RangeQueue special;
    pipe->GetOriginalDownloadRange().SameTo(d.specialUncompleteRanges, special);
    if (special.RangeQueueSize() != 0)
      continue;
    useless.emplace_back(pipe, info.resource);
  }
  DropUselessPeers(useless);
}

void BtSubTaskConnectDispatcher::TryCloseLowSpeedBtPipe() {
  const uint64_t budget = m_btPipeBudget;
  if (static_cast<uint64_t>(OpenBtPipeCount()) < budget * 95 / 100)
    return;
  IDataPipe* worst = GetWorstPipe(kBtClasses);
  if (!worst)
    return;
  const uint64_t sum = m_trackerSpeed + m_pexSpeed + m_dhtSpeed;
  const uint64_t speed = worst->GetLastSpeed();
  if (speed != 0 && (sum == 0 || speed * budget >= sum))
    return;
  worst->SetLowSpeed(true);
  ClosePipe(worst);
}

void BtSubTaskConnectDispatcher::HandleOpenPipe() {
  CommonConnectDispatcher::HandleOpenPipe();
  if (m_dispatchInfo.priorState != 0)
    QuickOpenBtPipe();
  else
    CommonOpenBtPipe();
}

void BtSubTaskConnectDispatcher::CommonOpenBtPipe() {
  DoDispatchBtResource(RCF_BT_TRACKER, 5);
  DoDispatchBtResource(RCF_BT_PEX, 5);
  DoDispatchBtResource(RCF_BT_DHT, 5);
}

void BtSubTaskConnectDispatcher::QuickOpenBtPipe() { DoDispatchBtResource(kBtClasses, 0); }

void BtSubTaskConnectDispatcher::DoDispatchBtResource(uint32_t classMask, uint32_t closeInterval) {
  if (IsReachBtPipeCountLimit())
    return;
  for (IResource* r : ResourcesOf(classMask, false)) {
    if (CanOpenPipe(r, 1, 0, closeInterval))
      OpenPipe(r, nullptr);
    if (IsReachBtPipeCountLimit())
      return;
  }
}

range BtSubTaskConnectDispatcher::GetPipeUncompleteRanges(IDataPipe* pipe) {
  range r = CommonConnectDispatcher::GetPipeUncompleteRanges(pipe);
  if (!pipe || pipe->GetPipeType() != PIPE_TYPE_BT)
    return r;
  const uint64_t offset = m_dispatchInfo.fileOffset;
  if (r.pos < offset)
    return range(0, 0);
  const bool toTheEnd = r.end() == range::nlength;
  r.pos -= offset;
  if (toTheEnd)
    r.length = range::nlength - r.pos;
  return r;
}
