// WyrAsynEventManager: runs an IAsynEvent on a later loop turn of the same engine
// thread.
//
// Work that must not run inside the current callback is bound as an event: the
// manager posts a message to its own thread and runs the event when the thread takes
// that message, never inside BindEvent. Every object that wants to act after its
// current callback has returned owns a manager; destroying the manager withdraws
// the events not yet run. One engine thread only.
//
// The manager works over a thread table's message functions; the engine's table is
// the default, and another table (the member channel's) hands in its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "runtime/platform/wyr_thread.h"

struct TAG_MSG;

// The message functions of a thread table, as the manager uses them on the calling
// thread.
struct AsynEventThreadOps {
  TAG_MSG* (*alloc_msg)();                       // a zeroed record, null when no memory
  void (*free_msg)(TAG_MSG* msg);
  uint64_t (*alloc_msg_id)();                    // the calling thread's next id
  int (*push_msg_info)(uint64_t id, TAG_MSG* msg);
  int (*pop_msg_info)(uint64_t id, TAG_MSG** out);  // 0 when the id was registered
  int (*post)(WYR_TASK_ID target, TAG_MSG* msg);    // 0 when queued
};

// The engine thread table's functions.
const AsynEventThreadOps* wyr_engine_asyn_event_ops();

// A one-shot piece of work, owned by the manager once bound.
class IAsynEvent {
 public:
  virtual ~IAsynEvent() = default;
  virtual void Run() = 0;
};

class WyrAsynEventManager {
 public:
  WyrAsynEventManager() : m_ops(wyr_engine_asyn_event_ops()) {}
  // Over another thread table's functions (ops must outlive every bound event).
  explicit WyrAsynEventManager(const AsynEventThreadOps* ops) : m_ops(ops) {}
  // Withdraws every event not yet run (Clear).
  ~WyrAsynEventManager();
  WyrAsynEventManager(const WyrAsynEventManager&) = delete;
  WyrAsynEventManager& operator=(const WyrAsynEventManager&) = delete;

  // Takes event and runs it on a later turn of the calling thread's loop. 0 (the
  // manager owns the event); 111026 or the post's error (the caller keeps it).
  int BindEvent(IAsynEvent* event);
  // Deletes every bound event without running it. Their messages still arrive and
  // are only freed.
  void Clear();
  // Bound events not yet run.
  size_t EventCount() const { return m_events.size(); }

 private:
  static void OnMessage(TAG_MSG* msg);

  const AsynEventThreadOps* m_ops;
  std::map<uint64_t, IAsynEvent*> m_events;  // message id -> event
};
