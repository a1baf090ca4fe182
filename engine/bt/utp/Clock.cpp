#include "engine/bt/utp/Clock.h"

#include "runtime/threads/zvTimer.h"

namespace BT {

Clock::~Clock() { StopClock(); }

Clock::Handle Clock::WatchTick(Callback callback, void* user) {
  m_watchers.push_back(Watcher{callback, user, true});
  ++m_live;
  if (m_live == 1)
    StartClock();
  return &m_watchers.back();
}

void Clock::StopWatch(Handle handle) {
  for (auto it = m_watchers.begin(); it != m_watchers.end(); ++it) {
    if (&*it != handle || !it->alive)
      continue;
    it->alive = false;
    --m_live;
    // Inside a tick the entry stays until the tick is over, so that the walk can go on.
    if (m_ticking == 0)
      m_watchers.erase(it);
    if (m_live == 0)
      StopClock();
    return;
  }
}

void Clock::StartClock() {
  if (m_timer != 0)
    return;
  if (zvTimer* wheel = zv_get_thread_timer())
    m_timer = wheel->StartTimer(m_period, 1, &Clock::OnTimer, this, nullptr);
}

void Clock::StopClock() {
  if (m_timer == 0)
    return;
  if (zvTimer* wheel = zv_get_thread_timer())
    wheel->CancelTimer(m_timer);
  m_timer = 0;
}

void Clock::OnTimer(uint64_t, void* user1, void*) { static_cast<Clock*>(user1)->OnTick(); }

void Clock::OnTick() {
  ++m_ticking;
  // Watchers added during the tick are called from the next one.
  auto end = m_watchers.end();
  if (!m_watchers.empty())
    end = std::prev(m_watchers.end());
  for (auto it = m_watchers.begin(); !m_watchers.empty();) {
    const bool last = it == end;
    if (it->alive)
      it->callback(this, it->user);
    if (last)
      break;
    ++it;
  }
  if (--m_ticking == 0) {
    for (auto it = m_watchers.begin(); it != m_watchers.end();)
      it = it->alive ? std::next(it) : m_watchers.erase(it);
  }
}

}  // namespace BT
