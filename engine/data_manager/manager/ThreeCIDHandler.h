// ThreeCIDHandler: the per-task special handler that SpecailLogicManager keeps. It
// records the origin's file size and whether the index query answered a URL query
// incompletely; it opens no pipe, posts no job and reports nothing, so a task
// behaves exactly as without it. Download thread.
#pragma once

#include <cstdint>

#include "engine/data_manager/check/ICalculator.h"
#include "engine/http_sources/model/IDataPipeEvents.h"

class IDataManager;
class IResource;
class IThreeCIDEvent;

class ThreeCIDHandler : public IDataPipeEvents, public IDataCheckerEventListener {
 public:
  ThreeCIDHandler(IDataManager* dataManager, IResource* origin, uint32_t taskId);
  ~ThreeCIDHandler() override;
  ThreeCIDHandler(const ThreeCIDHandler&) = delete;
  ThreeCIDHandler& operator=(const ThreeCIDHandler&) = delete;

  void SetCidListener(IThreeCIDEvent* listener) { m_cidListener = listener; }
  void NotifyGetOriginFileSize(uint64_t size);
  void NotifyNoneIndexInfo();

  bool HasOriginFileSize() const { return m_hasOriginSize; }
  uint64_t OriginFileSize() const { return m_originSize; }
  bool IndexIncomplete() const { return m_noneIndexInfo; }
  IDataManager* GetDataManager() const { return m_dataManager; }
  IResource* GetOrigin() const { return m_origin; }
  uint32_t GetTaskId() const { return m_taskId; }
  IThreeCIDEvent* GetCidListener() const { return m_cidListener; }

  // The handler has no pipe and no job: these never fire.
  void OnCreatePipe(IDataPipe*) override {}
  void OnOpen(IDataPipe*) override {}
  void OnFailed(IDataPipe*, int32_t) override {}
  void OnFileNotExist(IDataPipe*) override {}
  void OnRecvData(IDataPipe*, const range&) override {}
  void OnAllDataRecved(IDataPipe*, const range&) override {}
  void OnCalcFinish(SHA1_CALC_RESULT* result, uint64_t msgId) override;

 private:
  IDataManager* m_dataManager;
  IResource* m_origin;
  uint32_t m_taskId;
  IThreeCIDEvent* m_cidListener = nullptr;
  bool m_hasOriginSize = false;
  uint64_t m_originSize = 0;
  bool m_noneIndexInfo = false;
};
