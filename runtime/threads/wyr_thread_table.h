// The engine thread table: the download, data-checker, file-system and network
// threads, and how work crosses between them.
//
// Five slots, filled in order and never reused until the whole table is torn down.
// Each table thread sleeps on its own libev loop (its waitable container) and is woken
// by its notice. Work reaches it only as TAG_MSG records posted into the queue it
// keeps for the sending thread; it serves its senders in rotation, at most 20
// messages in a row from one.
//
// A request is answered exactly once, through the poster's callback on the poster's
// thread: with the result, with 9981 when the poster withdrew the id, with 9983 when
// the worker was stopping. Only a request that post_message refuses (111025, 111033)
// gets no call. The queue cap refuses requests, never answers: an answer always goes
// through (past the cap it waits in an overflow list of the same sender).
//
// The table itself is filled before the threads use it. Each thread's own slots (its
// message-info map, timer, file-system table, task memory manager, container and
// user-data word) are touched only by that thread.
#pragma once

#include <cstdint>
#include <new>

#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/wyr_msg.h"
#include "runtime/threads/wyr_notice.h"
#include "runtime/platform/wyr_thread.h"

// Slots of the table; the engine uses four.
constexpr uint32_t ZV_MAX_THREADS = 5;
// Entries a sender queue holds at most.
constexpr int32_t ZV_THREAD_QUEUE_LIMIT = 32767;
// Messages a thread takes in a row from one sender before the next gets a turn.
constexpr uint32_t ZV_MSGS_IN_A_ROW = 20;
// First message id of every thread.
constexpr uint64_t ZV_FIRST_MSG_ID = 10000;
// Stack of a table thread. The download thread runs all engine logic, the
// file-system thread SQLite and the network thread TLS handshakes: 64 KiB overflows
// there on Linux. (The sanitizer builds multiply it, see wyr_create_task.)
constexpr uint32_t ZV_THREAD_STACK_SIZE = 4u * 1024u * 1024u;

typedef void (*zv_thread_fn)(void* arg);

// Sets up the node allocators and clears the table; slots an earlier table left (its
// threads stopped, no uinit) are released as uinit does. Returns 0 or 111026.
int zv_thread_manager_init();
// Releases every slot (queues, notices, records) and the allocators. Call it only
// after every table thread has stopped. Returns 0.
int zv_thread_manager_uinit();

// Takes the next slot and starts a thread there: on the new thread the init function
// runs first (the caller blocks until it has returned), then the main function. With
// with_notice the thread gets a notice (started on its loop by the thread itself,
// add_notice_handle(container, get_wait_fd())). Returns 0, 111026, 111041 when the
// table is full, or the platform's thread-creation error.
int zv_create_thread(zv_thread_fn init_fn, void* init_arg, zv_thread_fn main_fn, void* main_arg,
                     int with_notice, WYR_TASK_ID* out_thread);
// Asks the thread to stop, wakes it, and blocks until its main function has returned
// and the thread has ended. Never by the thread itself; a thread that is not in the
// table is ignored, and a repeated stop only waits for the end (the thread is joined
// once). From the moment it is called, requests from
// other threads to this one are refused with 111025; every request accepted before
// is queued by the time the thread sees the stop, so its stopping pass takes it.
// Answers (and the thread's posts to itself) are still taken. Returns 0.
int zv_stop_thread(WYR_TASK_ID thread);
// The calling thread's stop-requested flag.
int zv_need_stop_thread();
// True when the calling thread is a table thread.
bool zv_is_table_thread();

// Queues msg on the target's queue for the calling thread and wakes the target. 0;
// 111025 when the target has stopped (for a request: is stopping); 111033 when a request finds the queue full;
// 111041 when either thread is not a table thread. An answer (the worker posting the
// record back to its source) is never refused for being over the cap.
int post_message(WYR_TASK_ID target_thread, TAG_MSG* msg);
// As post_message, for hand-backs that must never be refused for the cap (answers,
// buffers returned to the thread that gave them out): 0, or 111025 / 111041.
int post_message_always(WYR_TASK_ID target_thread, TAG_MSG* msg);
// The calling thread's next message, null when none is queued. Returns 0.
int pop_message(TAG_MSG** out_msg);

// The calling thread's next message id: 10000, 10001, ... (unique per thread).
uint64_t alloc_msg_id();
// Records id -> msg in the calling thread's message-info map (overwrites). Returns 0.
int push_msg_info_to_thread(uint64_t id, TAG_MSG* msg);
// Looks the id up: 0 with the entry, or -1 with null when absent.
int get_msg_info_from_thread(uint64_t id, TAG_MSG** out_msg);
// Like get, and removes the entry. Success proves the operation was not withdrawn.
int pop_msg_info_from_thread(uint64_t id, TAG_MSG** out_msg);

// The notice of a table thread (null when it has none or is not in the table).
NOTICE_HANDLE get_notice_fd(WYR_TASK_ID thread);
// The calling thread's own notice, to add to its container.
NOTICE_HANDLE get_wait_fd();
WAITABLE_CONTAINER* get_wait_container_ptr();
WAITABLE_CONTAINER get_wait_container();
void** get_thread_user_data_ptr();
void* get_thread_user_data();
// The calling thread's file-system table.
int zv_set_thread_file_system(void* table);
void* zv_get_thread_file_system();
// The calling thread's timer slot and task-memory slot (null off the table).
void** zv_thread_timer_slot();
void** zv_thread_task_memory_slot();

// The object a thread keeps in one of those slots (its timer, its task memory
// manager), made, ended and read the same way. Run on the slot's own thread; slot is
// what the slot function gave (null off the table).
//
// Makes the object when the slot is still empty; one already there is kept.
// WYR_ERR_INVALID_ARG off the table, WYR_ERR_NO_MEMORY when it cannot be made.
template <typename T>
int zv_thread_slot_create(void** slot) {
  if (slot == nullptr)
    return WYR_ERR_INVALID_ARG;
  if (*slot == nullptr) {
    *slot = new (std::nothrow) T;
    if (*slot == nullptr)
      return WYR_ERR_NO_MEMORY;
  }
  return SUCCESS;
}

// Deletes the object and empties the slot; nothing to do off the table or when empty.
template <typename T>
int zv_thread_slot_destroy(void** slot) {
  if (slot != nullptr) {
    delete static_cast<T*>(*slot);
    *slot = nullptr;
  }
  return SUCCESS;
}

// The object in the slot, or null (off the table, or not made yet).
template <typename T>
T* zv_thread_slot_get(void** slot) {
  return slot != nullptr ? static_cast<T*>(*slot) : nullptr;
}

// The request/answer steps every worker follows.
//
// Caller (a table thread): registers msg under a new id and posts it to target. On
// success writes the id and returns 0; otherwise the id is removed again and the
// post's error returned (the caller still owns msg and its block, and the callback
// will never be called). The caller sets _type, _callback, _user_data, _param and
// _handler before; this sets _source_thread, _dest_thread and _msg_id.
int zv_post_request(WYR_TASK_ID target, TAG_MSG* msg, uint64_t* out_id);
// Worker: stores result and detail, sets the response step as the next handler and
// posts the record back to its source. Always delivered while the source runs.
int zv_post_answer(TAG_MSG* msg, uint32_t result, int32_t detail, msg_handler response_step);
// Response step, on the caller's thread: removes the id and gives the result to hand
// to the callback: 9981 when the id had been withdrawn, else the worker's result.
int32_t zv_take_answer(TAG_MSG* msg);
// One pass of an engine thread's loop: takes every queued message, writing stop into
// each one's _is_stop, then runs their handlers in the order taken. Returns how many.
uint32_t zv_dispatch_messages(uint32_t stop);
// Batches the calling thread's wake-ups: between hold and release its posts are
// queued at once as always, but each target thread is woken only once, by the
// release, however many records it was sent meanwhile. For a thread that answers many
// operations in one turn (the network thread after its sockets became ready) and
// never blocks while holding. Not nested; a thread that ends holding is released.
void zv_hold_notices();
void zv_release_notices();
// Withdraws an operation: a later answer then carries 9981. 0, or -1 when the id is
// not registered (already answered, or never issued).
int zv_withdraw_request(uint64_t id);
