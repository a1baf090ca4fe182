// tagLIST: a doubly linked list of untyped pointers (timer buckets, pending work).
//
// The list holds a sentinel node: its next is the first node and its prev the last;
// an empty list's sentinel points to itself. Nodes come from a process-wide record
// allocator. No lock: a list belongs to one thread at a time.
//
// Walking: for (LIST_NODE* n = LIST_BEGIN(l); n != LIST_END(l); n = LIST_NEXT(n)) ...
#pragma once

#include <cstdint>

typedef struct LIST_NODE {
  void* _data;
  struct LIST_NODE* _prev;
  struct LIST_NODE* _next;
} LIST_NODE;

typedef struct tagLIST {
  LIST_NODE _list_nil;  // the sentinel
  uint32_t _list_size;
} LIST;

#define LIST_BEGIN(list) ((list)->_list_nil._next)
#define LIST_END(list) (&(list)->_list_nil)
#define LIST_RBEGIN(list) ((list)->_list_nil._prev)
#define LIST_NEXT(node) ((node)->_next)
#define LIST_PREV(node) ((node)->_prev)
#define LIST_VALUE(node) ((node)->_data)

// The process-wide node allocator; the first call makes it. 0 or 111026.
int list_alloctor_init();
// Releases it; every list must have been cleared. Returns 0.
int list_alloctor_uninit();

// Makes the list empty (without freeing: use list_clear for a list with nodes).
int list_init(LIST* list);
// Number of entries; 0 for no list.
uint32_t list_size(const LIST* list);
// Appends data at the end. 0 or 111026.
int list_push(LIST* list, void* data);
// Inserts data before node (before the sentinel: at the end). 0 or 111026.
int list_insert(LIST* list, void* data, LIST_NODE* node);
// Removes the first entry into *data (null and 0 when empty).
int list_pop(LIST* list, void** data);
// Unlinks and frees node; 111038 when node is the sentinel.
int list_erase(LIST* list, LIST_NODE* node);
// Frees every node; the list is empty afterwards.
int list_clear(LIST* list);
// Exchanges the contents of a and b. Returns 0.
int list_swap(LIST* a, LIST* b);
// Moves every node of source to the end of destination and empties source; returns
// the number moved.
uint32_t list_cat_and_clear(LIST* destination, LIST* source);
