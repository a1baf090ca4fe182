// WyrAsynEventManager: runs an IAsynEvent on a later loop turn of the same engine
// thread.
//
// Work that must not run inside the current callback is bound as an event: the
// manager posts a message to its own thread and runs the event when the thread takes
// that message, never inside BindEvent. Every object that wants to act after its
// current callback has returned owns a manager; destroying the manager withdraws
// the events not yet run. One engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

struct TAG_MSG;

// A one-shot piece of work, owned by the manager once bound.
class IAsynEvent {
 public:
  virtual ~IAsynEvent() = default;
  virtual void Run() = 0;
};

class WyrAsynEventManager {
 public:
  WyrAsynEventManager() = default;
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

  std::map<uint64_t, IAsynEvent*> m_events;  // message id -> event
};
