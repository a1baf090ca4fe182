/*
 * Gives a pipe one range that runs from the first missing byte to the end of the file, or the
 * whole file where that cannot be asked for. DispatchIdlePipe looks for connected pipes without a
 * range; both dispatch methods end in AssignRangeToPipe, which updates the pipe, its record and
 * the shared range queues together.
 */
#include "engine/http_sources/dispatch/BrowserDispatchStrategy.h"

#include <algorithm>
#include <vector>

#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/http_sources/dispatch/IConnectDispatcher.h"

void BrowserDispatchStrategy::DispatchIdlePipe() {
  std::vector<IDataPipe*> pipes;
  m_connectDispatcher.GetConnectedPipes(pipes);
  for (IDataPipe* pipe : pipes) {
    PipeDispatchInfo* info = m_dispatchInfo.FindPipe(pipe);
    if (info && info->assignedRange == kNoRange)
      DispatchAtPipe(pipe);
  }
}

uint64_t BrowserDispatchStrategy::CalcBeginDownloadPos() {
  const DispatchInfo& d = m_dispatchInfo;
  uint64_t begin = d.uncompleteRanges.RangeQueueSize() ? d.uncompleteRanges.Ranges().front().pos : 0;
  // A block that failed verification can lie before the first missing range: with ranges missing
  // from 5000 and a failed block at 2000, the download starts at 2000.
  if (d.errorRangeMap)
    for (const auto& [r, entry] : *d.errorRangeMap) begin = std::min(begin, r.pos);
  return begin;
}

range BrowserDispatchStrategy::FromBeginToEnd() {
  const uint64_t size = m_dispatchInfo.FileSize();
  // Capped at the file size so that the unsigned subtraction below cannot wrap; a start at the end
  // gives an empty range.
  const uint64_t begin = std::min(CalcBeginDownloadPos(), size);
  return range(begin, size - begin);
}

bool BrowserDispatchStrategy::DispatchOriginFirstPipe(IDataPipe* pipe) {
  // The first pipe does not ask whether the origin supports ranges: a continued task with a known
  // size is enough.
  if (m_dispatchInfo.IsContinueTask() && m_dispatchInfo.HasFileSize())
    AssignRangeToPipe(FromBeginToEnd(), pipe);
  else
    AssignRangeToPipe(kWholeFile, pipe);
  return true;
}

bool BrowserDispatchStrategy::DispatchNormalPipe(IDataPipe* pipe) {
  IResource* resource = m_dispatchInfo.GetPipeResourcePtr(pipe);
  if (resource && resource->IsSupportRange() && m_dispatchInfo.HasFileSize())
    AssignRangeToPipe(FromBeginToEnd(), pipe);
  else
    AssignRangeToPipe(kWholeFile, pipe);
  return true;
}

void BrowserDispatchStrategy::AssignRangeToPipe(const range& r, IDataPipe* pipe) {
  // A pipe without a record gets nothing, and the range queues stay as they were.
  PipeDispatchInfo* info = m_dispatchInfo.FindPipe(pipe);
  if (!info)
    return;
  info->assignedRange = r;
  RangeQueue ranges(r);
  pipe->ChangeRanges(&ranges);
  m_dispatchInfo.unassignedRanges -= r;
  m_dispatchInfo.downloadingRanges += r;
}
