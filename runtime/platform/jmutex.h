// jmutex: a plain (non-recursive) platform mutex for engine classes.
//
// Thread-safe by construction; the constructor already initialises it, so init()
// is only needed after a copy of the raw bytes (it does nothing when initialised).
#pragma once

#include <pthread.h>

class jmutex {
 public:
  jmutex();
  ~jmutex();
  jmutex(const jmutex&) = delete;
  jmutex& operator=(const jmutex&) = delete;

  // Initialises the mutex when it is not yet; returns 0 or the platform's error.
  int init();
  void lock();
  void unlock();
  // True when the lock was taken; never blocks.
  bool tryLock();

 private:
  pthread_mutex_t m_mutex;
  bool m_inited = false;
};
