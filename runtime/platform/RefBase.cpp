#include "runtime/platform/RefBase.h"

#include <pthread.h>

namespace {
// One lock for the counts of every object: statically initialised, so it exists
// before any constructor runs and is never destroyed.
pthread_mutex_t g_refLock = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

RefBase::~RefBase() = default;

int32_t RefBase::addReference() {
  pthread_mutex_lock(&g_refLock);
  int32_t count = ++m_refCount;
  pthread_mutex_unlock(&g_refLock);
  return count;
}

int32_t RefBase::removeReference() {
  pthread_mutex_lock(&g_refLock);
  int32_t count = --m_refCount;
  pthread_mutex_unlock(&g_refLock);
  // Only the thread that took the count to 0 gets here with 0, so the object is
  // deleted once; no other reference exists to race with it.
  if (count == 0)
    delete this;
  return count;
}

int32_t RefBase::getReferenceCount() const {
  pthread_mutex_lock(&g_refLock);
  int32_t count = m_refCount;
  pthread_mutex_unlock(&g_refLock);
  return count;
}
