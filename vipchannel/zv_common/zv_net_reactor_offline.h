// The channel thread's notices and loop, over the runtime's notices and libev loops
// (the platform's own backend, never kqueue).
#pragma once

#include <cstdint>

#include "runtime/threads/wyr_notice.h"

// A notice with the runtime's empty callback, or with the given one; both outputs get
// the same handle. 0 or 111026.
int create_notice_handle_offline(NOTICE_HANDLE* out_handle, NOTICE_HANDLE* out_wait_handle);
int creat_notice_handle_withcb_offline(NOTICE_HANDLE* out_handle, NOTICE_HANDLE* out_wait_handle,
                                       notice_callback callback);
// Frees a, and b when it differs. Returns 0.
int destory_notice_handle_offline(NOTICE_HANDLE a, NOTICE_HANDLE b);

// On a table thread: makes its loop (its wait container), starts its wait notice on it
// and makes the process ignore SIGPIPE. 0, 111026 without a loop, 111041 off the
// table.
int zv_net_reactor_init_offline(void* arg, void* ignored);
// Stops the wait notice, breaks every loop level and destroys the loop. Returns 0.
int zv_net_reactor_uninit_offline();
// One loop iteration on the calling thread's loop, waiting at most ms milliseconds
// (WYR_WAIT_INFINITE: no limit). Returns 0.
int zv_net_poll_once_offline(uint32_t ms);
