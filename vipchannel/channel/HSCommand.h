// HSCommand: one piece of work executed on the member channel thread. A sender builds
// it on its own stack and hands it to CommandListVip::SendCommand, which returns only
// after Execute has run there; the sender then reads the result word.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class HSCommand {
 public:
  HSCommand() = default;
  virtual ~HSCommand() = default;
  HSCommand(const HSCommand&) = delete;
  HSCommand& operator=(const HSCommand&) = delete;

  // Runs on the channel thread; stores and returns the result word.
  virtual int32_t Execute() = 0;
  int32_t GetResult() const { return m_result; }

 protected:
  int32_t m_result = 0;

 private:
  friend class CommandListVip;
  // The synchronous send's completion: the channel thread sets m_done under m_mutex
  // and signals; the waiting sender loops on it.
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_sync = false;
  bool m_done = false;
};
