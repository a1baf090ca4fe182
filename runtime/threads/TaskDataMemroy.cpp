#include "runtime/threads/TaskDataMemroy.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/threads/wyr_msg.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

// Ahead of every buffer. The last 16 bytes are the block header proper: task id,
// marker and length; the first 16 name the manager and thread that gave it out.
// The manager is named by a serial number that is never handed out twice: a manager
// made later at the same address must not count a buffer of its predecessor.
struct BlockHeader {
  uint64_t owner_serial;
  WYR_TASK_ID owner_thread;
  uint64_t task_id;
  uint32_t marker;
  uint32_t length;
};
static_assert(sizeof(BlockHeader) == 32, "buffers stay 16-byte aligned");

BlockHeader* header_of(char* buffer) { return reinterpret_cast<BlockHeader*>(buffer) - 1; }

std::atomic<uint64_t> g_next_serial{1};

// Managers alive on this thread by serial, so that a buffer handed back after its
// manager was destroyed is recognised.
thread_local std::map<uint64_t, TaskDataMemroy*> tls_live_managers;

TaskDataMemroy* live_manager(uint64_t serial) {
  auto it = tls_live_managers.find(serial);
  return it != tls_live_managers.end() ? it->second : nullptr;
}

}  // namespace

TaskDataMemroy::TaskDataMemroy()
    : m_owner(wyr_get_self_taskid()), m_serial(g_next_serial.fetch_add(1, std::memory_order_relaxed)) {
  tls_live_managers[m_serial] = this;
}

TaskDataMemroy::~TaskDataMemroy() { tls_live_managers.erase(m_serial); }

bool TaskDataMemroy::IsUseTooMuchMemory(uint64_t task_id, uint32_t max_blocks, uint64_t max_bytes) {
  Usage& u = m_tasks.try_emplace(task_id, Usage{0, 0, 0, 0}).first->second;
  return u.blocks_allocated - u.blocks_freed > max_blocks ||
         u.bytes_allocated - u.bytes_freed > max_bytes;
}

int TaskDataMemroy::AllocMemory(uint64_t task_id, uint32_t max_blocks, uint64_t max_bytes,
                                char** out_buffer, uint32_t length, bool force, const char* file,
                                int line) {
  *out_buffer = nullptr;
  if (!force && IsUseTooMuchMemory(task_id, max_blocks, max_bytes))
    return WYR_ERR_TASK_MEMORY_LIMIT;
  void* block = nullptr;
  int rc = wyr_malloc_impl_new(sizeof(BlockHeader) + length, file, line, &block);
  if (rc != SUCCESS)
    return rc;
  auto* h = static_cast<BlockHeader*>(block);
  *h = BlockHeader{m_serial, m_owner, task_id, kMarker, length};
  Usage& u = m_tasks.try_emplace(task_id, Usage{0, 0, 0, 0}).first->second;
  ++u.blocks_allocated;
  u.bytes_allocated += length;
  *out_buffer = reinterpret_cast<char*>(h + 1);
  return SUCCESS;
}

void TaskDataMemroy::Release(char* buffer) {
  BlockHeader* h = header_of(buffer);
  auto it = m_tasks.find(h->task_id);
  if (it != m_tasks.end()) {
    Usage& u = it->second;
    ++u.blocks_freed;
    u.bytes_freed += h->length;
    if (u.blocks_freed == u.blocks_allocated)
      m_tasks.erase(it);
  }
  h->marker = 0;  // a stale pointer to the block no longer reads as a live buffer
  wyr_free(h);
  if (!m_waiters.empty())
    PostWake();
}

void TaskDataMemroy::WaitForMemory(MemoryWake wake, void* context) {
  auto same = [context](const Waiter& w) { return w.context == context; };
  if (std::none_of(m_waiters.begin(), m_waiters.end(), same))
    m_waiters.push_back(Waiter{wake, context});
}

void TaskDataMemroy::StopWaiting(void* context) {
  auto same = [context](const Waiter& w) { return w.context == context; };
  m_waiters.erase(std::remove_if(m_waiters.begin(), m_waiters.end(), same), m_waiters.end());
  m_waking.erase(std::remove_if(m_waking.begin(), m_waking.end(), same), m_waking.end());
}

// One message at a time: frees until it runs add nothing to it.
void TaskDataMemroy::PostWake() {
  if (m_wakePosted)
    return;
  TAG_MSG* msg = wyr_msg_alloc();
  if (msg == nullptr)
    return;  // the waiters' own retries still come
  msg->_param = reinterpret_cast<void*>(static_cast<uintptr_t>(m_serial));
  msg->_handler = WakeOnOwnerThread;
  if (post_message_always(m_owner, msg) != SUCCESS) {
    wyr_msg_free(msg);
    return;
  }
  m_wakePosted = true;
}

// Runs on the owner thread. A manager gone meanwhile has taken its waiters with it.
void TaskDataMemroy::WakeOnOwnerThread(TAG_MSG* msg) {
  const auto serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(msg->_param));
  const bool stopping = msg->_is_stop != 0;
  wyr_msg_free(msg);
  TaskDataMemroy* self = live_manager(serial);
  if (self == nullptr)
    return;
  self->m_wakePosted = false;
  if (stopping)
    return;
  // A waiter called here may wait again (into m_waiters, for the next free) or stop
  // another waiter still in m_waking.
  self->m_waking.swap(self->m_waiters);
  while (!self->m_waking.empty()) {
    Waiter w = self->m_waking.front();
    self->m_waking.pop_front();
    w.wake(w.context);
  }
}

// Runs on the owner thread.
void TaskDataMemroy::FreeOnOwnerThread(TAG_MSG* msg) {
  char* buffer = static_cast<char*>(msg->_param);
  BlockHeader* h = header_of(buffer);
  if (TaskDataMemroy* owner = live_manager(h->owner_serial)) {
    owner->Release(buffer);
  } else {
    h->marker = 0;
    wyr_free(h);
  }
  wyr_msg_free(msg);
}

int TaskDataMemroy::FreeMemory(char* buffer) {
  if (buffer == nullptr)
    return -1;
  BlockHeader* h = header_of(buffer);
  if (h->marker != kMarker)
    return WYR_ERR_INVALID_ARG;
  if (pthread_equal(h->owner_thread, wyr_get_self_taskid())) {
    if (TaskDataMemroy* owner = live_manager(h->owner_serial)) {
      owner->Release(buffer);
    } else {
      h->marker = 0;
      wyr_free(h);
    }
    return SUCCESS;
  }
  // Another thread's buffer: its budget is counted there only.
  TAG_MSG* msg = wyr_msg_alloc();
  if (msg != nullptr) {
    msg->_param = buffer;
    msg->_handler = FreeOnOwnerThread;
    if (post_message_always(h->owner_thread, msg) == SUCCESS)
      return SUCCESS;
    wyr_msg_free(msg);
  }
  // The owner has stopped (its budget went with it) or nothing could be posted: the
  // memory itself must still go.
  h->marker = 0;
  wyr_free(h);
  return SUCCESS;
}

bool TaskDataMemroy::GetTaskUsage(uint64_t task_id, uint32_t* blocks, uint64_t* bytes) const {
  auto it = m_tasks.find(task_id);
  if (it == m_tasks.end())
    return false;
  *blocks = it->second.blocks_allocated - it->second.blocks_freed;
  *bytes = it->second.bytes_allocated - it->second.bytes_freed;
  return true;
}

int zv_init_thread_task_memory_manager() {
  return zv_thread_slot_create<TaskDataMemroy>(zv_thread_task_memory_slot());
}

int zv_uninit_thread_task_memory_manager() {
  return zv_thread_slot_destroy<TaskDataMemroy>(zv_thread_task_memory_slot());
}

TaskDataMemroy* zv_get_thread_task_memory_manager() {
  return zv_thread_slot_get<TaskDataMemroy>(zv_thread_task_memory_slot());
}
