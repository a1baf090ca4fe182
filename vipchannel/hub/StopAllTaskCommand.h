// StopAllTaskCommand: the channel's closing command. On the channel thread it destroys
// every open transaction and then the hub task manager with its hub tasks; after it
// no transaction handle or hub task id is valid.
#pragma once

#include "vipchannel/channel/HSCommand.h"
#include "vipchannel/channel/ProtTransManager.h"
#include "vipchannel/hub/OfflineTaskManager.h"

class StopAllTaskCommand : public HSCommand {
 public:
  int32_t Execute() override {
    ProtTransManager::DestroyInstance();
    OfflineTaskManager::DestroyInstance();
    m_result = 0;
    return m_result;
  }
};
