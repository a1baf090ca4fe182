// RangeQueue: an ordered, merged set of byte ranges with set algebra.
//
// What a task has received, written and checked, what a source can serve, what a
// pipe is assigned: all are RangeQueues. The ranges are kept sorted by pos and no
// two overlap or touch (for neighbours a, b: a.end() < b.pos), so [0,10) and
// [10,20) are always stored as [0,20). A range whose end would pass the largest
// value is stored clipped to end there, {pos, nlength - pos}, on every insert and by
// every operation (only {0, nlength} keeps the open length), so equal sets hold equal
// values and the sizes add up. No operation creates an empty range; only
// the operations that take a given range or array as the whole new content (the
// constructors, operator= and Init) keep an empty range given to them when nothing
// absorbs it.
//
// Single-range mutations cost a binary search plus the shift of the array; the
// operations between two sets walk both arrays once. Plain value code without locks:
// a queue belongs to the thread of whoever holds it (the download thread for tasks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/types/range.h"

class RangeQueue {
 public:
  RangeQueue() = default;
  RangeQueue(const range& r);                  // exactly that one range
  RangeQueue(const std::vector<range>& ranges);  // sorted and merged, see Init
  RangeQueue(const RangeQueue&) = default;
  RangeQueue(RangeQueue&&) noexcept = default;
  virtual ~RangeQueue() = default;

  RangeQueue& operator=(const RangeQueue&) = default;
  RangeQueue& operator=(RangeQueue&&) noexcept = default;
  RangeQueue& operator=(const range& r);
  RangeQueue& operator=(const std::vector<range>& ranges);
  // Copies the array, sorts it by (pos, length) and folds every range that starts at
  // or before the end of the one before it into that one.
  void Init(const std::vector<range>& ranges);
  void Swap(RangeQueue& other) noexcept { m_ranges.swap(other.m_ranges); }
  void Clear() { m_ranges.clear(); }

  // Reading.
  const std::vector<range>& Ranges() const { return m_ranges; }
  std::vector<range>& Ranges() { return m_ranges; }
  size_t RangeQueueSize() const { return m_ranges.size(); }
  // Sum of the stored lengths: the bytes held when no range is open-ended.
  uint64_t AllRangeLength() const;
  // From the first range's pos to the last range's end; {0, 0} when empty.
  range Bound() const;
  // The first range with the largest length; {0, 0} when empty.
  range MaxSize() const;
  // The first range with the smallest length; {0, nlength} when empty.
  range MinSize() const;
  // Same number of ranges with identical pos and length.
  bool IsEqual(const RangeQueue& other) const;
  // "(i)[pos, length, end)" per range, 1-based i, separated by "\r\n".
  void ToString(std::string& out) const;
  // At most count ranges as "[pos, length]", each followed by "," unless it is the
  // last range of the set; count 0 gives "".
  std::string ToString(uint32_t count) const;
  // Every range as "(i)[pos, length, end) " on one line.
  std::string ToStringLine() const;

  // Union and difference with one range or with each element of an array in turn.
  RangeQueue& operator+=(const range& r);
  RangeQueue& operator-=(const range& r);
  RangeQueue& operator+=(const std::vector<range>& ranges);
  RangeQueue& operator-=(const std::vector<range>& ranges);
  // self = self ∪ other, self = self − other.
  RangeQueue& operator+=(const RangeQueue& other);
  RangeQueue& operator-=(const RangeQueue& other);
  // self = self ∩ other, self = self ∩ {r}.
  void Same(const RangeQueue& other);
  void Same(const range& r);

  // Appends self ∪ other to out (not emptied first: callers pass an empty one).
  void AddTo(const RangeQueue& other, std::vector<range>& out) const;
  void AddTo(const RangeQueue& other, RangeQueue& out) const;
  // Appends self − other to out (not emptied first).
  void SubTo(const RangeQueue& other, std::vector<range>& out) const;
  void SubTo(const RangeQueue& other, RangeQueue& out) const;
  // out = self ∩ other: one piece per overlapping pair; touching ranges give nothing.
  void SameTo(const RangeQueue& other, RangeQueue& out) const;
  // As SameTo, but only the ranges of other at least minLength long take part.
  void SameTo(const RangeQueue& other, uint32_t minLength, RangeQueue& out) const;
  // out = the pieces of self that overlap r, each clipped to r.
  void SameTo(const range& r, RangeQueue& out) const;
  // The lowest piece of self ∩ {r}; false (out untouched) when there is none.
  bool FirstSameTo(const range& r, range& out) const;
  // subOut = self − other and sameOut = self ∩ other.
  void SubSameTo(const RangeQueue& other, RangeQueue& subOut, RangeQueue& sameOut) const;
  // unionOut = self ∪ other and newOut = other − self (what other adds).
  void AddNewTo(const RangeQueue& other, RangeQueue& unionOut, RangeQueue& newOut) const;

  // Queries.
  // r shares at least one byte with a stored range.
  bool IsRangeRelevant(const range& r) const;
  // r lies wholly inside one stored range.
  bool IsInnerRange(const range& r) const;
  // r lies wholly inside one stored range, or the stored range just before r in
  // (pos, length) order ends exactly at fileSize (the rest of the file is held).
  bool IsCompleteRange(const range& r, uint64_t fileSize) const;
  // Every range of other lies inside one stored range (an empty other always does;
  // a non-empty other never does in an empty set).
  bool IsContain(const RangeQueue& other) const;
  // As IsContain; longest receives the longest range of other seen while testing
  // (the first on ties; {0, 0} before any).
  bool IsContain(const RangeQueue& other, range& longest) const;
  // Some range of other overlaps some stored range.
  bool IsRelevant(const RangeQueue& other) const;

  // Adds d to every pos; a range that would end past the largest value is clipped to
  // end at nlength, and one that would start there is dropped.
  void IncOffset(uint64_t d);
  // Subtracts d from every pos; the caller guarantees every pos is at least d. A range
  // that ends at nlength still does.
  void DecOffset(uint64_t d);

 private:
  std::vector<range> m_ranges;
};

// out = r − set: the parts of r not covered by the set, in order (emptied first).
void RangeSubRangeQueue(const range& r, const RangeQueue& set, RangeQueue& out);
