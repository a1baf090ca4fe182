#include "runtime/containers/wyr_list.h"

#include <pthread.h>

#include <atomic>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"

namespace {

std::atomic<wyr_slab*> g_list_slab{nullptr};
pthread_mutex_t g_list_slab_lock = PTHREAD_MUTEX_INITIALIZER;

LIST_NODE* new_node(void* data) {
  wyr_slab* slab = g_list_slab.load(std::memory_order_acquire);
  if (!slab) {
    // Lists are plain values that callers make without an init call of the module;
    // the allocator comes with the first node.
    if (list_alloctor_init() != SUCCESS)
      return nullptr;
    slab = g_list_slab.load(std::memory_order_acquire);
  }
  LIST_NODE* node = nullptr;
  if (mpool_get_slip(slab, &node) != SUCCESS)
    return nullptr;
  node->_data = data;
  node->_prev = node->_next = nullptr;
  return node;
}

void free_node(LIST_NODE* node) { mpool_free_slip(g_list_slab.load(std::memory_order_acquire), node); }

// Points the nodes next to the sentinel back at it after the list record moved.
void relink_sentinel(LIST* list) {
  if (list->_list_size == 0) {
    list->_list_nil._next = list->_list_nil._prev = &list->_list_nil;
  } else {
    list->_list_nil._next->_prev = &list->_list_nil;
    list->_list_nil._prev->_next = &list->_list_nil;
  }
}

}  // namespace

int list_alloctor_init() {
  pthread_mutex_lock(&g_list_slab_lock);
  int rc = SUCCESS;
  if (!g_list_slab.load(std::memory_order_relaxed)) {
    wyr_slab* slab = nullptr;
    rc = mpool_create_slab(sizeof(LIST_NODE), 1024, 0, &slab);
    if (rc == SUCCESS)
      g_list_slab.store(slab, std::memory_order_release);
  }
  pthread_mutex_unlock(&g_list_slab_lock);
  return rc;
}

int list_alloctor_uninit() {
  pthread_mutex_lock(&g_list_slab_lock);
  wyr_slab* slab = g_list_slab.exchange(nullptr, std::memory_order_acq_rel);
  if (slab)
    mpool_destory_slab(slab);
  pthread_mutex_unlock(&g_list_slab_lock);
  return SUCCESS;
}

int list_init(LIST* list) {
  list->_list_nil._data = nullptr;
  list->_list_nil._next = list->_list_nil._prev = &list->_list_nil;
  list->_list_size = 0;
  return SUCCESS;
}

uint32_t list_size(const LIST* list) { return list ? list->_list_size : 0; }

int list_push(LIST* list, void* data) { return list_insert(list, data, &list->_list_nil); }

int list_insert(LIST* list, void* data, LIST_NODE* node) {
  LIST_NODE* fresh = new_node(data);
  if (!fresh)
    return WYR_ERR_NO_MEMORY;
  fresh->_next = node;
  fresh->_prev = node->_prev;
  node->_prev->_next = fresh;
  node->_prev = fresh;
  ++list->_list_size;
  return SUCCESS;
}

int list_pop(LIST* list, void** data) {
  if (list->_list_size == 0) {
    *data = nullptr;
    return SUCCESS;
  }
  LIST_NODE* first = list->_list_nil._next;
  *data = first->_data;
  return list_erase(list, first);
}

int list_erase(LIST* list, LIST_NODE* node) {
  if (node == &list->_list_nil)
    return WYR_ERR_SENTINEL;
  node->_prev->_next = node->_next;
  node->_next->_prev = node->_prev;
  free_node(node);
  --list->_list_size;
  return SUCCESS;
}

int list_clear(LIST* list) {
  LIST_NODE* node = list->_list_nil._next;
  while (node != &list->_list_nil) {
    LIST_NODE* next = node->_next;
    free_node(node);
    node = next;
  }
  return list_init(list);
}

int list_swap(LIST* a, LIST* b) {
  LIST tmp = *a;
  *a = *b;
  *b = tmp;
  relink_sentinel(a);
  relink_sentinel(b);
  return SUCCESS;
}

uint32_t list_cat_and_clear(LIST* destination, LIST* source) {
  uint32_t moved = source->_list_size;
  if (moved == 0)
    return 0;
  LIST_NODE* first = source->_list_nil._next;
  LIST_NODE* last = source->_list_nil._prev;
  LIST_NODE* dest_last = destination->_list_nil._prev;
  dest_last->_next = first;
  first->_prev = dest_last;
  last->_next = &destination->_list_nil;
  destination->_list_nil._prev = last;
  destination->_list_size += moved;
  list_init(source);
  return moved;
}
