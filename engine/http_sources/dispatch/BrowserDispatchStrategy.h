// BrowserDispatchStrategy: the strategy of browser mode. Its one pipe fetches
// everything from the first missing byte to the end of the file (or, without a size
// or range support, the whole file from byte 0). Download thread.
#pragma once

#include <string>

#include "engine/http_sources/dispatch/IDispatchStrategy.h"

class IConnectDispatcher;

class BrowserDispatchStrategy : public IDispatchStrategy {
 public:
  BrowserDispatchStrategy(DispatchInfo& info, IConnectDispatcher& connectDispatcher)
      : IDispatchStrategy(info), m_connectDispatcher(connectDispatcher) {}

  std::string GetStrategyName() override { return "BrowserDispatchStrategy"; }
  void UpdateDispatchInfo() override {}
  void DispatchIdlePipe() override;
  bool DispatchOriginFirstPipe(IDataPipe* pipe) override;
  bool DispatchNormalPipe(IDataPipe* pipe) override;

  // The first missing byte, counting the blocks that failed verification.
  uint64_t CalcBeginDownloadPos();
  void AssignRangeToPipe(const range& r, IDataPipe* pipe);

 private:
  range FromBeginToEnd();
  IConnectDispatcher& m_connectDispatcher;
};
