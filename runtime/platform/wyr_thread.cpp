#include "runtime/platform/wyr_thread.h"

#include <climits>
#include <csignal>
#include <cerrno>
#include <ctime>
#include <unistd.h>

#include "runtime/platform/wyr_time.h"

uint32_t wyr_task_stack_size(uint32_t stack_size) {
  uint64_t size = stack_size == 0 ? WYR_TASK_STACK_DEFAULT : stack_size;
  long min = sysconf(_SC_THREAD_STACK_MIN);
  if (min > 0 && size < static_cast<uint64_t>(min))
    size = static_cast<uint64_t>(min);
  // Whole pages: the platform refuses other sizes on some systems.
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0)
    size = (size + static_cast<uint64_t>(page) - 1) / static_cast<uint64_t>(page) * static_cast<uint64_t>(page);
  size *= WYR_TASK_STACK_SANITIZER_FACTOR;
  if (size > UINT32_MAX)
    size = UINT32_MAX & ~static_cast<uint64_t>(page > 0 ? page - 1 : 0);
  return static_cast<uint32_t>(size);
}

int wyr_create_task(wyr_task_entry entry, uint32_t stack_size, void* arg, WYR_TASK_ID* out) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0)
    return rc;
  rc = pthread_attr_setstacksize(&attr, wyr_task_stack_size(stack_size));
  if (rc == 0) {
    WYR_TASK_ID id;
    rc = pthread_create(&id, &attr, entry, arg);
    if (rc == 0 && out)
      *out = id;
  }
  pthread_attr_destroy(&attr);
  return rc;
}

int wyr_join_task(WYR_TASK_ID task) { return pthread_join(task, nullptr); }

WYR_TASK_ID wyr_get_self_taskid() { return pthread_self(); }

int wyr_detach_task(WYR_TASK_ID task) {
  if (pthread_equal(task, pthread_self()))
    return -1;
  return pthread_detach(task);
}

int wyr_pthread_detach() { return pthread_detach(pthread_self()); }

int wyr_ignore_signal() {
  signal(SIGPIPE, SIG_IGN);
  return 0;
}

int wyr_init_task_lock(TASK_LOCK* lock) { return pthread_mutex_init(lock, nullptr); }
int wyr_uninit_task_lock(TASK_LOCK* lock) { return pthread_mutex_destroy(lock); }
int wyr_task_lock(TASK_LOCK* lock) { return pthread_mutex_lock(lock); }
int wyr_task_trylock(TASK_LOCK* lock) { return pthread_mutex_trylock(lock); }
int wyr_task_unlock(TASK_LOCK* lock) { return pthread_mutex_unlock(lock); }

int wyr_init_task_cond(TASK_COND* cond) {
  pthread_condattr_t attr;
  int rc = pthread_condattr_init(&attr);
  if (rc != 0)
    return rc;
  rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (rc == 0)
    rc = pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
  return rc;
}

int wyr_uninit_task_cond(TASK_COND* cond) { return pthread_cond_destroy(cond); }
int wyr_task_cond_signal(TASK_COND* cond) { return pthread_cond_signal(cond); }
int wyr_task_cond_broadcast(TASK_COND* cond) { return pthread_cond_broadcast(cond); }
int wyr_task_cond_wait(TASK_COND* cond, TASK_LOCK* lock) { return pthread_cond_wait(cond, lock); }

int wyr_task_cond_timedwait(TASK_COND* cond, TASK_LOCK* lock, uint64_t deadline_ms) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(deadline_ms / 1000u);
  ts.tv_nsec = static_cast<long>(deadline_ms % 1000u) * 1000000L;
  return pthread_cond_timedwait(cond, lock, &ts);
}

uint64_t wyr_deadline_after_ms(uint32_t ms) { return wyr_monotonic_ms() + ms; }
