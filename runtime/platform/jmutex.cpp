/*
 * Wraps one pthread mutex with default attributes; m_inited records whether init() succeeded, so
 * the destructor destroys only a mutex that was made.
 */
#include "runtime/platform/jmutex.h"

jmutex::jmutex() { init(); }

jmutex::~jmutex() {
  if (m_inited)
    pthread_mutex_destroy(&m_mutex);
}

int jmutex::init() {
  if (m_inited)
    return 0;
  int rc = pthread_mutex_init(&m_mutex, nullptr);
  m_inited = rc == 0;
  return rc;
}

void jmutex::lock() { pthread_mutex_lock(&m_mutex); }
void jmutex::unlock() { pthread_mutex_unlock(&m_mutex); }
bool jmutex::tryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }
