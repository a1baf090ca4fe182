#include "engine/bt/dispatch/BtSubTaskDispatchStrategy.h"

#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/model/IResource.h"
#include "stat/TaskStatModule.h"

namespace {

constexpr uint64_t k32K = 0x8000;

void AddStat(uint32_t reportId, const char* key) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(reportId), key, 1, 1);
}

}  // namespace

BtSubTaskDispatchStrategy::BtSubTaskDispatchStrategy(DispatchInfo& info, IConnectDispatcher& connectDispatcher,
                                                     uint64_t taskId, uint32_t reportId,
                                                     DcdnControler* dcdnControler)
    : CommonDispatchStrategy(info, connectDispatcher, taskId, reportId, dcdnControler, false) {}

bool BtSubTaskDispatchStrategy::DispatchNormalPipe(IDataPipe* pipe) {
  if (!pipe)
    return false;
  const int32_t state = pipe->GetPipeState();
  if (state != DPS_CONNECTED && state != DPS_IDLE)
    return false;
  const int32_t prior = DispatchPriorRange(pipe);
  if (prior != 0)
    return prior > 0;
  if (pipe->GetPipeType() == PIPE_TYPE_BT && AssignBtSpecialRange(pipe)) {
    SetDownloadPipeLevel(pipe, DRL_SPECIAL);
    return true;
  }
  if (AssignPriorityRange(pipe)) {
    SetDownloadPipeLevel(pipe, DRL_PRIORITY);
    return true;
  }
  SetDownloadPipeLevel(pipe, DRL_NORMAL);
  return DispatchNormalRange(pipe);
}

void BtSubTaskDispatchStrategy::SetDownloadPipeLevel(IDataPipe* pipe, DownloadRangeLevel level) {
  if (PipeDispatchInfo* info = m_dispatchInfo.FindPipe(pipe))
    info->level = level;
}

range BtSubTaskDispatchStrategy::BookSpecialLength(IDataPipe* pipe, const RangeQueue& unassigned,
                                                  const RangeQueue& offered) {
  DispatchInfo& d = m_dispatchInfo;
  PipeDispatchInfo* info = d.FindPipe(pipe);
  if (unassigned.RangeQueueSize() == 0 || !info)
    return range();
  RangeQueue candidates;
  unassigned.SameTo(offered, candidates);
  if (candidates.RangeQueueSize() == 0)
    return range();
  const range r = GetSuitableFromNeedDownloadRange(candidates, CalcRangeLengthForSpecialRange(pipe));
  if (r.empty())
    return r;
  info->assignedRange = r;
  info->assignTime = d.clock.NowMs();
  d.lastAssignRangeTime = d.clock.NowSec();
  AssignRangeStat(r, pipe);
  return r;
}

bool BtSubTaskDispatchStrategy::AssignBtSpecialRange(IDataPipe* pipe) {
  DispatchInfo& d = m_dispatchInfo;
  const range r = BookSpecialLength(pipe, d.specialUnassignedRanges, pipe->GetOriginalDownloadRange());
  if (r.empty())
    return false;
  // Already torrent positions: handed over as they are.
  RangeQueue ranges(r);
  pipe->ChangeRanges(&ranges);
  d.specialDownloadingRanges += r;
  d.specialUnassignedRanges -= r;
  return true;
}

bool BtSubTaskDispatchStrategy::AssignPriorityRange(IDataPipe* pipe) {
  DispatchInfo& d = m_dispatchInfo;
  const range r = BookSpecialLength(pipe, d.priorityUnassignedRanges, pipe->GetCanDownloadRange());
  if (r.empty())
    return false;
  RangeQueue ranges(r);
  ChangePipeRange(ranges, pipe);
  d.downloadingRanges += r;
  d.priorityUnassignedRanges -= r;
  d.unassignedRanges -= r;
  return true;
}

uint32_t BtSubTaskDispatchStrategy::CalcRangeLengthForSpecialRange(IDataPipe* pipe) const {
  const uint64_t speed = pipe ? pipe->GetLastSpeed() : 0;
  // A speed past what 32 bits hold gives the largest 32-bit multiple of 32 KiB.
  const uint64_t capped = speed > UINT32_MAX - k32K ? UINT32_MAX - k32K : speed;
  return static_cast<uint32_t>((capped + k32K) & ~(k32K - 1));
}

range BtSubTaskDispatchStrategy::GetSuitableFromNeedDownloadRange(const RangeQueue& ranges, uint64_t length) {
  const std::vector<range>& list = ranges.Ranges();
  if (list.empty())
    return range();
  for (const range& r : list) {
    if (r.length > length) {
      if (length > range::nlength - r.pos)
        return range(r.pos, range::nlength - r.pos);
      return range(r.pos, length);
    }
  }
  return list.back();
}

RangeQueue BtSubTaskDispatchStrategy::ConvertCommonRangeToBtRange(const RangeQueue& ranges) const {
  const uint64_t offset = m_dispatchInfo.fileOffset;
  std::vector<range> moved;
  moved.reserve(ranges.RangeQueueSize());
  for (const range& r : ranges.Ranges()) {
    // A file position past what the torrent can hold has no torrent position.
    if (r.pos > range::nlength - offset)
      continue;
    const uint64_t start = r.pos + offset;
    uint64_t length = r.length;
    if (length == range::nlength || length > range::nlength - start)
      length = range::nlength - start;
    moved.emplace_back(start, length);
  }
  return RangeQueue(moved);
}

void BtSubTaskDispatchStrategy::ChangePipeRange(RangeQueue& ranges, IDataPipe* pipe) {
  if (pipe && pipe->GetPipeType() == PIPE_TYPE_BT) {
    RangeQueue moved = ConvertCommonRangeToBtRange(ranges);
    CommonDispatchStrategy::ChangePipeRange(moved, pipe);
    return;
  }
  CommonDispatchStrategy::ChangePipeRange(ranges, pipe);
}

void BtSubTaskDispatchStrategy::AssignRangeStat(const range& r, IDataPipe* pipe) {
  CommonDispatchStrategy::AssignRangeStat(r, pipe);
  IResource* resource = m_dispatchInfo.GetPipeResourcePtr(pipe);
  if (!resource)
    return;
  const char* resKey = nullptr;
  const char* pipeKey = nullptr;
  switch (resource->m_comeFrom) {
    case RCF_BT_DHT:
      resKey = "DHTResRangeCnt";
      pipeKey = "DHTPipeRangeCnt";
      break;
    case RCF_BT_PEX:
      resKey = "PEXResRangeCnt";
      pipeKey = "PEXPipeRangeCnt";
      break;
    case RCF_BT_TRACKER:
      resKey = "BtTrackerResAssignedRangeCount";
      pipeKey = "BtTrackerPipeAssignedRangeCount";
      break;
    default: return;
  }
  auto res = m_resAssignCount.find(resource->m_serial);
  if (res != m_resAssignCount.end() && res->second == 1)
    AddStat(m_reportId, resKey);
  auto p = m_pipeAssignCount.find(pipe->m_serial);
  if (p != m_pipeAssignCount.end() && p->second == 1)
    AddStat(m_reportId, pipeKey);
}
