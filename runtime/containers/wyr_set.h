// SET: a red-black tree of untyped element pointers ordered by a comparator.
//
// The tree hangs off a header node: the header's parent is the root, its left the
// leftmost and its right the rightmost node, and every absent child (and the root's
// parent) points to the header. An empty set's header points to itself. Nodes come
// from a process-wide record allocator and keep their element when the tree is
// rebalanced, so a node a caller holds stays valid until it is erased.
//
// No lock: a set belongs to one thread at a time.
//
// Walking in order: for (SET_NODE* n = SET_BEGIN(s); n != SET_END(s); n = successor(s, n)) ...
#pragma once

#include <cstdint>

constexpr int32_t WYR_SET_RED = 1;
constexpr int32_t WYR_SET_BLACK = 0;

typedef struct SET_NODE {
  void* _data;
  struct SET_NODE* _left;
  struct SET_NODE* _parent;
  struct SET_NODE* _right;
  int32_t _color;  // WYR_SET_RED or WYR_SET_BLACK
} SET_NODE;

// Orders two elements: negative when a comes first, 0 when equal, positive after.
typedef int32_t (*set_data_comparator)(void* a, void* b);
// Compares a caller's search datum with an element, in the same sense.
typedef int32_t (*set_custom_comparator)(void* user_data, void* element);

typedef struct SET {
  uint32_t _set_size;
  set_data_comparator _comp_fun;
  SET_NODE _set_nil;  // the header
} SET;

#define SET_BEGIN(set) ((set)->_set_nil._left)
#define SET_END(set) (&(set)->_set_nil)
#define SET_DATA(node) ((node)->_data)

// The process-wide node allocator; the first call makes it. 0 or 111026.
int set_alloctor_init();
// Releases it; every set must have been cleared. Returns 0.
int set_alloctor_uninit();

int set_init(SET* set, set_data_comparator comparator);
uint32_t set_size(const SET* set);

// Inserts a new node for element: 0, 111036 when an equal element is present,
// 111026 without memory.
int set_insert_node(SET* set, void* element);
// The same with a node the caller holds (its element set); the set owns it after a
// success. 111036 when an equal element is present (the node stays the caller's).
int set_insert_setnode(SET* set, SET_NODE* node);
// Inserts node, ordering with compare(user_data, element) instead of the set's
// comparator; user_data must describe node's element. Same results.
int set_insert_setnode_by_custom_compare_function(set_custom_comparator compare, SET* set, void* user_data,
                                                  SET_NODE* node);

// The node holding an element equal to key, or the header when absent. Returns 0.
int set_find_iterator(SET* set, void* key, SET_NODE** node);
// The element equal to key: 0, or 9928 and null when absent.
int set_find_node(SET* set, void* key, void** element);
// The same searches with compare(user_data, element).
int set_find_iterator_by_custom_compare_function(set_custom_comparator compare, SET* set, void* user_data,
                                                 SET_NODE** node);
int set_find_node_by_custom_compare_function(set_custom_comparator compare, SET* set, void* user_data,
                                             void** element);

// Erases the node of the element equal to key: 0 or 111037 when absent.
int set_erase_node(SET* set, void* key);
// Unlinks, rebalances and frees node: 0, or 111038 for the header.
int set_erase_iterator(SET* set, SET_NODE* node);
// Unlinks and rebalances without freeing; the node is the caller's again. 0 or 111038.
int set_erase_it_without_free(SET* set, SET_NODE* node);
// Frees every node; the set is empty afterwards.
int set_clear(SET* set);

// In-order neighbours; the header at either end. From the header, successor gives the
// first node and predecessor the last.
SET_NODE* successor(SET* set, SET_NODE* node);
SET_NODE* predecessor(SET* set, SET_NODE* node);

// A node from the set allocator for set_insert_setnode (null without memory), and its
// release for a node that was never inserted or was taken out without free.
SET_NODE* set_alloc_setnode(void* element);
void set_free_setnode(SET_NODE* node);
