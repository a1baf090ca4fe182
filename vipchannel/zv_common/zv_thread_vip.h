// The member channel's thread table: two slots of its own, apart from the engine's.
//
// A table thread sleeps on its own libev loop (its wait container) and receives work
// as TAG_MSG records in one queue per sending table thread. It serves those queues in
// rotation, at most 20 messages in a row from one. Message ids count from 10000 per
// thread; each thread keeps a map of the ids it registered.
//
// Posting wakes the target through its notice, also when a thread posts to itself, so
// a handler that posts an event to its own thread never leaves it asleep with work
// queued. A thread's queue for itself is only ever touched by the thread and takes no
// lock; a queue another table thread pushes into is guarded by the target's lock, as
// is the target's notice, so a post can never reach a thread that is tearing down.
//
// The table is written only while threads are created and torn down, by the thread
// that does so; only table threads may post, and only to table threads.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/platform/wyr_thread.h"
#include "runtime/threads/wyr_msg.h"
#include "runtime/threads/wyr_notice.h"

// Slots of the channel's table.
constexpr int ZV_VIP_MAX_THREADS = 2;
// Reserve target of every sender queue.
constexpr int32_t ZV_VIP_QUEUE_RESERVE = 32767;
// Messages taken in a row from one sender before the next one gets a turn.
constexpr int ZV_VIP_MSGS_IN_A_ROW = 20;
// First message id of every thread.
constexpr uint64_t ZV_VIP_FIRST_MSG_ID = 10000;

typedef void (*zv_vip_thread_fn)(void* arg);

// Clears both slots (records an earlier table left behind with their threads ended
// are released). Returns 0.
int zv_thread_manager_init_vip();
// Frees every record, its lock and condition; the count becomes 0. Only after every
// table thread has stopped. Returns 0.
int zv_thread_manager_uninit_vip();

// Takes the next slot and starts a thread there: start(start_arg) runs first on the
// new thread while the caller waits, then body(body_arg). With has_notice the thread
// gets a wake-up notice (its wait notice, started on its loop by
// zv_net_reactor_init_offline). 0, 111026, 111041 when both slots are taken, or the
// platform's thread-creation error.
int zv_create_thread_vip(zv_vip_thread_fn start, void* start_arg, zv_vip_thread_fn body, void* body_arg,
                         int has_notice, WYR_TASK_ID* out_thread);
// Sets the thread's stop flag, wakes it (when it has a notice) and blocks until its
// body has returned and the thread has ended. Never by the thread itself. A thread not
// in the table is ignored. Returns 0.
int zv_stop_thread_vip(WYR_TASK_ID thread);
// The calling thread's stop flag (0 off the table).
int zv_need_stop_thread_vip();
// True when the calling thread is a table thread.
bool zv_is_vip_thread();

// Queues msg on the target's queue for the calling thread and wakes the target. 0;
// 111041 when either thread is not in the table; 111025 when the target has ended;
// 111033 / 111026 from the queue.
int post_message_vip(WYR_TASK_ID target_thread, TAG_MSG* msg);
// The calling thread's next message by the rotation, null when none. Returns 0.
int pop_message_vip(TAG_MSG** out_msg);
// True when any of the calling thread's queues holds a message.
bool has_message_vip();
// Takes every queued message of the calling thread into batch (appending), writing
// stop into each record's stop flag, then runs their handlers in the order taken and
// drops them from batch. What the handlers post waits for the next call. Returns how
// many ran.
uint32_t dispatch_messages_vip(uint32_t stop, std::vector<TAG_MSG*>* batch);
// Runs the calling thread's messages one at a time, each with the stop flag set,
// until none is queued (also those the handlers post meanwhile). Returns how many.
uint32_t drain_messages_on_stop_vip();

// The calling thread's next message id (0 off the table).
uint64_t alloc_msgid_vip();
// Records id -> msg in the calling thread's map; 0, or -1 off the table.
int push_msginfo_to_thread_vip(uint64_t id, TAG_MSG* msg);
// 0 with the record, or -1 (null) when the id is not in the map.
int get_msginfo_form_thread_vip(uint64_t id, TAG_MSG** out_msg);
// As get, and removes the entry.
int pop_msginfo_form_thread_vip(uint64_t id, TAG_MSG** out_msg);

// The wake-up notice of a table thread (null when it has none or is not in the table).
NOTICE_HANDLE get_notice_fd_vip(WYR_TASK_ID thread);
// The calling thread's record slots (null off the table).
void** get_thread_userdataptr_vip();
void* get_thread_userdata_vip();
WAITABLE_CONTAINER* get_wait_container_ptr_vip();
WAITABLE_CONTAINER get_wait_container_vip();
NOTICE_HANDLE get_wait_fd_vip();
