// SpecailLogicManager: the observer of a single-file task through which per-task
// special behaviour is attached. Made by the task once its origin source is in its
// resource manager, attached as an observer, detached and deleted at the task's stop.
// It keeps a ThreeCIDHandler from the task's start on; the handler changes nothing
// of the task's behaviour. Download thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/data_manager/manager/ThreeCIDHandler.h"
#include "engine/task_manager/IP2spTaskEvents.h"

class IDataManager;
class IResource;
class IThreeCIDEvent;

class SpecailLogicManager : public IP2spTaskEvents {
 public:
  SpecailLogicManager(IResource* origin, IDataManager* dataManager, unsigned taskId);
  ~SpecailLogicManager() override;
  SpecailLogicManager(const SpecailLogicManager&) = delete;
  SpecailLogicManager& operator=(const SpecailLogicManager&) = delete;

  // The task's index info in its content-id role, handed to the handler.
  void SetCidListener(IThreeCIDEvent* listener);

  void OnTaskStarted(_ZV_CREATE_TASK_MODE mode) override;
  void OnOriginGetFileSize(unsigned long long size, bool flag) override;
  void OnQueryIndexFail(QueryIndexFailReason reason) override;

  // The handler, null until the task started.
  ThreeCIDHandler* GetHandler() const { return m_handler.get(); }

 private:
  IResource* m_origin;
  IDataManager* m_dataManager;
  std::unique_ptr<ThreeCIDHandler> m_handler;
  IThreeCIDEvent* m_cidListener = nullptr;
  uint32_t m_taskId;
};
