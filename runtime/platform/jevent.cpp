/*
 * Builds a waitable event from a mutex, a condition variable and a flag. The flag m_signaled is
 * the real state and changes under the mutex once init() has succeeded; the condition only tells
 * waiters to look at it again. init() must succeed first, since set(), reset() and wait() do
 * nothing useful before it.
 */
#include "runtime/platform/jevent.h"

#include <cerrno>
#include <ctime>

#include "runtime/platform/wyr_thread.h"
#include "runtime/platform/wyr_time.h"

jevent::~jevent() { close(); }

bool jevent::init(bool auto_reset) {
  // A second call keeps the existing mode and ignores its argument.
  if (m_inited)
    return true;
  m_autoReset = auto_reset;
  m_signaled = false;
  if (pthread_mutexattr_init(&m_mutexAttr) != 0)
    return false;
  if (pthread_mutex_init(&m_mutex, &m_mutexAttr) != 0) {
    pthread_mutexattr_destroy(&m_mutexAttr);
    return false;
  }
  if (pthread_condattr_init(&m_condAttr) != 0) {
    pthread_mutex_destroy(&m_mutex);
    pthread_mutexattr_destroy(&m_mutexAttr);
    return false;
  }
  // The clock must match the one wait() reads for its deadline, or the time limits would be
  // meaningless.
  if (pthread_condattr_setclock(&m_condAttr, CLOCK_MONOTONIC) != 0 ||
      pthread_cond_init(&m_cond, &m_condAttr) != 0) {
    pthread_condattr_destroy(&m_condAttr);
    pthread_mutex_destroy(&m_mutex);
    pthread_mutexattr_destroy(&m_mutexAttr);
    return false;
  }
  m_inited = true;
  return true;
}

void jevent::set() {
  if (!m_inited)
    return;
  pthread_mutex_lock(&m_mutex);
  m_signaled = true;
  pthread_cond_signal(&m_cond);
  pthread_mutex_unlock(&m_mutex);
}

void jevent::reset() {
  if (!m_inited)
    return;
  pthread_mutex_lock(&m_mutex);
  m_signaled = false;
  pthread_mutex_unlock(&m_mutex);
}

bool jevent::wait(uint32_t ms) {
  if (!m_inited)
    return false;
  pthread_mutex_lock(&m_mutex);
  if (m_signaled) {
    m_signaled = false;
    pthread_mutex_unlock(&m_mutex);
    return true;
  }
  struct timespec deadline;
  if (ms != WYR_WAIT_INFINITE) {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
      pthread_mutex_unlock(&m_mutex);
      return false;
    }
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000u);
    deadline.tv_nsec = now.tv_nsec + static_cast<long>(ms % 1000u) * 1000000L;
    // One carry is enough, as the sum stays below two seconds. With 1500 ms at 0.7 s past a
    // second, tv_nsec reaches 1200000000 and becomes 200000000, with tv_sec up by 2 in all.
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  // Only the signalled mark ends the wait with true: a wake-up from the platform
  // without set() goes round again against the same deadline.
  while (!m_signaled) {
    int rc = ms == WYR_WAIT_INFINITE ? pthread_cond_wait(&m_cond, &m_mutex)
                                     : pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
    if (rc != 0 && rc != EINTR)
      break;
  }
  // Read again under the mutex, so a set() that arrives together with the time-out still counts as
  // true.
  bool signaled = m_signaled;
  if (signaled) {
    if (m_autoReset)
      m_signaled = false;
    else
      pthread_cond_signal(&m_cond);  // pass the wake-up on to the next waiter
  }
  pthread_mutex_unlock(&m_mutex);
  return signaled;
}

void jevent::close() {
  if (!m_inited)
    return;
  pthread_cond_destroy(&m_cond);
  pthread_condattr_destroy(&m_condAttr);
  pthread_mutex_destroy(&m_mutex);
  pthread_mutexattr_destroy(&m_mutexAttr);
  m_inited = false;
}
