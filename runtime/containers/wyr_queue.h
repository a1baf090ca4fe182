// QUEUE: a locked FIFO of untyped pointers, the sender queues of the thread table.
//
// The entries live in a ring of nodes. The head node's successor is an empty dummy
// node; the entries follow it in order up to the tail node, and the nodes after the
// tail back to the head are spare, ready for the next push. Popped nodes stay in the
// ring as spares unless the queue holds more nodes than its limit allows, so a busy
// queue stops allocating once it has grown to its working size.
//
// Counters are 16-bit and compared as signed 16-bit differences, so a queue holds at
// most WYR_QUEUE_MAX_ENTRIES entries; a push past that is refused with 111033.
//
// Thread use: the operations that read or change the entries take the queue's mutex,
// so any thread may push while the owner pops. queue_init, queue_uninit and
// queue_get_tail_ptr take no lock; queue_reserved and queue_recycle take none either
// and are run under the mutex by the balancing checks. A queue made by
// queue_init_unlocked never takes its mutex: it is for a queue that one thread pushes
// and pops, or whose users order their calls themselves.
#pragma once

#include <pthread.h>

#include <cstdint>

constexpr int32_t WYR_QUEUE_MAX_ENTRIES = 32767;

typedef struct QUEUE_NODE {
  void* data;
  struct QUEUE_NODE* next;
} QUEUE_NODE;

typedef struct QUEUE {
  QUEUE_NODE* head;        // its successor is the dummy node
  QUEUE_NODE* tail;        // the last entry, or the dummy when empty
  uint16_t push_count;     // pushed entries (wraps)
  uint16_t pop_count;      // popped entries (wraps); size = pushed - popped
  uint16_t alloc_count;    // nodes added beyond the two of queue_init (wraps)
  uint16_t dealloc_count;  // nodes released (wraps); node count = added - released
  uint16_t limit;          // nodes above limit - base are released on pop
  uint16_t base;
  uint16_t shrink_count;   // consecutive balancing calls that found the queue sparse
  uint16_t grow_count;     // consecutive balancing calls that found the queue full
  bool unlocked;           // made by queue_init_unlocked: lock is never taken
  pthread_mutex_t lock;
} QUEUE;

// The process-wide allocator of queue nodes; the first call makes it, later calls do
// nothing. 0 or 111026.
int queue_alloctor_init();
// Releases it; every queue must have been uninitialised. Returns 0.
int queue_alloctor_uninit();

// Clears the queue, sets the limit (2 when below 3, at most 32,767) and makes the
// two-node ring. 0 or 111026.
int queue_init(QUEUE* queue, int32_t limit);
// The same, for a queue whose operations take no lock (see above); its nodes come from
// the platform allocator, not the shared slab, so it needs no queue_alloctor_init.
int queue_init_unlocked(QUEUE* queue, int32_t limit);
// Frees every node of the ring; entries still queued are dropped (not freed).
int queue_uninit(QUEUE* queue);
// Number of entries.
int32_t queue_size(QUEUE* queue);
// Number of nodes added and not released (besides the two of queue_init).
int32_t queue_node_count(QUEUE* queue);
// Appends data, into a spare node or a new one. 0, 111026 when no node can be had,
// 111033 when the queue already holds 32,767 entries.
int queue_push(QUEUE* queue, void* data);
// Removes the first entry into *data (null and 0 when empty). The emptied node stays
// as a spare unless the size or node count exceeds limit - base.
int queue_pop(QUEUE* queue, void** data);
// The first entry without removing it (null when empty). Returns 0.
int queue_peek(QUEUE* queue, void** data);
// The tail node (the dummy when empty). Returns 0.
int queue_get_tail_ptr(QUEUE* queue, QUEUE_NODE** node);
// Appends only into a spare node: 0, or 111033 when none is free.
int queue_push_without_alloc(QUEUE* queue, void* data);
// Removes the first entry and always keeps its node. Returns 0.
int queue_pop_without_dealloc(QUEUE* queue, void** data);
// Adds spare nodes until the node count reaches count (2 when below 3) and sets the
// limit to that number. 0 or 111026. Takes no lock.
int queue_reserved(QUEUE* queue, int32_t count);
// Releases spare nodes until the node count equals max(size, limit - base). Takes no
// lock. Returns 0.
int queue_recycle(QUEUE* queue);
// Balancing check of a producer: after 12 calls in a row that find the queue sparse
// it lowers the release threshold; after 12 that find it full it reserves more nodes.
int queue_check_full(QUEUE* queue);
// Balancing check of a consumer: after 12 calls in a row that find fewer entries than
// half the nodes it lowers the limit and releases the surplus spares.
int queue_check_empty(QUEUE* queue);
