// The member channel's own memory, thread-start and process-value functions.
//
// The channel keeps these apart from the engine runtime's: its memory comes straight
// from the platform allocator without source tags, its messages are not pooled, and
// its threads are plain joinable platform threads. Everything else of the platform
// layer (locks, conditions, clocks, notices, loops) the channel takes from the runtime
// unchanged.
//
// The process values are written by the channel's start-up before its thread runs and
// read on that thread afterwards; they take a lock only so that a test or a late
// setter on another thread never reads a text half-written.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/platform/wyr_thread.h"
#include "runtime/threads/wyr_msg.h"

// Platform allocation: 0 with *out set, or 111026 (*out null) when no memory.
int wyr_malloc_vip(uint32_t size, void** out);
// Frees a non-null pointer; 0.
int wyr_free_vip(void* ptr);
// Length of a non-null text (0 for null).
uint32_t wyr_strlen_vip(const char* text);

// A zeroed message record (not pooled); null when no memory.
TAG_MSG* wyr_msg_alloc_vip();
// Frees a record from wyr_msg_alloc_vip; null is ignored.
void wyr_msg_free_vip(TAG_MSG* msg);

// Starts a joinable thread on routine(arg) with default attributes (the stack size is
// ignored); the platform's result.
int wyr_creat_task_vip(wyr_task_entry routine, uint32_t stack_size, void* arg, WYR_TASK_ID* out);
// Joins the thread; the platform's result.
int wyr_finish_task_vip(WYR_TASK_ID thread);

// Process values. A text setter ignores a null text or a length of 0 or less.
void wyr_set_peerid_vip(const char* text, int length);
std::string wyr_get_peerid_vip();
// The storage folder: "./" until set.
void wyr_set_storage_path(const char* text, int length);
std::string wyr_get_storage_path();
// The network type: 1 until set.
void wyr_set_net_type(uint32_t type);
uint32_t get_net_type();
// The product flag: 0 until set.
void wyr_set_velmora_flag(int flag);
int wyr_get_velmora_flag();
// The product version: empty until set.
void wyr_set_product_ver(const char* text, int length);
std::string wyr_get_product_ver();
// Puts every process value back to its initial value (tests, and a channel restart).
void wyr_reset_process_values_vip();
