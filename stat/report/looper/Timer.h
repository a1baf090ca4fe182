// Timer: the numbered timers of one report-library instance on its loop, forwarding
// each expiry to an ITimerHandler. Runs on the loop's thread, except init and the
// final uninit, which run while that thread is not running. Times are libev's
// (monotonic), in seconds.
#pragma once

#include <ev++.h>

#include <cstdint>
#include <map>
#include <memory>

namespace zvstat {

class ITimerHandler {
 public:
  virtual ~ITimerHandler() = default;
  // Called on the loop's thread at each expiry of the timer id.
  virtual void on_timer(uint32_t id) = 0;
};

class Timer {
 public:
  Timer() = default;
  ~Timer() { uninit(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void init(struct ev_loop* loop, ITimerHandler* handler);
  // Starts the timer id (first expiry after `after`, then every `repeat`; 0: once),
  // or changes the times of the running one in place. Always true.
  bool start(uint32_t id, double after, double repeat);
  // Stops and forgets the timer id; false when there is none.
  bool stop(uint32_t id);
  // Forgets the handler and every timer.
  void uninit();

 private:
  struct Watch {
    Watch(Timer* o, uint32_t i, struct ev_loop* loop) : owner(o), id(i), w(loop) {}
    Timer* owner;
    uint32_t id;
    ev::timer w;  // made on the instance's loop, never libev's default one
    void fired(ev::timer&, int) {
      if (owner->m_handler)
        owner->m_handler->on_timer(id);
    }
  };

  struct ev_loop* m_loop = nullptr;
  ITimerHandler* m_handler = nullptr;
  std::map<uint32_t, std::unique_ptr<Watch>> m_timers;
};

}  // namespace zvstat
