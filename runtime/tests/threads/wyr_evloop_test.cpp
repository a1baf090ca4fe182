#include <gtest/gtest.h>

#include <ev.h>

#include <atomic>
#include <thread>

#include "runtime/threads/wyr_evloop.h"
#include "runtime/platform/wyr_time.h"

namespace {

TEST(EvLoop, NeverUsesKqueue) {
  EXPECT_EQ(wyr_evloop_backends() & EVBACKEND_KQUEUE, 0u);
  struct ev_loop* loop = wyr_evloop_new();
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(ev_backend(loop) & EVBACKEND_KQUEUE, 0u);
  wyr_evloop_destroy(loop);
}

TEST(EvLoop, RunOnceHonoursItsWaitLimit) {
  struct ev_loop* loop = wyr_evloop_new();
  ASSERT_NE(loop, nullptr);
  uint64_t t0 = wyr_monotonic_ms();
  wyr_evloop_run_once(loop, 20);
  uint64_t waited = wyr_monotonic_ms() - t0;
  EXPECT_GE(waited, 19u);
  // Only a wait without end fails: a loaded machine may run the loop late.
  EXPECT_LT(waited, 60000u);
  t0 = wyr_monotonic_ms();
  wyr_evloop_run_once(loop, 0);
  EXPECT_LT(wyr_monotonic_ms() - t0, 60000u);
  wyr_evloop_destroy(loop);
}

void CountAsync(struct ev_loop*, ev_async* w, int) { ++*static_cast<int*>(w->data); }

TEST(EvLoop, AsyncSendFromAnotherThreadEndsAnUnlimitedWait) {
  struct ev_loop* loop = wyr_evloop_new();
  ASSERT_NE(loop, nullptr);
  ev_async wake;
  int woken = 0;
  ev_async_init(&wake, CountAsync);
  wake.data = &woken;
  ev_async_start(loop, &wake);
  std::thread sender([&] { ev_async_send(loop, &wake); });
  while (woken == 0)
    wyr_evloop_run_once(loop, WYR_WAIT_INFINITE);
  sender.join();
  EXPECT_EQ(woken, 1);
  ev_async_stop(loop, &wake);
  wyr_evloop_destroy(loop);
}

}  // namespace
