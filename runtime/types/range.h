// range: one byte range of a file, the value every layer that moves file data uses.
//
// A range is {pos, length}. A length of range::nlength means "from pos to the end of
// the file, whatever its size". The end of a range (one past its last byte) is
// range::nlength for such an open range and pos + length otherwise; an end that
// would pass the largest 64-bit value is taken as range::nlength, so a range that
// results from clipping or merging an open range is stored with
// length = nlength - pos and has the same end as the open form. All comparisons
// are unsigned and are made on ends computed this way, never on raw lengths.
//
// Plain value code: no locks, no I/O; a range belongs to whoever holds it.
#pragma once

#include <cstdint>
#include <vector>

struct range {
  // The length of a range that runs to the end of the file.
  static constexpr uint64_t nlength = ~uint64_t{0};

  uint64_t pos = 0;     // first byte
  uint64_t length = 0;  // number of bytes; 0 is an empty range; nlength runs to the end

  constexpr range() = default;
  constexpr range(uint64_t p, uint64_t l) : pos(p), length(l) {}

  // One past the last byte: nlength for an open range, pos + length otherwise,
  // saturated at nlength.
  constexpr uint64_t end() const {
    if (length == nlength || length > nlength - pos) return nlength;
    return pos + length;
  }
  constexpr bool empty() const { return length == 0; }

  // The range [start, end). An end of nlength gives length nlength - start (only
  // {0, nlength} is then marked open by its length, with the same end).
  static constexpr range from_to(uint64_t start, uint64_t end) { return range(start, end - start); }

  // True when both ranges share at least one byte; out is then the overlap
  // [larger start, smaller end). An empty range overlaps nothing. False leaves out
  // untouched.
  static bool intersection(const range& a, const range& b, range& out);
  // The overlap as a value, {0, 0} when there is none.
  static range intersection(const range& a, const range& b);

  // Order used for sorting and searching: by pos, then by length.
  constexpr bool operator<(const range& o) const {
    return pos < o.pos || (pos == o.pos && length < o.length);
  }
  constexpr bool operator==(const range& o) const = default;
};

// The parts of a not covered by b, in order, into out (emptied first): nothing when b
// covers a; a itself when they do not overlap. An empty a gives nothing.
void range_minus_range(const range& a, const range& b, std::vector<range>& out);
// out is emptied, then for every range of list, in order, its parts not covered by b
// are appended.
void range_vector_minus_range(const std::vector<range>& list, const range& b, std::vector<range>& out);
