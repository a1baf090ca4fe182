/*
 * Forwards chosen task events to one ThreeCIDHandler, which the first start event creates. Until
 * then size and index events are dropped, while a listener set early is kept and handed over at
 * creation.
 */
#include "engine/data_manager/manager/SpecailLogicManager.h"

#include <new>

SpecailLogicManager::SpecailLogicManager(IResource* origin, IDataManager* dataManager, unsigned taskId)
    : m_origin(origin), m_dataManager(dataManager), m_taskId(taskId) {}

SpecailLogicManager::~SpecailLogicManager() = default;

void SpecailLogicManager::SetCidListener(IThreeCIDEvent* listener) {
  m_cidListener = listener;
  if (m_handler)
    m_handler->SetCidListener(listener);
}

void SpecailLogicManager::OnTaskStarted(_ZV_CREATE_TASK_MODE) {
  // A resumed task reports its start again once its record has loaded; the facts
  // recorded so far are kept.
  if (m_handler)
    return;
  // If allocation fails the handler stays null: later events are ignored and another start event
  // tries again.
  m_handler.reset(new (std::nothrow) ThreeCIDHandler(m_dataManager, m_origin, m_taskId));
  if (m_handler)
    m_handler->SetCidListener(m_cidListener);
}

void SpecailLogicManager::OnOriginGetFileSize(unsigned long long size, bool flag) {
  if (m_handler && !flag)
    m_handler->NotifyGetOriginFileSize(size);
}

void SpecailLogicManager::OnQueryIndexFail(QueryIndexFailReason reason) {
  if (m_handler && reason == QUERY_INDEX_URL_INCOMPLETE)
    m_handler->NotifyNoneIndexInfo();
}
