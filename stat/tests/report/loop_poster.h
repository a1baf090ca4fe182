// Test helper: runs closures on a report loop's thread. Made (its wake-up started)
// before the loop runs, since only a libev async send crosses threads safely.
#pragma once

#include <ev++.h>

#include <condition_variable>
#include <functional>
#include <mutex>

class LoopPoster {
 public:
  explicit LoopPoster(struct ev_loop* loop) : w_(loop) {
    w_.set<LoopPoster, &LoopPoster::fire>(this);
    w_.start();
  }
  ~LoopPoster() { w_.stop(); }
  LoopPoster(const LoopPoster&) = delete;
  LoopPoster& operator=(const LoopPoster&) = delete;

  // Runs fn on the loop's thread; returns once it has run.
  void Run(std::function<void()> fn) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return !fn_; });
    fn_ = std::move(fn);
    done_ = false;
    l.unlock();
    w_.send();
    l.lock();
    cv_.wait(l, [this] { return done_; });
  }

 private:
  void fire(ev::async&, int) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> l(m_);
      fn = fn_;
    }
    if (fn) fn();
    std::lock_guard<std::mutex> l(m_);
    fn_ = nullptr;
    done_ = true;
    cv_.notify_all();
  }
  ev::async w_;
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> fn_;
  bool done_ = false;
};
