#include "vipchannel/channel/VipChannelCommandSender.h"

#include "vipchannel/channel/NotifyDnsFinishCommand.h"
#include "vipchannel/channel/VipChannelDnsContainer.h"
#include "vipchannel/hub/StopAllTaskCommand.h"
#include "vipchannel/zv_common/zv_thread_vip.h"
#include "vipchannel/zv_common/zv_vip_platform.h"

namespace {

std::mutex& instance_lock() {
  static auto* m = new std::mutex;
  return *m;
}

std::shared_ptr<VipChannelCommandSender>& instance() {
  static auto* p = new std::shared_ptr<VipChannelCommandSender>;
  return *p;
}

// A lookup answered on the channel thread itself: its callback runs from a message
// the thread posts to itself, once the current callback has returned.
void run_posted_answer(TAG_MSG* msg) {
  auto* command = static_cast<NotifyDnsFinishCommand*>(msg->_param);
  if (msg->_is_stop != 0)
    VipChannelDnsContainer::Remove(command->lookup_id());  // the channel is going: no answer
  else
    command->Execute();
  delete command;
  wyr_msg_free_vip(msg);
}

}  // namespace

std::shared_ptr<VipChannelCommandSender> VipChannelCommandSender::GetInstance() {
  std::lock_guard<std::mutex> lk(instance_lock());
  if (!instance())
    instance() = std::make_shared<VipChannelCommandSender>();
  return instance();
}

std::shared_ptr<VipChannelCommandSender> VipChannelCommandSender::Current() {
  std::lock_guard<std::mutex> lk(instance_lock());
  return instance();
}

void VipChannelCommandSender::DestroyInstance() {
  // The channel thread reaches the queue through the singleton: it stays until the
  // closing command has run.
  std::shared_ptr<VipChannelCommandSender> sender = Current();
  if (sender)
    sender->UnInit();
  std::lock_guard<std::mutex> lk(instance_lock());
  if (instance() == sender)
    instance().reset();
}

int VipChannelCommandSender::Init() {
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_initCount == 0 && !m_list)
    m_list = std::make_shared<CommandListVip>();
  return ++m_initCount;
}

void VipChannelCommandSender::UnInit() {
  std::shared_ptr<CommandListVip> list;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_initCount <= 0)
      return;
    if (--m_initCount > 0)
      return;
    list = m_list;
  }
  if (list) {
    StopAllTaskCommand stop;
    list->Exit(&stop);
  }
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_initCount == 0)
    m_list.reset();
}

int VipChannelCommandSender::InitCount() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_initCount;
}

std::shared_ptr<CommandListVip> VipChannelCommandSender::List() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_initCount >= 1 ? m_list : nullptr;
}

int VipChannelCommandSender::Send(HSCommand& command) {
  std::shared_ptr<CommandListVip> list = List();
  if (!list || !list->SendCommand(&command))
    return kVipChannelNotStarted;
  return command.GetResult();
}

int VipChannelCommandSender::NotifyDnsFinish(const char* host, const char* address, zvuagc_addrinfo_cb callback,
                                             uint64_t lookup_id, int result) {
  std::shared_ptr<CommandListVip> list = List();
  if (list && zv_is_vip_thread()) {
    // Sending from the channel thread would wait for itself (and it never takes the
    // queue's state lock, which a waiting sender holds).
    auto* command = new NotifyDnsFinishCommand(host, address, callback, lookup_id, result);
    TAG_MSG* msg = wyr_msg_alloc_vip();
    if (msg != nullptr) {
      msg->_handler = run_posted_answer;
      msg->_param = command;
      if (post_message_vip(wyr_get_self_taskid(), msg) == 0)
        return kVipChannelOk;
      wyr_msg_free_vip(msg);
    }
    delete command;
    VipChannelDnsContainer::Remove(lookup_id);
    return kVipChannelNotStarted;
  }
  NotifyDnsFinishCommand command(host, address, callback, lookup_id, result);
  if (!list || !list->SendCommand(&command)) {
    VipChannelDnsContainer::Remove(lookup_id);
    return kVipChannelNotStarted;
  }
  return command.GetResult();
}

void VipChannelCommandSender::HandleSdkCommand() {
  // The queue outlives UnInit while the closing command runs: take it whatever the
  // count says.
  std::shared_ptr<CommandListVip> list;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    list = m_list;
  }
  if (list)
    list->RunQueued();
}
