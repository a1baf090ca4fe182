// How much a pipe asks for in its next body read. It starts at the floor; while reads
// come back full (the socket had at least that much waiting) it doubles, up to the
// ceiling, so that a fast source costs fewer hand-offs per byte; a read that comes
// back less than half full halves it again, down to the floor, so that a slow source
// does not hold large buffers of the task's memory. One pipe, one thread.
#pragma once

#include <cstdint>

class PipeReadSize {
 public:
  // A ceiling below the floor counts as the floor; a zero floor as 1.
  PipeReadSize(uint32_t floor, uint32_t ceiling);
  // The size of the next read.
  uint32_t Next() const { return m_size; }
  // A read that asked for asked bytes brought got. Only a read that asked for the
  // whole Next() tells anything: one cut short by the rest of the range or by the
  // speed limit leaves the size as it is.
  void Observe(uint32_t asked, uint32_t got);
  uint32_t Floor() const { return m_floor; }
  uint32_t Ceiling() const { return m_ceiling; }

 private:
  uint32_t m_floor;
  uint32_t m_ceiling;
  uint32_t m_size;
};
