// BT::Clock: watchers called at a fixed period from one repeating timer of the calling
// thread's wheel, which runs only while there are watchers. The BitTorrent module's
// clock drives the sessions' keep-alives, the input pipes' clock their buffer
// commits. Download thread.
//
// A watcher may remove itself, or any other watcher, while it is called; the others
// of the tick are still called (those removed are not).
#pragma once

#include <cstdint>
#include <iterator>
#include <list>

namespace BT {

class Clock {
 public:
  typedef void (*Callback)(Clock* clock, void* user);
  typedef void* Handle;

  explicit Clock(uint32_t periodMs) : m_period(periodMs) {}
  ~Clock();
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // Appends a watcher; the first one starts the timer.
  Handle WatchTick(Callback callback, void* user);
  // Removes a watcher; the last one stops the timer. An unknown handle is ignored.
  void StopWatch(Handle handle);
  void StartClock();
  void StopClock();
  // One tick: every watcher in list order.
  void OnTick();

  bool Running() const { return m_timer != 0; }
  uint32_t Period() const { return m_period; }
  size_t Watchers() const { return m_live; }

 private:
  struct Watcher {
    Callback callback;
    void* user;
    bool alive;
  };
  static void OnTimer(uint64_t id, void* user1, void* user2);

  uint64_t m_timer = 0;
  uint32_t m_period;
  std::list<Watcher> m_watchers;
  size_t m_live = 0;
  int m_ticking = 0;
};

}  // namespace BT
