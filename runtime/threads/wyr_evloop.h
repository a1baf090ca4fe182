// The engine's event loops, over libev.
//
// Every engine thread and every ThreadHelper sleeps on a libev loop of its own. This
// file is the one place that picks the loop's backend and that turns libev into the
// engine's "run once, waiting at most N milliseconds" step. Loops belong to the
// thread that runs them; the only thing another thread may do to a loop is send an
// asynchronous watcher started on it (ev_async_send), which wakes it.
#pragma once

#include <cstdint>

#include "runtime/platform/wyr_thread.h"  // WYR_WAIT_INFINITE

struct ev_loop;

// libev backends the engine lets a loop use: what libev recommends for this system
// (epoll on Linux), never kqueue.
unsigned int wyr_evloop_backends();

// Makes a new loop with those backends; null when libev cannot make one.
struct ev_loop* wyr_evloop_new();
// Breaks every run of the loop and destroys it. Null is ignored.
void wyr_evloop_destroy(struct ev_loop* loop);

// Runs the loop once on the calling thread (its owner): blocks until at least one
// watcher became ready or ms milliseconds have passed (WYR_WAIT_INFINITE: no limit,
// 0: do not block), dispatches whatever became ready and returns. The limit is a
// one-shot libev timer counted from the call. Returns 0.
int wyr_evloop_run_once(struct ev_loop* loop, uint32_t ms);
