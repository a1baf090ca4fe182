#include "vipchannel/zv_common/high_speed_queue.h"

int high_speed_queue_init(high_speed_queue* queue, int32_t reserve) { return queue_init_unlocked(queue, reserve); }
int high_speed_queue_uninit(high_speed_queue* queue) { return queue_uninit(queue); }
int32_t high_speed_queue_size(high_speed_queue* queue) { return queue_size(queue); }
int high_speed_queue_push(high_speed_queue* queue, void* data) { return queue_push(queue, data); }
int high_speed_queue_get_tailptr(high_speed_queue* queue, QUEUE_NODE** node) { return queue_get_tail_ptr(queue, node); }
int high_speed_queue_peek(high_speed_queue* queue, void** data) { return queue_peek(queue, data); }
int high_speed_queue_pop(high_speed_queue* queue, void** data) { return queue_pop(queue, data); }
int high_speed_queue_push_without_alloc(high_speed_queue* queue, void* data) {
  return queue_push_without_alloc(queue, data);
}
int high_speed_queue_pop_without_dealloc(high_speed_queue* queue, void** data) {
  return queue_pop_without_dealloc(queue, data);
}
int high_speed_queue_checke_full(high_speed_queue* queue) { return queue_check_full(queue); }
int high_speed_queue_checke_empty(high_speed_queue* queue) { return queue_check_empty(queue); }
