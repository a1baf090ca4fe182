// A download thread for source tests: a table thread whose loop dispatches engine
// messages, runs the test's closures and polls a timing wheel on the real monotonic
// clock (the connections' time-outs run on it), with the network thread and the DNS
// resolver started on it. The thread table is set up and torn down with it.
#pragma once

#include <functional>

#include "engine_thread_harness.h"

namespace http_fakes {

class PipeThread {
 public:
  // Starts the table, the thread, the network thread and the resolver. 0 or a code.
  int Start();
  // Stops them again (after the test's objects on the thread are gone).
  void Stop();
  // Runs fn on the thread and waits for it.
  void Run(std::function<void()> fn) { m_inbox.Run(m_id, std::move(fn)); }
  void Post(std::function<void()> fn) { m_inbox.Post(m_id, std::move(fn)); }
  WYR_TASK_ID id() const { return m_id; }
  bool started() const { return m_started; }

 private:
  static void Init(void* arg);
  static void Main(void* arg);

  WYR_TASK_ID m_id{};
  bool m_started = false;
  testing_threads::ClosureInbox m_inbox;
};

}  // namespace http_fakes
