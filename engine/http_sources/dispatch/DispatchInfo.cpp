#include "engine/http_sources/dispatch/DispatchInfo.h"

#include "engine/http_sources/model/DataPipeTypes.h"
#include "engine/http_sources/model/IDataPipe.h"
#include "engine/task_manager/TaskIndexInfo.h"

// GCC's vptr check names TaskIndexInfo's typeinfo, which only the task manager's library (not linked here) defines.
#define FW_INDEX_READ __attribute__((no_sanitize("vptr")))

FW_INDEX_READ uint64_t DispatchInfo::FileSize() const {
  uint64_t size = 0;
  if (indexInfo)
    indexInfo->FileSize(size);
  return size;
}

FW_INDEX_READ bool DispatchInfo::HasFileSize() const { return indexInfo && indexInfo->HasFileSize(); }

FW_INDEX_READ bool DispatchInfo::HasBCID() const { return indexInfo && !indexInfo->BCID().empty(); }

FW_INDEX_READ void DispatchInfo::UpdateAssignRangeSize() {
  uint64_t size = 0;
  if (!indexInfo || !indexInfo->FileSize(size))
    return;
  constexpr uint64_t MiB = 1u << 20;
  if (size < MiB)
    assignRangeSize = 512u << 10;
  else if (size < 10 * MiB)
    assignRangeSize = 1u << 20;
  else if (size < 50 * MiB)
    assignRangeSize = 2u << 20;
  else
    assignRangeSize = 4u << 20;
}

RangeQueue DispatchInfo::GetDownloadingRangeQueue(uint32_t levelMask) const {
  RangeQueue out;
  for (const auto& [pipe, info] : pipeInfos) {
    if (!pipe || info.assignedRange == kWholeFile || info.assignedRange.empty())
      continue;
    if (pipe->GetPipeState() == DPS_CHOKED || (info.level & levelMask) == 0)
      continue;
    out += info.assignedRange;
  }
  return out;
}

IResource* DispatchInfo::GetPipeResourcePtr(IDataPipe* pipe) const {
  auto it = pipeInfos.find(pipe);
  return it == pipeInfos.end() ? nullptr : it->second.resource;
}

PipeDispatchInfo* DispatchInfo::FindPipe(IDataPipe* pipe) {
  auto it = pipeInfos.find(pipe);
  return it == pipeInfos.end() ? nullptr : &it->second;
}

int32_t DispatchInfo::SetPriorInfo(int32_t id, const RangeQueue& ranges) {
  const uint64_t now = clock.NowMs();
  const int32_t old = priorId;
  priorId = id;
  if (!ranges.IsEqual(priorRanges)) {
    priorChangeTime = now;
    priorRoundCount = 0;
    priorRanges = ranges;
  }
  if (id >= 0 && priorRanges.RangeQueueSize() != 0) {
    if (priorState == 1 || id == old)
      return 3;
    priorState = 1;
    priorFirstDispatch = true;
    priorStartTime = now;
    return 1;
  }
  if (old >= 0)
    priorEndTime = now;
  else if (priorState != 0 && now - priorEndTime >= 5000)
    priorState = 0;
  return 2;
}
