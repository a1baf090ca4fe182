#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine_thread_harness.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/threads/zvTimer.h"

using testing_threads::EngineThread;
using testing_threads::Latch;

namespace {

class ThreadTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zv_thread_manager_init(), 0); }
  void TearDown() override {
    // Callers last: a worker may still be answering them.
    for (auto it = threads_.rbegin(); it != threads_.rend(); ++it)
      (*it)->Stop();
    zv_thread_manager_uinit();
  }
  EngineThread* NewThread(bool pool = false) {
    threads_.push_back(std::make_unique<EngineThread>());
    EXPECT_EQ(threads_.back()->Start(pool), 0);
    return threads_.back().get();
  }
  // Blocks the thread inside a job until the returned latch opens.
  std::shared_ptr<Latch> Block(EngineThread* t) {
    auto gate = std::make_shared<Latch>();
    auto entered = std::make_shared<Latch>();
    t->Post([gate, entered] {
      entered->Open();
      gate->Wait();
    });
    entered->Wait();
    return gate;
  }
  std::vector<std::unique_ptr<EngineThread>> threads_;
};

// --- the request/answer protocol of a worker, as every engine worker follows it ---

// Callbacks that came back, counted under a lock so the test can wait for them.
struct Outcome {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  int32_t last_result = -1;
  bool on_caller_thread = true;
  WYR_TASK_ID caller{};
  std::atomic<int>* watch = nullptr;  // read at the first call
  int watch_at_first_call = -1;
  void WaitCalls(int n) {
    std::unique_lock<std::mutex> lk(m);
    if (!cv.wait_for(lk, std::chrono::seconds(60), [&] { return calls >= n; }))
      ADD_FAILURE() << "only " << calls << " of " << n << " callbacks came within 60 s";
  }
  int Calls() {
    std::lock_guard<std::mutex> lk(m);
    return calls;
  }
};

struct DoubleParam {
  uint32_t value;
};

void OnDoubled(int32_t result, void* user, void*) {
  auto* o = static_cast<Outcome*>(user);
  std::lock_guard<std::mutex> lk(o->m);
  if (o->calls++ == 0 && o->watch != nullptr)
    o->watch_at_first_call = o->watch->load();
  o->last_result = result;
  o->on_caller_thread = o->on_caller_thread && pthread_equal(wyr_get_self_taskid(), o->caller);
  o->cv.notify_all();
}

// Runs on the caller's thread.
void DoubleResponse(TAG_MSG* msg) {
  int32_t result = zv_take_answer(msg);
  msg->_callback(result, msg->_user_data, msg->_param);
  wyr_free(msg->_param);
  wyr_msg_free(msg);
}

// Runs on the worker; like the file-system thread it answers at once when stopping.
void DoubleWork(TAG_MSG* msg) {
  if (msg->_is_stop) {
    zv_post_answer(msg, WYR_ERR_MSG_THREAD_STOPPING, 0, DoubleResponse);
    return;
  }
  auto* p = static_cast<DoubleParam*>(msg->_param);
  zv_post_answer(msg, p->value * 2, 0, DoubleResponse);
}

// Runs on the caller's thread.
int StartDouble(WYR_TASK_ID worker, uint32_t value, Outcome* out, uint64_t* id) {
  TAG_MSG* msg = wyr_msg_alloc();
  DoubleParam* p = nullptr;
  if (msg == nullptr || wyr_malloc(sizeof(DoubleParam), &p) != SUCCESS)
    return WYR_ERR_NO_MEMORY;
  p->value = value;
  msg->_type = 1;
  msg->_callback = OnDoubled;
  msg->_user_data = out;
  msg->_param = p;
  msg->_handler = DoubleWork;
  int rc = zv_post_request(worker, msg, id);
  if (rc != SUCCESS) {
    wyr_free(p);
    wyr_msg_free(msg);
  }
  return rc;
}

enum class Scenario { kAnswered, kCancelledBeforeAnswer, kWorkerStopping, kStopBegun, kWorkerStopped };
struct RequestCase {
  const char* name;
  Scenario scenario;
  int post_rc;          // what posting the request returns
  int callbacks;        // how often the callback runs
  int32_t result;       // with which result
};
const RequestCase kRequestCases[] = {
    {"answered_with_the_result", Scenario::kAnswered, SUCCESS, 1, 42},
    {"cancelled_before_the_answer", Scenario::kCancelledBeforeAnswer, SUCCESS, 1, WYR_ERR_MSG_CANCELLED},
    {"worker_stopping", Scenario::kWorkerStopping, SUCCESS, 1, WYR_ERR_MSG_THREAD_STOPPING},
    // Refused by the post: the callback never runs.
    {"stop_has_begun", Scenario::kStopBegun, WYR_ERR_THREAD_STOPPED, 0, -1},
    {"worker_stopped", Scenario::kWorkerStopped, WYR_ERR_THREAD_STOPPED, 0, -1},
};

class ThreadTableRequest : public ThreadTable, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ThreadTableRequest, EveryPostedRequestIsAnsweredExactlyOnce) {
  const RequestCase& c = GetParam();
  EngineThread* caller = NewThread(true);
  EngineThread* worker = NewThread();
  Outcome out;
  out.caller = caller->id();
  uint64_t id = 0;
  int rc = -1;

  switch (c.scenario) {
    case Scenario::kAnswered:
      caller->Run([&] { rc = StartDouble(worker->id(), 21, &out, &id); });
      break;
    case Scenario::kCancelledBeforeAnswer: {
      auto gate = Block(worker);
      caller->Run([&] {
        rc = StartDouble(worker->id(), 21, &out, &id);
        EXPECT_EQ(zv_withdraw_request(id), 0);
      });
      gate->Open();
      break;
    }
    case Scenario::kWorkerStopping: {
      auto entered = std::make_shared<Latch>();
      // The worker sits in a job until the stop has been asked for, so the request
      // is taken in the stopping pass.
      worker->Post([entered] {
        entered->Open();
        while (!zv_need_stop_thread())
          std::this_thread::yield();
      });
      entered->Wait();
      caller->Run([&] { rc = StartDouble(worker->id(), 21, &out, &id); });
      std::thread stopper([&] { worker->Stop(); });
      stopper.join();
      break;
    }
    case Scenario::kStopBegun: {
      // The worker still runs (it sits in a job) but its stop has been asked for: a
      // new request is refused at once instead of waiting in a queue nobody drains.
      auto saw_stop = std::make_shared<Latch>();
      auto hold = std::make_shared<Latch>();
      worker->Post([saw_stop, hold] {
        while (!zv_need_stop_thread())
          std::this_thread::yield();
        saw_stop->Open();
        hold->Wait();
      });
      std::thread stopper([&] { worker->Stop(); });
      saw_stop->Wait();
      caller->Run([&] { rc = StartDouble(worker->id(), 21, &out, &id); });
      hold->Open();
      stopper.join();
      break;
    }
    case Scenario::kWorkerStopped:
      worker->Stop();
      caller->Run([&] { rc = StartDouble(worker->id(), 21, &out, &id); });
      break;
  }
  EXPECT_EQ(rc, c.post_rc);
  out.WaitCalls(c.callbacks);
  // A late withdrawal finds nothing and causes no second call.
  caller->Run([&] {
    if (c.post_rc == SUCCESS) {
      EXPECT_EQ(zv_withdraw_request(id), -1);
    }
  });
  caller->Run([] {});  // one more pass: nothing else arrives
  EXPECT_EQ(out.Calls(), c.callbacks);
  if (c.callbacks > 0) {
    EXPECT_EQ(out.last_result, c.result);
    EXPECT_TRUE(out.on_caller_thread);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ThreadTableRequest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- rotation between senders ---

struct Tagged {
  std::vector<int>* order;
};

TEST_F(ThreadTable, TargetServesSendersInRotationAtMostTwentyInARow) {
  EngineThread* target = NewThread();
  EngineThread* a = NewThread();
  EngineThread* b = NewThread();
  std::vector<TAG_MSG*> taken;
  auto gate = std::make_shared<Latch>();
  auto entered = std::make_shared<Latch>();
  auto done = std::make_shared<Latch>();
  target->Post([&, gate, entered, done] {
    entered->Open();
    gate->Wait();
    for (;;) {
      TAG_MSG* msg = nullptr;
      EXPECT_EQ(pop_message(&msg), 0);
      if (msg == nullptr)
        break;
      taken.push_back(msg);
    }
    done->Open();
  });
  entered->Wait();
  auto post_n = [&](EngineThread* from, int n, uint32_t tag) {
    from->Run([&, n, tag] {
      for (int i = 0; i < n; ++i) {
        TAG_MSG* msg = wyr_msg_alloc();
        msg->_type = tag;
        msg->_result = static_cast<uint32_t>(i);
        ASSERT_EQ(post_message(target->id(), msg), 0);
      }
    });
  };
  post_n(a, 25, 'A');
  post_n(b, 3, 'B');
  gate->Open();
  done->Wait();
  std::string order;
  std::vector<uint32_t> seq_a, seq_b;
  for (TAG_MSG* msg : taken) {
    order += static_cast<char>(msg->_type);
    (msg->_type == 'A' ? seq_a : seq_b).push_back(msg->_result);
    wyr_msg_free(msg);
  }
  EXPECT_EQ(order, std::string(20, 'A') + std::string(3, 'B') + std::string(5, 'A'));
  for (size_t i = 0; i < seq_a.size(); ++i)
    EXPECT_EQ(seq_a[i], i);  // each sender's messages in the order it posted them
  for (size_t i = 0; i < seq_b.size(); ++i)
    EXPECT_EQ(seq_b[i], i);
}

TEST_F(ThreadTable, IdsStartAtTenThousandAndPopOfNothingIsNull) {
  EngineThread* t = NewThread();
  t->Run([] {
    EXPECT_EQ(alloc_msg_id(), 10000u);
    EXPECT_EQ(alloc_msg_id(), 10001u);
    TAG_MSG* msg = reinterpret_cast<TAG_MSG*>(0x1);
    EXPECT_EQ(pop_message(&msg), 0);
    EXPECT_EQ(msg, nullptr);
    TAG_MSG* found = nullptr;
    EXPECT_EQ(get_msg_info_from_thread(5, &found), -1);
    TAG_MSG rec{};
    EXPECT_EQ(push_msg_info_to_thread(5, &rec), 0);
    EXPECT_EQ(get_msg_info_from_thread(5, &found), 0);
    EXPECT_EQ(found, &rec);
    EXPECT_EQ(pop_msg_info_from_thread(5, &found), 0);
    EXPECT_EQ(pop_msg_info_from_thread(5, &found), -1);
    EXPECT_EQ(found, nullptr);
  });
}

// --- the cap of a sender queue ---

std::atomic<int> g_notes_run{0};

TEST_F(ThreadTable, CapRefusesRequestsButNeverAnAnswer) {
  EngineThread* caller = NewThread(true);
  EngineThread* worker = NewThread();
  constexpr int kRequests = 5;
  g_notes_run = 0;
  Outcome out;
  out.caller = caller->id();
  out.watch = &g_notes_run;
  // The worker is held in a job; once let go, the same job first fills the caller's
  // queue for it with requests of its own (one more is refused), and only then does
  // the worker's loop take the five requests and answer them, past the cap.
  auto worker_gate = std::make_shared<Latch>();
  auto worker_entered = std::make_shared<Latch>();
  auto filled = std::make_shared<Latch>();
  int refused = 0;
  worker->Post([&, worker_gate, worker_entered, filled] {
    worker_entered->Open();
    worker_gate->Wait();
    for (int i = 0; i < ZV_THREAD_QUEUE_LIMIT; ++i) {
      TAG_MSG* msg = wyr_msg_alloc();
      msg->_handler = [](TAG_MSG* m) {
        g_notes_run.fetch_add(1);
        wyr_msg_free(m);
      };
      ASSERT_EQ(post_message(caller->id(), msg), 0) << i;
    }
    TAG_MSG* extra = wyr_msg_alloc();
    refused = post_message(caller->id(), extra);
    wyr_msg_free(extra);
    filled->Open();
  });
  worker_entered->Wait();
  caller->Run([&] {
    for (int i = 0; i < kRequests; ++i) {
      uint64_t id = 0;
      ASSERT_EQ(StartDouble(worker->id(), static_cast<uint32_t>(i), &out, &id), 0);
    }
  });
  auto caller_gate = Block(caller);
  worker_gate->Open();
  filled->Wait();
  // The next job of the worker runs after a pass that took the five requests.
  worker->Run([] {});
  EXPECT_EQ(refused, WYR_ERR_QUEUE_NO_FREE_NODE);
  caller_gate->Open();
  out.WaitCalls(kRequests);
  caller->Run([] {});
  EXPECT_EQ(out.Calls(), kRequests);
  EXPECT_EQ(g_notes_run.load(), ZV_THREAD_QUEUE_LIMIT);
  // The sender's order holds: everything queued before the answers ran first.
  EXPECT_EQ(out.watch_at_first_call, ZV_THREAD_QUEUE_LIMIT);
}

// Answers waiting past the cap keep a sender's later requests out even once the
// queue has room again: a request must not overtake them.
TEST_F(ThreadTable, WithAnswersPastTheCapOneMoreRequestIsStillRefused) {
  EngineThread* caller = NewThread(true);
  EngineThread* worker = NewThread();
  constexpr int kRequests = 3;
  Outcome out;
  out.caller = caller->id();
  // The worker, once let go, fills the caller's queue for it in the same job; its
  // next pass takes the three requests and answers them, past the cap.
  auto worker_gate = std::make_shared<Latch>();
  auto worker_entered = std::make_shared<Latch>();
  worker->Post([&, worker_gate, worker_entered] {
    worker_entered->Open();
    worker_gate->Wait();
    for (int i = 0; i < ZV_THREAD_QUEUE_LIMIT; ++i) {
      TAG_MSG* msg = wyr_msg_alloc();
      msg->_handler = [](TAG_MSG* m) { wyr_msg_free(m); };
      ASSERT_EQ(post_message(caller->id(), msg), 0) << i;
    }
  });
  worker_entered->Wait();
  caller->Run([&] {
    for (int i = 0; i < kRequests; ++i) {
      uint64_t id = 0;
      ASSERT_EQ(StartDouble(worker->id(), static_cast<uint32_t>(i), &out, &id), 0);
    }
  });
  // The caller sits in a job that waits for the answers to wait past the cap, then
  // takes one message out, making room, and holds on to it while the worker tries
  // one more request.
  auto filled = std::make_shared<Latch>();
  auto popped = std::make_shared<Latch>();
  auto tried = std::make_shared<Latch>();
  auto caller_entered = std::make_shared<Latch>();
  caller->Post([filled, popped, tried, caller_entered] {
    caller_entered->Open();
    filled->Wait();
    TAG_MSG* first = nullptr;
    pop_message(&first);
    popped->Open();
    tried->Wait();
    if (first != nullptr)
      first->_handler(first);
  });
  caller_entered->Wait();
  worker_gate->Open();
  worker->Run([] {});  // after a pass that answered the three requests
  filled->Open();
  ASSERT_TRUE(popped->WaitFor(std::chrono::seconds(30))) << "the caller never took a message";
  int refused = 0;
  worker->Run([&] {
    TAG_MSG* extra = wyr_msg_alloc();
    extra->_handler = [](TAG_MSG* m) { wyr_msg_free(m); };
    refused = post_message(caller->id(), extra);
    if (refused != 0)
      wyr_msg_free(extra);
  });
  tried->Open();
  EXPECT_EQ(refused, WYR_ERR_QUEUE_NO_FREE_NODE);
  out.WaitCalls(kRequests);
  EXPECT_EQ(out.Calls(), kRequests);
}

// --- the message pool ---

TEST_F(ThreadTable, PoolThreadKeepsAtMostFiftySpareRecordsOthersKeepNone) {
  EngineThread* pool = NewThread(true);
  EngineThread* other = NewThread();
  pool->Run([] {
    EXPECT_EQ(zv_thread_msg_pool_size(), 50u);
    std::vector<TAG_MSG*> taken;
    for (int i = 0; i < 51; ++i)
      taken.push_back(wyr_msg_alloc());
    EXPECT_EQ(zv_thread_msg_pool_size(), 0u);
    for (TAG_MSG* m : taken)
      wyr_msg_free(m);
    EXPECT_EQ(zv_thread_msg_pool_size(), 50u);  // the 51st went to the system
    // A reused record comes back clear: no old result, flags or handler.
    TAG_MSG* m = wyr_msg_alloc();
    m->_result = 123;
    m->_is_stop = 1;
    m->_is_cancel = 1;
    m->_detail = -5;
    m->_handler = [](TAG_MSG*) {};
    wyr_msg_free(m);
    TAG_MSG* again = wyr_msg_alloc();
    EXPECT_EQ(again, m);
    EXPECT_EQ(again->_result, 0u);
    EXPECT_EQ(again->_is_stop, 0u);
    EXPECT_EQ(again->_is_cancel, 0u);
    EXPECT_EQ(again->_detail, 0);
    EXPECT_EQ(again->_handler, nullptr);
    wyr_msg_free(again);
  });
  other->Run([] {
    TAG_MSG* m = wyr_msg_alloc();
    ASSERT_NE(m, nullptr);
    wyr_msg_free(m);
    EXPECT_EQ(zv_thread_msg_pool_size(), 0u);
  });
}

// --- start, stop and the thread's own slots ---

struct StartStop {
  std::atomic<bool> init_ran{false};
  bool seen_by_creator = false;
  bool main_returned = false;  // plain: the stop's hand-shake orders it
};

TEST_F(ThreadTable, CreateReturnsAfterInitAndStopAfterMain) {
  StartStop s;
  WYR_TASK_ID t{};
  ASSERT_EQ(zv_create_thread(
                [](void* arg) { static_cast<StartStop*>(arg)->init_ran = true; }, &s,
                [](void* arg) {
                  while (!zv_need_stop_thread())
                    std::this_thread::yield();
                  static_cast<StartStop*>(arg)->main_returned = true;
                },
                &s, 0, &t),
            0);
  EXPECT_TRUE(s.init_ran.load());
  EXPECT_EQ(zv_stop_thread(t), 0);
  EXPECT_TRUE(s.main_returned);
  EXPECT_EQ(zv_stop_thread(WYR_TASK_ID{}), 0);
}

TEST_F(ThreadTable, TableHoldsFiveThreads) {
  for (uint32_t i = 0; i < ZV_MAX_THREADS; ++i)
    NewThread();
  WYR_TASK_ID t{};
  EXPECT_EQ(zv_create_thread(nullptr, nullptr, [](void*) {}, nullptr, 1, &t), WYR_ERR_INVALID_ARG);
}

// A table set up again over one whose threads stopped without a uinit frees the old
// slots (the leak check of the sanitizer build sees any it forgot) and fills from the
// first slot again.
TEST_F(ThreadTable, InitAgainFreesTheSlotsOfTheStoppedTable) {
  for (uint32_t i = 0; i < ZV_MAX_THREADS; ++i)
    NewThread();
  for (auto it = threads_.rbegin(); it != threads_.rend(); ++it)
    (*it)->Stop();
  threads_.clear();
  ASSERT_EQ(zv_thread_manager_init(), 0);
  for (uint32_t i = 0; i < ZV_MAX_THREADS; ++i)
    NewThread();
  WYR_TASK_ID t{};
  EXPECT_EQ(zv_create_thread(nullptr, nullptr, [](void*) {}, nullptr, 1, &t), WYR_ERR_INVALID_ARG);
}

// Deep work (SQLite, TLS, the engine logic) needs far more than 64 KiB of stack.
__attribute__((noinline)) uint32_t UseStack(uint32_t kib) {
  volatile unsigned char buf[1024];
  for (auto& c : buf)
    c = static_cast<unsigned char>(kib);
  return kib == 0 ? buf[0] : buf[1023] + UseStack(kib - 1);
}

TEST_F(ThreadTable, ThreadsHaveRoomForDeepStacks) {
  EngineThread* t = NewThread();
  uint32_t r = 0;
  t->Run([&] { r = UseStack(1024); });  // about 1 MiB of frames
  EXPECT_GT(r, 0u);
}

TEST_F(ThreadTable, OwnSlotsBelongToEachThread) {
  EngineThread* a = NewThread();
  EngineThread* b = NewThread();
  int marker = 0;
  a->Run([&] {
    *get_thread_user_data_ptr() = &marker;
    EXPECT_EQ(zv_set_thread_file_system(&marker), 0);
    EXPECT_EQ(zv_initial_thread_timer(), 0);
    EXPECT_NE(zv_get_thread_timer(), nullptr);
  });
  b->Run([&] {
    EXPECT_EQ(get_thread_user_data(), nullptr);
    EXPECT_EQ(zv_get_thread_file_system(), nullptr);
    EXPECT_EQ(zv_get_thread_timer(), nullptr);
  });
  a->Run([&] {
    EXPECT_EQ(get_thread_user_data(), &marker);
    EXPECT_EQ(zv_get_thread_file_system(), &marker);
    EXPECT_EQ(zv_unitial_thread_timer(), 0);
    EXPECT_EQ(zv_get_thread_timer(), nullptr);
  });
  EXPECT_EQ(zv_initial_thread_timer(), WYR_ERR_INVALID_ARG);  // not a table thread
}

// --- notices ---

TEST_F(ThreadTable, WaitForNoticeEndsAtItsLimitOrAtOnceOnANotice) {
  EngineThread* t = NewThread();
  NOTICE_HANDLE handle = nullptr, wait_handle = nullptr;
  ASSERT_EQ(create_notice_handle(&handle, &wait_handle), 0);
  EXPECT_EQ(handle, wait_handle);
  t->Run([&] {
    WAITABLE_CONTAINER c = nullptr;
    ASSERT_EQ(create_waitable_container(&c), 0);
    add_notice_handle(c, handle);
    uint64_t t0 = wyr_monotonic_ms();
    wait_for_notice(c, nullptr, nullptr, 20);
    uint64_t waited = wyr_monotonic_ms() - t0;
    EXPECT_GE(waited, 19u);
    EXPECT_LT(waited, 30000u);  // a loaded machine may wake it late; only no end fails
    std::thread other([&] { notice(handle); });
    t0 = wyr_monotonic_ms();
    wait_for_notice(c, nullptr, nullptr, 60000);
    EXPECT_LT(wyr_monotonic_ms() - t0, 30000u);
    other.join();
    del_notice_handle(c, handle);
    EXPECT_EQ(notice(handle), 0);  // no longer on a loop: nothing happens
    EXPECT_EQ(reset_notice(handle), 0);
    destory_waitable_container(c);
  });
  destory_notice_handle(handle, wait_handle);
}

}  // namespace

namespace {

// Three callers keep a worker busy and withdraw some of their requests on the way;
// every request that was posted is answered exactly once, with its own result or
// with 9981 when its withdrawal came first.
struct StressSlot {
  std::atomic<int> calls{0};
  std::atomic<int32_t> result{-1};
  bool withdrawn = false;  // caller thread only
};
std::vector<StressSlot>* g_stress = nullptr;

void OnStressAnswer(int32_t result, void* user, void*) {
  StressSlot& s = (*g_stress)[reinterpret_cast<uintptr_t>(user)];
  s.result = result;
  s.calls.fetch_add(1);
}

TEST_F(ThreadTable, ManyCallersWithWithdrawalsGetOneAnswerEach) {
  constexpr int kCallers = 3;
  constexpr int kPerCaller = 3000;
  EngineThread* worker = NewThread();
  std::vector<EngineThread*> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.push_back(NewThread(i == 0));
  std::vector<StressSlot> slots(kCallers * kPerCaller);
  g_stress = &slots;
  std::vector<std::thread> drivers;
  std::vector<std::vector<uint64_t>> last_ids(kCallers);  // each used on its caller's thread
  for (int c = 0; c < kCallers; ++c) {
    drivers.emplace_back([&, c] {
      for (int batch = 0; batch < kPerCaller / 100; ++batch) {
        callers[c]->Run([&, c, batch] {
          // Withdraw every third of the previous batch: some of those were answered
          // in the loop pass in between, some not yet.
          if (batch > 0) {
            for (int i = 0; i < 100; i += 3) {
              uintptr_t slot = static_cast<uintptr_t>(c * kPerCaller + (batch - 1) * 100 + i);
              slots[slot].withdrawn = zv_withdraw_request(last_ids[c][i]) == 0;
            }
          }
          std::vector<uint64_t>& ids = last_ids[c];
          ids.clear();
          for (int i = 0; i < 100; ++i) {
            uintptr_t slot = static_cast<uintptr_t>(c * kPerCaller + batch * 100 + i);
            TAG_MSG* msg = wyr_msg_alloc();
            DoubleParam* p = nullptr;
            wyr_malloc(sizeof(DoubleParam), &p);
            p->value = static_cast<uint32_t>(slot);
            msg->_callback = OnStressAnswer;
            msg->_user_data = reinterpret_cast<void*>(slot);
            msg->_param = p;
            msg->_handler = DoubleWork;
            uint64_t id = 0;
            ASSERT_EQ(zv_post_request(worker->id(), msg, &id), 0);
            ids.push_back(id);
          }
        });
      }
    });
  }
  for (auto& d : drivers)
    d.join();
  // Wait until every answer is in: each caller's loop keeps taking them.
  for (size_t i = 0; i < slots.size(); ++i) {
    while (slots[i].calls.load() == 0)
      callers[i / kPerCaller]->Run([] {});
  }
  for (EngineThread* c : callers)
    c->Run([] {});
  int withdrawn = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    withdrawn += slots[i].withdrawn ? 1 : 0;
    ASSERT_EQ(slots[i].calls.load(), 1) << i;
    int32_t expected = slots[i].withdrawn ? WYR_ERR_MSG_CANCELLED : static_cast<int32_t>(i * 2);
    ASSERT_EQ(slots[i].result.load(), expected) << i;
  }
  RecordProperty("withdrawn_in_time", withdrawn);
  g_stress = nullptr;
}

}  // namespace

namespace {

void* ReturnAtOnce(void*) { return nullptr; }

// Stopping a table thread more than once (a test's own stop and its tear-down, a
// shutdown path run twice) must never join again: a second join of the same id is
// undefined, and once the platform has given the ended thread's record to a new
// thread it reaps that thread instead, whose own join then fails.
struct RepeatedStopCase {
  const char* name;
  int stops;
};
const RepeatedStopCase kRepeatedStops[] = {
    {"stopped_once", 1},
    {"stopped_twice", 2},
    {"stopped_three_times", 3},
};
class ThreadTableRepeatedStop : public ThreadTable, public ::testing::WithParamInterface<RepeatedStopCase> {};

TEST_P(ThreadTableRepeatedStop, JoinsTheThreadOnceAndNoOtherThread) {
  const RepeatedStopCase& c = GetParam();
  EngineThread* t = NewThread();
  EXPECT_EQ(t->Stop(), 0);
  for (int i = 1; i < c.stops; ++i) {
    // A thread with the same stack size that has ended but is not yet joined: the
    // likeliest one to get the stopped thread's record.
    WYR_TASK_ID bystander{};
    ASSERT_EQ(wyr_create_task(ReturnAtOnce, ZV_THREAD_STACK_SIZE, nullptr, &bystander), 0);
    EXPECT_EQ(t->Stop(), 0);
    EXPECT_EQ(wyr_join_task(bystander), 0) << "stop " << i + 1 << " joined another thread";
  }
  // Threads started afterwards may get the stopped thread's id from the platform.
  // A post to the id reaches the live thread; with no live one it is refused as for
  // any stopped thread; and a stop of the id stops the live thread.
  EngineThread* later = NewThread();
  EngineThread* caller = NewThread();
  std::atomic<int> ran{0};
  caller->Run([&] {
    TAG_MSG* msg = wyr_msg_alloc();
    msg->_user_data = &ran;
    msg->_handler = [](TAG_MSG* m) {
      static_cast<std::atomic<int>*>(m->_user_data)->fetch_add(1);
      wyr_msg_free(m);
    };
    int expected = pthread_equal(t->id(), later->id()) || pthread_equal(t->id(), caller->id())
                       ? SUCCESS
                       : WYR_ERR_THREAD_STOPPED;
    int rc = post_message(t->id(), msg);
    EXPECT_EQ(rc, expected);
    if (rc != SUCCESS)
      wyr_msg_free(msg);
    msg = wyr_msg_alloc();
    msg->_user_data = &ran;
    msg->_handler = [](TAG_MSG* m) {
      static_cast<std::atomic<int>*>(m->_user_data)->fetch_add(1);
      wyr_msg_free(m);
    };
    EXPECT_EQ(post_message(later->id(), msg), SUCCESS);
  });
  later->Run([] {});
  caller->Run([] {});
  EXPECT_GE(ran.load(), 1);
  // The later thread's stop ends that thread, not the slot that shares its id.
  EXPECT_EQ(later->Stop(), 0);
  caller->Run([&] {
    TAG_MSG* msg = wyr_msg_alloc();
    EXPECT_EQ(post_message(later->id(), msg), WYR_ERR_THREAD_STOPPED);
    wyr_msg_free(msg);
  });
}

INSTANTIATE_TEST_SUITE_P(All, ThreadTableRepeatedStop, ::testing::ValuesIn(kRepeatedStops),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
