// Notices and waitable containers: the wake-up of an engine thread.
//
// A waitable container is an engine thread's libev loop; the thread creates it and is
// the only one to run it. A notice is an asynchronous libev watcher on that loop;
// notice() is the one operation another thread may perform on it, and it wakes the
// loop from any thread. Everything else here runs on the owning thread.
#pragma once

#include <cstdint>

struct ev_loop;
struct wyr_notice;

typedef struct wyr_notice* NOTICE_HANDLE;
typedef struct ev_loop* WAITABLE_CONTAINER;
// Runs on the loop's thread each time the notice fires.
typedef void (*notice_callback)(NOTICE_HANDLE handle);

// Makes a notice with an empty callback; the same handle goes to both outputs.
// 0 or 111026.
int create_notice_handle(NOTICE_HANDLE* out_handle, NOTICE_HANDLE* out_wait_handle);
// The same, with a callback of the caller's.
int create_notice_handle_with_callback(NOTICE_HANDLE* out_handle, NOTICE_HANDLE* out_wait_handle,
                                       notice_callback callback);
// Makes a loop (the platform's own backend; never kqueue). 0, or 111026.
int create_waitable_container(WAITABLE_CONTAINER* out);
// Starts the notice on the loop and remembers the loop in it. Returns 0.
int add_notice_handle(WAITABLE_CONTAINER container, NOTICE_HANDLE handle);
// Stops it on the remembered loop; notices sent afterwards are dropped. Returns 0.
int del_notice_handle(WAITABLE_CONTAINER container, NOTICE_HANDLE handle);
// Wakes the loop the notice was added to. Any thread. A notice not (or no longer)
// added to a loop does nothing. Returns 0.
int notice(NOTICE_HANDLE handle);
// Runs the loop once, blocking at most ms milliseconds (WYR_WAIT_INFINITE: no limit),
// and dispatches whatever became ready (sockets, notices, timers). Returns 0.
int wait_for_notice(WAITABLE_CONTAINER container, void* ignored1, void* ignored2, uint32_t ms);
// Nothing to do with libev notices. Returns 0.
int reset_notice(NOTICE_HANDLE handle);
// Frees the handle, and the wait handle when it is a different one. Returns 0.
int destory_notice_handle(NOTICE_HANDLE handle, NOTICE_HANDLE wait_handle);
// Breaks every run of the loop and destroys it. Returns 0.
int destory_waitable_container(WAITABLE_CONTAINER container);
