#include <gtest/gtest.h>

#include <ev.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_thread_harness.h"
#include "runtime/threads/ThreadHelper.h"
#include "runtime/platform/wyr_errno.h"

namespace {

using testing_threads::Latch;

// Runs a function on the worker and, when a result is bound, stores its value.
class FnMsg : public ThreadHelper::Msg {
 public:
  explicit FnMsg(std::function<int()> fn) : fn_(std::move(fn)) {}
  void handler() override { setResult(fn_()); }

 private:
  std::function<int()> fn_;
};

ThreadHelper::MsgPtr Make(std::function<int()> fn) { return ThreadHelper::MsgPtr(new FnMsg(std::move(fn))); }

// The order in which handlers ran, written on the worker, read after a SEND.
struct Journal {
  std::mutex m;
  std::vector<int64_t> entries;
  void Add(int64_t v) {
    std::lock_guard<std::mutex> lk(m);
    entries.push_back(v);
  }
  std::vector<int64_t> Get() {
    std::lock_guard<std::mutex> lk(m);
    return entries;
  }
};

class ThreadHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(helper.init(), 0); }
  void TearDown() override { helper.uninit(); }
  // Blocks the worker inside a handler until the returned latch is opened.
  std::shared_ptr<Latch> BlockWorker(int64_t* id_out = nullptr) {
    auto gate = std::make_shared<Latch>();
    auto entered = std::make_shared<Latch>();
    int64_t id = helper.POST(Make([gate, entered] {
      entered->Open();
      gate->Wait();
      return 0;
    }));
    EXPECT_GT(id, 0);
    entered->Wait();
    if (id_out != nullptr)
      *id_out = id;
    return gate;
  }
  ThreadHelper helper;
};

TEST_F(ThreadHelperTest, SendRunsOnTheWorkerAndHandsBackTheResult) {
  int result = 0;
  std::thread::id ran_on;
  auto msg = Make([&] {
    ran_on = std::this_thread::get_id();
    return 42;
  });
  msg->bindResult(&result, -1);
  EXPECT_EQ(result, -1);  // a failure until the handler has run
  int64_t id = helper.SEND(msg, __FILE__, __LINE__);
  EXPECT_GT(id, 0);
  EXPECT_EQ(msg->m_id, id);
  EXPECT_STREQ(msg->m_file, "ThreadHelper_test.cpp");
  EXPECT_EQ(result, 42);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(ThreadHelperTest, SendOnTheWorkerThreadIsRefusedAndRunsNothing) {
  std::atomic<int> inner_runs{0};
  int64_t inner = 0;
  helper.SEND(Make([&] {
    inner = helper.SEND(Make([&] { return ++inner_runs; }));
    return 0;
  }));
  EXPECT_EQ(inner, -THREADHELPER_ERR_SAME_THREAD);
  EXPECT_EQ(inner_runs.load(), 0);
}

// Records its own id when it runs.
class JournalMsg : public ThreadHelper::Msg {
 public:
  explicit JournalMsg(Journal* j) : journal_(j) {}
  void handler() override { journal_->Add(m_id); }

 private:
  Journal* journal_;
};

TEST_F(ThreadHelperTest, PostsFromTwoThreadsRunInIdOrder) {
  Journal journal;
  auto gate = BlockWorker();  // everything below queues up behind it
  auto poster = [&] {
    for (int i = 0; i < 50; ++i)
      EXPECT_GT(helper.POST(ThreadHelper::MsgPtr(new JournalMsg(&journal))), 0);
  };
  std::thread a(poster), b(poster);
  a.join();
  b.join();
  gate->Open();
  helper.SEND(Make([] { return 0; }));
  std::vector<int64_t> ran = journal.Get();
  ASSERT_EQ(ran.size(), 100u);
  for (size_t i = 1; i < ran.size(); ++i)
    EXPECT_LT(ran[i - 1], ran[i]);
}

TEST_F(ThreadHelperTest, PostToItselfRunsOnTheNextTurn) {
  Journal journal;
  helper.SEND(Make([&] {
    journal.Add(1);
    helper.POST(Make([&] {
      journal.Add(3);
      return 0;
    }));
    journal.Add(2);  // the own post has not run inside POST
    return 0;
  }));
  helper.SEND(Make([] { return 0; }));  // behind the own post's turn
  EXPECT_EQ(journal.Get(), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(ThreadHelperTest, CancelOfAQueuedPostMeansItNeverRuns) {
  int64_t blocker = 0;
  auto gate = BlockWorker(&blocker);
  std::atomic<bool> ran{false};
  int64_t id = helper.POST(Make([&] {
    ran = true;
    return 0;
  }));
  EXPECT_EQ(helper.CANCEL(id, -1), 0);
  EXPECT_EQ(helper.CANCEL(id, -1), THREADHELPER_ERR_CANCEL_NOT_FOUND);
  gate->Open();
  int64_t done = helper.SEND(Make([] { return 0; }));
  EXPECT_GT(done, 0);
  EXPECT_FALSE(ran.load());
  // The blocker finished before the send ran. (The send's own id may still read as
  // running for a moment: its caller is released right after the handler.)
  EXPECT_EQ(helper.CANCEL(blocker, 0), THREADHELPER_ERR_CANCEL_NOT_FOUND);
}

// CANCEL of the message whose handler runs, by wait limit.
struct RunningCancelCase {
  const char* name;
  int32_t wait_ms;
  int expect;
  bool finished_after;  // the handler has returned when CANCEL returns
};
const RunningCancelCase kRunningCancel[] = {
    {"no_wait", 0, THREADHELPER_ERR_CANCEL_RUNNING, false},
    {"short_wait_runs_out", 30, THREADHELPER_ERR_CANCEL_TIMEOUT, false},
    {"unlimited_wait", -1, 0, true},
    {"long_wait", 60000, 0, true},
};
class ThreadHelperCancelRunning : public ThreadHelperTest,
                                  public ::testing::WithParamInterface<RunningCancelCase> {};

TEST_P(ThreadHelperCancelRunning, WaitsWhileTheCancelledMessageRuns) {
  const RunningCancelCase& c = GetParam();
  auto gate = std::make_shared<Latch>();
  auto entered = std::make_shared<Latch>();
  std::atomic<bool> finished{false};
  int64_t id = helper.POST(Make([&, gate, entered] {
    entered->Open();
    gate->Wait();
    finished = true;
    return 0;
  }));
  entered->Wait();
  // Another message finishing in between must not end the wait: only the one cancelled.
  helper.POST(Make([] { return 0; }));
  std::thread opener;
  if (c.finished_after)
    opener = std::thread([gate] { gate->Open(); });
  int rc = helper.CANCEL(id, c.wait_ms);
  if (c.finished_after && rc == THREADHELPER_ERR_CANCEL_NOT_FOUND) {
    // The opener won the race and the handler had already returned: also correct.
  } else {
    EXPECT_EQ(rc, c.expect);
  }
  // A CANCEL that waited returns only once the cancelled handler has returned.
  EXPECT_EQ(finished.load(), c.finished_after);
  gate->Open();
  if (opener.joinable())
    opener.join();
}

INSTANTIATE_TEST_SUITE_P(All, ThreadHelperCancelRunning, ::testing::ValuesIn(kRunningCancel),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreadHelperTest, WithdrawnSendReleasesItsCallerWithAnError) {
  auto gate = BlockWorker();
  int result = 0;
  std::atomic<bool> ran{false};
  auto msg = Make([&] {
    ran = true;
    return 7;
  });
  msg->bindResult(&result, -1);
  // Nothing else takes ids while this test runs: the send gets the next one.
  int64_t expected_id = ThreadHelper::NewMsgId() + 1;
  int64_t sent = 0;
  std::thread sender([&] { sent = helper.SEND(msg); });
  while (helper.CANCEL(expected_id, 0) != 0)
    std::this_thread::yield();
  sender.join();  // released although the handler never ran
  EXPECT_EQ(sent, -THREADHELPER_ERR_NOT_RUN);
  EXPECT_EQ(result, -1);
  gate->Open();
  helper.SEND(Make([] { return 0; }));
  EXPECT_FALSE(ran.load());
}

TEST_F(ThreadHelperTest, UninitRunsWhatWasQueuedAndRefusesLateCallers) {
  auto gate = BlockWorker();
  constexpr int kSenders = 4;
  int results[kSenders];
  std::atomic<int> queued{0};
  std::vector<std::thread> senders;
  std::vector<int64_t> sent(kSenders, 0);
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&, i] {
      auto msg = Make([i] { return 100 + i; });
      msg->bindResult(&results[i], -1);
      queued++;
      sent[i] = helper.SEND(msg);
    });
  }
  // The senders are queued or about to be; uninit queues behind whatever is there.
  while (queued.load() < kSenders)
    std::this_thread::yield();
  std::thread stopper([&] { EXPECT_EQ(helper.uninit(), 0); });
  // Once stopping has begun a new caller is refused at once, and its result variable
  // keeps the failure value.
  int late = 0;
  auto late_msg = Make([] { return 1; });
  late_msg->bindResult(&late, -1);
  for (;;) {
    int64_t rc = helper.POST(Make([] { return 0; }));
    if (rc < 0) {
      EXPECT_EQ(rc, -THREADHELPER_ERR_STOPPING);
      break;
    }
    std::this_thread::yield();
  }
  EXPECT_EQ(helper.SEND(late_msg), -THREADHELPER_ERR_STOPPING);
  EXPECT_EQ(late, -1);
  gate->Open();
  stopper.join();
  for (auto& t : senders)
    t.join();
  for (int i = 0; i < kSenders; ++i) {
    // Each sender either ran (queued before the stop) or was refused; none hangs,
    // and none reads success without having run.
    if (sent[i] > 0)
      EXPECT_EQ(results[i], 100 + i);
    else
      EXPECT_EQ(results[i], -1);
  }
  EXPECT_EQ(helper.uninit(), THREADHELPER_ERR_NOT_INIT);
  ASSERT_EQ(helper.init(), 0);  // a helper can be started again
}

TEST_F(ThreadHelperTest, InitTwiceAndUninitOnTheWorkerAreRefused) {
  EXPECT_EQ(helper.init(), THREADHELPER_ERR_HAS_INIT);
  int inner = 0;
  auto msg = Make([&] { return helper.uninit(); });
  msg->bindResult(&inner, -1);
  helper.SEND(msg);
  EXPECT_EQ(inner, THREADHELPER_ERR_SAME_THREAD);
}

TEST_F(ThreadHelperTest, HandlerPostsOnlyOnTheWorkerAndWithdrawsItsMessages) {
  ThreadHelper::Handler outside(&helper);
  EXPECT_EQ(outside.post(Make([] { return 0; })), -THREADHELPER_ERR_DIFF_THREAD);

  std::atomic<int> ran{0};
  helper.SEND(Make([&] {
    ThreadHelper::Handler h(&helper);
    EXPECT_GT(h.post(Make([&] { return ++ran; })), 0);
    EXPECT_GT(h.post(Make([&] { return ++ran; })), 0);
    return 0;  // h's destructor withdraws both before the next turn
  }));
  helper.SEND(Make([] { return 0; }));
  EXPECT_EQ(ran.load(), 0);
}

struct TickTarget : ThreadHelper::TimerTarget {
  std::atomic<int> ticks{0};
  void onTimer() override { ++ticks; }
};

TEST_F(ThreadHelperTest, WatchersOnTheWorkerLoopFire) {
  TickTarget target;
  ev_timer timer;
  auto done = std::make_shared<Latch>();
  helper.SEND(Make([&] {
    ev_timer_init(&timer, ThreadHelper::TimerProc, 0.001, 0.0);
    timer.data = static_cast<ThreadHelper::TimerTarget*>(&target);
    ev_timer_start(helper.getEvLoop(), &timer);
    return 0;
  }));
  while (target.ticks.load() == 0)
    helper.SEND(Make([] { return 0; }));
  helper.SEND(Make([&] {
    ev_timer_stop(helper.getEvLoop(), &timer);
    return 0;
  }));
  EXPECT_EQ(target.ticks.load(), 1);
}

TEST(ThreadHelperIds, GrowAcrossHelpers) {
  int64_t a = ThreadHelper::NewMsgId();
  int64_t b = ThreadHelper::NewMsgId();
  EXPECT_EQ(b, a + 1);
}

TEST(ThreadHelperIdle, CallsBeforeInitAreRefused) {
  ThreadHelper idle;
  int result = 0;
  auto msg = Make([] { return 0; });
  msg->bindResult(&result, -1);
  EXPECT_EQ(idle.SEND(msg), -THREADHELPER_ERR_STOPPING);
  EXPECT_EQ(idle.POST(msg), -THREADHELPER_ERR_STOPPING);
  EXPECT_EQ(idle.uninit(), THREADHELPER_ERR_NOT_INIT);
  EXPECT_EQ(result, -1);
}

// tavSharedPtr
struct Counted {
  explicit Counted(std::atomic<int>* d) : deaths(d) {}
  virtual ~Counted() { ++*deaths; }
  std::atomic<int>* deaths;
};

TEST(TavSharedPtr, LastHolderDeletesOnceAcrossThreads) {
  std::atomic<int> deaths{0};
  {
    tavSharedPtr<Counted> p(new Counted(&deaths));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([copy = p]() mutable {
        for (int j = 0; j < 1000; ++j) {
          tavSharedPtr<Counted> c(copy);
          tavSharedPtr<Counted> d = std::move(c);
        }
      });
    }
    for (auto& t : threads)
      t.join();
    EXPECT_EQ(p.use_count(), 1);
    EXPECT_EQ(deaths.load(), 0);
  }
  EXPECT_EQ(deaths.load(), 1);
}

TEST(TavSharedPtr, CustomDeleterReplacesTheDestructor) {
  std::atomic<int> deaths{0};
  int deleter_calls = 0;
  Counted* raw = new Counted(&deaths);
  {
    tavSharedPtr<Counted> p(raw, [](Counted*, void* ctx) { ++*static_cast<int*>(ctx); }, &deleter_calls);
    tavSharedPtr<Counted> q = p;
    q = p;  // self-same object: no change
    EXPECT_EQ(p.use_count(), 2);
  }
  EXPECT_EQ(deleter_calls, 1);
  EXPECT_EQ(deaths.load(), 0);
  delete raw;
}

}  // namespace

namespace {

// Messages still in the worker's own queue when it ends are released unrun. The
// destructor of one may withdraw another (an object with a Handler goes with it):
// that must find nothing, not erase from the queue while it is being emptied.
class WithdrawingMsg : public ThreadHelper::Msg {
 public:
  WithdrawingMsg(ThreadHelper* helper, std::atomic<int64_t>* victim, std::atomic<int>* deaths, std::atomic<int>* runs,
                 std::atomic<int>* cancel_rc)
      : helper_(helper), victim_(victim), deaths_(deaths), runs_(runs), cancel_rc_(cancel_rc) {}
  ~WithdrawingMsg() override {
    if (victim_ != nullptr && victim_->load() > 0)
      cancel_rc_->store(helper_->CANCEL(victim_->load(), -1));
    deaths_->fetch_add(1);
  }
  void handler() override { runs_->fetch_add(1); }

 private:
  ThreadHelper* helper_;
  std::atomic<int64_t>* victim_;  // null: withdraws nothing
  std::atomic<int>* deaths_;
  std::atomic<int>* runs_;
  std::atomic<int>* cancel_rc_;
};

struct ReleaseCase {
  const char* name;
  bool withdraws;  // the first left-over message withdraws the second when it goes
};
const ReleaseCase kReleaseCases[] = {
    {"leftover_withdraws_another_leftover", true},
    {"leftovers_withdraw_nothing", false},
};
class ThreadHelperLeftovers : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ThreadHelperLeftovers, AreReleasedUnrunOnceEach) {
  const ReleaseCase& c = GetParam();
  ThreadHelper helper;
  ASSERT_EQ(helper.init(), 0);
  std::atomic<int64_t> victim{0};
  std::atomic<int> deaths{0}, runs{0}, cancel_rc{-1};
  auto gate = std::make_shared<Latch>();
  auto entered = std::make_shared<Latch>();
  // A message of the worker's own queue posts two more to that queue and then waits
  // while the stop is queued: the stop runs in the same turn, before those two.
  helper.SEND(Make([&, gate, entered] {
    helper.POST(Make([&, gate, entered] {
      helper.POST(ThreadHelper::MsgPtr(
          new WithdrawingMsg(&helper, c.withdraws ? &victim : nullptr, &deaths, &runs, &cancel_rc)));
      victim = helper.POST(ThreadHelper::MsgPtr(new WithdrawingMsg(&helper, nullptr, &deaths, &runs, &cancel_rc)));
      entered->Open();
      gate->Wait();
      return 0;
    }));
    return 0;
  }));
  entered->Wait();
  std::thread stopper([&] { EXPECT_EQ(helper.uninit(), 0); });
  while (helper.POST(Make([] { return 0; })) > 0)
    std::this_thread::yield();  // refused once the stop is queued
  gate->Open();
  stopper.join();
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(deaths.load(), 2);
  if (c.withdraws) {
    EXPECT_EQ(cancel_rc.load(), THREADHELPER_ERR_CANCEL_NOT_FOUND);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ThreadHelperLeftovers, ::testing::ValuesIn(kReleaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
