/*
 * Keeps byte counts in a ring of time slots and turns them into a rate. Adding and reading both
 * bring the window up to date first, which zeroes the entries the clock has passed, so a count
 * left from an earlier turn of the ring stays out of the sum. Reading therefore changes the shared
 * slots and window, and belongs on the same thread as adding.
 */
#include "runtime/types/speed_calculator.h"

#include <cstring>
#include <new>

#include "runtime/platform/wyr_time.h"

speed_calculator::speed_calculator(uint64_t slots, uint64_t slotMs, Clock clock)
    : m_count(slots == 0 ? 1 : slots), m_slotMs(slotMs == 0 ? 1 : slotMs), m_clock(std::move(clock)) {
  m_slots = new uint32_t[m_count]();
  m_first = now() / m_slotMs;
  m_end = m_first + 1;
}

speed_calculator::~speed_calculator() { delete[] m_slots; }

uint64_t speed_calculator::now() const { return m_clock ? m_clock() : wyr_monotonic_ms(); }

void speed_calculator::add_bytes(uint32_t bytes) {
  const uint64_t t = now();
  update(t);
  m_slots[(t / m_slotMs) % m_count] += bytes;
}

uint64_t speed_calculator::speed_value() const {
  update(now());
  uint64_t sum = 0;
  for (uint64_t s = m_first; s < m_end; ++s) sum += m_slots[s % m_count];
  uint64_t span = (m_end - m_first) * m_slotMs;
  if (span == 0) span = 1;
  return sum * 1000 / span;
}

uint64_t speed_calculator::recent_value(uint64_t ms) const {
  update(now());
  // Rounds up to whole slots: with R = 40, 100 ms takes 3 slots, and a full window is then divided
  // by 120 ms.
  uint64_t slots = (ms + m_slotMs - 1) / m_slotMs;
  if (slots == 0) slots = 1;
  const uint64_t first = m_end - m_first > slots ? m_end - slots : m_first;
  uint64_t sum = 0;
  for (uint64_t s = first; s < m_end; ++s) sum += m_slots[s % m_count];
  return sum * 1000 / ((m_end - first) * m_slotMs);
}

void speed_calculator::update(uint64_t ms) const {
  const uint64_t c = ms / m_slotMs + 1;
  // Clearing goes first because the old m_end is the first slot not yet zeroed.
  if (m_end < c) clean(m_end, c);
  // A clock that stood still (or an earlier time) leaves the window where it is.
  if (c < m_end) return;
  m_end = c;
  if (c - m_first > m_count) m_first = c - m_count;
}

void speed_calculator::clean(uint64_t from, uint64_t to) const {
  if (from >= to) return;
  // Older slots repeat in the array, so N of them clear it all.
  const uint64_t n = to - from < m_count ? to - from : m_count;
  for (uint64_t i = 0; i < n; ++i) m_slots[(from + i) % m_count] = 0;
}

void speed_calculator::clear() {
  m_first = now() / m_slotMs;
  m_end = m_first + 1;
  std::memset(m_slots, 0, sizeof(uint32_t) * m_count);
}
