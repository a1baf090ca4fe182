// CommandList: the queue of API commands between the calling threads and the
// download thread.
//
// Any thread posts (queue and return) or sends (queue and wait until executed); only
// the download thread takes the queue (Swap, through RunCommands) and executes it in
// order. Lock order: admission lock, then a command's mutex, then the list lock. The
// download thread takes only the list lock and the executed command's mutex, never
// the admission lock, so a waiting sender cannot block it. After Exit (either form)
// every post and send is refused.
#pragma once

#include <list>
#include <mutex>

#include "runtime/platform/RefBase.h"
#include "service/downloadlib/command/Command.h"

namespace zvdownloadlib {

class CommandList : public RefBase {
 public:
  typedef void (*WakeFn)();

  // wake is called after every queueing (the engine passes download_sdk_notify).
  explicit CommandList(WakeFn wake);
  ~CommandList() override;

  // Queues the command and clears the caller's pointer; false (pointer left as it
  // was) when the list is closed.
  bool PostCommand(RCPtr<Command>& command);
  // Queues the command and blocks until the download thread has executed it; false
  // without waiting when the list is closed. The caller keeps its reference.
  bool SendCommand(RCPtr<Command>& command);
  // Closes the list; the command, when the list was still open, is the last one
  // accepted and is sent as by SendCommand. Returns the command.
  RCPtr<Command> Exit(RCPtr<Command>& command);
  // Closes the list, queueing nothing.
  void Exit();
  bool IsClosed();

  // Hands every queued command to out (empty on entry) at once.
  void Swap(std::list<RCPtr<Command>>& out);

  // On the download thread: executes every queued command in order and wakes each
  // one's sender.
  void RunCommands();

 private:
  // Under the admission lock: queue, wake and wait for an open list.
  bool SendLocked(RCPtr<Command>& command);

  WakeFn m_wake;
  std::list<RCPtr<Command>> m_queue;
  std::mutex m_listLock;
  std::mutex m_admissionLock;
  bool m_closed = false;
};

}  // namespace zvdownloadlib
