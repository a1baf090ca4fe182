#include "runtime/containers/wyr_map.h"

#include <pthread.h>

#include <atomic>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"

namespace {

std::atomic<wyr_slab*> g_pair_slab{nullptr};
pthread_mutex_t g_pair_slab_lock = PTHREAD_MUTEX_INITIALIZER;

// What a search by key carries into the tree: the key and the map's own comparator,
// on the caller's stack, so no state is shared between maps or threads.
struct KeySearch {
  map_key_comparator comp;
  void* key;
};

int32_t compare_key_with_pair(void* user_data, void* element) {
  auto* search = static_cast<KeySearch*>(user_data);
  return search->comp(search->key, static_cast<PAIR*>(element)->_first);
}

PAIR* new_pair(const PAIR* from) {
  wyr_slab* slab = g_pair_slab.load(std::memory_order_acquire);
  if (!slab) {
    if (map_alloctor_init() != SUCCESS)
      return nullptr;
    slab = g_pair_slab.load(std::memory_order_acquire);
  }
  PAIR* pair = nullptr;
  if (mpool_get_slip(slab, &pair) != SUCCESS)
    return nullptr;
  *pair = *from;
  return pair;
}

void free_pair(PAIR* pair) { mpool_free_slip(g_pair_slab.load(std::memory_order_acquire), pair); }

SET_NODE* find_key(MAP* map, void* key) {
  if (!map->_comp_fun)
    return MAP_END(map);
  KeySearch search{map->_comp_fun, key};
  SET_NODE* node = nullptr;
  set_find_iterator_by_custom_compare_function(compare_key_with_pair, &map->_inner_set, &search, &node);
  return node;
}

}  // namespace

int map_alloctor_init() {
  int rc = set_alloctor_init();
  if (rc != SUCCESS)
    return rc;
  pthread_mutex_lock(&g_pair_slab_lock);
  if (!g_pair_slab.load(std::memory_order_relaxed)) {
    wyr_slab* slab = nullptr;
    rc = mpool_create_slab(sizeof(PAIR), 1024, 0, &slab);
    if (rc == SUCCESS)
      g_pair_slab.store(slab, std::memory_order_release);
  }
  pthread_mutex_unlock(&g_pair_slab_lock);
  return rc;
}

int map_alloctor_uninit() {
  pthread_mutex_lock(&g_pair_slab_lock);
  wyr_slab* slab = g_pair_slab.exchange(nullptr, std::memory_order_acq_rel);
  if (slab)
    mpool_destory_slab(slab);
  pthread_mutex_unlock(&g_pair_slab_lock);
  return SUCCESS;
}

int map_init(MAP* map, map_key_comparator comparator) {
  // The inner set gets no comparator of its own: every map operation orders by the
  // map's key comparator through a search record.
  set_init(&map->_inner_set, nullptr);
  map->_comp_fun = comparator;
  return SUCCESS;
}

uint32_t map_size(const MAP* map) { return set_size(&map->_inner_set); }

int map_insert_node(MAP* map, const PAIR* pair) {
  if (!map->_comp_fun || !pair)
    return WYR_ERR_INVALID_ARG;
  PAIR* copy = new_pair(pair);
  if (!copy)
    return WYR_ERR_NO_MEMORY;
  SET_NODE* node = set_alloc_setnode(copy);
  if (!node) {
    free_pair(copy);
    return WYR_ERR_NO_MEMORY;
  }
  KeySearch search{map->_comp_fun, copy->_first};
  int rc = set_insert_setnode_by_custom_compare_function(compare_key_with_pair, &map->_inner_set, &search, node);
  if (rc != SUCCESS) {
    set_free_setnode(node);
    free_pair(copy);
  }
  return rc;
}

int map_find_node(MAP* map, void* key, void** value) {
  SET_NODE* node = find_key(map, key);
  *value = node == MAP_END(map) ? nullptr : MAP_PAIR(node)->_second;
  return SUCCESS;
}

int map_erase_node(MAP* map, void* key) {
  void* value = nullptr;
  return map_erase_node_1(map, key, &value);
}

int map_erase_node_1(MAP* map, void* key, void** value) {
  SET_NODE* node = find_key(map, key);
  if (node == MAP_END(map)) {
    *value = nullptr;
    return WYR_ERR_NOT_FOUND;
  }
  *value = MAP_PAIR(node)->_second;
  return map_erase_iterator(map, node);
}

int map_find_iterator(MAP* map, void* key, SET_NODE** node) {
  *node = find_key(map, key);
  return SUCCESS;
}

int map_erase_iterator(MAP* map, SET_NODE* node) {
  if (node == MAP_END(map))
    return WYR_ERR_SENTINEL;
  PAIR* pair = MAP_PAIR(node);
  int rc = set_erase_iterator(&map->_inner_set, node);
  if (rc == SUCCESS)
    free_pair(pair);
  return rc;
}

int map_find_node_by_custom_compare_function(map_custom_comparator compare, MAP* map, void* user_data,
                                             void** value) {
  SET_NODE* node = nullptr;
  set_find_iterator_by_custom_compare_function(compare, &map->_inner_set, user_data, &node);
  *value = node == MAP_END(map) ? nullptr : MAP_PAIR(node)->_second;
  return SUCCESS;
}

int map_find_iterator_by_custom_compare_function(map_custom_comparator compare, MAP* map, void* user_data,
                                                 SET_NODE** node) {
  return set_find_iterator_by_custom_compare_function(compare, &map->_inner_set, user_data, node);
}

int map_clear(MAP* map) {
  for (SET_NODE* n = MAP_BEGIN(map); n != MAP_END(map); n = successor(&map->_inner_set, n))
    free_pair(MAP_PAIR(n));
  return set_clear(&map->_inner_set);
}
