#include "runtime/threads/zvTimer.h"

#include <algorithm>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/platform/wyr_time.h"

// One started timer.
struct zvTimer::TimerMSG {
  uint64_t id;
  uint32_t interval;  // ms
  int32_t slot;       // the slot it sits in while in the wheel
  void* user1;
  void* user2;
  TimerCallbackWithId callback_with_id;
  TimerCallback callback;
  int32_t repeat;
  // In the wheel: its bucket, and its neighbours there in the order they were added.
  // Null bucket: it waits in the expired list of the running poll (same links).
  Bucket* bucket;
  TimerMSG* prev;
  TimerMSG* next;
};

// A group of records of one slot that are due in the same round. Rounds are stored
// as the difference to the previous bucket of the slot.
struct zvTimer::Bucket {
  uint64_t rounds;
  TimerMSG* head;
  TimerMSG* tail;
  Bucket* prev;
  Bucket* next;
};

namespace {
uint64_t monotonic_clock(void*) { return wyr_monotonic_ms(); }
}  // namespace

zvTimer::zvTimer(ClockFn clock, void* clock_ctx)
    : m_clock(clock != nullptr ? clock : monotonic_clock), m_clockCtx(clock_ctx) {
  m_last = m_clock(m_clockCtx);
  // Without a slab StartTimer reports no memory.
  if (mpool_create_slab(sizeof(Bucket), 64, 0, &m_bucketSlab) != SUCCESS)
    m_bucketSlab = nullptr;
}

zvTimer::~zvTimer() {
  for (Bucket*& head : m_slots) {
    while (head != nullptr) {
      Bucket* b = head;
      head = b->next;
      mpool_free_slip(m_bucketSlab, b);
    }
  }
  for (auto& entry : m_live)
    wyr_free(entry.second);
  if (m_bucketSlab != nullptr)
    mpool_destory_slab(m_bucketSlab);
}

uint64_t zvTimer::Start(uint32_t interval_ms, int repeat, TimerCallbackWithId cb_id,
                        TimerCallback cb, void* user1, void* user2) {
  if (m_bucketSlab == nullptr)
    return 0;
  TimerMSG* rec = nullptr;
  if (wyr_malloc(sizeof(TimerMSG), &rec) != SUCCESS)
    return 0;
  *rec = TimerMSG{m_nextId + 1, interval_ms, 0, user1, user2, cb_id, cb, repeat, nullptr, nullptr, nullptr};
  // The interval counts from now: after an idle stretch without polls (no timer was
  // live) the last refresh is long past, and placing against it would make the whole
  // gap count towards the new timer at the next poll.
  Refresh();
  if (Place(rec) != SUCCESS) {
    wyr_free(rec);
    return 0;
  }
  ++m_nextId;
  m_live.emplace(rec->id, rec);
  ++m_count;
  return rec->id;
}

uint64_t zvTimer::StartTimer(uint32_t interval_ms, int repeat, TimerCallbackWithId callback,
                             void* user1, void* user2) {
  return Start(interval_ms, repeat, callback, nullptr, user1, user2);
}

int zvTimer::start_timer(TimerCallback callback, void* user1, void* user2, uint32_t interval_ms,
                         uint64_t* out_id) {
  uint64_t id = Start(interval_ms, 0, nullptr, callback, user1, user2);
  if (id == 0)
    return 1;
  *out_id = id;
  return 0;
}

// The interval counts from the last refresh (a start refreshes first), on the 10-ms
// grid of the clock.
int zvTimer::Place(TimerMSG* rec) {
  uint64_t ticks = m_pending + (m_last % kTickMs + rec->interval) / kTickMs;
  uint32_t slot = static_cast<uint32_t>((m_current + ticks) % kSlotCount);
  uint64_t rounds = ticks / kSlotCount;

  Bucket* prev = nullptr;
  Bucket* b = m_slots[slot];
  while (b != nullptr && b->rounds < rounds) {
    rounds -= b->rounds;
    prev = b;
    b = b->next;
  }
  if (b == nullptr || b->rounds != rounds) {
    Bucket* fresh = nullptr;
    if (mpool_get_slip(m_bucketSlab, &fresh) != SUCCESS)
      return WYR_ERR_NO_MEMORY;
    *fresh = Bucket{rounds, nullptr, nullptr, prev, b};
    if (b != nullptr) {
      b->rounds -= rounds;
      b->prev = fresh;
    }
    if (prev != nullptr)
      prev->next = fresh;
    else
      m_slots[slot] = fresh;
    b = fresh;
  }
  rec->bucket = b;
  rec->prev = b->tail;
  rec->next = nullptr;
  if (b->tail != nullptr)
    b->tail->next = rec;
  else
    b->head = rec;
  b->tail = rec;
  rec->slot = static_cast<int32_t>(slot);
  return SUCCESS;
}

void zvTimer::Refresh() {
  uint64_t now = m_clock(m_clockCtx);
  // A clock that went back adds nothing; counting resumes from the new reading.
  if (now >= m_last)
    m_pending += (now - m_last + m_last % kTickMs) / kTickMs;
  m_last = now;
}

void zvTimer::ExpiredAppend(TimerMSG* rec) {
  rec->bucket = nullptr;
  rec->prev = m_expiredTail;
  rec->next = nullptr;
  if (m_expiredTail != nullptr)
    m_expiredTail->next = rec;
  else
    m_expiredHead = rec;
  m_expiredTail = rec;
}

void zvTimer::ExpiredRemove(TimerMSG* rec) {
  if (rec->prev != nullptr)
    rec->prev->next = rec->next;
  else
    m_expiredHead = rec->next;
  if (rec->next != nullptr)
    rec->next->prev = rec->prev;
  else
    m_expiredTail = rec->prev;
  rec->prev = rec->next = nullptr;
}

void zvTimer::ExpireSlot(uint32_t slot, uint64_t passed) {
  while (m_slots[slot] != nullptr) {
    Bucket* b = m_slots[slot];
    uint64_t d = b->rounds;
    if (passed < d || (passed == d && passed > 0)) {
      b->rounds = d - passed;
      return;
    }
    for (TimerMSG* rec = b->head; rec != nullptr;) {
      TimerMSG* next = rec->next;
      ExpiredAppend(rec);
      rec = next;
    }
    m_slots[slot] = b->next;
    if (b->next != nullptr)
      b->next->prev = nullptr;
    mpool_free_slip(m_bucketSlab, b);
    passed -= d;
  }
}

void zvTimer::Advance() {
  uint64_t b = m_pending;
  uint32_t a = m_current;
  uint32_t k = static_cast<uint32_t>(b % kSlotCount);
  for (uint32_t i = 0; i < k; ++i)
    ExpireSlot((a + i) % kSlotCount, b / kSlotCount + 1);
  uint32_t e = static_cast<uint32_t>((a + b) % kSlotCount);
  if (b < kSlotCount) {
    ExpireSlot(e, 0);
  } else {
    for (uint32_t i = 0; i < kSlotCount - k; ++i)
      ExpireSlot((e + i) % kSlotCount, b / kSlotCount);
  }
  m_current = e;
  m_pending = 0;
}

int zvTimer::PollTimer() {
  Refresh();
  Advance();
  // A callback may start, cancel or re-arm timers; the list is re-read after each one
  // so that a timer cancelled by an earlier callback of this poll does not fire.
  while (m_expiredHead != nullptr) {
    TimerMSG* rec = m_expiredHead;
    ExpiredRemove(rec);
    // Whether the record goes back into the wheel is decided before its callback
    // runs: once it is back in, the callback may cancel it and so free it, and the
    // record must not be read after the callback in that case.
    bool placed_again = rec->repeat != 0 && Place(rec) == SUCCESS;
    if (!placed_again) {
      m_live.erase(rec->id);
      --m_count;
    }
    uint64_t id = rec->id;
    void* u1 = rec->user1;
    void* u2 = rec->user2;
    if (rec->callback_with_id != nullptr)
      rec->callback_with_id(id, u1, u2);
    else if (rec->callback != nullptr)
      rec->callback(u1, u2);
    if (!placed_again)
      wyr_free(rec);
  }
  return SUCCESS;
}

uint32_t zvTimer::MsUntilDue() const {
  if (m_count == 0)
    return ~0u;
  if (m_expiredHead != nullptr)
    return 0;
  // A slot d steps ahead of the current one fires its first bucket after d + 100 x
  // rounds ticks of the wheel (the current slot's after 100 x rounds).
  uint64_t best = ~uint64_t{0};
  for (uint32_t d = 0; d < kSlotCount; ++d) {
    const Bucket* b = m_slots[(m_current + d) % kSlotCount];
    if (b != nullptr)
      best = std::min<uint64_t>(best, d + b->rounds * kSlotCount);
  }
  if (best == ~uint64_t{0})
    return ~0u;
  if (best <= m_pending)
    return 0;
  uint64_t ms = (best - m_pending) * kTickMs - m_last % kTickMs;
  return ms >= ~0u ? ~0u - 1 : static_cast<uint32_t>(ms);
}

void zvTimer::RemoveFromSlot(TimerMSG* rec) {
  Bucket* b = rec->bucket;
  if (rec->prev != nullptr)
    rec->prev->next = rec->next;
  else
    b->head = rec->next;
  if (rec->next != nullptr)
    rec->next->prev = rec->prev;
  else
    b->tail = rec->prev;
  rec->bucket = nullptr;
  rec->prev = rec->next = nullptr;
  if (b->head != nullptr)
    return;
  // The following bucket's difference now counts from the one before.
  if (b->next != nullptr) {
    b->next->rounds += b->rounds;
    b->next->prev = b->prev;
  }
  if (b->prev != nullptr)
    b->prev->next = b->next;
  else
    m_slots[rec->slot] = b->next;
  mpool_free_slip(m_bucketSlab, b);
}

bool zvTimer::CancelTimer(uint64_t id) {
  auto it = m_live.find(id);
  if (it == m_live.end())
    return true;
  TimerMSG* rec = it->second;
  m_live.erase(it);
  if (rec->bucket != nullptr)
    RemoveFromSlot(rec);
  else
    ExpiredRemove(rec);  // due in the running poll: it must not fire now
  wyr_free(rec);
  --m_count;
  return true;
}

int zv_initial_thread_timer() { return zv_thread_slot_create<zvTimer>(zv_thread_timer_slot()); }

int zv_unitial_thread_timer() { return zv_thread_slot_destroy<zvTimer>(zv_thread_timer_slot()); }

zvTimer* zv_get_thread_timer() { return zv_thread_slot_get<zvTimer>(zv_thread_timer_slot()); }
