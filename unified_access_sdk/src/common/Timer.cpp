#include "unified_access_sdk/src/common/Timer.h"

#include <atomic>

#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {
namespace {

std::atomic<int64_t> cur_id{0};

}  // namespace

int64_t Timer::NewTimerId() { return ++cur_id; }

Timer::Timer(ThreadHelper* helper) : m_timer_id(NewTimerId()), m_helper(helper) {
  static const bool registered = [] {
    ThreadHelper::SetLeftoverCloser(UV_TIMER, &Timer::OnClose);
    return true;
  }();
  (void)registered;
}

Timer::~Timer() {
  CancelPending();
  if (m_handle != nullptr) {
    if (m_helper->IsOnThread()) {
      CloseHandle();
    } else {
      // Not on the loop's thread: the helper closes it when its thread ends.
      m_handle->owner = nullptr;
      m_handle = nullptr;
    }
  }
}

int Timer::Start(uint64_t first_ms, uint64_t repeat_ms, std::function<void(int)> cb) {
  if (m_state == E_TIMER_RUNNING || m_state == E_TIMER_STOPPED)
    return ZVUAGC_ERR_TIMER_BUSY;
  if (m_state == E_TIMER_DONE)
    return ZVUAGC_ERR_TIMER_CANNOT_USE_TWICE;
  auto* handle = new Handle{};
  handle->owner = this;
  handle->timer_id = m_timer_id;
  int rc = uv_timer_init(m_helper->GetLoop(), &handle->timer);
  if (rc != 0) {
    delete handle;
    return rc;
  }
  handle->timer.data = handle;
  m_handle = handle;
  rc = uv_timer_start(&handle->timer, &Timer::OnTimer, first_ms, repeat_ms);
  if (rc != 0) {
    CloseHandle();
    return rc;
  }
  m_callback = std::move(cb);
  m_state = E_TIMER_RUNNING;
  return ZVUAGC_ERR_NO_ERRNO;
}

void Timer::OnTimer(uv_timer_t* timer) {
  auto* handle = static_cast<Handle*>(timer->data);
  Timer* self = handle->owner;
  if (self == nullptr)
    return;
  if (uv_timer_get_repeat(timer) == 0) {
    self->m_state = E_TIMER_DONE;
    // Fired for good: the handle goes back now rather than at a Stop that may never come.
    self->CloseHandle();
  }
  std::function<void(int)> cb = self->m_callback;
  self->m_pending_id = self->m_helper->Post(
      [cb] {
        if (cb)
          cb(ZVUAGC_ERR_TIME_OUT);
      },
      __FILE__, __LINE__);
}

int Timer::Stop() {
  if (m_state == E_TIMER_RUNNING) {
    if (m_handle != nullptr) {
      int rc = uv_timer_stop(&m_handle->timer);
      if (rc != 0)
        return rc;
      CloseHandle();
    }
    CancelPending();
    m_state = E_TIMER_STOPPED;
    return ZVUAGC_ERR_NO_ERRNO;
  }
  if (m_state == E_TIMER_DONE) {
    CancelPending();
    return ZVUAGC_ERR_NO_ERRNO;
  }
  return ZVUAGC_ERR_TIMER_NOT_START;
}

void Timer::OnClose(uv_handle_t* h) {
  auto* handle = static_cast<Handle*>(h->data);
  if (handle->owner != nullptr) {
    handle->owner->m_handle = nullptr;
    handle->owner->m_state = E_TIMER_DONE;
  }
  delete handle;
}

void Timer::CloseHandle() {
  Handle* handle = m_handle;
  if (handle == nullptr)
    return;
  handle->owner = nullptr;
  m_handle = nullptr;
  if (!uv_is_closing(reinterpret_cast<uv_handle_t*>(&handle->timer)))
    uv_close(reinterpret_cast<uv_handle_t*>(&handle->timer), &Timer::OnClose);
}

void Timer::CancelPending() {
  if (m_pending_id > 0 && m_helper->IsOnThread())
    m_helper->CancelSameThreadMsg(m_pending_id);
  m_pending_id = -1;
}

}  // namespace zvuagc
