/*
 * Keeps a task on a single origin pipe. m_browserPipe names that pipe and pipeInfos holds its
 * record; OpenPipe and ClosePipe change the records and HandleOpenPipe stores the new pipe. A
 * failed pipe must first be dropped by HandleClosePipe before HandleOpenPipe can ask for another,
 * and NextTryMs decides whether the origin may be tried yet. When the task swaps to this
 * dispatcher, the other pipes are closed with their class counters.
 */
#include "engine/http_sources/dispatch/BroswerConnectDispatcher.h"

#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/task_manager/task_setting.h"
#include "stat/TaskStatModule.h"

BroswerConnectDispatcher::BroswerConnectDispatcher(DispatchInfo& info, ResourceManager& resources,
                                                   IDataPipeEvents* pipeEvents, uint64_t taskId, uint32_t reportId)
    : IConnectDispatcher(info), m_resources(resources), m_pipeEvents(pipeEvents), m_reportId(reportId),
      m_taskId(taskId) {}

void BroswerConnectDispatcher::GetConnectedPipes(std::vector<IDataPipe*>& out) {
  if (!m_browserPipe)
    return;
  int32_t state = m_browserPipe->GetPipeState();
  // A downloading pipe is listed too, so the caller must check for itself whether the pipe already
  // has a range.
  if (state == DPS_CONNECTED || state == DPS_DOWNLOADING || state == DPS_IDLE)
    out.push_back(m_browserPipe);
}

void BroswerConnectDispatcher::BeforeSwapToThisDispatcher() {
  m_browserPipe = m_dispatchInfo.originFirstPipe;
  // The pipes are collected first because ClosePipe erases from pipeInfos, which would break a
  // loop running over it.
  std::vector<IDataPipe*> others;
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos)
    if (pipe != m_browserPipe)
      others.push_back(pipe);
  for (IDataPipe* pipe : others) ClosePipe(pipe);
}

void BroswerConnectDispatcher::RemoveResource(IResource* resource) { CloseAndAbandon(m_resources, resource); }

bool BroswerConnectDispatcher::OpenPipe(IResource* resource, IDataPipe** out) {
  if (out)
    *out = nullptr;
  if (!resource || resource->m_comeFrom != RCF_ORIGIN)
    return false;
  const uint64_t now = m_dispatchInfo.clock.NowSec();
  const int64_t next = NextTryMs(resource);
  // A negative time means the origin is given up. It is tested first, as the cast would turn it
  // into a huge number.
  if (next < 0 || now * 1000 < static_cast<uint64_t>(next))
    return false;
  IDataPipe* pipe = nullptr;
  // An origin that cannot even create a pipe is abandoned, not tried again after a back-off.
  if (resource->CreateDataPipe(&pipe, m_pipeEvents) != 0 || !pipe) {
    RemoveResource(resource);
    return false;
  }
  pipe->Open();
  m_dispatchInfo.lastPipeChangeTime = now;
  m_dispatchInfo.pipeInfos[pipe] = PipeDispatchInfo(resource, m_dispatchInfo.clock.NowMs());
  ResDispatchInfo& res = m_dispatchInfo.Res(resource);
  res.lastOpenTime = now;
  res.openCount++;
  zvdownloadlib::TaskStat().AddTaskStatInfo(m_reportId, "OriginResourcePipeCount", 1, 1);
  if (out)
    *out = pipe;
  return true;
}

// Returns 0 for "at once", -1 for "never again", or else the time in milliseconds. A resource
// without a record has not failed yet and may be tried at once.
int64_t BroswerConnectDispatcher::NextTryMs(IResource* resource) {
  auto known = m_dispatchInfo.resInfos.find(resource);
  if (resource == nullptr || known == m_dispatchInfo.resInfos.end())
    return 0;
  const ResDispatchInfo& res = known->second;
  int64_t maxReopen = task_setting::Int64("origin", "origin_max_reopen_count", 20);
  // A negative setting lifts the limit. With the default of 20, the twentieth failure is the last.
  if (maxReopen >= 0 && res.failCount >= static_cast<uint64_t>(maxReopen))
    return -1;
  if (res.lastFailTime == 0)
    return 0;
  // The back-off counts in milliseconds from the whole second of the last failure; the
  // tick sees it in whole seconds.
  const uint64_t reopenMs = static_cast<uint64_t>(task_setting::Int64("origin", "origin_reopen_millisecond", 500));
  // Rounded up to whole seconds: 3 failures x 500 ms = 1500 ms become 2 s, so a failure at second
  // 100 allows the next try at 102000 ms.
  const uint64_t backoffSec = (reopenMs * res.failCount + 999) / 1000;
  return static_cast<int64_t>((res.lastFailTime + backoffSec) * 1000);
}

void BroswerConnectDispatcher::ClosePipe(IDataPipe* pipe) {
  // A pipe without a record is ignored, so closing the same pipe twice does no harm.
  auto it = m_dispatchInfo.pipeInfos.find(pipe);
  if (it == m_dispatchInfo.pipeInfos.end())
    return;
  IResource* resource = it->second.resource;
  if (resource) {
    // Mirror and offline pipes are never opened here but can be left from before the swap. The
    // unsigned counters must not go below zero.
    if (resource->m_comeFrom == RCF_MIRROR && m_dispatchInfo.mirrorPipeCount > 0)
      m_dispatchInfo.mirrorPipeCount--;
    else if (resource->m_comeFrom == RCF_OFFLINE && m_dispatchInfo.offlinePipeCount > 0)
      m_dispatchInfo.offlinePipeCount--;
    m_dispatchInfo.Res(resource).lastCloseTime = m_dispatchInfo.clock.NowSec();
  }
  m_dispatchInfo.pipeInfos.erase(it);
  if (m_dispatchInfo.originFirstPipe == pipe)
    m_dispatchInfo.originFirstPipe = nullptr;
  if (m_browserPipe == pipe)
    m_browserPipe = nullptr;
  // The record goes before the pipe: nothing may find a deleted pipe in pipeInfos.
  if (resource)
    resource->DeleteDataPipe(pipe);
  if (m_dispatchInfo.pipeInfos.empty())
    m_dispatchInfo.lastPipeChangeTime = m_dispatchInfo.clock.NowSec();
}

void BroswerConnectDispatcher::HandleClosePipe() {
  if (m_browserPipe && m_browserPipe->GetPipeState() == DPS_FAILED) {
    IDataPipe* pipe = m_browserPipe;
    m_browserPipe = nullptr;
    ClosePipe(pipe);
  }
}

void BroswerConnectDispatcher::HandleOpenPipe() {
  if (!m_browserPipe) {
    IResource* origin = m_resources.getOriginRes(false);
    if (!origin)
      return;
    // OpenPipe clears its output first, so after a refusal m_browserPipe is null and the next call
    // tries again.
    if (OpenPipe(origin, &m_browserPipe))
      m_browserOpenCount++;
  }
  // Only the first pipe this dispatcher opens becomes the task's origin first pipe; with a count
  // of 2 or more a replacement does not.
  if (m_browserOpenCount == 1 && m_browserPipe)
    m_dispatchInfo.originFirstPipe = m_browserPipe;
}
