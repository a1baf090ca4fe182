// Readable gtest output for byte ranges: "[pos,+length)".
#pragma once

#include <ostream>

#include "runtime/types/range.h"

inline void PrintTo(const range& r, std::ostream* os) {
  *os << "[" << r.pos << ",+";
  if (r.length == range::nlength) {
    *os << "open";
  } else {
    *os << r.length;
  }
  *os << ")";
}
