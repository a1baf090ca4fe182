// Threads, locks and conditions of the engine.
//
// A thin layer over POSIX threads: everything above it (the thread table, the
// timers, sockets, files) is written against these names. Each function returns 0 or
// the platform's error number unless its comment says otherwise.
//
// Conditions made by wyr_init_task_cond run on the monotonic clock, so a deadline
// given to wyr_task_cond_timedwait is not moved by a wall-clock step. A condition
// wait may wake without a signal: callers always wait in a loop on a flag that they
// read and write under the mutex.
#pragma once

#include <pthread.h>

#include <cstdint>

typedef pthread_t WYR_TASK_ID;
typedef pthread_mutex_t TASK_LOCK;
typedef pthread_cond_t TASK_COND;
typedef void* (*wyr_task_entry)(void* arg);

// Stack size that a request of 0 gives: 64 KiB. Enough for the engine's own threads,
// which run message handlers only.
constexpr uint32_t WYR_TASK_STACK_DEFAULT = 64u * 1024u;
// Stack for threads that run name lookup (getaddrinfo), TLS or SQLite: 64 KiB
// overflows inside those libraries on Linux.
constexpr uint32_t WYR_TASK_STACK_LARGE = 2u * 1024u * 1024u;
// The sanitizers put redzones and shadow frames on the stack; under them every
// requested size is multiplied by this factor so that the same code keeps working.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t WYR_TASK_STACK_SANITIZER_FACTOR = 4;
#else
constexpr uint32_t WYR_TASK_STACK_SANITIZER_FACTOR = 1;
#endif

// The wait limit that means "without limit" (all bits set).
constexpr uint32_t WYR_WAIT_INFINITE = 0xFFFFFFFFu;

// Starts a joinable thread running entry(arg) with a stack of stack_size bytes
// (WYR_TASK_STACK_DEFAULT when 0; sizes below the platform minimum are raised to it).
// The thread id goes to *out when out is not null.
int wyr_create_task(wyr_task_entry entry, uint32_t stack_size, void* arg, WYR_TASK_ID* out);
// The stack size a thread started with stack_size actually gets (the rules above).
uint32_t wyr_task_stack_size(uint32_t stack_size);
// Waits for a joinable thread to end.
int wyr_join_task(WYR_TASK_ID task);
// The calling thread's id.
WYR_TASK_ID wyr_get_self_taskid();
// Detaches the thread; -1 and nothing done when it is the calling thread.
int wyr_detach_task(WYR_TASK_ID task);
// Detaches the calling thread.
int wyr_pthread_detach();
// Makes the process ignore SIGPIPE (a write to a closed socket then fails with EPIPE
// instead of ending the process). Returns 0. The engine start-up calls it once.
int wyr_ignore_signal();

// Default (non-recursive) mutex.
int wyr_init_task_lock(TASK_LOCK* lock);
int wyr_uninit_task_lock(TASK_LOCK* lock);
int wyr_task_lock(TASK_LOCK* lock);
// 0 when the lock was taken, EBUSY when another thread holds it.
int wyr_task_trylock(TASK_LOCK* lock);
int wyr_task_unlock(TASK_LOCK* lock);

// Condition on the monotonic clock.
int wyr_init_task_cond(TASK_COND* cond);
int wyr_uninit_task_cond(TASK_COND* cond);
// Wakes one waiter.
int wyr_task_cond_signal(TASK_COND* cond);
// Wakes every waiter.
int wyr_task_cond_broadcast(TASK_COND* cond);
// Releases lock, waits for a signal and takes lock again. May wake spuriously.
int wyr_task_cond_wait(TASK_COND* cond, TASK_LOCK* lock);
// As wyr_task_cond_wait, but gives up at deadline_ms of the monotonic clock
// (wyr_monotonic_ms): 0 when woken, ETIMEDOUT when the deadline passed.
int wyr_task_cond_timedwait(TASK_COND* cond, TASK_LOCK* lock, uint64_t deadline_ms);
// The monotonic deadline ms milliseconds from now, for wyr_task_cond_timedwait.
uint64_t wyr_deadline_after_ms(uint32_t ms);
