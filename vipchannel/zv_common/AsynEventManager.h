// offline_namespace::AsynEventManager: runs an IAsynEvent on a later loop turn of the
// same channel thread. It is the engine's WyrAsynEventManager bound to the channel's
// own thread table: one message id per bound event, the message posted by the thread
// to itself, the event run and deleted when the message is handled, Clear withdrawing
// and deleting pending events without running them. Channel thread only.
#pragma once

#include "runtime/threads/WyrAsynEventManager.h"

namespace offline_namespace {

using IAsynEvent = ::IAsynEvent;

// The channel table's message functions.
const AsynEventThreadOps* vip_asyn_event_ops();

class AsynEventManager : public WyrAsynEventManager {
 public:
  AsynEventManager() : WyrAsynEventManager(vip_asyn_event_ops()) {}
};

}  // namespace offline_namespace
