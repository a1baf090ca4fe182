// ErrorCorrectInfo: one block under correction after it failed verification. The
// data manager owns the map of them (block -> entry) and changes it; the dispatcher
// reads it when it hands out ranges and sets the assigned source when it gives the
// block to a pipe. Download thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "runtime/types/range.h"

class IResource;

struct ErrorCorrectInfo {
  // The source fetching the block again; null when none. Set by the dispatcher.
  IResource* m_assignedRes = nullptr;
  // Verification failures of the block so far.
  uint32_t m_failCount = 0;
  // Non-zero: only an origin source may fetch the block again.
  uint32_t m_originOnly = 0;
  // Union of the come-from classes of the sources whose bytes lay in the block; bit 8
  // also marks, in try-fix mode, a block only partly delivered by origin sources.
  uint32_t m_comeFrom = 0;
  // Non-origin sources (other than anti-hijack and anti-HTTPS) whose bytes lay in it.
  std::set<IResource*> m_resSet;
  // Anti-hijack and anti-HTTPS sources whose bytes lay in it.
  std::set<IResource*> m_antiResSet;
};

typedef std::map<range, ErrorCorrectInfo> ErrorRangeMap;
