#include "engine/http_sources/dispatch/PrefetchDispatchStrategy.h"

#include <vector>

#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/dispatch/IConnectDispatcher.h"

void PrefetchDispatchStrategy::DispatchIdlePipe() {
  std::vector<IDataPipe*> pipes;
  m_connectDispatcher.GetConnectedPipes(pipes);
  for (IDataPipe* pipe : pipes)
    if (!DispatchNormalPipe(pipe))
      return;
}

bool PrefetchDispatchStrategy::DispatchNormalPipe(IDataPipe* pipe) {
  PipeDispatchInfo* info = m_dispatchInfo.FindPipe(pipe);
  if (!info || m_prefetchedResources.size() > 3 || m_prefetchedResources.count(info->resource))
    return false;
  if (info->assignedRange != kNoRange)
    return true;
  if (pipe->GetPipeType() == PIPE_TYPE_HTTP && pipe->GetPipeState() == DPS_CONNECTED)
    DispatchPrefetchPipe(pipe, *info);
  return true;
}

void PrefetchDispatchStrategy::DispatchPrefetchPipe(IDataPipe* pipe, PipeDispatchInfo& record) {
  record.assignedRange = range(0, 0);
  record.assignTime = m_dispatchInfo.clock.NowMs();
  m_prefetchedResources.insert(record.resource);
  // The empty range itself, not a set without ranges: an HTTP pipe given {0, 0} asks
  // for the head only, and refuses a set with no range at all.
  RangeQueue headOnly(range(0, 0));
  pipe->ChangeRanges(&headOnly);
}
