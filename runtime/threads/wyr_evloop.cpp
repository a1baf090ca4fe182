#include "runtime/threads/wyr_evloop.h"

#include <ev.h>

namespace {

// The wait limit only has to end the run; the timer itself does nothing.
void wait_limit_cb(struct ev_loop*, ev_timer*, int) {}

}  // namespace

unsigned int wyr_evloop_backends() {
  unsigned int backends = ev_recommended_backends() & ~static_cast<unsigned int>(EVBACKEND_KQUEUE);
  return backends != 0 ? backends : static_cast<unsigned int>(EVBACKEND_SELECT);
}

struct ev_loop* wyr_evloop_new() {
  // EVFLAG_NOENV: the environment must not switch the engine to another backend.
  return ev_loop_new(wyr_evloop_backends() | EVFLAG_NOENV);
}

void wyr_evloop_destroy(struct ev_loop* loop) {
  if (loop == nullptr)
    return;
  ev_break(loop, EVBREAK_ALL);
  ev_loop_destroy(loop);
}

int wyr_evloop_run_once(struct ev_loop* loop, uint32_t ms) {
  if (ms == WYR_WAIT_INFINITE) {
    ev_run(loop, EVRUN_ONCE);
    return 0;
  }
  if (ms == 0) {
    ev_run(loop, EVRUN_NOWAIT);
    return 0;
  }
  // libev counts timers from its cached "now", which may be a whole callback old;
  // refresh it so that the limit counts from this call.
  ev_now_update(loop);
  ev_timer limit;
  ev_timer_init(&limit, wait_limit_cb, static_cast<ev_tstamp>(ms) / 1000.0, 0.0);
  ev_timer_start(loop, &limit);
  ev_run(loop, EVRUN_ONCE);
  ev_timer_stop(loop, &limit);
  return 0;
}
