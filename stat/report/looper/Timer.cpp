/*
 * Keeps libev timers by number and passes their expiries to one handler; init must supply the loop
 * before the first start, because each watcher is built on it.
 */
#include "stat/report/looper/Timer.h"

namespace zvstat {

void Timer::init(struct ev_loop* loop, ITimerHandler* handler) {
  m_loop = loop;
  m_handler = handler;
}

bool Timer::start(uint32_t id, double after, double repeat) {
  auto it = m_timers.find(id);
  if (it == m_timers.end()) {
    auto watch = std::make_unique<Watch>(this, id, m_loop);
    // libev keeps the watcher's address, so each Watch lives on the heap and stays put while the
    // map changes.
    watch->w.set<Watch, &Watch::fired>(watch.get());
    it = m_timers.emplace(id, std::move(watch)).first;
  }
  ev::timer& w = it->second->w;
  if (w.is_active())
    w.stop();
  w.set(after, repeat);
  w.start();
  return true;
}

bool Timer::stop(uint32_t id) {
  auto it = m_timers.find(id);
  if (it == m_timers.end())
    return false;
  it->second->w.stop();
  m_timers.erase(it);
  return true;
}

void Timer::uninit() {
  m_handler = nullptr;
  for (auto& [id, watch] : m_timers)
    watch->w.stop();
  m_timers.clear();
  m_loop = nullptr;
}

}  // namespace zvstat
