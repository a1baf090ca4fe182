// TaskDataMemroy: the budget of task data buffers of one engine thread.
//
// Hands out the data buffers of tasks and refuses a task that holds too many blocks
// or bytes. Used on its owner thread (the one that made it). A buffer may end up
// being freed on another thread (it travelled with a write, say): FreeMemory there
// does not touch this budget but posts the buffer back to the owner thread, which
// frees and counts it. The owner destroys its manager when it ends; buffers handed
// back later are then freed without counting.
//
// A receive refused for want of budget can wait for memory: each waiter is called once
// on a later turn of the owner thread after a buffer came back to this manager, so the
// receive can try again as soon as there is room instead of on its next retry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

#include "runtime/platform/wyr_thread.h"

class TaskDataMemroy {
 public:
  // The marker in every block header.
  static constexpr uint32_t kMarker = 0xF1F2F3F4u;

  TaskDataMemroy();
  ~TaskDataMemroy();
  TaskDataMemroy(const TaskDataMemroy&) = delete;
  TaskDataMemroy& operator=(const TaskDataMemroy&) = delete;

  // True when the task's outstanding blocks exceed max_blocks or its outstanding
  // bytes exceed max_bytes. A task without a record gets an empty one.
  bool IsUseTooMuchMemory(uint64_t task_id, uint32_t max_blocks, uint64_t max_bytes);
  // A buffer of length bytes for the task, counted in its budget. Unless force is
  // set, 111031 when the task is over either limit; 111026 without memory.
  int AllocMemory(uint64_t task_id, uint32_t max_blocks, uint64_t max_bytes, char** out_buffer,
                  uint32_t length, bool force, const char* file, int line);
  // Frees a buffer of AllocMemory. -1 for null, 111041 when the block's header does
  // not carry the marker (not ours, or overwritten: nothing is freed). On the owner
  // thread it is counted and freed; on another thread it is posted back to the owner.
  int FreeMemory(char* buffer);

  // Calls wake(context) once, on a later turn of the owner thread (from its message
  // dispatch, never inside FreeMemory), after a buffer of any task came back. A waiter
  // already waiting is not added twice; one that still finds no room waits again.
  // Owner thread only.
  typedef void (*MemoryWake)(void* context);
  void WaitForMemory(MemoryWake wake, void* context);
  // The context waits no more (it is called no more, also from a wake already due).
  void StopWaiting(void* context);
  size_t WaiterCount() const { return m_waiters.size(); }

  // Outstanding blocks and bytes of a task; false when it has no record.
  bool GetTaskUsage(uint64_t task_id, uint32_t* blocks, uint64_t* bytes) const;
  // Tasks with a record.
  size_t TaskCount() const { return m_tasks.size(); }

 private:
  struct Usage {
    uint32_t blocks_allocated;
    uint32_t blocks_freed;
    uint64_t bytes_allocated;
    uint64_t bytes_freed;
  };
  struct Waiter {
    MemoryWake wake;
    void* context;
  };
  static void FreeOnOwnerThread(struct TAG_MSG* msg);
  static void WakeOnOwnerThread(struct TAG_MSG* msg);
  void Release(char* buffer);
  void PostWake();

  std::deque<Waiter> m_waiters;
  std::deque<Waiter> m_waking;  // the waiters a running wake has still to call
  bool m_wakePosted = false;    // a wake message is on its way to the owner thread

  std::map<uint64_t, Usage> m_tasks;
  WYR_TASK_ID m_owner;
  uint64_t m_serial;  // names this manager in its blocks; never reused
};

// The calling engine thread's manager, kept in its slot of the thread table.
// Makes it: 0, 111026, or 111041 off the table.
int zv_init_thread_task_memory_manager();
// Destroys it (the owner thread does, when it ends). Returns 0.
int zv_uninit_thread_task_memory_manager();
// The manager, null when none was made.
TaskDataMemroy* zv_get_thread_task_memory_manager();
