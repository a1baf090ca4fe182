#include "runtime/containers/wyr_queue.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"

namespace {

std::atomic<wyr_slab*> g_queue_slab{nullptr};
pthread_mutex_t g_queue_slab_lock = PTHREAD_MUTEX_INITIALIZER;

// Balancing calls in a row before a check acts.
constexpr uint16_t kBalanceCalls = 12;

int32_t size_of(const QUEUE* q) { return static_cast<int16_t>(static_cast<uint16_t>(q->push_count - q->pop_count)); }

int32_t nodes_of(const QUEUE* q) {
  return static_cast<int16_t>(static_cast<uint16_t>(q->alloc_count - q->dealloc_count));
}

int32_t threshold_of(const QUEUE* q) { return static_cast<int16_t>(static_cast<uint16_t>(q->limit - q->base)); }

QUEUE_NODE* new_node(const QUEUE* q) {
  if (q->unlocked) {
    auto* node = static_cast<QUEUE_NODE*>(std::malloc(sizeof(QUEUE_NODE)));
    if (node) {
      node->data = nullptr;
      node->next = nullptr;
    }
    return node;
  }
  wyr_slab* slab = g_queue_slab.load(std::memory_order_acquire);
  if (!slab)
    return nullptr;
  QUEUE_NODE* node = nullptr;
  if (mpool_get_slip(slab, &node) != SUCCESS)
    return nullptr;
  node->data = nullptr;
  node->next = nullptr;
  return node;
}

void free_node(const QUEUE* q, QUEUE_NODE* node) {
  if (q->unlocked)
    std::free(node);
  else
    mpool_free_slip(g_queue_slab.load(std::memory_order_acquire), node);
}

int push_locked(QUEUE* q, void* data, bool may_alloc) {
  if (size_of(q) >= WYR_QUEUE_MAX_ENTRIES)
    return WYR_ERR_QUEUE_NO_FREE_NODE;
  QUEUE_NODE* node = q->tail->next;
  if (node == q->head) {  // no spare node
    if (!may_alloc)
      return WYR_ERR_QUEUE_NO_FREE_NODE;
    node = new_node(q);
    if (!node)
      return WYR_ERR_NO_MEMORY;
    node->next = q->head;
    q->tail->next = node;
    ++q->alloc_count;
  }
  node->data = data;
  q->tail = node;
  ++q->push_count;
  return SUCCESS;
}

int pop_locked(QUEUE* q, void** data, bool may_release) {
  if (size_of(q) == 0) {
    *data = nullptr;
    return SUCCESS;
  }
  QUEUE_NODE* dummy = q->head->next;
  QUEUE_NODE* first = dummy->next;
  *data = first->data;
  first->data = nullptr;  // the first entry's node is the new dummy
  ++q->pop_count;
  int32_t threshold = threshold_of(q);
  if (may_release && (size_of(q) > threshold || nodes_of(q) > threshold)) {
    q->head->next = first;
    free_node(q, dummy);
    ++q->dealloc_count;
  } else {
    // The old head drops behind the new head, that is after the tail: a spare.
    q->head = dummy;
  }
  return SUCCESS;
}

int reserve_nodes(QUEUE* q, int32_t count) {
  int32_t target = count < 3 ? 2 : std::min(count, WYR_QUEUE_MAX_ENTRIES);
  int rc = SUCCESS;
  while (nodes_of(q) < target) {
    QUEUE_NODE* node = new_node(q);
    if (!node) {
      rc = WYR_ERR_NO_MEMORY;
      break;
    }
    node->next = q->tail->next;
    q->tail->next = node;
    ++q->alloc_count;
  }
  q->limit = static_cast<uint16_t>(target + q->base);
  return rc;
}

void recycle_nodes(QUEUE* q) {
  int32_t target = std::max(size_of(q), threshold_of(q));
  while (nodes_of(q) > target && q->tail->next != q->head) {
    QUEUE_NODE* spare = q->tail->next;
    q->tail->next = spare->next;
    free_node(q, spare);
    ++q->dealloc_count;
  }
}

// The queue's mutex, or nothing for an unlocked queue.
class QueueGuard {
 public:
  explicit QueueGuard(QUEUE* q) : q_(q) {
    if (!q_->unlocked)
      pthread_mutex_lock(&q_->lock);
  }
  ~QueueGuard() {
    if (!q_->unlocked)
      pthread_mutex_unlock(&q_->lock);
  }
  QueueGuard(const QueueGuard&) = delete;
  QueueGuard& operator=(const QueueGuard&) = delete;

 private:
  QUEUE* q_;
};

}  // namespace

int queue_alloctor_init() {
  pthread_mutex_lock(&g_queue_slab_lock);
  int rc = SUCCESS;
  if (!g_queue_slab.load(std::memory_order_relaxed)) {
    wyr_slab* slab = nullptr;
    rc = mpool_create_slab(sizeof(QUEUE_NODE), 1024, 0, &slab);
    if (rc == SUCCESS)
      g_queue_slab.store(slab, std::memory_order_release);
  }
  pthread_mutex_unlock(&g_queue_slab_lock);
  return rc;
}

int queue_alloctor_uninit() {
  pthread_mutex_lock(&g_queue_slab_lock);
  wyr_slab* slab = g_queue_slab.exchange(nullptr, std::memory_order_acq_rel);
  if (slab)
    mpool_destory_slab(slab);
  pthread_mutex_unlock(&g_queue_slab_lock);
  return SUCCESS;
}

namespace {

int init_ring(QUEUE* queue, int32_t limit, bool unlocked) {
  std::memset(queue, 0, sizeof(*queue));
  queue->unlocked = unlocked;
  if (!unlocked) {
    int rc = queue_alloctor_init();
    if (rc != SUCCESS)
      return rc;
  }
  int32_t lim = limit < 3 ? 2 : std::min(limit, WYR_QUEUE_MAX_ENTRIES);
  queue->limit = static_cast<uint16_t>(lim + queue->base);
  QUEUE_NODE* a = new_node(queue);
  QUEUE_NODE* b = new_node(queue);
  if (!a || !b) {
    if (a)
      free_node(queue, a);
    if (b)
      free_node(queue, b);
    return WYR_ERR_NO_MEMORY;
  }
  a->next = b;
  b->next = a;
  queue->head = a;
  queue->tail = b;
  pthread_mutex_init(&queue->lock, nullptr);
  return SUCCESS;
}

}  // namespace

int queue_init(QUEUE* queue, int32_t limit) { return init_ring(queue, limit, false); }

// Its nodes come from the platform allocator rather than the shared slab, so that an
// unlocked queue does not depend on the slab's life (the engine's thread table
// releases it at its teardown).
int queue_init_unlocked(QUEUE* queue, int32_t limit) { return init_ring(queue, limit, true); }

int queue_uninit(QUEUE* queue) {
  if (!queue->head)
    return SUCCESS;
  QUEUE_NODE* node = queue->head;
  do {
    QUEUE_NODE* next = node->next;
    free_node(queue, node);
    node = next;
  } while (node != queue->head);
  queue->head = nullptr;
  queue->tail = nullptr;
  pthread_mutex_destroy(&queue->lock);
  return SUCCESS;
}

int32_t queue_size(QUEUE* queue) {
  QueueGuard guard(queue);
  return size_of(queue);
}

int32_t queue_node_count(QUEUE* queue) {
  QueueGuard guard(queue);
  return nodes_of(queue);
}

int queue_push(QUEUE* queue, void* data) {
  QueueGuard guard(queue);
  return push_locked(queue, data, true);
}

int queue_pop(QUEUE* queue, void** data) {
  QueueGuard guard(queue);
  return pop_locked(queue, data, true);
}

int queue_peek(QUEUE* queue, void** data) {
  QueueGuard guard(queue);
  *data = size_of(queue) == 0 ? nullptr : queue->head->next->next->data;
  return SUCCESS;
}

int queue_get_tail_ptr(QUEUE* queue, QUEUE_NODE** node) {
  *node = queue->tail;
  return SUCCESS;
}

int queue_push_without_alloc(QUEUE* queue, void* data) {
  QueueGuard guard(queue);
  return push_locked(queue, data, false);
}

int queue_pop_without_dealloc(QUEUE* queue, void** data) {
  QueueGuard guard(queue);
  return pop_locked(queue, data, false);
}

int queue_reserved(QUEUE* queue, int32_t count) { return reserve_nodes(queue, count); }

int queue_recycle(QUEUE* queue) {
  recycle_nodes(queue);
  return SUCCESS;
}

int queue_check_full(QUEUE* queue) {
  QueueGuard guard(queue);
  int rc = SUCCESS;
  int32_t size = size_of(queue);
  int32_t nodes = nodes_of(queue);
  if (nodes > 0 && size < nodes - 1) {
    queue->grow_count = 0;
    if (size < nodes / 2) {
      if (++queue->shrink_count >= kBalanceCalls) {
        queue->base = static_cast<uint16_t>(queue->limit - std::max(nodes / 2, 2));
        queue->shrink_count = 0;
      }
    } else {
      queue->shrink_count = 0;
    }
  } else {
    queue->shrink_count = 0;
    if (++queue->grow_count >= kBalanceCalls) {
      rc = reserve_nodes(queue, std::max(nodes * 3 / 2, nodes + 1));
      queue->grow_count = 0;
    }
  }
  return rc;
}

int queue_check_empty(QUEUE* queue) {
  QueueGuard guard(queue);
  int32_t nodes = nodes_of(queue);
  if (size_of(queue) < nodes / 2) {
    if (++queue->shrink_count >= kBalanceCalls) {
      queue->limit = static_cast<uint16_t>(std::max(nodes / 2, 2) + queue->base);
      recycle_nodes(queue);
      queue->shrink_count = 0;
    }
  } else {
    queue->shrink_count = 0;
  }
  return SUCCESS;
}
