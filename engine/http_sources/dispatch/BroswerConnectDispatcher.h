// BroswerConnectDispatcher: the connect dispatcher of browser mode. The task behaves
// like a browser download: one pipe on its origin and nothing else; a failed pipe is
// replaced at the next tick after a back-off of failCount x 500 ms, and after 20
// failures (by default) no pipe is opened again. Download thread.
#pragma once

#include <cstdint>

#include "engine/http_sources/dispatch/IConnectDispatcher.h"

class IDataPipeEvents;
class ResourceManager;

class BroswerConnectDispatcher : public IConnectDispatcher {
 public:
  BroswerConnectDispatcher(DispatchInfo& info, ResourceManager& resources, IDataPipeEvents* pipeEvents,
                           uint64_t taskId, uint32_t reportId);

  void GetConnectedPipes(std::vector<IDataPipe*>& out) override;
  uint32_t GetOpenPipeCount() override { return m_browserPipe ? 1 : 0; }
  // Keeps the task's first origin pipe and closes every other.
  void BeforeSwapToThisDispatcher() override;
  void RemoveResource(IResource* resource) override;
  bool OpenPipe(IResource* resource, IDataPipe** out) override;
  void ClosePipe(IDataPipe* pipe) override;
  void UpdateDispatchInfo() override {}
  void HandleClosePipe() override;
  void HandleOpenPipe() override;
  int64_t NextTryMs(IResource* resource) override;

  IDataPipe* BrowserPipe() const { return m_browserPipe; }

 private:
  ResourceManager& m_resources;
  IDataPipeEvents* m_pipeEvents;
  IDataPipe* m_browserPipe = nullptr;
  uint32_t m_browserOpenCount = 0;
  uint32_t m_reportId;
  uint64_t m_taskId;
};
