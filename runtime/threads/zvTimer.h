// zvTimer: the timing wheel of one engine thread.
//
// 100 slots of 10 ms. The wheel neither sleeps nor signals: its owner calls
// PollTimer once per loop turn and every timer that became due fires inside that
// call, on the owner's thread. Every operation, cancels from callbacks included, runs
// on the owner thread; nothing is locked.
//
// Time is read from the monotonic clock (a wall clock step must not fire or stall a
// timer); tests inject a clock of their own.
#pragma once

#include <cstdint>
#include <unordered_map>

struct wyr_slab;

class zvTimer {
 public:
  // Fires a timer started with StartTimer: (timer id, user data 1, user data 2).
  typedef void (*TimerCallbackWithId)(uint64_t id, void* user1, void* user2);
  // Fires a timer started with start_timer: (user data 1, user data 2).
  typedef void (*TimerCallback)(void* user1, void* user2);
  // The wheel's clock: milliseconds that never go back (a backwards step is survived).
  typedef uint64_t (*ClockFn)(void* ctx);

  static constexpr uint32_t kSlotCount = 100;  // slots of the wheel
  static constexpr uint32_t kTickMs = 10;      // one slot's width in milliseconds

  // Reads the clock (wyr_monotonic_ms unless one is given) as the last refresh time.
  explicit zvTimer(ClockFn clock = nullptr, void* clock_ctx = nullptr);
  // Releases buckets and the records of timers still live (owners cancel first).
  ~zvTimer();
  zvTimer(const zvTimer&) = delete;
  zvTimer& operator=(const zvTimer&) = delete;

  // Starts a timer due interval_ms from now (on the 10-ms grid); repeat nonzero re-arms it
  // with the same interval each time it fires (same id). Returns the id (1, 2, 3, ...,
  // never reused), or 0 when no memory was available.
  uint64_t StartTimer(uint32_t interval_ms, int repeat, TimerCallbackWithId callback, void* user1,
                      void* user2);
  // A one-shot timer whose callback gets no id. Writes the id and returns 0, or 1 when
  // no memory was available.
  int start_timer(TimerCallback callback, void* user1, void* user2, uint32_t interval_ms,
                  uint64_t* out_id);
  // Removes the timer so it will not fire. True always, also for ids never handed out
  // or already fired; a callback may cancel its own timer or another due in the same poll.
  bool CancelTimer(uint64_t id);
  // Advances the wheel to the present and fires every due timer. Returns 0.
  int PollTimer();

  // Timers started and not yet fired (one-shot) or cancelled.
  uint32_t GetTimerCount() const { return m_count; }
  // Milliseconds from the last refresh (a poll or a start) until the earliest live
  // timer is due, on the wheel's 10-ms grid; 0 when one is due already, ~0u when none
  // is live. An owner sleeps that long instead of polling at a fixed rate.
  uint32_t MsUntilDue() const;

 private:
  struct TimerMSG;
  struct Bucket;

  int Place(TimerMSG* rec);
  void Refresh();
  void Advance();
  void ExpireSlot(uint32_t slot, uint64_t passed_rounds);
  void RemoveFromSlot(TimerMSG* rec);
  void ExpiredAppend(TimerMSG* rec);
  void ExpiredRemove(TimerMSG* rec);
  uint64_t Start(uint32_t interval_ms, int repeat, TimerCallbackWithId cb_id, TimerCallback cb,
                 void* user1, void* user2);

  ClockFn m_clock;
  void* m_clockCtx;
  uint64_t m_nextId = 0;           // last id handed out
  Bucket* m_slots[kSlotCount] = {};
  uint32_t m_current = 0;          // current slot, 0..99
  uint64_t m_pending = 0;          // whole ticks counted since the wheel last advanced
  uint64_t m_last = 0;             // clock reading of the last refresh, ms
  wyr_slab* m_bucketSlab = nullptr;
  uint32_t m_count = 0;            // live timers
  std::unordered_map<uint64_t, TimerMSG*> m_live;  // id -> record of every live timer
  // Due in the running poll, in the order collected (linked through the records).
  TimerMSG* m_expiredHead = nullptr;
  TimerMSG* m_expiredTail = nullptr;
};

// The calling engine thread's wheel, kept in its slot of the thread table. Run on a
// table thread; the thread destroys its wheel before it ends.
// Makes the wheel: 0, 111026, or 111041 off the table.
int zv_initial_thread_timer();
// Destroys it. Returns 0.
int zv_unitial_thread_timer();
// The wheel, null when none was made.
zvTimer* zv_get_thread_timer();
