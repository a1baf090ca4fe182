/*
 * Adapts one pipe's read size, within fixed bounds, to how full its reads come back.
 */
#include "engine/http_sources/model/PipeReadSize.h"

#include <algorithm>

PipeReadSize::PipeReadSize(uint32_t floor, uint32_t ceiling)
    : m_floor(std::max<uint32_t>(floor, 1)), m_ceiling(std::max(ceiling, m_floor)), m_size(m_floor) {}

void PipeReadSize::Observe(uint32_t asked, uint32_t got) {
  if (asked != m_size)
    return;
  // Doubling in 64 bits keeps a large size from wrapping before the cap.
  if (got >= asked)
    m_size = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{m_size} * 2, m_ceiling));
  else if (got < m_size / 2)
    m_size = std::max(m_size / 2, m_floor);
}
