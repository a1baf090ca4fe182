// IP2spTaskForDispatch: the operations of a single-file task that its download
// dispatcher calls: ending the task, asking for more sources, the reactions to the
// origin's answers and to received data, and, for a task type that dispatches by
// itself, filling the dispatcher's pair. The single-file task implements it (it is a
// different interface from the observer IP2spTaskEvents). Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/types/range.h"

class DcdnControler;
class DispatchInfo;
class IConnectDispatcher;
class ResourceManager;
class IDispatchStrategy;
class IResource;

// The task type of a BitTorrent sub-task.
inline constexpr int32_t kP2spTaskTypeBtSubTask = 3;

class IP2spTaskForDispatch {
 public:
  virtual ~IP2spTaskForDispatch() = default;
  // The task's type (kP2spTaskTypeBtSubTask for a BitTorrent sub-task).
  virtual int32_t GetTaskType() = 0;
  // Ends the task: success for code 0, else failure with that code.
  virtual void NotifyTaskFinish(int32_t code, const std::string& message) = 0;
  // The task wants more sources; its next query comes sooner.
  virtual void OnNeedMoreResource() = 0;
  // Queries the DCDN peers again.
  virtual void RetryQueryDcdnResource() = 0;
  // A pipe of resource failed with code; the dispatcher has closed it and, when the
  // result is final for the resource (RES_FAIL_FINAL), dropped the resource.
  virtual void OnSourceFailed(IResource* resource, int32_t code) { (void)resource, (void)code; }
  // A pipe of resource delivered the bytes of block.
  virtual void OnRecvBytes(IResource* resource, const range& block) = 0;
  virtual void OnOriginFirstResponse(IResource* resource, bool sizeKnown, uint64_t size, bool sizeFromEnd) = 0;
  virtual void OnOriginPipeConnState(bool connected) = 0;
  virtual void OnHttpGetHeader(uint64_t pipeSerial) = 0;
  virtual void AbandonResourceExpectOrigin() = 0;
  virtual void ResetFilesizeByCompress(uint64_t size) = 0;
  // The origin's file was replaced on the server mid-download.
  virtual void OnOriginFileChanged(IResource* resource) { (void)resource; }
  // A task that brings its own dispatching fills both with itself (strategy type 5).
  virtual void setDispatch(DispatchInfo& info, ResourceManager& resources, DcdnControler* dcdn,
                           IConnectDispatcher** connect, IDispatchStrategy** strategy) {
    (void)info, (void)resources, (void)dcdn, (void)connect, (void)strategy;
  }
};
