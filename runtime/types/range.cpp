#include "runtime/types/range.h"

#include <algorithm>

bool range::intersection(const range& a, const range& b, range& out) {
  if (a.length == 0 || b.length == 0) return false;
  const uint64_t a_end = a.end();
  const uint64_t b_end = b.end();
  if (!(a.pos < b_end && b.pos < a_end)) return false;
  // Ends are saturated, so an open range contributes nlength and the overlap of two
  // open ranges is stored as {start, nlength - start}: the same end.
  const uint64_t start = std::max(a.pos, b.pos);
  out = from_to(start, std::min(a_end, b_end));
  return true;
}

range range::intersection(const range& a, const range& b) {
  range out(0, 0);
  intersection(a, b, out);
  return out;
}

namespace {

// Appends the parts of a not covered by b to out (not emptied).
void AppendMinus(const range& a, const range& b, std::vector<range>& out) {
  if (a.length == 0) return;
  range overlap;
  if (!range::intersection(a, b, overlap)) {
    out.push_back(a);
    return;
  }
  const uint64_t a_end = a.end();
  const uint64_t b_end = b.end();
  if (a.pos < b.pos) out.push_back(range::from_to(a.pos, b.pos));
  if (b_end < a_end) out.push_back(range::from_to(b_end, a_end));
}

}  // namespace

void range_minus_range(const range& a, const range& b, std::vector<range>& out) {
  out.clear();
  AppendMinus(a, b, out);
}

void range_vector_minus_range(const std::vector<range>& list, const range& b, std::vector<range>& out) {
  if (&list == &out) {  // a caller may cut its own list in place
    std::vector<range> copy(list);
    range_vector_minus_range(copy, b, out);
    return;
  }
  out.clear();
  for (const range& a : list) AppendMinus(a, b, out);
}
