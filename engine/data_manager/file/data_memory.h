// Data buffers of tasks: every buffer that carries received file data comes from the
// calling engine thread's task data memory and goes back to it through
// data_memory_free_buffer, never through the general allocator.
#pragma once

#include <cstdint>

// Returns a data buffer to the task data memory it came from (counted on the thread
// that gave it out). Null is ignored. Any engine thread.
void data_memory_free_buffer(char* buffer);

// A fresh data buffer of length bytes counted against the task, from the calling
// thread's task data memory; null when none can be had (no manager on the thread, or
// no memory). The per-task limits are not applied: the data side asks only for
// copies of bytes that already arrived.
char* data_memory_alloc_buffer(uint64_t task_id, uint32_t length);
