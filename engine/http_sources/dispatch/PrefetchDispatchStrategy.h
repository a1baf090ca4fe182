// PrefetchDispatchStrategy: the strategy of prefetch mode, which opens connections to
// learn about resources without fetching data: at most four resources each get one
// HTTP request with an empty range. Download thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "engine/http_sources/dispatch/IDispatchStrategy.h"

class IConnectDispatcher;
class IResource;

class PrefetchDispatchStrategy : public IDispatchStrategy {
 public:
  PrefetchDispatchStrategy(DispatchInfo& info, IConnectDispatcher& connectDispatcher, uint64_t taskId,
                           uint32_t reportId)
      : IDispatchStrategy(info), m_connectDispatcher(connectDispatcher), m_taskId(taskId), m_reportId(reportId) {}

  std::string GetStrategyName() override { return "PrefetchDownloadStrategy"; }
  void UpdateDispatchInfo() override {}
  void DispatchIdlePipe() override;
  bool DispatchOriginFirstPipe(IDataPipe* pipe) override { return DispatchNormalPipe(pipe); }
  bool DispatchNormalPipe(IDataPipe* pipe) override;
  void DispatchPrefetchPipe(IDataPipe* pipe, PipeDispatchInfo& record);

  size_t PrefetchedCount() const { return m_prefetchedResources.size(); }

 private:
  IConnectDispatcher& m_connectDispatcher;
  uint64_t m_taskId;
  uint32_t m_reportId;
  std::set<IResource*> m_prefetchedResources;
};
