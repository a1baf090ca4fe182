#include "engine/data_manager/check/TaskChecker.h"

#include "runtime/threads/zvTimer.h"

TaskChecker::TaskChecker(ICheckFile* file, ITaskCheckerEvent* target, uint32_t statId)
    : m_statId(statId), m_file(file), m_target(target) {}

TaskChecker::~TaskChecker() { CancelTimer(); }

std::string TaskChecker::GetCheckTypeName(int type) {
  switch (type) {
    case CHECKER_TYPE_BCID:
      return "bcid_check";
    case CHECKER_TYPE_GCID:
      return "gcid_check";
    case CHECKER_TYPE_CID:
      return "cid_check";
    case CHECKER_TYPE_BT:
      return "BT_check";
    default:
      return "unkown_check";
  }
}

void TaskChecker::Start() {
  TryToCalc();
  StartTimer(300);
}

void TaskChecker::Stop() {
  CancelTimer();
  CancelCalc();
  m_stopped = 1;
  m_events.Clear();
}

void TaskChecker::OnTick() {
  TryToCalc();
  TryToCheck();
}

void TaskChecker::OnTimer(void* user1, void*) {
  auto* self = static_cast<TaskChecker*>(user1);
  self->m_timerId = 0;
  self->OnTick();
  if (!self->m_stopped)
    self->StartTimer(300);
}

void TaskChecker::StartTimer(uint32_t ms) {
  if (m_timerId != 0)
    return;
  if (zvTimer* t = zv_get_thread_timer()) {
    uint64_t id = 0;
    if (t->start_timer(&TaskChecker::OnTimer, this, nullptr, ms, &id) == 0)
      m_timerId = id;
  }
}

void TaskChecker::CancelTimer() {
  if (m_timerId != 0) {
    if (zvTimer* t = zv_get_thread_timer())
      t->CancelTimer(m_timerId);
    m_timerId = 0;
  }
}
