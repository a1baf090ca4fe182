#include "vipchannel/channel/CommandListVip.h"

#include "vipchannel/channel/vip_channel_thread.h"

CommandListVip::~CommandListVip() {
  for (HSCommand* c : m_list)
    if (!c->m_sync)
      delete c;
}

bool CommandListVip::PostCommand(HSCommand* command) {
  std::lock_guard<std::mutex> state(m_stateLock);
  if (m_closed)
    return false;
  {
    std::lock_guard<std::mutex> list(m_listLock);
    m_list.push_back(command);
    ++m_count;
  }
  down_load_sdk_notify_vip();
  return true;
}

bool CommandListVip::Send(HSCommand* command, bool closing) {
  std::lock_guard<std::mutex> state(m_stateLock);
  if (m_closed)
    return false;
  if (closing)
    m_closed = true;
  std::unique_lock<std::mutex> done(command->m_mutex);
  command->m_sync = true;
  command->m_done = false;
  {
    std::lock_guard<std::mutex> list(m_listLock);
    m_list.push_back(command);
    ++m_count;
  }
  down_load_sdk_notify_vip();
  command->m_cond.wait(done, [command] { return command->m_done; });
  command->m_sync = false;
  return true;
}

bool CommandListVip::SendCommand(HSCommand* command) { return Send(command, false); }

void CommandListVip::Exit(HSCommand* command) { Send(command, true); }

void CommandListVip::Exit() {
  std::lock_guard<std::mutex> state(m_stateLock);
  m_closed = true;
}

bool CommandListVip::IsClosed() {
  std::lock_guard<std::mutex> state(m_stateLock);
  return m_closed;
}

void CommandListVip::Swap(std::list<HSCommand*>& list) {
  std::lock_guard<std::mutex> lk(m_listLock);
  m_list.swap(list);
  m_count = m_list.size();
}

void CommandListVip::RunQueued() {
  std::list<HSCommand*> local;
  Swap(local);
  for (HSCommand* command : local) {
    command->Execute();
    // Read before waking: a woken sender may end the command's life at once.
    std::unique_lock<std::mutex> lk(command->m_mutex);
    if (command->m_sync) {
      command->m_done = true;
      command->m_cond.notify_one();
    } else {
      lk.unlock();
      delete command;
    }
  }
}
