#include "runtime/types/RangeQueue.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

using RangeList = std::vector<range>;

// A range whose end would pass the largest value ends there: {pos, nlength - pos}
// ({0, nlength} is unchanged). Every stored range has this form, so that two queues
// holding the same bytes hold the same values and the lengths add up.
range Clip(const range& r) {
  if (r.length > range::nlength - r.pos) return range(r.pos, range::nlength - r.pos);
  return r;
}

bool Overlap(const range& a, const range& b) {
  return a.length != 0 && b.length != 0 && a.pos < b.end() && b.pos < a.end();
}

// Appends a ∪ b to out after its first `base` entries; ranges that overlap or touch
// are merged, empty ones skipped. Both inputs are sorted by pos.
void UnionInto(const RangeList& a, const RangeList& b, RangeList& out) {
  const size_t base = out.size();
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const range& r = (j == b.size() || (i < a.size() && a[i].pos <= b[j].pos)) ? a[i++] : b[j++];
    if (r.length == 0) continue;
    if (out.size() > base && r.pos <= out.back().end()) {
      const uint64_t back_end = out.back().end();
      const uint64_t r_end = r.end();
      if (r_end > back_end) out.back() = range::from_to(out.back().pos, r_end);
      continue;
    }
    out.push_back(Clip(r));
  }
}

// Appends a − b to out. Both sorted, b without overlaps.
void DifferenceInto(const RangeList& a, const RangeList& b, RangeList& out) {
  size_t j = 0;
  for (const range& r : a) {
    if (r.length == 0) continue;
    const uint64_t r_end = r.end();
    // RangeList of b that end at or before r's start cannot reach r or any later range.
    while (j < b.size() && b[j].end() <= r.pos) ++j;
    uint64_t cur = r.pos;
    bool whole = true;
    for (size_t k = j; k < b.size() && b[k].pos < r_end && cur < r_end; ++k) {
      if (b[k].length == 0) continue;
      whole = false;
      if (b[k].pos > cur) out.push_back(range::from_to(cur, b[k].pos));
      cur = std::max(cur, b[k].end());
    }
    if (whole) {
      out.push_back(Clip(r));  // untouched
    } else if (cur < r_end) {
      out.push_back(range::from_to(cur, r_end));
    }
  }
}

// Appends a ∩ b to out, only ranges of b of at least min_length taking part.
void IntersectionInto(const RangeList& a, const RangeList& b, uint64_t min_length, RangeList& out) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (b[j].length < min_length || b[j].length == 0) {
      ++j;
      continue;
    }
    const range& x = a[i];
    const range& y = b[j];
    range piece;
    if (range::intersection(x, y, piece)) out.push_back(piece);
    if (x.end() < y.end()) {
      ++i;
    } else {
      ++j;
    }
  }
}

// "(i)[pos, length, end)".
void AppendLong(std::string& out, size_t index, const range& r) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), "(%u)[%" PRIu64 ", %" PRIu64 ", %" PRIu64 ")",
                static_cast<unsigned>(index), r.pos, r.length, r.end());
  out += buf;
}

}  // namespace

RangeQueue::RangeQueue(const range& r) : m_ranges{Clip(r)} {}

RangeQueue::RangeQueue(const std::vector<range>& ranges) { Init(ranges); }

RangeQueue& RangeQueue::operator=(const range& r) {
  m_ranges.assign(1, Clip(r));
  return *this;
}

RangeQueue& RangeQueue::operator=(const std::vector<range>& ranges) {
  Init(ranges);
  return *this;
}

void RangeQueue::Init(const std::vector<range>& ranges) {
  RangeList sorted;
  sorted.reserve(ranges.size());
  for (const range& r : ranges) sorted.push_back(Clip(r));
  std::sort(sorted.begin(), sorted.end());
  RangeList merged;
  merged.reserve(sorted.size());
  for (const range& r : sorted) {
    if (!merged.empty() && r.pos <= merged.back().end()) {
      const uint64_t r_end = r.end();
      if (r_end > merged.back().end()) merged.back() = range::from_to(merged.back().pos, r_end);
      continue;
    }
    merged.push_back(r);
  }
  m_ranges.swap(merged);
}

uint64_t RangeQueue::AllRangeLength() const {
  uint64_t sum = 0;
  for (const range& r : m_ranges) sum += r.length;
  return sum;
}

range RangeQueue::Bound() const {
  if (m_ranges.empty()) return range(0, 0);
  return range::from_to(m_ranges.front().pos, m_ranges.back().end());
}

range RangeQueue::MaxSize() const {
  if (m_ranges.empty()) return range(0, 0);
  const range* best = &m_ranges.front();
  for (const range& r : m_ranges)
    if (r.length > best->length) best = &r;
  return *best;
}

range RangeQueue::MinSize() const {
  if (m_ranges.empty()) return range(0, range::nlength);
  const range* best = &m_ranges.front();
  for (const range& r : m_ranges)
    if (r.length < best->length) best = &r;
  return *best;
}

bool RangeQueue::IsEqual(const RangeQueue& other) const {
  // By pos and end: also a range written through Ranges() unclipped matches its
  // clipped form.
  if (m_ranges.size() != other.m_ranges.size()) return false;
  for (size_t i = 0; i < m_ranges.size(); ++i)
    if (m_ranges[i].pos != other.m_ranges[i].pos || m_ranges[i].end() != other.m_ranges[i].end()) return false;
  return true;
}

void RangeQueue::ToString(std::string& out) const {
  out.clear();
  for (size_t i = 0; i < m_ranges.size(); ++i) {
    if (i != 0) out += "\r\n";
    AppendLong(out, i + 1, m_ranges[i]);
  }
}

std::string RangeQueue::ToString(uint32_t count) const {
  std::string out;
  for (size_t i = 0; i < m_ranges.size() && i < count; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "[%" PRIu64 ", %" PRIu64 "]", m_ranges[i].pos, m_ranges[i].length);
    out += buf;
    if (i + 1 != m_ranges.size()) out += ",";
  }
  return out;
}

std::string RangeQueue::ToStringLine() const {
  std::string out;
  for (size_t i = 0; i < m_ranges.size(); ++i) {
    AppendLong(out, i + 1, m_ranges[i]);
    out += " ";
  }
  return out;
}

RangeQueue& RangeQueue::operator+=(const range& r) {
  if (r.length == 0) return *this;
  uint64_t a = r.pos;
  uint64_t b = r.end();
  auto first = std::lower_bound(m_ranges.begin(), m_ranges.end(), r);
  if (first != m_ranges.begin()) {
    auto prev = first - 1;
    const uint64_t prev_end = prev->end();
    if (prev_end >= a) {
      if (prev_end >= b) return *this;  // already held
      a = prev->pos;
      first = prev;
    }
  }
  auto last = first;
  while (last != m_ranges.end() && last->pos <= b) {
    const uint64_t e = last->end();
    if (e > b) b = e;
    ++last;
  }
  const range merged = range::from_to(a, b);
  if (first == last) {
    m_ranges.insert(first, merged);
  } else {
    *first = merged;
    m_ranges.erase(first + 1, last);
  }
  return *this;
}

RangeQueue& RangeQueue::operator-=(const range& r) {
  if (r.length == 0 || m_ranges.empty()) return *this;
  const uint64_t a = r.pos;
  const uint64_t b = r.end();
  auto first = std::lower_bound(m_ranges.begin(), m_ranges.end(), r);
  if (first != m_ranges.begin()) {
    auto prev = first - 1;
    const uint64_t prev_end = prev->end();
    if (prev_end > a) {
      // prev < r in (pos, length) order, so prev->pos <= a.
      if (prev_end > b) {
        const range tail = range::from_to(b, prev_end);
        if (prev->pos < a) {
          prev->length = a - prev->pos;
          m_ranges.insert(prev + 1, tail);
        } else {
          *prev = tail;
        }
        return *this;
      }
      if (prev->pos < a) {
        prev->length = a - prev->pos;
      } else {
        first = m_ranges.erase(prev);
      }
    }
  }
  auto last = first;
  while (last != m_ranges.end() && last->pos < b && last->end() <= b) ++last;
  if (last != m_ranges.end() && last->pos < b && last->length != 0) *last = range::from_to(b, last->end());
  m_ranges.erase(first, last);
  return *this;
}

RangeQueue& RangeQueue::operator+=(const std::vector<range>& ranges) {
  for (const range& r : ranges) *this += r;
  return *this;
}

RangeQueue& RangeQueue::operator-=(const std::vector<range>& ranges) {
  for (const range& r : ranges) *this -= r;
  return *this;
}

RangeQueue& RangeQueue::operator+=(const RangeQueue& other) {
  RangeList out;
  out.reserve(m_ranges.size() + other.m_ranges.size());
  UnionInto(m_ranges, other.m_ranges, out);
  m_ranges.swap(out);
  return *this;
}

RangeQueue& RangeQueue::operator-=(const RangeQueue& other) {
  RangeList out;
  out.reserve(m_ranges.size() + other.m_ranges.size());
  DifferenceInto(m_ranges, other.m_ranges, out);
  m_ranges.swap(out);
  return *this;
}

void RangeQueue::Same(const RangeQueue& other) {
  RangeList out;
  IntersectionInto(m_ranges, other.m_ranges, 0, out);
  m_ranges.swap(out);
}

void RangeQueue::Same(const range& r) {
  RangeQueue out;
  SameTo(r, out);
  Swap(out);
}

void RangeQueue::AddTo(const RangeQueue& other, std::vector<range>& out) const {
  if (&out == &m_ranges || &out == &other.m_ranges) {  // the caller's own array
    RangeList tmp(out);
    AddTo(other, tmp);
    out.swap(tmp);
    return;
  }
  UnionInto(m_ranges, other.m_ranges, out);
}

void RangeQueue::AddTo(const RangeQueue& other, RangeQueue& out) const {
  RangeList tmp;
  UnionInto(m_ranges, other.m_ranges, tmp);
  if (out.m_ranges.empty() || &out == this || &out == &other) {
    out.m_ranges.swap(tmp);
  } else {
    out += RangeQueue(tmp);
  }
}

void RangeQueue::SubTo(const RangeQueue& other, std::vector<range>& out) const {
  if (&out == &m_ranges || &out == &other.m_ranges) {
    RangeList tmp(out);
    SubTo(other, tmp);
    out.swap(tmp);
    return;
  }
  DifferenceInto(m_ranges, other.m_ranges, out);
}

void RangeQueue::SubTo(const RangeQueue& other, RangeQueue& out) const {
  RangeList tmp;
  DifferenceInto(m_ranges, other.m_ranges, tmp);
  if (out.m_ranges.empty() || &out == this || &out == &other) {
    out.m_ranges.swap(tmp);
  } else {
    out += RangeQueue(tmp);
  }
}

void RangeQueue::SameTo(const RangeQueue& other, RangeQueue& out) const { SameTo(other, 0, out); }

void RangeQueue::SameTo(const RangeQueue& other, uint32_t minLength, RangeQueue& out) const {
  RangeList tmp;
  IntersectionInto(m_ranges, other.m_ranges, minLength, tmp);
  out.m_ranges.swap(tmp);
}

void RangeQueue::SameTo(const range& r, RangeQueue& out) const {
  RangeList tmp;
  if (r.length != 0) {
    auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), r);
    if (it != m_ranges.begin()) --it;  // the only earlier range that can reach r
    const uint64_t r_end = r.end();
    for (; it != m_ranges.end() && it->pos < r_end; ++it) {
      range piece;
      if (range::intersection(*it, r, piece)) tmp.push_back(piece);
    }
  }
  out.m_ranges.swap(tmp);
}

bool RangeQueue::FirstSameTo(const range& r, range& out) const {
  if (r.length == 0) return false;
  auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), r);
  if (it != m_ranges.begin()) --it;
  const uint64_t r_end = r.end();
  for (; it != m_ranges.end() && it->pos < r_end; ++it)
    if (range::intersection(*it, r, out)) return true;
  return false;
}

void RangeQueue::SubSameTo(const RangeQueue& other, RangeQueue& subOut, RangeQueue& sameOut) const {
  RangeList sub, same;
  DifferenceInto(m_ranges, other.m_ranges, sub);
  IntersectionInto(m_ranges, other.m_ranges, 0, same);
  subOut.m_ranges.swap(sub);
  sameOut.m_ranges.swap(same);
}

void RangeQueue::AddNewTo(const RangeQueue& other, RangeQueue& unionOut, RangeQueue& newOut) const {
  RangeList uni, added;
  UnionInto(m_ranges, other.m_ranges, uni);
  DifferenceInto(other.m_ranges, m_ranges, added);
  unionOut.m_ranges.swap(uni);
  newOut.m_ranges.swap(added);
}

bool RangeQueue::IsRangeRelevant(const range& r) const {
  if (r.length == 0) return false;
  auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), r);
  if (it != m_ranges.begin()) --it;
  const uint64_t r_end = r.end();
  for (; it != m_ranges.end() && it->pos < r_end; ++it)
    if (Overlap(*it, r)) return true;
  return false;
}

bool RangeQueue::IsInnerRange(const range& r) const {
  // The last stored range that starts at or before r is the only candidate.
  auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), r.pos,
                             [](uint64_t pos, const range& x) { return pos < x.pos; });
  if (it == m_ranges.begin()) return false;
  --it;
  return it->pos <= r.pos && r.end() <= it->end();
}

bool RangeQueue::IsCompleteRange(const range& r, uint64_t fileSize) const {
  if (IsInnerRange(r)) return true;
  auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), r);
  if (it == m_ranges.begin()) return false;
  return (it - 1)->end() == fileSize;
}

bool RangeQueue::IsContain(const RangeQueue& other) const {
  range longest;
  return IsContain(other, longest);
}

bool RangeQueue::IsContain(const RangeQueue& other, range& longest) const {
  longest = range(0, 0);
  if (other.m_ranges.empty()) return true;
  if (m_ranges.empty()) return false;
  size_t j = 0;
  for (const range& o : other.m_ranges) {
    if (o.length > longest.length) longest = o;
    const uint64_t o_end = o.end();
    // A stored range ending before o ends cannot hold o nor any later range of other.
    while (j < m_ranges.size() && m_ranges[j].end() < o_end) ++j;
    if (j == m_ranges.size() || m_ranges[j].pos > o.pos) return false;
  }
  return true;
}

bool RangeQueue::IsRelevant(const RangeQueue& other) const {
  size_t i = 0, j = 0;
  while (i < m_ranges.size() && j < other.m_ranges.size()) {
    if (Overlap(m_ranges[i], other.m_ranges[j])) return true;
    if (m_ranges[i].end() < other.m_ranges[j].end()) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

void RangeQueue::IncOffset(uint64_t d) {
  if (d == 0) return;
  size_t kept = 0;
  for (size_t i = 0; i < m_ranges.size(); ++i) {
    range r = m_ranges[i];
    if (r.pos >= range::nlength - d) break;  // it and every later range start past the end
    const bool to_end = r.end() > range::nlength - d;
    r.pos += d;
    if (to_end) r.length = range::nlength - r.pos;
    m_ranges[kept++] = r;
  }
  m_ranges.resize(kept);
}

void RangeQueue::DecOffset(uint64_t d) {
  if (d == 0) return;
  for (range& r : m_ranges) {
    // A range that runs to the end still does.
    const bool to_end = r.end() == range::nlength;
    r.pos -= d;
    if (to_end) r.length = range::nlength - r.pos;
  }
}

void RangeSubRangeQueue(const range& r, const RangeQueue& set, RangeQueue& out) {
  RangeList tmp;
  if (r.length != 0) {
    const RangeList one{r};
    DifferenceInto(one, set.Ranges(), tmp);
  }
  out.Ranges().swap(tmp);
}
