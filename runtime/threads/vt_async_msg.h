// The asynchronous function looper: runs functions on a later turn of one loop.
//
// One per process, started on the download thread's loop; the peer-to-peer layer
// posts functions to it so that they run after the current callback has returned.
// Everything here runs on the loop's own thread (the pending list has no lock).
#pragma once

#include <cstdint>

struct ev_loop;
struct vt_async_looper;

typedef void (*vt_msg_function)(void* data);

// A pending function call.
typedef struct VT_MSG {
  vt_msg_function function;
  int32_t queue_id;
  void* data;  // engine-allocated (wyr_malloc); the message owns it until the call
} VT_MSG;

// A poster's handle: its messages can be withdrawn together.
typedef struct VT_ASYNC_MSG_QUEUE {
  int32_t queue_id;
  struct vt_async_looper* looper;
} VT_ASYNC_MSG_QUEUE;

// Makes the looper and starts its watcher on loop; a second call does nothing.
// 0 or 111026.
int vt_async_msg_new_looper_init(struct ev_loop* loop);
// Frees every pending message and its data, stops the watcher, frees the looper.
int vt_async_msg_new_looper_uninit();
// Gives the queue the next queue id (10000, 10001, ...; back to 10000 after the
// counter went negative) and the looper. Returns 0.
int vt_async_msg_new_queue_init(VT_ASYNC_MSG_QUEUE* queue);
// Withdraws every pending message of the queue, freeing each and its data; the
// queue takes no posts afterwards (until it is initialised again).
int vt_async_msg_new_queue_uninit(VT_ASYNC_MSG_QUEUE* queue);
// Queues function(data) for a later turn and wakes the loop. 0, 111026, or 111041
// without a looper.
int vt_async_msg_new_post_function(VT_ASYNC_MSG_QUEUE* queue, vt_msg_function function, void* data);
// A bare message of the queue id; 0 or 111026.
int vt_allocate_msg_new(VT_MSG** out, int32_t queue_id);
// Frees a bare message (not its data). Returns 0.
int vt_deallocate_msg_new(VT_MSG* msg);
