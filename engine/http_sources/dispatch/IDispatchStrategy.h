// IDispatchStrategy: the half of a task's dispatching that gives each connected pipe
// the byte range it fetches next. Each tick calls CycleDispatch; pipe events call
// DispatchAtPipe for one pipe. Download thread.
#pragma once

#include <string>

#include "engine/http_sources/dispatch/DispatchInfo.h"

class IDataPipe;

class IDispatchStrategy {
 public:
  explicit IDispatchStrategy(DispatchInfo& info) : m_dispatchInfo(info) {}
  virtual ~IDispatchStrategy() = default;
  IDispatchStrategy(const IDispatchStrategy&) = delete;
  IDispatchStrategy& operator=(const IDispatchStrategy&) = delete;

  virtual std::string GetStrategyName() = 0;
  virtual void CycleDispatch() {
    UpdateDispatchInfo();
    DispatchIdlePipe();
  }
  virtual bool DispatchAtPipe(IDataPipe* pipe) {
    if (pipe && pipe == m_dispatchInfo.originFirstPipe)
      return DispatchOriginFirstPipe(pipe);
    return DispatchNormalPipe(pipe);
  }
  virtual void UpdateDispatchInfo() = 0;
  // Gives ranges to connected pipes without one.
  virtual void DispatchIdlePipe() = 0;
  virtual bool DispatchOriginFirstPipe(IDataPipe* pipe) = 0;
  // Whether the pipe was dealt with.
  virtual bool DispatchNormalPipe(IDataPipe* pipe) = 0;

 protected:
  DispatchInfo& m_dispatchInfo;
};
