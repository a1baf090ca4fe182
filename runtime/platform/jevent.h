// jevent: a waitable event, auto-reset unless init() says otherwise.
//
// set() may be called from any thread; wait() blocks the calling thread. A set
// before anyone waits is kept: the next wait() returns true at once and consumes it.
// In manual-reset mode a waiter that was woken wakes the next one, so every thread
// that waited when the event was set returns true. Limits run on the monotonic
// clock, and a wake-up without set() never ends a wait with true.
#pragma once

#include <pthread.h>

#include <cstdint>

class jevent {
 public:
  jevent() = default;
  ~jevent();
  jevent(const jevent&) = delete;
  jevent& operator=(const jevent&) = delete;

  // Makes the condition and the mutex; true on success (the event is then usable).
  bool init(bool auto_reset = true);
  // Marks the event signalled and wakes one waiter; nothing when not initialised.
  void set();
  // Clears the signalled mark.
  void reset();
  // Waits until the event is signalled, for at most ms milliseconds from now
  // (0xFFFFFFFF: without limit). True when signalled, false on time-out or failure.
  bool wait(uint32_t ms);
  // Destroys the condition and the mutex; the destructor calls it. No thread may be
  // waiting.
  void close();

  bool isInited() const { return m_inited; }

 protected:
  // Protected so that a test can wake the condition without set(), the way the
  // platform may.
  bool m_inited = false;
  bool m_signaled = false;
  bool m_autoReset = true;
  pthread_cond_t m_cond;
  pthread_mutex_t m_mutex;
  pthread_condattr_t m_condAttr;
  pthread_mutexattr_t m_mutexAttr;
};
