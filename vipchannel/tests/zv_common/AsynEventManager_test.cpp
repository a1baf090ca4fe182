#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_time.h"
#include "vipchannel/zv_common/AsynEventManager.h"
#include "vipchannel/zv_common/zv_thread_vip.h"

namespace {

struct Log {
  std::vector<std::string> runs;
  int deleted = 0;
};

class NamedEvent : public offline_namespace::IAsynEvent {
 public:
  NamedEvent(Log* log, std::string name) : log_(log), name_(std::move(name)) {}
  ~NamedEvent() override { ++log_->deleted; }
  void Run() override { log_->runs.push_back(name_); }

 private:
  Log* log_;
  std::string name_;
};

struct BindRun {
  Log log;
  int bind_rc = -1;
  size_t count_after_bind = 0, count_after_clear = 9, runs_before_dispatch = 9;
  size_t count_after_dispatch = 9;
  int deleted_by_clear = 0;
};

// On a channel table thread: two managers; one is cleared before the events run.
void Body(void* arg) {
  auto* r = static_cast<BindRun*>(arg);
  {
    offline_namespace::AsynEventManager kept, cleared;
    r->bind_rc = kept.BindEvent(new NamedEvent(&r->log, "first"));
    cleared.BindEvent(new NamedEvent(&r->log, "cleared"));
    kept.BindEvent(new NamedEvent(&r->log, "second"));
    r->count_after_bind = kept.EventCount();
    r->runs_before_dispatch = r->log.runs.size();  // never inside BindEvent
    cleared.Clear();
    r->count_after_clear = cleared.EventCount();
    r->deleted_by_clear = r->log.deleted;
    std::vector<TAG_MSG*> batch;
    // The cleared event's message still arrives and is only freed.
    dispatch_messages_vip(0, &batch);
    r->count_after_dispatch = kept.EventCount();
  }
  while (zv_need_stop_thread_vip() == 0) wyr_sleep(1);
}

TEST(VipAsynEventManager, RunsOnALaterTurnAndClearDeletesWithoutRunning) {
  zv_thread_manager_init_vip();
  BindRun r;
  WYR_TASK_ID id{};
  ASSERT_EQ(zv_create_thread_vip(nullptr, nullptr, Body, &r, 0, &id), SUCCESS);
  zv_stop_thread_vip(id);
  zv_thread_manager_uninit_vip();
  EXPECT_EQ(r.bind_rc, SUCCESS);
  EXPECT_EQ(r.count_after_bind, 2u);
  EXPECT_EQ(r.runs_before_dispatch, 0u);
  EXPECT_EQ(r.count_after_clear, 0u);
  EXPECT_EQ(r.deleted_by_clear, 1);
  EXPECT_EQ(r.log.runs, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(r.count_after_dispatch, 0u);
  EXPECT_EQ(r.log.deleted, 3);
}

TEST(VipAsynEventManager, OffTheTableBindingFailsAndKeepsTheEvent) {
  Log log;
  offline_namespace::AsynEventManager m;
  auto* e = new NamedEvent(&log, "x");
  EXPECT_NE(m.BindEvent(e), SUCCESS);
  EXPECT_EQ(m.EventCount(), 0u);
  delete e;
  EXPECT_EQ(log.deleted, 1);
}

}  // namespace
