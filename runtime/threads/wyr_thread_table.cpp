#include "runtime/threads/wyr_thread_table.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "runtime/platform/wyr_errno.h"
#include "runtime/containers/wyr_list.h"
#include "runtime/containers/wyr_map.h"
#include "runtime/containers/wyr_queue.h"
#include "runtime/containers/wyr_set.h"

namespace {

// The messages one sender posted to one thread. Only the sender pushes and only the
// owner pops. Past the cap, answers wait in the overflow list (linked through
// _queue_next, so delivering one never needs memory); while that list is not empty
// everything from the sender goes there, which keeps the sender's order.
struct SenderQueue {
  QUEUE queue;
  bool inited = false;
  std::mutex overflow_lock;
  TAG_MSG* overflow_head = nullptr;
  TAG_MSG* overflow_tail = nullptr;
  std::atomic<uint32_t> overflow_count{0};
};

}  // namespace

struct TAG_THREAD_INFO {
  SenderQueue queues[ZV_MAX_THREADS];  // queue j: what the thread in slot j posted here
  uint32_t current_sender = 0;         // pop_message rotation
  uint32_t taken_in_a_row = 0;
  uint64_t next_msg_id = ZV_FIRST_MSG_ID;
  std::map<uint64_t, TAG_MSG*>* msg_info = nullptr;  // made and dropped on the thread
  NOTICE_HANDLE notice_handle = nullptr;
  NOTICE_HANDLE wait_handle = nullptr;
  int has_notice = 0;
  std::atomic<int> stop_requested{0};
  // Requests from other threads are refused once the stop has begun; the stop waits
  // for posts already past that check, so that every accepted request is queued
  // before the thread sees the stop and is taken by its stopping pass.
  std::atomic<int> requests_closed{0};
  std::atomic<int> requests_in_flight{0};
  std::atomic<int> stopped{0};
  // Set by the first zv_stop_thread: only that call joins the thread. A second join
  // of the same id is undefined and, once the platform has reused the thread's
  // record, joins some other thread.
  std::atomic<bool> join_claimed{false};
  void* timer = nullptr;
  void* file_system = nullptr;
  void* task_memory = nullptr;
  std::atomic<WYR_TASK_ID> thread_id{};
  TASK_LOCK lock;   // start and stop hand-shakes
  TASK_COND cond;
  bool started = false;  // under lock: the init function has returned
  bool ended = false;    // under lock: the main function has returned
  zv_thread_fn init_fn = nullptr;
  void* init_arg = nullptr;
  zv_thread_fn main_fn = nullptr;
  void* main_arg = nullptr;
  uint32_t slot = 0;
  // On the thread only: wake-ups held back (zv_hold_notices), one bit per target slot.
  bool holding_notices = false;
  uint32_t held_notices = 0;
  WAITABLE_CONTAINER container = nullptr;
  void* user_data = nullptr;
};

namespace {

std::atomic<TAG_THREAD_INFO*> g_threads[ZV_MAX_THREADS];
std::atomic<uint32_t> g_thread_count{0};
std::atomic<WYR_TASK_ID> g_thread_ids[ZV_MAX_THREADS];

thread_local TAG_THREAD_INFO* tls_self = nullptr;

TAG_THREAD_INFO* find_thread(WYR_TASK_ID thread) {
  if (thread == WYR_TASK_ID{})
    return nullptr;  // the id of no thread (and of slots whose start failed)
  // The platform hands the id of an ended thread to the next thread it starts, so a
  // stopped slot and a live one may carry the same id: the live thread is the one
  // meant, and the stopped slot only answers when no live thread has the id.
  uint32_t count = g_thread_count.load(std::memory_order_acquire);
  TAG_THREAD_INFO* ended = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    TAG_THREAD_INFO* info = g_threads[i].load(std::memory_order_acquire);
    if (info == nullptr || !pthread_equal(info->thread_id.load(std::memory_order_acquire), thread))
      continue;
    if (info->stopped.load(std::memory_order_acquire) == 0)
      return info;
    if (ended == nullptr)
      ended = info;
  }
  return ended;
}

void* thread_entry(void* arg) {
  auto* info = static_cast<TAG_THREAD_INFO*>(arg);
  WYR_TASK_ID self = wyr_get_self_taskid();
  info->thread_id.store(self, std::memory_order_release);
  g_thread_ids[info->slot].store(self, std::memory_order_release);
  tls_self = info;

  wyr_task_lock(&info->lock);
  info->msg_info = new std::map<uint64_t, TAG_MSG*>;
  if (info->init_fn != nullptr)
    info->init_fn(info->init_arg);
  info->started = true;
  wyr_task_cond_broadcast(&info->cond);
  wyr_task_unlock(&info->lock);

  info->main_fn(info->main_arg);
  zv_release_notices();

  // Messages still registered here were never answered; they are not ours to free.
  delete info->msg_info;
  info->msg_info = nullptr;
  tls_self = nullptr;
  wyr_task_lock(&info->lock);
  info->stopped.store(1, std::memory_order_release);
  info->ended = true;
  wyr_task_cond_broadcast(&info->cond);
  wyr_task_unlock(&info->lock);
  return nullptr;
}

void overflow_append(SenderQueue& q, TAG_MSG* msg) {
  msg->_queue_next = nullptr;
  if (q.overflow_tail != nullptr)
    q.overflow_tail->_queue_next = msg;
  else
    q.overflow_head = msg;
  q.overflow_tail = msg;
  q.overflow_count.fetch_add(1, std::memory_order_release);
}

int post_queued(TAG_THREAD_INFO* self, TAG_THREAD_INFO* target, TAG_MSG* msg, bool answer);

int post_internal(TAG_THREAD_INFO* target, TAG_MSG* msg, bool answer) {
  TAG_THREAD_INFO* self = tls_self;
  if (self == nullptr || target == nullptr)
    return WYR_ERR_INVALID_ARG;
  if (target->stopped.load(std::memory_order_acquire) != 0)
    return WYR_ERR_THREAD_STOPPED;
  bool counted = !answer && target != self;
  if (counted) {
    target->requests_in_flight.fetch_add(1, std::memory_order_seq_cst);
    if (target->requests_closed.load(std::memory_order_seq_cst) != 0) {
      target->requests_in_flight.fetch_sub(1, std::memory_order_seq_cst);
      return WYR_ERR_THREAD_STOPPED;
    }
  }
  int rc = post_queued(self, target, msg, answer);
  if (counted)
    target->requests_in_flight.fetch_sub(1, std::memory_order_seq_cst);
  return rc;
}

int post_queued(TAG_THREAD_INFO* self, TAG_THREAD_INFO* target, TAG_MSG* msg, bool answer) {
  SenderQueue& q = target->queues[self->slot];
  if (q.overflow_count.load(std::memory_order_acquire) != 0) {
    // Answers already wait past the cap: a request counts as over it, an answer
    // queues behind them.
    if (!answer)
      return WYR_ERR_QUEUE_NO_FREE_NODE;
    std::lock_guard<std::mutex> lk(q.overflow_lock);
    overflow_append(q, msg);
  } else {
    int rc = queue_push(&q.queue, msg);
    if (rc != SUCCESS) {
      if (!answer)
        return rc;
      std::lock_guard<std::mutex> lk(q.overflow_lock);
      overflow_append(q, msg);
    }
  }
  if (self->holding_notices && target != self)
    self->held_notices |= 1u << target->slot;
  else if (target->has_notice)
    notice(target->notice_handle);
  return SUCCESS;
}

TAG_MSG* pop_from(SenderQueue& q) {
  void* data = nullptr;
  queue_pop(&q.queue, &data);
  if (data != nullptr)
    return static_cast<TAG_MSG*>(data);
  if (q.overflow_count.load(std::memory_order_acquire) == 0)
    return nullptr;
  std::lock_guard<std::mutex> lk(q.overflow_lock);
  TAG_MSG* msg = q.overflow_head;
  if (msg != nullptr) {
    q.overflow_head = msg->_queue_next;
    if (q.overflow_head == nullptr)
      q.overflow_tail = nullptr;
    msg->_queue_next = nullptr;
    q.overflow_count.fetch_sub(1, std::memory_order_release);
  }
  return msg;
}

// Frees every slot (its queues, notice and record) and empties the table. The slots'
// threads have all stopped.
void release_slots() {
  uint32_t count = g_thread_count.load();
  for (uint32_t i = 0; i < count; ++i) {
    TAG_THREAD_INFO* info = g_threads[i].load();
    if (info == nullptr)
      continue;
    wyr_uninit_task_cond(&info->cond);
    wyr_uninit_task_lock(&info->lock);
    if (info->has_notice)
      destory_notice_handle(info->notice_handle, info->wait_handle);
    for (SenderQueue& q : info->queues) {
      if (q.inited)
        queue_uninit(&q.queue);
    }
    delete info;
    g_threads[i].store(nullptr);
  }
  g_thread_count.store(0);
  for (auto& id : g_thread_ids)
    id.store(WYR_TASK_ID{});
}

}  // namespace

int zv_thread_manager_init() {
  // The engine's containers take their nodes from process-wide allocators made here.
  int rc = map_alloctor_init();
  if (rc == SUCCESS)
    rc = list_alloctor_init();
  if (rc == SUCCESS)
    rc = set_alloctor_init();
  if (rc == SUCCESS)
    rc = queue_alloctor_init();
  if (rc != SUCCESS)
    return rc;
  // A table an earlier run left filled (its threads stopped, no uinit) is freed, not
  // forgotten.
  release_slots();
  return SUCCESS;
}

int zv_thread_manager_uinit() {
  release_slots();
  queue_alloctor_uninit();
  set_alloctor_uninit();
  list_alloctor_uninit();
  map_alloctor_uninit();
  return SUCCESS;
}

int zv_create_thread(zv_thread_fn init_fn, void* init_arg, zv_thread_fn main_fn, void* main_arg,
                     int with_notice, WYR_TASK_ID* out_thread) {
  uint32_t n = g_thread_count.load();
  if (n >= ZV_MAX_THREADS || main_fn == nullptr)
    return WYR_ERR_INVALID_ARG;
  auto* info = new (std::nothrow) TAG_THREAD_INFO;
  if (info == nullptr)
    return WYR_ERR_NO_MEMORY;
  info->slot = n;
  info->has_notice = with_notice;
  if (with_notice) {
    int rc = create_notice_handle(&info->notice_handle, &info->wait_handle);
    if (rc != SUCCESS) {
      delete info;
      return rc;
    }
  }
  wyr_init_task_lock(&info->lock);
  wyr_init_task_cond(&info->cond);

  // Every thread, the new one included, gets a queue for every sender. The existing
  // threads only ever read queues below the count, so the new ones are not yet seen.
  for (uint32_t i = 0; i <= n; ++i) {
    TAG_THREAD_INFO* t = i == n ? info : g_threads[i].load();
    for (uint32_t j = 0; j <= n; ++j) {
      SenderQueue& q = t->queues[j];
      if (q.inited)
        continue;
      if (queue_init(&q.queue, ZV_THREAD_QUEUE_LIMIT) != SUCCESS) {
        if (i == n) {
          for (SenderQueue& own : info->queues)
            if (own.inited)
              queue_uninit(&own.queue);
          wyr_uninit_task_cond(&info->cond);
          wyr_uninit_task_lock(&info->lock);
          if (with_notice)
            destory_notice_handle(info->notice_handle, info->wait_handle);
          delete info;
        }
        return WYR_ERR_NO_MEMORY;
      }
      q.inited = true;
    }
  }

  info->init_fn = init_fn;
  info->init_arg = init_arg;
  info->main_fn = main_fn;
  info->main_arg = main_arg;
  g_threads[n].store(info, std::memory_order_release);
  g_thread_count.store(n + 1, std::memory_order_release);

  wyr_task_lock(&info->lock);
  WYR_TASK_ID thread{};
  int rc = wyr_create_task(thread_entry, ZV_THREAD_STACK_SIZE, info, &thread);
  if (rc != 0) {
    info->stopped.store(1, std::memory_order_release);
    info->ended = true;
    wyr_task_unlock(&info->lock);
    return rc;  // the slot stays counted, marked stopped
  }
  while (!info->started)
    wyr_task_cond_wait(&info->cond, &info->lock);
  wyr_task_unlock(&info->lock);
  if (out_thread != nullptr)
    *out_thread = thread;
  return SUCCESS;
}

int zv_stop_thread(WYR_TASK_ID thread) {
  TAG_THREAD_INFO* info = find_thread(thread);
  if (info == nullptr)
    return SUCCESS;
  info->requests_closed.store(1, std::memory_order_seq_cst);
  while (info->requests_in_flight.load(std::memory_order_seq_cst) != 0)
    std::this_thread::yield();  // a post between its check and its push: a few instructions
  info->stop_requested.store(1, std::memory_order_release);
  if (info->has_notice)
    notice(info->notice_handle);
  wyr_task_lock(&info->lock);
  while (!info->ended)
    wyr_task_cond_wait(&info->cond, &info->lock);
  wyr_task_unlock(&info->lock);
  // Joined rather than detached: no table thread outlives its stop, so the table can
  // be torn down right after. A repeated stop only waits for the end above.
  if (!info->join_claimed.exchange(true, std::memory_order_acq_rel))
    wyr_join_task(thread);
  return SUCCESS;
}

int zv_need_stop_thread() {
  return tls_self != nullptr ? tls_self->stop_requested.load(std::memory_order_acquire) : 0;
}

bool zv_is_table_thread() { return tls_self != nullptr; }

int post_message(WYR_TASK_ID target_thread, TAG_MSG* msg) {
  TAG_THREAD_INFO* self = tls_self;
  TAG_THREAD_INFO* target = find_thread(target_thread);
  if (self == nullptr || target == nullptr)
    return WYR_ERR_INVALID_ARG;
  // A worker handing a record back to the thread that posted it.
  bool answer = target != self &&
                pthread_equal(msg->_dest_thread, self->thread_id.load(std::memory_order_relaxed)) &&
                pthread_equal(msg->_source_thread, target_thread);
  return post_internal(target, msg, answer);
}

int post_message_always(WYR_TASK_ID target_thread, TAG_MSG* msg) {
  return post_internal(find_thread(target_thread), msg, true);
}

int pop_message(TAG_MSG** out_msg) {
  *out_msg = nullptr;
  TAG_THREAD_INFO* self = tls_self;
  if (self == nullptr)
    return SUCCESS;
  uint32_t count = g_thread_count.load(std::memory_order_acquire);
  for (uint32_t attempt = 0; attempt < count; ++attempt) {
    if (self->current_sender >= count)
      self->current_sender = 0;
    TAG_MSG* msg = pop_from(self->queues[self->current_sender]);
    if (msg != nullptr)
      ++self->taken_in_a_row;
    if (msg == nullptr || self->taken_in_a_row >= ZV_MSGS_IN_A_ROW) {
      self->current_sender = (self->current_sender + 1) % count;
      self->taken_in_a_row = 0;
    }
    if (msg != nullptr) {
      *out_msg = msg;
      return SUCCESS;
    }
  }
  return SUCCESS;
}

uint64_t alloc_msg_id() { return tls_self != nullptr ? tls_self->next_msg_id++ : 0; }

int push_msg_info_to_thread(uint64_t id, TAG_MSG* msg) {
  if (tls_self == nullptr || tls_self->msg_info == nullptr)
    return WYR_ERR_INVALID_ARG;
  (*tls_self->msg_info)[id] = msg;
  return SUCCESS;
}

int get_msg_info_from_thread(uint64_t id, TAG_MSG** out_msg) {
  *out_msg = nullptr;
  if (tls_self == nullptr || tls_self->msg_info == nullptr)
    return -1;
  auto it = tls_self->msg_info->find(id);
  if (it == tls_self->msg_info->end())
    return -1;
  *out_msg = it->second;
  return SUCCESS;
}

int pop_msg_info_from_thread(uint64_t id, TAG_MSG** out_msg) {
  *out_msg = nullptr;
  if (tls_self == nullptr || tls_self->msg_info == nullptr)
    return -1;
  auto it = tls_self->msg_info->find(id);
  if (it == tls_self->msg_info->end())
    return -1;
  *out_msg = it->second;
  tls_self->msg_info->erase(it);
  return SUCCESS;
}

NOTICE_HANDLE get_notice_fd(WYR_TASK_ID thread) {
  TAG_THREAD_INFO* info = find_thread(thread);
  return info != nullptr ? info->notice_handle : nullptr;
}

NOTICE_HANDLE get_wait_fd() { return tls_self != nullptr ? tls_self->wait_handle : nullptr; }
WAITABLE_CONTAINER* get_wait_container_ptr() { return tls_self != nullptr ? &tls_self->container : nullptr; }
WAITABLE_CONTAINER get_wait_container() { return tls_self != nullptr ? tls_self->container : nullptr; }
void** get_thread_user_data_ptr() { return tls_self != nullptr ? &tls_self->user_data : nullptr; }
void* get_thread_user_data() { return tls_self != nullptr ? tls_self->user_data : nullptr; }

int zv_set_thread_file_system(void* table) {
  if (tls_self == nullptr)
    return WYR_ERR_INVALID_ARG;
  tls_self->file_system = table;
  return SUCCESS;
}
void* zv_get_thread_file_system() { return tls_self != nullptr ? tls_self->file_system : nullptr; }
void** zv_thread_timer_slot() { return tls_self != nullptr ? &tls_self->timer : nullptr; }
void** zv_thread_task_memory_slot() { return tls_self != nullptr ? &tls_self->task_memory : nullptr; }

int zv_post_request(WYR_TASK_ID target, TAG_MSG* msg, uint64_t* out_id) {
  TAG_THREAD_INFO* self = tls_self;
  if (self == nullptr)
    return WYR_ERR_INVALID_ARG;
  msg->_source_thread = self->thread_id.load(std::memory_order_relaxed);
  msg->_dest_thread = target;
  msg->_msg_id = alloc_msg_id();
  int rc = push_msg_info_to_thread(msg->_msg_id, msg);
  if (rc != SUCCESS)
    return rc;
  rc = post_internal(find_thread(target), msg, false);
  if (rc != SUCCESS) {
    TAG_MSG* ignored = nullptr;
    pop_msg_info_from_thread(msg->_msg_id, &ignored);
    return rc;
  }
  if (out_id != nullptr)
    *out_id = msg->_msg_id;
  return SUCCESS;
}

int zv_post_answer(TAG_MSG* msg, uint32_t result, int32_t detail, msg_handler response_step) {
  msg->_result = result;
  msg->_detail = detail;
  msg->_handler = response_step;
  return post_internal(find_thread(msg->_source_thread), msg, true);
}

uint32_t zv_dispatch_messages(uint32_t stop) {
  // Taken first, run after: what the handlers post to this thread waits for the next
  // pass. A handler that dispatches again works on its own segment of the batch.
  thread_local std::vector<TAG_MSG*> batch;
  if (batch.capacity() == 0)
    batch.reserve(1000);
  size_t first = batch.size();
  for (;;) {
    TAG_MSG* msg = nullptr;
    pop_message(&msg);
    if (msg == nullptr)
      break;
    msg->_is_stop = stop;
    batch.push_back(msg);
  }
  size_t last = batch.size();
  for (size_t i = first; i < last; ++i) {
    TAG_MSG* msg = batch[i];
    msg->_handler(msg);
  }
  batch.resize(first);
  return static_cast<uint32_t>(last - first);
}

void zv_hold_notices() {
  if (tls_self != nullptr)
    tls_self->holding_notices = true;
}

void zv_release_notices() {
  TAG_THREAD_INFO* self = tls_self;
  if (self == nullptr)
    return;
  self->holding_notices = false;
  uint32_t held = self->held_notices;
  self->held_notices = 0;
  for (uint32_t slot = 0; held != 0; ++slot, held >>= 1) {
    if ((held & 1u) == 0)
      continue;
    TAG_THREAD_INFO* target = g_threads[slot].load(std::memory_order_acquire);
    if (target != nullptr && target->has_notice)
      notice(target->notice_handle);
  }
}

int32_t zv_take_answer(TAG_MSG* msg) {
  TAG_MSG* registered = nullptr;
  if (pop_msg_info_from_thread(msg->_msg_id, &registered) != SUCCESS)
    return WYR_ERR_MSG_CANCELLED;
  return static_cast<int32_t>(msg->_result);
}

int zv_withdraw_request(uint64_t id) {
  TAG_MSG* msg = nullptr;
  return pop_msg_info_from_thread(id, &msg);
}
