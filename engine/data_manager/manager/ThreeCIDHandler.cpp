#include "engine/data_manager/manager/ThreeCIDHandler.h"

#include "runtime/platform/wyr_memory.h"

ThreeCIDHandler::ThreeCIDHandler(IDataManager* dataManager, IResource* origin, uint32_t taskId)
    : m_dataManager(dataManager), m_origin(origin), m_taskId(taskId) {}

ThreeCIDHandler::~ThreeCIDHandler() = default;

void ThreeCIDHandler::NotifyGetOriginFileSize(uint64_t size) {
  m_hasOriginSize = true;
  m_originSize = size;
}

void ThreeCIDHandler::NotifyNoneIndexInfo() { m_noneIndexInfo = true; }

void ThreeCIDHandler::OnCalcFinish(SHA1_CALC_RESULT* result, uint64_t) {
  // Never posted a job; should one arrive, its buffers are this listener's to free.
  if (result != nullptr) {
    wyr_free(result->data);
    wyr_free(result->digest);
  }
}
