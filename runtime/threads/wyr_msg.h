// TAG_MSG: the record every cross-thread operation of the engine travels in.
//
// The poster allocates the record and its parameter block, the worker only reads and
// writes them, and the response step back on the poster's thread frees both. The
// download thread is the pool thread: it reuses up to 50 spare records; every other
// thread allocates and frees records directly.
#pragma once

#include <cstdint>

#include "runtime/platform/wyr_thread.h"

struct TAG_MSG;

// The poster's completion callback: (result, user pointer, response record).
typedef void (*msg_callback)(int32_t result, void* user_data, void* response);
// The step to run on whichever thread pops the message next: the worker step on the
// way out, the response step on the way back.
typedef void (*msg_handler)(TAG_MSG* msg);

struct TAG_MSG {
  uint32_t _type;              // the worker's operation code
  WYR_TASK_ID _source_thread;  // the poster; answers go back to it
  WYR_TASK_ID _dest_thread;    // the worker
  uint64_t _msg_id;            // the poster's id (alloc_msg_id), key of its message-info map
  void* _user_data;            // handed back to the callback
  msg_callback _callback;      // the poster's completion callback
  void* _param;                // operation block: allocated by the poster, freed by the response step
  uint32_t _is_stop;           // set by the worker when it took the message while stopping
  uint32_t _is_cancel;         // set by the poster's cancel while the message is queued
  msg_handler _handler;        // the step to run next
  uint32_t _result;            // the operation's result, set by the worker
  int32_t _detail;             // platform error or library return value that goes with some results
  TAG_MSG* _queue_next;        // thread table only: link of a target's overflow list of answers
};

// Spare records the pool thread keeps at most.
constexpr uint32_t WYR_MSG_POOL_MAX = 50;

// Makes the calling thread the pool thread with count spare records. 0, or 111026
// (nothing kept) when they cannot be allocated.
int zv_init_thread_msg_pool(uint32_t count);
// Frees every spare record and forgets the pool thread. Call it on the pool thread.
int zv_uninit_thread_msg_pool();
// A cleared record (every field zero), from the pool on the pool thread, else newly
// allocated; null when no memory is available.
TAG_MSG* wyr_msg_alloc();
// Gives a record back: into the pool on the pool thread while it holds fewer than 50,
// else to the system. Null is ignored.
void wyr_msg_free(TAG_MSG* msg);
// Spare records the calling thread's pool holds now (0 off the pool thread).
uint32_t zv_thread_msg_pool_size();
// Clears every field of the record. Returns 0.
int wyr_init_message(TAG_MSG* msg);
