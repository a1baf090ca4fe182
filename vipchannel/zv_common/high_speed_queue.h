// high_speed_queue: the channel's sender queues. It is the runtime's pointer queue in
// its unlocked mode (one ring implementation for both): the same operations, results
// and balancing, without taking a lock. A queue is used by one thread at a time; the
// thread table orders the calls of a sender and the owner itself.
#pragma once

#include <cstdint>

#include "runtime/containers/wyr_queue.h"

typedef QUEUE high_speed_queue;

// Reserve target 2 when below 3. 0 or 111026.
int high_speed_queue_init(high_speed_queue* queue, int32_t reserve);
int high_speed_queue_uninit(high_speed_queue* queue);
int32_t high_speed_queue_size(high_speed_queue* queue);
// 0, 111026, or 111033 when the queue holds 32,767 entries.
int high_speed_queue_push(high_speed_queue* queue, void* data);
int high_speed_queue_get_tailptr(high_speed_queue* queue, QUEUE_NODE** node);
int high_speed_queue_peek(high_speed_queue* queue, void** data);
// The oldest entry, null when empty.
int high_speed_queue_pop(high_speed_queue* queue, void** data);
// 0, or 111033 when no spare node is left.
int high_speed_queue_push_without_alloc(high_speed_queue* queue, void* data);
int high_speed_queue_pop_without_dealloc(high_speed_queue* queue, void** data);
int high_speed_queue_checke_full(high_speed_queue* queue);
int high_speed_queue_checke_empty(high_speed_queue* queue);
