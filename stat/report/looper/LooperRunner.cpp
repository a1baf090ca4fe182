/*
 * Owns a libev loop and the thread that runs it. init makes the loop and the exit watcher, run
 * starts the thread and waits for it to report itself running, and exit wakes the loop through the
 * watcher and joins. m_running is the state both threads share.
 */
#include "stat/report/looper/LooperRunner.h"

#include <chrono>
#include <new>
#include <system_error>

namespace zvstat {

LooperRunner::~LooperRunner() {
  exit();
  if (m_exit)
    m_exit->stop();
  m_exit.reset();
  m_loop.reset();
}

bool LooperRunner::init() {
  if (is_running())
    return true;
  if (m_loop)
    return true;
  try {
    // libev's automatic choice: the kqueue backend does not exist on Linux.
    m_loop = std::make_unique<ev::dynamic_loop>(EVFLAG_AUTO);
    m_exit = std::make_unique<ev::async>(*m_loop);
  } catch (...) {
    m_exit.reset();
    m_loop.reset();
    return false;
  }
  m_exit->set<LooperRunner, &LooperRunner::on_exit_wakeup>(this);
  return true;
}

bool LooperRunner::run() {
  if (m_thread || is_running() || !m_loop)
    return false;
  try {
    m_thread = std::make_unique<std::thread>(&LooperRunner::thread_body, this);
  } catch (const std::system_error&) {
    m_thread.reset();
    return false;
  } catch (const std::bad_alloc&) {
    m_thread.reset();
    return false;
  }
  while (!is_running())
    std::this_thread::sleep_for(std::chrono::microseconds(10000));
  return true;
}

void LooperRunner::thread_body() {
  if (is_running())
    return;
  // Started before m_running is set, so an exit that sees the flag sends to an active watcher; an
  // active watcher also keeps the loop from returning when no timer is armed.
  m_exit->start();
  m_running.store(true, std::memory_order_release);
  m_loop->run(0);
  m_exit->stop();
  m_running.store(false, std::memory_order_release);
}

void LooperRunner::on_exit_wakeup(ev::async&, int) { m_loop->break_loop(ev::ONE); }

void LooperRunner::exit() {
  if (!m_thread)
    return;
  if (is_running())
    m_exit->send();
  m_thread->join();
  m_thread.reset();
}

}  // namespace zvstat
