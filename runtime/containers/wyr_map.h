// MAP: an ordered map of untyped key and value pointers, a SET of PAIR records.
//
// Each map keeps its own key comparator and every search and insertion orders by it
// directly, so maps with different comparators can be used at the same time on
// different threads. A map itself belongs to one thread at a time (no lock).
//
// Walking in order:
//   for (SET_NODE* n = MAP_BEGIN(m); n != MAP_END(m); n = successor(&m->_inner_set, n))
//     PAIR* p = MAP_PAIR(n);
#pragma once

#include <cstdint>

#include "runtime/containers/wyr_set.h"

typedef struct PAIR {
  void* _first;   // key
  void* _second;  // value
} PAIR;

// Orders two keys: negative, 0 or positive.
typedef int32_t (*map_key_comparator)(void* key_a, void* key_b);
// Compares a caller's search datum with a stored pair.
typedef int32_t (*map_custom_comparator)(void* user_data, void* pair);

typedef struct MAP {
  SET _inner_set;                 // elements are PAIR*
  map_key_comparator _comp_fun;   // this map's key order
} MAP;

#define MAP_BEGIN(map) SET_BEGIN(&(map)->_inner_set)
#define MAP_END(map) SET_END(&(map)->_inner_set)
#define MAP_PAIR(node) (static_cast<PAIR*>((node)->_data))

// The process-wide pair allocator (and the set node allocator). 0 or 111026.
int map_alloctor_init();
// Releases it; every map must have been cleared. Returns 0.
int map_alloctor_uninit();

int map_init(MAP* map, map_key_comparator comparator);
uint32_t map_size(const MAP* map);

// Copies pair into a new record and inserts it: 0, 111036 when the key is present
// (the old entry stays and the copy is freed), 111026 without memory.
int map_insert_node(MAP* map, const PAIR* pair);
// The value stored under key; 0 with null when absent.
int map_find_node(MAP* map, void* key, void** value);
// Erases the entry of key and frees its pair: 0 or 111037 when absent.
int map_erase_node(MAP* map, void* key);
// The same, handing out the value first (null when absent).
int map_erase_node_1(MAP* map, void* key, void** value);
// The node of key, or the map's end (the header) when absent. Returns 0.
int map_find_iterator(MAP* map, void* key, SET_NODE** node);
// Erases the entry of node and frees its pair: 0, or 111038 for the end.
int map_erase_iterator(MAP* map, SET_NODE* node);
// Searches with compare(user_data, pair): the value (0 with null when absent) or the
// node (the end when absent).
int map_find_node_by_custom_compare_function(map_custom_comparator compare, MAP* map, void* user_data,
                                             void** value);
int map_find_iterator_by_custom_compare_function(map_custom_comparator compare, MAP* map, void* user_data,
                                                 SET_NODE** node);
// Frees every pair and node; the map is empty afterwards.
int map_clear(MAP* map);
