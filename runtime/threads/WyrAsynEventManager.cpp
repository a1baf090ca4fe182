#include "runtime/threads/WyrAsynEventManager.h"

#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/wyr_msg.h"
#include "runtime/threads/wyr_thread_table.h"

WyrAsynEventManager::~WyrAsynEventManager() { Clear(); }

int WyrAsynEventManager::BindEvent(IAsynEvent* event) {
  TAG_MSG* msg = wyr_msg_alloc();
  if (msg == nullptr)
    return WYR_ERR_NO_MEMORY;
  WYR_TASK_ID self = wyr_get_self_taskid();
  msg->_handler = OnMessage;
  msg->_user_data = this;
  msg->_source_thread = self;
  msg->_dest_thread = self;
  msg->_msg_id = alloc_msg_id();
  int rc = push_msg_info_to_thread(msg->_msg_id, msg);
  if (rc == SUCCESS) {
    rc = post_message(self, msg);
    if (rc != SUCCESS) {
      TAG_MSG* ignored = nullptr;
      pop_msg_info_from_thread(msg->_msg_id, &ignored);
    }
  }
  if (rc != SUCCESS) {
    wyr_msg_free(msg);
    return rc;
  }
  m_events.emplace(msg->_msg_id, event);
  return SUCCESS;
}

// Runs on the manager's thread when it takes the message.
void WyrAsynEventManager::OnMessage(TAG_MSG* msg) {
  TAG_MSG* registered = nullptr;
  // A withdrawn id means the manager cleared the event (and may be gone).
  if (pop_msg_info_from_thread(msg->_msg_id, &registered) == SUCCESS) {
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
  wyr_msg_free(msg);
}

void WyrAsynEventManager::Clear() {
  std::map<uint64_t, IAsynEvent*> events;
  events.swap(m_events);
  for (auto& entry : events) {
    TAG_MSG* ignored = nullptr;
    pop_msg_info_from_thread(entry.first, &ignored);
    delete entry.second;
  }
}
