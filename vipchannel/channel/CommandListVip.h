// CommandListVip: the member channel's command queue, first in first out.
//
// Senders on any thread append a command and block until the channel thread has run
// it (SendCommand); the state lock stays held across that wait, so one sender at a
// time is inside the queue. The closing send (Exit) marks the queue closed before it
// appends, so its command is the last the queue accepts; every later send is refused.
// The channel thread takes only the list lock (Swap) and a command's own mutex, never
// the state lock, so a waiting sender never blocks the thread that will wake it.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>

#include "vipchannel/channel/HSCommand.h"

class CommandListVip {
 public:
  CommandListVip() = default;
  // Commands still queued (posted ones) are deleted.
  ~CommandListVip();
  CommandListVip(const CommandListVip&) = delete;
  CommandListVip& operator=(const CommandListVip&) = delete;

  // Queues a command the queue then owns (deleted after it ran); false when closed.
  bool PostCommand(HSCommand* command);
  // Queues the command and waits until it has run: true; false (not run) when closed.
  bool SendCommand(HSCommand* command);
  // The closing send; returns at once, without running it, when already closed.
  void Exit(HSCommand* command);
  // Marks the queue closed.
  void Exit();
  bool IsClosed();
  // Exchanges the queued list with the given one (under the list lock).
  void Swap(std::list<HSCommand*>& list);
  // Runs what is queued, in order, on the channel thread: each command executes, then
  // its sender is woken or, for a posted command, it is deleted.
  void RunQueued();

 private:
  bool Send(HSCommand* command, bool closing);

  std::list<HSCommand*> m_list;
  uint64_t m_count = 0;
  std::mutex m_listLock;
  std::mutex m_stateLock;
  bool m_closed = false;  // under m_stateLock
};
