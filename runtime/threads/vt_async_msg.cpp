#include "runtime/threads/vt_async_msg.h"

#include <ev.h>

#include <new>

#include "runtime/platform/wyr_errno.h"
#include "runtime/containers/wyr_list.h"
#include "runtime/platform/wyr_memory.h"

struct vt_async_looper {
  LIST pending;  // VT_MSG*, in posting order
  ev_async watcher;
  struct ev_loop* loop;
  int32_t next_queue_id;
};

namespace {

constexpr int32_t kFirstQueueId = 10000;
vt_async_looper* g_looper = nullptr;
// The calls the watcher took for the turn that runs now and has not made yet. A call
// may withdraw a queue (its owner goes away) or tear the looper down; what it
// withdraws must not run after it, so withdrawals look here as well as in the
// pending list.
LIST* g_running_batch = nullptr;

// Runs on the loop's thread. Only what was pending when the watcher fired runs now;
// functions posted by these calls wait for the next turn.
void looper_fired(struct ev_loop*, ev_async* w, int) {
  auto* looper = static_cast<vt_async_looper*>(w->data);
  LIST batch;
  list_init(&batch);
  list_cat_and_clear(&batch, &looper->pending);
  LIST* outer = g_running_batch;
  g_running_batch = &batch;
  for (;;) {
    void* data = nullptr;
    list_pop(&batch, &data);
    if (data == nullptr)
      break;
    auto* msg = static_cast<VT_MSG*>(data);
    msg->function(msg->data);
    vt_deallocate_msg_new(msg);
  }
  g_running_batch = outer;
}

void free_pending(LIST* list, bool all, int32_t queue_id) {
  if (list == nullptr)
    return;
  for (LIST_NODE* n = LIST_BEGIN(list); n != LIST_END(list);) {
    LIST_NODE* next = LIST_NEXT(n);
    auto* msg = static_cast<VT_MSG*>(LIST_VALUE(n));
    if (all || msg->queue_id == queue_id) {
      wyr_free(msg->data);
      vt_deallocate_msg_new(msg);
      list_erase(list, n);
    }
    n = next;
  }
}

}  // namespace

int vt_async_msg_new_looper_init(struct ev_loop* loop) {
  if (g_looper != nullptr)
    return SUCCESS;
  int rc = list_alloctor_init();
  if (rc != SUCCESS)
    return rc;
  auto* looper = new (std::nothrow) vt_async_looper;
  if (looper == nullptr)
    return WYR_ERR_NO_MEMORY;
  list_init(&looper->pending);
  looper->loop = loop;
  looper->next_queue_id = kFirstQueueId;
  ev_async_init(&looper->watcher, looper_fired);
  looper->watcher.data = looper;
  ev_async_start(loop, &looper->watcher);
  g_looper = looper;
  return SUCCESS;
}

int vt_async_msg_new_looper_uninit() {
  vt_async_looper* looper = g_looper;
  if (looper == nullptr)
    return SUCCESS;
  g_looper = nullptr;
  free_pending(&looper->pending, true, 0);
  free_pending(g_running_batch, true, 0);
  ev_async_stop(looper->loop, &looper->watcher);
  delete looper;
  return SUCCESS;
}

int vt_async_msg_new_queue_init(VT_ASYNC_MSG_QUEUE* queue) {
  queue->looper = g_looper;
  if (g_looper == nullptr) {
    queue->queue_id = 0;
    return WYR_ERR_INVALID_ARG;
  }
  if (g_looper->next_queue_id < 0)
    g_looper->next_queue_id = kFirstQueueId;
  queue->queue_id = g_looper->next_queue_id;
  // Counted without overflow: past the largest id it turns negative and restarts.
  g_looper->next_queue_id = static_cast<int32_t>(static_cast<uint32_t>(g_looper->next_queue_id) + 1u);
  return SUCCESS;
}

int vt_async_msg_new_queue_uninit(VT_ASYNC_MSG_QUEUE* queue) {
  if (g_looper != nullptr && queue->looper == g_looper) {
    free_pending(&g_looper->pending, false, queue->queue_id);
    free_pending(g_running_batch, false, queue->queue_id);
  }
  queue->looper = nullptr;
  return SUCCESS;
}

int vt_async_msg_new_post_function(VT_ASYNC_MSG_QUEUE* queue, vt_msg_function function, void* data) {
  vt_async_looper* looper = queue->looper;
  if (looper == nullptr || looper != g_looper || function == nullptr)
    return WYR_ERR_INVALID_ARG;
  VT_MSG* msg = nullptr;
  int rc = vt_allocate_msg_new(&msg, queue->queue_id);
  if (rc != SUCCESS)
    return rc;
  msg->function = function;
  msg->data = data;
  rc = list_push(&looper->pending, msg);
  if (rc != SUCCESS) {
    vt_deallocate_msg_new(msg);
    return rc;
  }
  ev_async_send(looper->loop, &looper->watcher);
  return SUCCESS;
}

int vt_allocate_msg_new(VT_MSG** out, int32_t queue_id) {
  VT_MSG* msg = nullptr;
  int rc = wyr_malloc(sizeof(VT_MSG), &msg);
  if (rc != SUCCESS) {
    *out = nullptr;
    return rc;
  }
  *msg = VT_MSG{nullptr, queue_id, nullptr};
  *out = msg;
  return SUCCESS;
}

int vt_deallocate_msg_new(VT_MSG* msg) {
  wyr_free(msg);
  return SUCCESS;
}
