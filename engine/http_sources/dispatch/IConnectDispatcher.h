// IConnectDispatcher: the half of a task's dispatching that decides which pipes
// exist: it opens pipes on resources and closes them, and keeps the pipe records of
// the shared DispatchInfo. Download thread.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/http_sources/dispatch/DispatchInfo.h"

class IDataPipe;
class ResourceManager;
class IResource;

class IConnectDispatcher {
 public:
  explicit IConnectDispatcher(DispatchInfo& info) : m_dispatchInfo(info) {}
  virtual ~IConnectDispatcher() = default;
  IConnectDispatcher(const IConnectDispatcher&) = delete;
  IConnectDispatcher& operator=(const IConnectDispatcher&) = delete;

  // One tick: refresh, close, open.
  virtual void DoDispatch() {
    UpdateDispatchInfo();
    HandleClosePipe();
    HandleOpenPipe();
  }
  // Appends the pipes ready for a range.
  virtual void GetConnectedPipes(std::vector<IDataPipe*>& out) = 0;
  virtual uint32_t GetOpenPipeCount() = 0;
  // Called right after a strategy change selected this dispatcher.
  virtual void BeforeSwapToThisDispatcher() = 0;
  // Closes the resource's pipes and abandons it.
  virtual void RemoveResource(IResource* resource) = 0;
  // True when a pipe was created and opened.
  virtual bool OpenPipe(IResource* resource, IDataPipe** out) = 0;
  virtual void ClosePipe(IDataPipe* pipe) = 0;
  virtual void UpdateDispatchInfo() = 0;
  virtual void HandleClosePipe() = 0;
  // Closes the pipes marked redundant (what is left of their ranges others have or
  // fetch); nothing in a dispatcher that marks none.
  virtual void CloseRedundantPipes() {}
  virtual void HandleOpenPipe() = 0;
  // When (ms of the dispatch clock) the resource may get its next pipe after a failure,
  // or -1 when it never will or this dispatcher does not say.
  virtual int64_t NextTryMs(IResource* /*resource*/) { return -1; }

  bool HasBCID() const { return m_dispatchInfo.HasBCID(); }

 protected:
  // Closes every pipe of resource in pipeInfos, erases its record and abandons it.
  void CloseAndAbandon(ResourceManager& resources, IResource* resource);

  DispatchInfo& m_dispatchInfo;
};
