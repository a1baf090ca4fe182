// Command: one engine API call carried to the download thread.
//
// A reference-counted record with the call's arguments; Execute runs the engine
// operation on the download thread and keeps its result (9000 until then). The
// caller either posts it (CommandList::PostCommand gives up the caller's reference)
// or sends it and waits (CommandList::SendCommand); the sender keeps its reference
// and reads GetResult afterwards.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "runtime/platform/RefBase.h"

namespace zvdownloadlib {

class CommandList;

class Command : public RefBase {
 public:
  Command() = default;
  ~Command() override = default;

  // Runs on the download thread and stores the operation's result.
  virtual void Execute() = 0;
  virtual int32_t GetResult() { return m_result; }

 protected:
  int32_t m_result = 9000;

 private:
  friend class CommandList;

  // Sender side: waits until the download thread has run the command.
  std::mutex m_mutex;
  std::condition_variable m_cond;
  // True only while a sender waits (written before the command is queued and after
  // the wait, both ordered by the list lock and the command's mutex).
  bool m_synchronous = false;
  // Set by the download thread under m_mutex once Execute has returned; a wake-up
  // without it does not end the sender's wait.
  bool m_executed = false;
};

}  // namespace zvdownloadlib
