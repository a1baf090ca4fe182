#include "service/downloadlib/command/CommandList.h"

namespace zvdownloadlib {

CommandList::CommandList(WakeFn wake) : m_wake(wake) {}

CommandList::~CommandList() {
  std::list<RCPtr<Command>> left;
  Swap(left);
}

bool CommandList::PostCommand(RCPtr<Command>& command) {
  std::lock_guard<std::mutex> admission(m_admissionLock);
  if (m_closed || !command)
    return false;
  {
    std::lock_guard<std::mutex> list(m_listLock);
    m_queue.push_back(command);
  }
  command.reset();
  if (m_wake)
    m_wake();
  return true;
}

bool CommandList::SendLocked(RCPtr<Command>& command) {
  Command* c = command.get();
  std::unique_lock<std::mutex> own(c->m_mutex);
  c->m_synchronous = true;
  c->m_executed = false;
  {
    std::lock_guard<std::mutex> list(m_listLock);
    m_queue.push_back(command);
  }
  if (m_wake)
    m_wake();
  c->m_cond.wait(own, [c] { return c->m_executed; });
  c->m_synchronous = false;
  return true;
}

bool CommandList::SendCommand(RCPtr<Command>& command) {
  if (!command)
    return false;
  std::lock_guard<std::mutex> admission(m_admissionLock);
  if (m_closed)
    return false;
  return SendLocked(command);
}

RCPtr<Command> CommandList::Exit(RCPtr<Command>& command) {
  std::lock_guard<std::mutex> admission(m_admissionLock);
  bool was_closed = m_closed;
  m_closed = true;
  if (!was_closed && command)
    SendLocked(command);
  return command;
}

void CommandList::Exit() {
  std::lock_guard<std::mutex> admission(m_admissionLock);
  m_closed = true;
}

bool CommandList::IsClosed() {
  std::lock_guard<std::mutex> admission(m_admissionLock);
  return m_closed;
}

void CommandList::Swap(std::list<RCPtr<Command>>& out) {
  std::lock_guard<std::mutex> list(m_listLock);
  out.swap(m_queue);
}

void CommandList::RunCommands() {
  std::list<RCPtr<Command>> batch;
  Swap(batch);
  while (!batch.empty()) {
    // Taken out of the batch first: a posted command is freed as soon as it has run,
    // not when the whole batch is done, so a sender that queued after it finds it gone.
    RCPtr<Command> command = std::move(batch.front());
    batch.pop_front();
    command->Execute();
    // The sender set the flag before queueing (ordered by the list lock); it holds
    // the command's mutex until its wait releases it, so this lock completes only once
    // it waits and the signal cannot be missed.
    if (command->m_synchronous) {
      std::lock_guard<std::mutex> own(command->m_mutex);
      command->m_executed = true;
      command->m_cond.notify_all();
    }
  }
}

}  // namespace zvdownloadlib
