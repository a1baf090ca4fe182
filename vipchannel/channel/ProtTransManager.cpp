#include "vipchannel/channel/ProtTransManager.h"

ProtTransManager* ProtTransManager::s_instance = nullptr;

ProtTransManager* ProtTransManager::GetInstance() {
  if (s_instance == nullptr)
    s_instance = new ProtTransManager;
  return s_instance;
}

bool ProtTransManager::HasInstance() { return s_instance != nullptr; }

void ProtTransManager::DestroyInstance() {
  delete s_instance;
  s_instance = nullptr;
}
