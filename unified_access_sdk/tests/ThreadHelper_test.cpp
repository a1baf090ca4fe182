#include "unified_access_sdk/src/common/ThreadHelper.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "unified_access_sdk/src/common/Timer.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {
namespace {

// Runs fn on the helper and waits for it.
template <typename Fn>
void OnHelper(ThreadHelper& h, Fn fn) {
  ASSERT_GT(h.Send(fn), 0);
}

// Blocks the helper's thread in a message until Release is called.
struct Gate {
  std::promise<void> entered, release;
  std::shared_future<void> released{release.get_future().share()};
  std::function<void()> Hold() {
    return [this] {
      entered.set_value();
      released.wait();
    };
  }
  void WaitEntered() { entered.get_future().wait(); }
  void Release() { release.set_value(); }
};

TEST(ThreadHelper, LifecycleCodes) {
  ThreadHelper h;
  EXPECT_EQ(h.Uninit(), ZVUAGC_ERR_THREAD_NOT_INIT);  // never started
  EXPECT_EQ(h.Post([] {}), -1);                          // before Init
  EXPECT_EQ(h.Send([] {}), -1);
  ASSERT_EQ(h.Init(false, true), 0);
  std::thread::id first;
  OnHelper(h, [&] { first = std::this_thread::get_id(); });
  EXPECT_EQ(h.Init(false, true), 0);  // running: no second thread
  std::thread::id second;
  OnHelper(h, [&] { second = std::this_thread::get_id(); });
  EXPECT_EQ(first, second);
  int own = 0;
  OnHelper(h, [&] { own = h.Uninit(); });
  EXPECT_EQ(own, ZVUAGC_ERR_THREAD_NOT_SUPPORT_SAME_THREAD);
  EXPECT_EQ(h.Uninit(), 0);
  EXPECT_EQ(h.Post([] {}), -1);  // after Uninit
  EXPECT_EQ(h.LastLoopCloseResult(), 0);
  // A stopped helper starts again with a fresh loop.
  ASSERT_EQ(h.Init(false, true), 0);
  int ran = 0;
  OnHelper(h, [&] { ran = 1; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(h.Uninit(), 0);
}

TEST(ThreadHelper, IdsIncreaseAcrossHelpers) {
  ThreadHelper a, b;
  ASSERT_EQ(a.Init(false, true), 0);
  ASSERT_EQ(b.Init(false, true), 0);
  int64_t x = a.Post([] {});
  int64_t y = b.Post([] {});
  int64_t z = a.Post([] {});
  EXPECT_EQ(y, x + 1);
  EXPECT_EQ(z, y + 1);
  EXPECT_EQ(a.Uninit(), 0);
  EXPECT_EQ(b.Uninit(), 0);
}

TEST(ThreadHelper, OwnPostFromARunningMessageRunsNextTurn) {
  ThreadHelper h;
  ASSERT_EQ(h.Init(false, true), 0);
  std::vector<std::string> order;
  std::promise<void> done;
  h.Post([&] {
    h.Post([&] {
      order.push_back("inner");
      done.set_value();
    });
    // A second own message queued before the turn: runs before the inner one.
    order.push_back("outer");
  });
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
  // A send from the helper's own thread runs inline.
  OnHelper(h, [&] {
    bool inline_ran = false;
    EXPECT_GT(h.Send([&] { inline_ran = true; }), 0);
    EXPECT_TRUE(inline_ran);
  });
  EXPECT_EQ(h.Uninit(), 0);
}

// In one turn the own-thread messages run before the cross-thread ones, whatever their
// ids; own messages queued by a cross-thread message wait for the next turn.
TEST(ThreadHelper, TurnOrderOwnBeforeOtherThreads) {
  ThreadHelper h;
  ASSERT_EQ(h.Init(false, true), 0);
  Gate gate;
  std::vector<std::string> order;
  std::mutex m;
  auto note = [&](const char* s) {
    std::lock_guard<std::mutex> lk(m);
    order.push_back(s);
  };
  h.Post([&] {
    gate.Hold()();
    h.Post([&] { note("own"); });  // numbered after the two below
  });
  gate.WaitEntered();
  h.Post([&] {
    note("other-1");
    h.Post([&] { note("own-from-other"); });
  });
  h.Post([&] { note("other-2"); });
  gate.Release();
  OnHelper(h, [] {});
  OnHelper(h, [] {});
  EXPECT_EQ(order, (std::vector<std::string>{"own", "other-1", "other-2", "own-from-other"}));
  EXPECT_EQ(h.Uninit(), 0);
}

TEST(ThreadHelper, CancelCodes) {
  ThreadHelper h;
  EXPECT_EQ(h.CancelOtherThreadMsg(1, 0), ZVUAGC_ERR_THREAD_NOT_INIT);
  EXPECT_EQ(h.CancelSameThreadMsg(1), ZVUAGC_ERR_THREAD_NOT_INIT);
  ASSERT_EQ(h.Init(false, true), 0);
  EXPECT_EQ(h.CancelSameThreadMsg(1), ZVUAGC_ERR_THREAD_NOT_SUPPORT_CROSS_THREAD);
  int own = 0;
  OnHelper(h, [&] { own = h.CancelOtherThreadMsg(1, 0); });
  EXPECT_EQ(own, ZVUAGC_ERR_THREAD_NOT_SUPPORT_SAME_THREAD);
  // A sender is released from inside its message, so the message that ran is one posted
  // before a send.
  int64_t ran_id = h.Post([] {});
  OnHelper(h, [] {});
  EXPECT_EQ(h.CancelOtherThreadMsg(ran_id, 0), ZVUAGC_ERR_THREAD_MSG_NOT_FOUND);

  Gate gate;
  int64_t held = h.Post(gate.Hold());
  gate.WaitEntered();
  std::atomic<bool> cancelled_ran{false};
  int64_t queued = h.Post([&] { cancelled_ran = true; });
  EXPECT_EQ(h.CancelOtherThreadMsg(queued, 0), 0);
  EXPECT_EQ(h.CancelOtherThreadMsg(held, 0), ZVUAGC_ERR_THREAD_MSG_EXEC_NOT_CANCEL);
  EXPECT_EQ(h.CancelOtherThreadMsg(held, 20), ZVUAGC_ERR_THREAD_COND_WAIT_TIMEOUT);
  // A wait without end lasts until the running message is done. The release has to come
  // while the canceller waits; on a busy machine it may come before the canceller even
  // looked, and then the message is simply gone. So each round holds a fresh message and
  // releases it later than the round before, until one release came during the wait.
  gate.Release();
  bool waited_for_the_end = false;
  for (int delay_ms = 20; delay_ms <= 2560 && !waited_for_the_end; delay_ms *= 2) {
    Gate round;
    int64_t running = h.Post(round.Hold());
    round.WaitEntered();
    std::thread releaser([&round, delay_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      round.Release();
    });
    int rc = h.CancelOtherThreadMsg(running, -1);
    releaser.join();
    if (rc == ZVUAGC_ERR_THREAD_MSG_EXEC_NOT_CANCEL)
      waited_for_the_end = true;
    else
      EXPECT_EQ(rc, ZVUAGC_ERR_THREAD_MSG_NOT_FOUND);  // released before the cancel looked
  }
  EXPECT_TRUE(waited_for_the_end);
  OnHelper(h, [&] {
    int64_t id = h.Post([&] { cancelled_ran = true; });
    EXPECT_EQ(h.CancelSameThreadMsg(id), 0);
    EXPECT_EQ(h.CancelSameThreadMsg(id), ZVUAGC_ERR_THREAD_MSG_NOT_FOUND);
  });
  OnHelper(h, [] {});
  EXPECT_FALSE(cancelled_ran);
  EXPECT_EQ(h.Uninit(), 0);
}

bool WaitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 30000 && !cond(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return cond();
}

// Runs a send on its own thread; its answer can be awaited with a bound, so a sender
// that is never released fails the test instead of hanging it.
struct DetachedSend {
  std::shared_ptr<std::promise<int64_t>> answer = std::make_shared<std::promise<int64_t>>();
  std::future<int64_t> future = answer->get_future();
  DetachedSend(ThreadHelper& h, std::function<void()> fn) {
    std::thread([&h, fn, a = answer] { a->set_value(h.Send(fn)); }).detach();
  }
  bool Answered() { return future.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
};

// Brings the helper to its last turn with a stop message queued, then queues what
// `queue` adds behind it while that turn runs, and lets the thread end.
void StopWithQueuedBehind(ThreadHelper& h, const std::function<void()>& queue) {
  Gate first, second;
  h.Post(first.Hold());
  first.WaitEntered();
  h.Post(second.Hold());
  std::thread stopper([&] { EXPECT_EQ(h.Uninit(), 0); });
  ASSERT_TRUE(WaitFor([&] { return h.PendingOtherThreadMsgCount() == 2; }));  // second, stop
  first.Release();
  second.WaitEntered();
  // The pass that runs `second` noted the stop as its last message; whatever is queued
  // now waits for a turn that never comes.
  queue();
  second.Release();
  stopper.join();
}

// Cross-thread messages still queued when the thread ends: dropped, or run with the flag.
TEST(ThreadHelper, PendingAtExit) {
  for (bool run_pending : {false, true}) {
    ThreadHelper h;
    ASSERT_EQ(h.Init(run_pending, true), 0);
    std::atomic<int> ran{0};
    StopWithQueuedBehind(h, [&] {
      for (int i = 0; i < 3; ++i)
        EXPECT_GT(h.Post([&] { ++ran; }), 0);
    });
    EXPECT_EQ(ran.load(), run_pending ? 3 : 0) << run_pending;
    EXPECT_EQ(h.LastLoopCloseResult(), 0);
  }
}

// A sender whose message is dropped is released with -1 instead of waiting for ever:
// at a stop without running pending messages, and at a clear.
TEST(ThreadHelper, DroppedSendReleasesTheSender) {
  for (bool run_pending : {false, true}) {
    ThreadHelper h;
    ASSERT_EQ(h.Init(run_pending, true), 0);
    std::atomic<bool> ran{false};
    std::unique_ptr<DetachedSend> send;
    StopWithQueuedBehind(h, [&] {
      send = std::make_unique<DetachedSend>(h, [&] { ran = true; });
      ASSERT_TRUE(WaitFor([&] { return h.PendingOtherThreadMsgCount() == 2; }));  // stop, send
    });
    ASSERT_TRUE(send->Answered());
    EXPECT_EQ(send->future.get() > 0, run_pending);
    EXPECT_EQ(ran.load(), run_pending);
  }

  ThreadHelper h;
  ASSERT_EQ(h.Init(false, true), 0);
  Gate gate;
  h.Post([&] {
    gate.Hold()();
    // Runs at the start of the next turn, ahead of the send queued meanwhile.
    h.Post([&] { h.CancelAllMsg(); });
  });
  gate.WaitEntered();
  std::atomic<bool> ran{false};
  DetachedSend send(h, [&] { ran = true; });
  ASSERT_TRUE(WaitFor([&] { return h.PendingOtherThreadMsgCount() == 1; }));
  gate.Release();
  ASSERT_TRUE(send.Answered());
  EXPECT_EQ(send.future.get(), -1);
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(h.Uninit(), 0);
}

TEST(ThreadHelper, ExecuteSentOffReleasesWithoutRunning) {
  ThreadHelper h;
  ASSERT_EQ(h.Init(false, false), 0);
  bool ran = false;
  EXPECT_GT(h.Send([&] { ran = true; }), 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(h.Uninit(), 0);
}

// Says on the helper's thread, once the thread has closed its loop, that it did.
class LoopClosedFlag : public ThreadHelper {
 public:
  explicit LoopClosedFlag(std::atomic<bool>* closed) : closed_(closed) {}

 protected:
  void UninitOnThread() override {
    ThreadHelper::UninitOnThread();
    closed_->store(true, std::memory_order_relaxed);
  }

 private:
  std::atomic<bool>* closed_;
};

// The descriptors of the helper's loop (its epoll set, the wake-up, the signal pipe)
// are free, once the loop is closed, for any other thread's next descriptor, with
// nothing synchronising the two threads (here a relaxed flag): under ThreadSanitizer
// the reuse is no race with the loop thread's use of them.
TEST(ThreadHelper, TheLoopsDescriptorsAreAnotherThreadsNextOnesOnceItIsClosed) {
  std::atomic<bool> closed{false};
  std::atomic<int> taken{-1};
  std::thread taker([&] {
    while (!closed.load(std::memory_order_relaxed))
      std::this_thread::yield();
    const int fd = dup(STDERR_FILENO);
    taken.store(fd, std::memory_order_relaxed);
    if (fd >= 0)
      close(fd);
  });
  LoopClosedFlag h(&closed);
  ASSERT_EQ(h.Init(false, true), 0);
  std::vector<int> own;
  OnHelper(h, [&] {
    const uv_loop_t* loop = h.GetLoop();
    for (int fd : {loop->backend_fd, loop->async_io_watcher.fd, loop->signal_pipefd[0], loop->signal_pipefd[1]})
      if (fd > STDERR_FILENO)
        own.push_back(fd);
  });
  EXPECT_EQ(h.Uninit(), 0);
  taker.join();
  ASSERT_FALSE(own.empty());
  // The lowest free number is one of the loop's: they were made after every
  // descriptor this test had open.
  EXPECT_EQ(taken.load(), *std::min_element(own.begin(), own.end()))
      << "the other thread did not get one of the loop's numbers";
}

// Handles open on the helper's loop and not being closed, besides its wake-up handle.
int OpenHandles(ThreadHelper& h) {
  int n = 0;
  uv_walk(
      h.GetLoop(),
      [](uv_handle_t* handle, void* arg) {
        if (!uv_is_closing(handle) && handle->type != UV_ASYNC)
          ++*static_cast<int*>(arg);
      },
      &n);
  return n;
}

TEST(Timer, OneShotFiresOnceAsAPostedMessage) {
  ThreadHelper h;
  ASSERT_EQ(h.Init(false, true), 0);
  std::unique_ptr<Timer> t;
  std::promise<int> fired;
  std::atomic<int> count{0};
  OnHelper(h, [&] {
    t = std::make_unique<Timer>(&h);
    EXPECT_EQ(t->Stop(), ZVUAGC_ERR_TIMER_NOT_START);  // idle
    EXPECT_EQ(t->Start(1, 0,
                       [&](int code) {
                         if (++count == 1)
                           fired.set_value(code);
                       }),
              0);
    EXPECT_EQ(t->Start(1, 0, [](int) {}), ZVUAGC_ERR_TIMER_BUSY);
  });
  EXPECT_EQ(fired.get_future().get(), ZVUAGC_ERR_TIME_OUT);
  OnHelper(h, [&] {
    // Fired for good: its handle is given back without a Stop.
    EXPECT_EQ(OpenHandles(h), 0);
    EXPECT_EQ(t->GetState(), Timer::E_TIMER_DONE);
    EXPECT_EQ(t->Start(1, 0, [](int) {}), ZVUAGC_ERR_TIMER_CANNOT_USE_TWICE);
    EXPECT_EQ(t->Stop(), 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  OnHelper(h, [&] { t.reset(); });
  EXPECT_EQ(count.load(), 1);
  EXPECT_EQ(h.Uninit(), 0);
  // The fired one-shot gave its handle back although nobody stopped it before the end.
  EXPECT_EQ(h.LastLeftoverHandles(), 0);
  EXPECT_EQ(h.LastLoopCloseResult(), 0);
}

TEST(Timer, StopAfterTheExpiryWasPostedWithdrawsIt) {
  ThreadHelper h;
  ASSERT_EQ(h.Init(false, true), 0);
  std::atomic<int> calls{0};
  OnHelper(h, [&] {
    Timer t(&h);
    ASSERT_EQ(t.Start(0, 0, [&](int) { ++calls; }), 0);
    // Let libuv fire it without running the next turn's messages: the expiry is posted.
    uv_run(h.GetLoop(), UV_RUN_NOWAIT);
    EXPECT_EQ(t.GetState(), Timer::E_TIMER_DONE);
    EXPECT_EQ(t.Stop(), 0);
  });
  OnHelper(h, [] {});
  OnHelper(h, [] {});
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(h.Uninit(), 0);
  EXPECT_EQ(h.LastLoopCloseResult(), 0);
}

TEST(Timer, RepeatingTimerStopsAndLeavesNoHandle) {
  ThreadHelper h;
  ASSERT_EQ(h.Init(false, true), 0);
  std::unique_ptr<Timer> t;
  std::promise<void> third;
  std::atomic<int> calls{0};
  OnHelper(h, [&] {
    t = std::make_unique<Timer>(&h);
    ASSERT_EQ(t->Start(1, 1,
                       [&](int) {
                         if (++calls == 3)
                           third.set_value();
                       }),
              0);
  });
  third.get_future().wait();
  OnHelper(h, [&] {
    EXPECT_EQ(t->Stop(), 0);
    EXPECT_EQ(t->GetState(), Timer::E_TIMER_STOPPED);
    EXPECT_EQ(t->Start(1, 1, [](int) {}), ZVUAGC_ERR_TIMER_BUSY);
  });
  int after_stop = calls.load();
  OnHelper(h, [] {});
  EXPECT_EQ(calls.load(), after_stop);
  EXPECT_EQ(h.Uninit(), 0);
  EXPECT_EQ(h.LastLeftoverHandles(), 0);
  EXPECT_EQ(h.LastLoopCloseResult(), 0);
}

// A running timer destroyed without Stop closes its handle.
TEST(Timer, DestroyedRunningTimerClosesItsHandle) {
  ThreadHelper h;
  ASSERT_EQ(h.Init(false, true), 0);
  OnHelper(h, [&] {
    Timer t(&h);
    ASSERT_EQ(t.Start(100000, 100000, [](int) {}), 0);
    EXPECT_EQ(OpenHandles(h), 1);
  });
  OnHelper(h, [&] { EXPECT_EQ(OpenHandles(h), 0); });
  EXPECT_EQ(h.Uninit(), 0);
  EXPECT_EQ(h.LastLeftoverHandles(), 0);
  EXPECT_EQ(h.LastLoopCloseResult(), 0);
}

// A running timer whose owner forgot it is closed by the thread's end, and the loop
// still closes.
TEST(Timer, LeftoverHandleIsClosedAtTheEnd) {
  ThreadHelper h;
  ASSERT_EQ(h.Init(false, true), 0);
  auto* t = new Timer(&h);
  OnHelper(h, [&] { ASSERT_EQ(t->Start(100000, 0, [](int) {}), 0); });
  EXPECT_EQ(h.Uninit(), 0);
  EXPECT_EQ(h.LastLeftoverHandles(), 1);
  EXPECT_EQ(h.LastLoopCloseResult(), 0);
  delete t;  // its handle was already given back
}

}  // namespace
}  // namespace zvuagc
