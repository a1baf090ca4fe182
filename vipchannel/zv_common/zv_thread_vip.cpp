#include "vipchannel/zv_common/zv_thread_vip.h"

#include <atomic>
#include <map>
#include <new>

#include "runtime/platform/wyr_errno.h"
#include "vipchannel/zv_common/high_speed_queue.h"
#include "vipchannel/zv_common/zv_vip_platform.h"

namespace {

struct VipThreadInfo {
  high_speed_queue queues[ZV_VIP_MAX_THREADS];  // queue j: what the thread in slot j posted here
  bool queue_ready[ZV_VIP_MAX_THREADS] = {false, false};
  int current_queue = 0;  // pop rotation, owner only
  int taken_in_a_row = 0;
  uint64_t next_msg_id = ZV_VIP_FIRST_MSG_ID;
  std::map<uint64_t, TAG_MSG*>* msg_info = nullptr;  // made and dropped on the thread
  NOTICE_HANDLE notice_handle = nullptr;             // guarded by lock once the thread runs
  NOTICE_HANDLE wait_handle = nullptr;
  uint8_t has_notice = 0;
  std::atomic<uint8_t> stop{0};
  std::atomic<WYR_TASK_ID> thread_id{};
  zv_vip_thread_fn body = nullptr;
  zv_vip_thread_fn start = nullptr;
  void* start_arg = nullptr;
  void* body_arg = nullptr;
  int slot = 0;
  WAITABLE_CONTAINER container = nullptr;
  void* user_data = nullptr;
  TASK_LOCK lock;  // start and stop hand-shakes, the queues of other senders, the notice
  TASK_COND cond;
  bool started = false;  // under lock
  bool ended = false;    // under lock: the body returned, queues and notice are gone
  bool joined = false;   // under lock: a stop has claimed the join
};

std::atomic<VipThreadInfo*> g_records[ZV_VIP_MAX_THREADS];
std::atomic<int> g_count{0};
thread_local VipThreadInfo* t_self = nullptr;

VipThreadInfo* find(WYR_TASK_ID id) {
  int n = g_count.load(std::memory_order_acquire);
  for (int i = 0; i < n && i < ZV_VIP_MAX_THREADS; ++i) {
    VipThreadInfo* r = g_records[i].load(std::memory_order_acquire);
    if (r != nullptr && pthread_equal(r->thread_id.load(std::memory_order_acquire), id))
      return r;
  }
  return nullptr;
}

void free_record(VipThreadInfo* r) {
  wyr_uninit_task_cond(&r->cond);
  wyr_uninit_task_lock(&r->lock);
  delete r;
}

void* thread_entry(void* arg) {
  auto* r = static_cast<VipThreadInfo*>(arg);
  r->thread_id.store(wyr_get_self_taskid(), std::memory_order_release);
  t_self = r;
  wyr_task_lock(&r->lock);
  r->msg_info = new std::map<uint64_t, TAG_MSG*>;
  if (r->start != nullptr)
    r->start(r->start_arg);
  r->started = true;
  wyr_task_cond_signal(&r->cond);
  wyr_task_unlock(&r->lock);

  if (r->body != nullptr)
    r->body(r->body_arg);

  // The teardown happens under the lock: a stop signalling the notice or another
  // table thread posting holds it too, so neither can reach what is freed here.
  wyr_task_lock(&r->lock);
  delete r->msg_info;
  r->msg_info = nullptr;
  if (r->notice_handle != nullptr) {
    del_notice_handle(r->container, r->notice_handle);
    destory_notice_handle(r->notice_handle, r->wait_handle);
    r->notice_handle = nullptr;
    r->wait_handle = nullptr;
  }
  for (int j = 0; j < ZV_VIP_MAX_THREADS; ++j) {
    if (r->queue_ready[j]) {
      high_speed_queue_uninit(&r->queues[j]);
      r->queue_ready[j] = false;
    }
  }
  r->ended = true;
  wyr_task_cond_signal(&r->cond);
  wyr_task_unlock(&r->lock);
  t_self = nullptr;
  return nullptr;
}

// The owner pops queue j; the queue of another sender is shared with that sender.
int pop_from(VipThreadInfo* self, int j, void** out) {
  *out = nullptr;
  if (j == self->slot)
    return self->queue_ready[j] ? high_speed_queue_pop(&self->queues[j], out) : SUCCESS;
  wyr_task_lock(&self->lock);
  int rc = self->queue_ready[j] ? high_speed_queue_pop(&self->queues[j], out) : SUCCESS;
  wyr_task_unlock(&self->lock);
  return rc;
}

}  // namespace

int zv_thread_manager_init_vip() {
  for (int i = 0; i < ZV_VIP_MAX_THREADS; ++i) {
    VipThreadInfo* r = g_records[i].exchange(nullptr);
    if (r != nullptr)
      free_record(r);
  }
  g_count.store(0);
  return SUCCESS;
}

int zv_thread_manager_uninit_vip() { return zv_thread_manager_init_vip(); }

int zv_create_thread_vip(zv_vip_thread_fn start, void* start_arg, zv_vip_thread_fn body, void* body_arg,
                         int has_notice, WYR_TASK_ID* out_thread) {
  int slot = g_count.load();
  if (slot >= ZV_VIP_MAX_THREADS)
    return WYR_ERR_INVALID_ARG;
  auto* r = new (std::nothrow) VipThreadInfo;
  if (r == nullptr)
    return WYR_ERR_NO_MEMORY;
  r->slot = slot;
  r->has_notice = has_notice != 0 ? 1 : 0;
  if (r->has_notice != 0 && create_notice_handle(&r->notice_handle, &r->wait_handle) != SUCCESS) {
    delete r;
    return WYR_ERR_NO_MEMORY;
  }
  wyr_init_task_lock(&r->lock);
  wyr_init_task_cond(&r->cond);
  const int count = slot + 1;
  int rc = SUCCESS;
  for (int j = 0; j < count && rc == SUCCESS; ++j) {
    rc = high_speed_queue_init(&r->queues[j], ZV_VIP_QUEUE_RESERVE);
    r->queue_ready[j] = rc == SUCCESS;
  }
  // The running threads get a queue for the new sender, under their lock: they may be
  // popping their other queues meanwhile.
  for (int i = 0; i < slot && rc == SUCCESS; ++i) {
    VipThreadInfo* other = g_records[i].load();
    wyr_task_lock(&other->lock);
    if (!other->ended && !other->queue_ready[slot]) {
      rc = high_speed_queue_init(&other->queues[slot], ZV_VIP_QUEUE_RESERVE);
      other->queue_ready[slot] = rc == SUCCESS;
    }
    wyr_task_unlock(&other->lock);
  }
  if (rc != SUCCESS) {
    for (int j = 0; j < count; ++j)
      if (r->queue_ready[j])
        high_speed_queue_uninit(&r->queues[j]);
    if (r->notice_handle != nullptr)
      destory_notice_handle(r->notice_handle, r->wait_handle);
    free_record(r);
    return rc;
  }
  r->start = start;
  r->start_arg = start_arg;
  r->body = body;
  r->body_arg = body_arg;
  g_records[slot].store(r, std::memory_order_release);
  g_count.store(count, std::memory_order_release);

  wyr_task_lock(&r->lock);
  WYR_TASK_ID id{};
  rc = wyr_creat_task_vip(thread_entry, 0, r, &id);
  if (rc == SUCCESS) {
    while (!r->started)
      wyr_task_cond_wait(&r->cond, &r->lock);
  }
  wyr_task_unlock(&r->lock);
  if (rc != SUCCESS) {
    g_count.store(slot, std::memory_order_release);
    g_records[slot].store(nullptr, std::memory_order_release);
    for (int j = 0; j < count; ++j)
      if (r->queue_ready[j])
        high_speed_queue_uninit(&r->queues[j]);
    if (r->notice_handle != nullptr)
      destory_notice_handle(r->notice_handle, r->wait_handle);
    free_record(r);
    return rc;
  }
  if (out_thread != nullptr)
    *out_thread = id;
  return SUCCESS;
}

int zv_stop_thread_vip(WYR_TASK_ID thread) {
  VipThreadInfo* r = find(thread);
  if (r == nullptr || r == t_self)
    return SUCCESS;
  wyr_task_lock(&r->lock);
  r->stop.store(1, std::memory_order_release);
  if (r->notice_handle != nullptr)
    notice(r->notice_handle);
  while (!r->ended)
    wyr_task_cond_wait(&r->cond, &r->lock);
  const bool join = !r->joined;
  r->joined = true;
  wyr_task_unlock(&r->lock);
  if (join)
    wyr_finish_task_vip(thread);
  return SUCCESS;
}

int zv_need_stop_thread_vip() { return t_self != nullptr ? t_self->stop.load(std::memory_order_acquire) : 0; }

bool zv_is_vip_thread() { return t_self != nullptr; }

int post_message_vip(WYR_TASK_ID target_thread, TAG_MSG* msg) {
  VipThreadInfo* self = t_self;
  VipThreadInfo* target = find(target_thread);
  if (self == nullptr || target == nullptr || msg == nullptr)
    return WYR_ERR_INVALID_ARG;
  const int j = self->slot;
  if (target == self) {
    int rc = high_speed_queue_push(&self->queues[j], msg);
    // The thread is awake now, but the wake-up keeps its next wait from blocking.
    if (rc == SUCCESS && self->notice_handle != nullptr)
      notice(self->notice_handle);
    return rc;
  }
  wyr_task_lock(&target->lock);
  int rc = WYR_ERR_THREAD_STOPPED;
  if (!target->ended && target->queue_ready[j]) {
    rc = high_speed_queue_push(&target->queues[j], msg);
    if (rc == SUCCESS && target->notice_handle != nullptr)
      notice(target->notice_handle);
  }
  wyr_task_unlock(&target->lock);
  return rc;
}

int pop_message_vip(TAG_MSG** out_msg) {
  *out_msg = nullptr;
  VipThreadInfo* self = t_self;
  if (self == nullptr)
    return SUCCESS;
  const int n = g_count.load(std::memory_order_acquire);
  for (int tried = 0; tried < n; ++tried) {
    const int j = self->current_queue % n;
    void* data = nullptr;
    pop_from(self, j, &data);
    if (data != nullptr) {
      if (++self->taken_in_a_row >= ZV_VIP_MSGS_IN_A_ROW) {
        self->current_queue = (j + 1) % n;
        self->taken_in_a_row = 0;
      }
      *out_msg = static_cast<TAG_MSG*>(data);
      return SUCCESS;
    }
    self->current_queue = (j + 1) % n;
    self->taken_in_a_row = 0;
  }
  return SUCCESS;
}

bool has_message_vip() {
  VipThreadInfo* self = t_self;
  if (self == nullptr)
    return false;
  for (int j = 0; j < ZV_VIP_MAX_THREADS; ++j) {
    if (j == self->slot) {
      if (self->queue_ready[j] && high_speed_queue_size(&self->queues[j]) > 0)
        return true;
      continue;
    }
    wyr_task_lock(&self->lock);
    const bool any = self->queue_ready[j] && high_speed_queue_size(&self->queues[j]) > 0;
    wyr_task_unlock(&self->lock);
    if (any)
      return true;
  }
  return false;
}

uint32_t dispatch_messages_vip(uint32_t stop, std::vector<TAG_MSG*>* batch) {
  // A handler that dispatches again works on its own segment of the batch.
  const size_t first = batch->size();
  for (;;) {
    TAG_MSG* msg = nullptr;
    pop_message_vip(&msg);
    if (msg == nullptr)
      break;
    msg->_is_stop = stop;
    batch->push_back(msg);
  }
  const size_t last = batch->size();
  for (size_t i = first; i < last; ++i) {
    TAG_MSG* msg = (*batch)[i];
    if (msg->_handler != nullptr)
      msg->_handler(msg);
    else
      wyr_msg_free_vip(msg);
  }
  batch->resize(first);
  return static_cast<uint32_t>(last - first);
}

uint32_t drain_messages_on_stop_vip() {
  uint32_t ran = 0;
  for (;;) {
    TAG_MSG* msg = nullptr;
    pop_message_vip(&msg);
    if (msg == nullptr)
      return ran;
    msg->_is_stop = 1;
    ++ran;
    if (msg->_handler != nullptr)
      msg->_handler(msg);
    else
      wyr_msg_free_vip(msg);
  }
}

uint64_t alloc_msgid_vip() { return t_self != nullptr ? t_self->next_msg_id++ : 0; }

int push_msginfo_to_thread_vip(uint64_t id, TAG_MSG* msg) {
  if (t_self == nullptr || t_self->msg_info == nullptr)
    return -1;
  (*t_self->msg_info)[id] = msg;
  return SUCCESS;
}

int get_msginfo_form_thread_vip(uint64_t id, TAG_MSG** out_msg) {
  *out_msg = nullptr;
  if (t_self == nullptr || t_self->msg_info == nullptr)
    return -1;
  auto it = t_self->msg_info->find(id);
  if (it == t_self->msg_info->end())
    return -1;
  *out_msg = it->second;
  return SUCCESS;
}

int pop_msginfo_form_thread_vip(uint64_t id, TAG_MSG** out_msg) {
  int rc = get_msginfo_form_thread_vip(id, out_msg);
  if (rc == SUCCESS)
    t_self->msg_info->erase(id);
  return rc;
}

NOTICE_HANDLE get_notice_fd_vip(WYR_TASK_ID thread) {
  VipThreadInfo* r = find(thread);
  return r != nullptr ? r->notice_handle : nullptr;
}

void** get_thread_userdataptr_vip() { return t_self != nullptr ? &t_self->user_data : nullptr; }
void* get_thread_userdata_vip() { return t_self != nullptr ? t_self->user_data : nullptr; }
WAITABLE_CONTAINER* get_wait_container_ptr_vip() { return t_self != nullptr ? &t_self->container : nullptr; }
WAITABLE_CONTAINER get_wait_container_vip() { return t_self != nullptr ? t_self->container : nullptr; }
NOTICE_HANDLE get_wait_fd_vip() { return t_self != nullptr ? t_self->wait_handle : nullptr; }
