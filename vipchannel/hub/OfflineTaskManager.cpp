#include "vipchannel/hub/OfflineTaskManager.h"

OfflineTaskManager* OfflineTaskManager::s_instance = nullptr;

OfflineTaskManager* OfflineTaskManager::GetInstance() {
  if (s_instance == nullptr)
    s_instance = new OfflineTaskManager;
  return s_instance;
}

bool OfflineTaskManager::HasInstance() { return s_instance != nullptr; }

void OfflineTaskManager::DestroyInstance() {
  delete s_instance;
  s_instance = nullptr;
}
