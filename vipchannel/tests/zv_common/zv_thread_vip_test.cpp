#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_time.h"
#include "vipchannel/zv_common/zv_net_reactor_offline.h"
#include "vipchannel/zv_common/zv_thread_vip.h"
#include "vipchannel/zv_common/zv_vip_platform.h"

namespace {

// A message whose _type says which sender posted it and its number from that sender.
TAG_MSG* NumberedMessage(uint32_t sender, uint32_t n) {
  TAG_MSG* msg = wyr_msg_alloc_vip();
  msg->_type = sender * 1000 + n;
  return msg;
}

class ThreadTable : public ::testing::Test {
 protected:
  void SetUp() override { zv_thread_manager_init_vip(); }
  void TearDown() override {
    for (WYR_TASK_ID t : threads_)
      zv_stop_thread_vip(t);
    zv_thread_manager_uninit_vip();
  }
  WYR_TASK_ID Start(zv_vip_thread_fn start, void* start_arg, zv_vip_thread_fn body, void* body_arg, int notice) {
    WYR_TASK_ID id{};
    EXPECT_EQ(zv_create_thread_vip(start, start_arg, body, body_arg, notice, &id), SUCCESS);
    threads_.push_back(id);
    return id;
  }
  std::vector<WYR_TASK_ID> threads_;
};

void ReactorStart(void*) { zv_net_reactor_init_offline(nullptr, nullptr); }

// Waits on the thread's loop (woken by its notice) until the stop flag is set.
void WaitForStop(void*) {
  while (zv_need_stop_thread_vip() == 0)
    zv_net_poll_once_offline(WYR_WAIT_INFINITE);
  zv_net_reactor_uninit_offline();
}

// Reads the stop flag between short sleeps: a thread without a notice.
void PollForStop(void*) {
  while (zv_need_stop_thread_vip() == 0)
    wyr_sleep(1);
}

struct StopCase {
  const char* name;
  int has_notice;
  zv_vip_thread_fn start;
  zv_vip_thread_fn body;
};

const StopCase kStopCases[] = {
    // Blocks in its loop without limit: only the stop's wake-up can end the wait.
    {"WithNoticeIsWoken", 1, ReactorStart, WaitForStop},
    {"WithoutNoticeStopsAtItsNextLook", 0, nullptr, PollForStop},
};

class ThreadTableStop : public ThreadTable, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ThreadTableStop, EndsTheBody) {
  WYR_TASK_ID id = Start(GetParam().start, nullptr, GetParam().body, nullptr, GetParam().has_notice);
  EXPECT_EQ(get_notice_fd_vip(id) != nullptr, GetParam().has_notice != 0);
  EXPECT_EQ(zv_stop_thread_vip(id), SUCCESS);
  // A second stop of an ended thread only returns.
  EXPECT_EQ(zv_stop_thread_vip(id), SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(All, ThreadTableStop, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SelfPostRun {
  std::vector<uint32_t> popped;
  int post_rc = -1;
  uint64_t wait_ms = 0;
  std::atomic<bool> measured{false};
};

// Posts 25 messages to itself, then waits once on its loop: the posts must have
// signalled its notice, so the wait returns at once instead of sleeping.
void SelfPostBody(void* arg) {
  auto* run = static_cast<SelfPostRun*>(arg);
  // A fresh loop's first turn may return at once; settle it before measuring.
  zv_net_poll_once_offline(0);
  zv_net_poll_once_offline(0);
  run->post_rc = SUCCESS;
  for (uint32_t i = 1; i <= 25; ++i) {
    int rc = post_message_vip(wyr_get_self_taskid(), NumberedMessage(0, i));
    if (rc != SUCCESS)
      run->post_rc = rc;
  }
  const uint64_t before = wyr_monotonic_ms();
  zv_net_poll_once_offline(30000);
  run->wait_ms = wyr_monotonic_ms() - before;
  run->measured = true;
  for (;;) {
    TAG_MSG* msg = nullptr;
    pop_message_vip(&msg);
    if (msg == nullptr)
      break;
    run->popped.push_back(msg->_type);
    wyr_msg_free_vip(msg);
  }
  WaitForStop(nullptr);
}

TEST_F(ThreadTable, SelfPostsArePoppedInOrderAndWakeTheThread) {
  SelfPostRun run;
  WYR_TASK_ID id = Start(ReactorStart, nullptr, SelfPostBody, &run, 1);
  // The stop would wake the thread too: it comes only once the wait is over.
  const uint64_t deadline = wyr_monotonic_ms() + 60000;
  while (!run.measured && wyr_monotonic_ms() < deadline) wyr_sleep(2);
  zv_stop_thread_vip(id);
  EXPECT_EQ(run.post_rc, SUCCESS);
  std::vector<uint32_t> expected;
  for (uint32_t i = 1; i <= 25; ++i) expected.push_back(i);
  EXPECT_EQ(run.popped, expected);
  // Far below the 30-s limit: the wait did not run to its end.
  EXPECT_LT(run.wait_ms, 20000u);
}

struct TwoSenders {
  WYR_TASK_ID target{};
  std::atomic<bool> other_posted{false};
  std::atomic<bool> target_posted{false};
  std::vector<uint32_t> popped;
  int other_rc = -1;
};

// The target posts 30 to itself, waits for the other sender's 30, then pops them all.
void TargetBody(void* arg) {
  auto* t = static_cast<TwoSenders*>(arg);
  for (uint32_t i = 1; i <= 30; ++i) post_message_vip(wyr_get_self_taskid(), NumberedMessage(0, i));
  t->target_posted = true;
  while (!t->other_posted) wyr_sleep(1);
  for (;;) {
    TAG_MSG* msg = nullptr;
    pop_message_vip(&msg);
    if (msg == nullptr)
      break;
    t->popped.push_back(msg->_type);
    wyr_msg_free_vip(msg);
  }
  WaitForStop(nullptr);
}

void OtherBody(void* arg) {
  auto* t = static_cast<TwoSenders*>(arg);
  while (!t->target_posted) wyr_sleep(1);
  t->other_rc = SUCCESS;
  for (uint32_t i = 1; i <= 30; ++i) {
    int rc = post_message_vip(t->target, NumberedMessage(1, i));
    if (rc != SUCCESS)
      t->other_rc = rc;
  }
  t->other_posted = true;
  PollForStop(nullptr);
}

TEST_F(ThreadTable, TwoSendersAreServedTwentyInARow) {
  TwoSenders t;
  t.target = Start(ReactorStart, nullptr, TargetBody, &t, 1);
  WYR_TASK_ID other = Start(nullptr, nullptr, OtherBody, &t, 0);
  zv_stop_thread_vip(t.target);
  zv_stop_thread_vip(other);
  EXPECT_EQ(t.other_rc, SUCCESS);
  std::vector<uint32_t> expected;
  auto add = [&](uint32_t sender, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i <= to; ++i) expected.push_back(sender * 1000 + i);
  };
  add(0, 1, 20);
  add(1, 1, 20);
  add(0, 21, 30);
  add(1, 21, 30);
  EXPECT_EQ(t.popped, expected);
}

struct CrossWake {
  WYR_TASK_ID target{};
  std::atomic<uint32_t> got{0};
};

// Sleeps in its loop without limit until a message comes: only the poster's wake-up
// can end the wait.
void SleepUntilMessage(void* arg) {
  auto* w = static_cast<CrossWake*>(arg);
  while (w->got == 0 && zv_need_stop_thread_vip() == 0) {
    zv_net_poll_once_offline(WYR_WAIT_INFINITE);
    TAG_MSG* msg = nullptr;
    pop_message_vip(&msg);
    if (msg != nullptr) {
      w->got = msg->_type;
      wyr_msg_free_vip(msg);
    }
  }
  WaitForStop(nullptr);
}

void PostOnce(void* arg) {
  auto* w = static_cast<CrossWake*>(arg);
  post_message_vip(w->target, NumberedMessage(1, 7));
  PollForStop(nullptr);
}

TEST_F(ThreadTable, APostWakesAnotherThreadAsleepInItsLoop) {
  CrossWake w;
  w.target = Start(ReactorStart, nullptr, SleepUntilMessage, &w, 1);
  WYR_TASK_ID poster = Start(nullptr, nullptr, PostOnce, &w, 0);
  const uint64_t deadline = wyr_monotonic_ms() + 30000;
  while (w.got == 0 && wyr_monotonic_ms() < deadline) wyr_sleep(2);
  EXPECT_EQ(w.got.load(), 1007u);
  zv_stop_thread_vip(poster);
  zv_stop_thread_vip(w.target);
}

struct StopRun {
  std::atomic<int> runs{0};
  std::atomic<int> with_stop{0};
  uint32_t drained = 0;
};

StopRun* g_stop_run = nullptr;

void CountingHandler(TAG_MSG* msg) {
  ++g_stop_run->runs;
  if (msg->_is_stop != 0)
    ++g_stop_run->with_stop;
  wyr_msg_free_vip(msg);
}

// Queues five messages, then waits for the stop and drains them as the channel
// thread's exit does.
void QueueThenStop(void* arg) {
  auto* run = static_cast<StopRun*>(arg);
  for (uint32_t i = 0; i < 5; ++i) {
    TAG_MSG* msg = NumberedMessage(0, i);
    msg->_handler = CountingHandler;
    post_message_vip(wyr_get_self_taskid(), msg);
  }
  while (zv_need_stop_thread_vip() == 0) zv_net_poll_once_offline(WYR_WAIT_INFINITE);
  run->drained = drain_messages_on_stop_vip();
  zv_net_reactor_uninit_offline();
}

TEST_F(ThreadTable, StopWithQueuedMessagesRunsEachHandlerOnceWithTheStopFlag) {
  StopRun run;
  g_stop_run = &run;
  WYR_TASK_ID id = Start(ReactorStart, nullptr, QueueThenStop, &run, 1);
  zv_stop_thread_vip(id);
  EXPECT_EQ(run.drained, 5u);
  EXPECT_EQ(run.runs.load(), 5);
  EXPECT_EQ(run.with_stop.load(), 5);
  g_stop_run = nullptr;
}

struct IdRun {
  uint64_t first = 0, second = 0;
  int get_unknown = 0, pop_unknown = 0, get_known = -5, pop_known = -5, get_after_pop = 0;
  TAG_MSG* got = nullptr;
};

void IdBody(void* arg) {
  auto* r = static_cast<IdRun*>(arg);
  r->first = alloc_msgid_vip();
  r->second = alloc_msgid_vip();
  TAG_MSG* out = nullptr;
  r->get_unknown = get_msginfo_form_thread_vip(424242, &out);
  r->pop_unknown = pop_msginfo_form_thread_vip(424242, &out);
  TAG_MSG* msg = wyr_msg_alloc_vip();
  push_msginfo_to_thread_vip(r->first, msg);
  r->get_known = get_msginfo_form_thread_vip(r->first, &r->got);
  r->pop_known = pop_msginfo_form_thread_vip(r->first, &out);
  r->get_after_pop = get_msginfo_form_thread_vip(r->first, &out);
  wyr_msg_free_vip(msg);
  if (r->got != msg)
    r->got = nullptr;
  PollForStop(nullptr);
}

TEST_F(ThreadTable, MessageIdsCountFromTenThousandAndUnknownIdsAnswerMinusOne) {
  IdRun r;
  WYR_TASK_ID id = Start(nullptr, nullptr, IdBody, &r, 0);
  zv_stop_thread_vip(id);
  EXPECT_EQ(r.first, ZV_VIP_FIRST_MSG_ID);
  EXPECT_EQ(r.second, ZV_VIP_FIRST_MSG_ID + 1);
  EXPECT_EQ(r.get_unknown, -1);
  EXPECT_EQ(r.pop_unknown, -1);
  EXPECT_EQ(r.get_known, 0);
  EXPECT_NE(r.got, nullptr);
  EXPECT_EQ(r.pop_known, 0);
  EXPECT_EQ(r.get_after_pop, -1);
  // Off the table there is no map.
  TAG_MSG* out = nullptr;
  EXPECT_EQ(get_msginfo_form_thread_vip(ZV_VIP_FIRST_MSG_ID, &out), -1);
  EXPECT_EQ(push_msginfo_to_thread_vip(1, nullptr), -1);
  EXPECT_EQ(alloc_msgid_vip(), 0u);
}

TEST_F(ThreadTable, RefusesAThirdThreadAndPostsFromOrToStrangers) {
  WYR_TASK_ID a = Start(nullptr, nullptr, PollForStop, nullptr, 0);
  Start(nullptr, nullptr, PollForStop, nullptr, 0);
  WYR_TASK_ID c{};
  EXPECT_EQ(zv_create_thread_vip(nullptr, nullptr, PollForStop, nullptr, 0, &c), WYR_ERR_INVALID_ARG);
  // The test thread is not a table thread: it may not post.
  TAG_MSG* msg = wyr_msg_alloc_vip();
  EXPECT_EQ(post_message_vip(a, msg), WYR_ERR_INVALID_ARG);
  wyr_msg_free_vip(msg);
  EXPECT_FALSE(zv_is_vip_thread());
  EXPECT_EQ(zv_need_stop_thread_vip(), 0);
}

struct LatePost {
  WYR_TASK_ID ended{};
  std::atomic<bool> go{false};
  std::atomic<int> rc{-1};
};

void PostToEnded(void* arg) {
  auto* p = static_cast<LatePost*>(arg);
  while (!p->go) wyr_sleep(1);
  TAG_MSG* msg = wyr_msg_alloc_vip();
  p->rc = post_message_vip(p->ended, msg);
  if (p->rc != SUCCESS)
    wyr_msg_free_vip(msg);
  PollForStop(nullptr);
}

TEST_F(ThreadTable, APostToAThreadThatEndedIsRefused) {
  LatePost p;
  p.ended = Start(ReactorStart, nullptr, WaitForStop, nullptr, 1);
  WYR_TASK_ID poster = Start(nullptr, nullptr, PostToEnded, &p, 0);
  zv_stop_thread_vip(p.ended);
  p.go = true;
  const uint64_t deadline = wyr_monotonic_ms() + 30000;
  while (p.rc == -1 && wyr_monotonic_ms() < deadline) wyr_sleep(2);
  EXPECT_EQ(p.rc.load(), WYR_ERR_THREAD_STOPPED);
  zv_stop_thread_vip(poster);
}

}  // namespace
