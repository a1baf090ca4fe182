#include "runtime/threads/WyrAsynEventManager.h"

#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/wyr_msg.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

uint64_t engine_alloc_msg_id() { return alloc_msg_id(); }

const AsynEventThreadOps kEngineOps = {
    &wyr_msg_alloc, &wyr_msg_free, &engine_alloc_msg_id, &push_msg_info_to_thread, &pop_msg_info_from_thread,
    &post_message,
};

}  // namespace

const AsynEventThreadOps* wyr_engine_asyn_event_ops() { return &kEngineOps; }

WyrAsynEventManager::~WyrAsynEventManager() { Clear(); }

int WyrAsynEventManager::BindEvent(IAsynEvent* event) {
  TAG_MSG* msg = m_ops->alloc_msg();
  if (msg == nullptr)
    return WYR_ERR_NO_MEMORY;
  WYR_TASK_ID self = wyr_get_self_taskid();
  msg->_handler = OnMessage;
  msg->_user_data = this;
  // The record carries the table's functions: the handler needs them before it may
  // touch the manager, which may be gone by then.
  msg->_param = const_cast<AsynEventThreadOps*>(m_ops);
  msg->_source_thread = self;
  msg->_dest_thread = self;
  msg->_msg_id = m_ops->alloc_msg_id();
  int rc = m_ops->push_msg_info(msg->_msg_id, msg);
  if (rc == SUCCESS) {
    rc = m_ops->post(self, msg);
    if (rc != SUCCESS) {
      TAG_MSG* ignored = nullptr;
      m_ops->pop_msg_info(msg->_msg_id, &ignored);
    }
  }
  if (rc != SUCCESS) {
    m_ops->free_msg(msg);
    return rc;
  }
  m_events.emplace(msg->_msg_id, event);
  return SUCCESS;
}

// Runs on the manager's thread when it takes the message.
void WyrAsynEventManager::OnMessage(TAG_MSG* msg) {
  const auto* ops = static_cast<const AsynEventThreadOps*>(msg->_param);
  TAG_MSG* registered = nullptr;
  // A withdrawn id means the manager cleared the event (and may be gone).
  if (ops->pop_msg_info(msg->_msg_id, &registered) == SUCCESS) {
    auto* manager = static_cast<WyrAsynEventManager*>(msg->_user_data);
    auto it = manager->m_events.find(msg->_msg_id);
    if (it != manager->m_events.end()) {
      IAsynEvent* event = it->second;
      manager->m_events.erase(it);
      // Run may destroy the manager; nothing of it is touched afterwards.
      event->Run();
      delete event;
    }
  }
  ops->free_msg(msg);
}

void WyrAsynEventManager::Clear() {
  std::map<uint64_t, IAsynEvent*> events;
  events.swap(m_events);
  for (auto& entry : events) {
    TAG_MSG* ignored = nullptr;
    m_ops->pop_msg_info(entry.first, &ignored);
    delete entry.second;
  }
}
