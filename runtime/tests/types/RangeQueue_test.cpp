/*
 * Checks RangeQueue as a set of half-open byte ranges under union, difference, intersection,
 * queries, text output and shifting. Tables of cases feed the parameterized tests, which build
 * their queues with Q and compare the stored ranges exactly. Canonical then confirms the form that
 * the mutating operations must leave behind: sorted, separated and clipped at the top of the
 * 64-bit space. Separate tests cover construction, where an empty range can survive, and ranges
 * whose end would overflow. The last test compares random sets with a bitmap, to catch
 * combinations the tables do not list.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "types/range_print.h"
#include "runtime/types/RangeQueue.h"

namespace {

// Doubles as the open length and the highest end a range can have, so a range at pos p that runs
// to the top is stored with length N - p.
constexpr uint64_t N = range::nlength;
using V = std::vector<range>;

// The end is exclusive: R(10, 20) holds bytes 10 to 19 and has length 10.
range R(uint64_t a, uint64_t b) { return range::from_to(a, b); }

// Builds a set through the union, so it always holds the invariant.
RangeQueue Q(const V& ranges) {
  RangeQueue q;
  for (const range& r : ranges) q += r;
  return q;
}

// Sorted, no overlap, no touch, no empty range.
::testing::AssertionResult Canonical(const RangeQueue& q) {
  const V& v = q.Ranges();
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].length == 0) return ::testing::AssertionFailure() << "empty range at " << i;
    // Compares by subtraction because pos + length could wrap; N - pos cannot, as N is the largest
    // uint64_t.
    if (v[i].length > range::nlength - v[i].pos)
      return ::testing::AssertionFailure() << "range " << i << " runs past the top unclipped";
    // The comparison is strict because touching ranges must have been merged: [0,10) followed by
    // [10,20) fails, while [0,10) followed by [11,20) passes.
    if (i > 0 && !(v[i - 1].end() < v[i].pos))
      return ::testing::AssertionFailure() << "ranges " << i - 1 << " and " << i << " overlap or touch";
  }
  return ::testing::AssertionSuccess();
}

struct MutateCase {
  // Becomes the suffix of the test name, so it must be unique within its table and use only
  // letters, digits and underscores.
  const char* name;
  V initial;
  range arg;
  V expected;
};
// gtest finds this overload through the namespace of MutateCase, so the two must stay together.
void PrintTo(const MutateCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

// In bridges_three, [5,20) touches [0,5) at 5, covers [10,15) and touches [20,25) at 20, which
// leaves the single range [0,25). An open argument is stored with its real length: starting at 100
// it becomes N - 100.
const MutateCase kAdd[] = {
    {"into_empty", {}, R(0, 10), {R(0, 10)}},
    {"touch_after_merges", {R(0, 10)}, R(10, 20), {R(0, 20)}},
    {"touch_before_merges", {R(10, 20)}, R(0, 10), {R(0, 20)}},
    {"gap_of_one_stays_two", {R(0, 10)}, R(11, 20), {R(0, 10), R(11, 20)}},
    {"inside_changes_nothing", {R(0, 10)}, R(5, 8), {R(0, 10)}},
    {"empty_changes_nothing", {R(0, 10)}, range(20, 0), {R(0, 10)}},
    {"same_pos_shorter", {R(0, 10)}, R(0, 5), {R(0, 10)}},
    {"same_pos_longer", {R(0, 5)}, R(0, 10), {R(0, 10)}},
    {"bridges_three", {R(0, 5), R(10, 15), R(20, 25)}, R(5, 20), {R(0, 25)}},
    {"swallows_middle", {R(0, 5), R(10, 15), R(20, 25), R(40, 50)}, R(3, 30), {R(0, 30), R(40, 50)}},
    {"open_merges_to_top", {R(50, 150)}, range(100, N), {range(50, N - 50)}},
    {"open_from_zero", {R(0, 10), R(20, 30)}, range(0, N), {range(0, N)}},
    {"open_alone_ends_at_the_top", {}, range(100, N), {range(100, N - 100)}},
    {"past_the_top_is_clipped", {}, range(N - 100, uint64_t{1} << 63), {range(N - 100, 100)}},
    {"past_the_top_merges_clipped", {R(N - 300, N - 150)}, range(N - 200, uint64_t{1} << 63), {range(N - 300, 300)}},
    {"before_open", {range(100, N)}, R(0, 100), {range(0, N)}},
};

class RangeQueueAdd : public ::testing::TestWithParam<MutateCase> {};

TEST_P(RangeQueueAdd, Union) {
  const MutateCase& c = GetParam();
  // Q itself uses the union, so a broken += can also show up as a wrong starting set, here and in
  // the difference tests.
  RangeQueue q = Q(c.initial);
  q += c.arg;
  EXPECT_EQ(q.Ranges(), c.expected);
  EXPECT_TRUE(Canonical(q));
}

INSTANTIATE_TEST_SUITE_P(All, RangeQueueAdd, ::testing::ValuesIn(kAdd),
                         [](const auto& info) { return std::string(info.param.name); });

// A cut can shorten, split or drop ranges. In across_three, [3,22) leaves [0,3) of the first
// range, removes [10,15) and leaves [22,25) of the last.
const MutateCase kSub[] = {
    {"splits", {R(0, 10)}, R(3, 6), {R(0, 3), R(6, 10)}},
    {"whole", {R(0, 10)}, R(0, 10), {}},
    {"more_than_whole", {R(0, 10)}, R(0, 20), {}},
    {"touching_untouched", {R(0, 10), R(20, 30)}, R(10, 20), {R(0, 10), R(20, 30)}},
    {"empty_changes_nothing", {R(0, 10)}, range(5, 0), {R(0, 10)}},
    {"from_empty_set", {}, R(0, 10), {}},
    {"head", {R(0, 10)}, R(0, 3), {R(3, 10)}},
    {"tail", {R(0, 10)}, R(7, 10), {R(0, 7)}},
    {"start_before_set", {R(5, 10)}, R(0, 7), {R(7, 10)}},
    {"across_three", {R(0, 5), R(10, 15), R(20, 25)}, R(3, 22), {R(0, 3), R(22, 25)}},
    {"same_pos_shorter", {R(0, 10)}, R(0, 4), {R(4, 10)}},
    {"from_open", {range(0, N)}, R(10, 20), {R(0, 10), range(20, N - 20)}},
    {"open_from_open", {range(100, N)}, range(200, N), {R(100, 200)}},
    {"open_removes_rest", {R(0, 10), R(20, 30), R(40, 50)}, range(25, N), {R(0, 10), R(20, 25)}},
};

class RangeQueueSub : public ::testing::TestWithParam<MutateCase> {};

TEST_P(RangeQueueSub, Difference) {
  const MutateCase& c = GetParam();
  RangeQueue q = Q(c.initial);
  q -= c.arg;
  EXPECT_EQ(q.Ranges(), c.expected);
  EXPECT_TRUE(Canonical(q));
}

INSTANTIATE_TEST_SUITE_P(All, RangeQueueSub, ::testing::ValuesIn(kSub),
                         [](const auto& info) { return std::string(info.param.name); });

struct AlgebraCase {
  const char* name;
  // One row serves both directions: a and b are the inputs, same is their intersection, and the
  // two differences also decide what AddNewTo and IsContain must give.
  V a, b;
  V uni, a_minus_b, same, b_minus_a;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const AlgebraCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

// In the overlap row, b = [5,25) shares [5,10) and [20,25) with a, leaves [0,5) and [25,30) only
// in a, and adds [10,20), the gap in a.
const AlgebraCase kAlgebra[] = {
    {"both_empty", {}, {}, {}, {}, {}, {}},
    {"one_empty", {R(0, 10)}, {}, {R(0, 10)}, {R(0, 10)}, {}, {}},
    {"touching", {R(0, 10)}, {R(10, 20)}, {R(0, 20)}, {R(0, 10)}, {}, {R(10, 20)}},
    {"overlap", {R(0, 10), R(20, 30)}, {R(5, 25)}, {R(0, 30)}, {R(0, 5), R(25, 30)},
     {R(5, 10), R(20, 25)}, {R(10, 20)}},
    {"disjoint_interleaved", {R(0, 2), R(10, 12)}, {R(5, 7), R(20, 22)},
     {R(0, 2), R(5, 7), R(10, 12), R(20, 22)}, {R(0, 2), R(10, 12)}, {}, {R(5, 7), R(20, 22)}},
    {"one_spans_many", {R(0, 100)}, {R(10, 20), R(90, 200)}, {R(0, 200)}, {R(0, 10), R(20, 90)},
     {R(10, 20), R(90, 100)}, {R(100, 200)}},
    {"open_end", {R(0, 10)}, {range(5, N)}, {range(0, N)}, {R(0, 5)}, {R(5, 10)}, {range(10, N - 10)}},
    {"equal", {R(3, 9)}, {R(3, 9)}, {R(3, 9)}, {}, {R(3, 9)}, {}},
};

class RangeQueueAlgebra : public ::testing::TestWithParam<AlgebraCase> {};

TEST_P(RangeQueueAlgebra, UnionDifferenceIntersection) {
  const AlgebraCase& c = GetParam();
  // Both stay const, so the calls below that write to an output all start from the same operands;
  // the in-place forms work on copies.
  const RangeQueue a = Q(c.a), b = Q(c.b);

  RangeQueue u = a;
  u += b;
  EXPECT_EQ(u.Ranges(), c.uni);
  EXPECT_TRUE(Canonical(u));
  RangeQueue d = a;
  d -= b;
  EXPECT_EQ(d.Ranges(), c.a_minus_b);
  RangeQueue s = a;
  s.Same(b);
  EXPECT_EQ(s.Ranges(), c.same);

  // AddTo writes into a plain vector, not a queue, so its result is compared directly.
  V add_to;
  a.AddTo(b, add_to);
  EXPECT_EQ(add_to, c.uni);
  RangeQueue sub_to;
  a.SubTo(b, sub_to);
  EXPECT_EQ(sub_to.Ranges(), c.a_minus_b);
  RangeQueue same_to = Q({R(1000, 2000)});  // emptied first
  a.SameTo(b, same_to);
  EXPECT_EQ(same_to.Ranges(), c.same);

  // One call splits a into the part outside b and the part shared with b. Both outputs start with
  // a range far from the small cases, so leftover content would show.
  RangeQueue sub_out = Q({R(1000, 2000)}), same_out = Q({R(1000, 2000)});
  a.SubSameTo(b, sub_out, same_out);
  EXPECT_EQ(sub_out.Ranges(), c.a_minus_b);
  EXPECT_EQ(same_out.Ranges(), c.same);

  // The second output is what b brings that a lacks, that is b minus a, not the whole of b.
  RangeQueue union_out = Q({R(1000, 2000)}), new_out = Q({R(1000, 2000)});
  a.AddNewTo(b, union_out, new_out);
  EXPECT_EQ(union_out.Ranges(), c.uni);
  EXPECT_EQ(new_out.Ranges(), c.b_minus_a);

  // Both answers follow from the sets: a shared byte makes them relevant, and nothing left of b
  // after removing a means a contains it. An empty b is therefore contained even in an empty a.
  EXPECT_EQ(a.IsRelevant(b), !c.same.empty());
  EXPECT_EQ(a.IsContain(b), c.b_minus_a.empty());
}

INSTANTIATE_TEST_SUITE_P(All, RangeQueueAlgebra, ::testing::ValuesIn(kAlgebra),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RangeQueueAlgebra, OperandsMayBeTheQueueItself) {
  RangeQueue q = Q({R(0, 10), R(20, 30)});
  const RangeQueue& self = q;  // named twice, so that the compiler sees no slip
  q += self;
  EXPECT_EQ(q.Ranges(), (V{R(0, 10), R(20, 30)}));
  // Receiver, operand and output are one object here, so clearing the output before reading the
  // inputs would lose the data.
  q.SameTo(q, q);
  EXPECT_EQ(q.Ranges(), (V{R(0, 10), R(20, 30)}));
  q -= self;
  EXPECT_TRUE(q.Ranges().empty());
}

struct QueryCase {
  const char* name;
  V set;
  // The relevant flag needs just one shared byte, while inner needs the whole of r to be held.
  range r;
  bool relevant, inner;
};
void PrintTo(const QueryCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

// In gap_between only byte 15 is missing from [10,20), which is enough to make inner false while
// relevant stays true.
const QueryCase kQueries[] = {
    {"gap_between", {R(0, 15), R(16, 30)}, R(10, 20), true, false},
    {"inside", {R(0, 15), R(16, 30)}, R(16, 30), true, true},
    {"same_pos_longer", {R(10, 20)}, R(10, 25), true, false},
    {"touching_is_not_relevant", {R(0, 10)}, R(10, 20), false, false},
    {"before_everything", {R(10, 20)}, R(0, 5), false, false},
    {"empty_set", {}, R(0, 5), false, false},
    {"open_inside_open", {range(0, N)}, range(100, N), true, true},
    {"open_not_inside_closed", {R(0, 1000)}, range(100, N), true, false},
};

class RangeQueueQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(RangeQueueQuery, RelevantAndInner) {
  const QueryCase& c = GetParam();
  const RangeQueue q = Q(c.set);
  EXPECT_EQ(q.IsRangeRelevant(c.r), c.relevant);
  EXPECT_EQ(q.IsInnerRange(c.r), c.inner);
  // FirstSameTo must return the same answer as IsRangeRelevant for the range; first only receives
  // its output.
  range first(1, 1);
  EXPECT_EQ(q.FirstSameTo(c.r, first), c.relevant);
}

INSTANTIATE_TEST_SUITE_P(All, RangeQueueQuery, ::testing::ValuesIn(kQueries),
                         [](const auto& info) { return std::string(info.param.name); });

// The requested range may run past the end of the file, and only the bytes below file_size have to
// be held.
struct CompleteCase {
  V set;
  range r;
  uint64_t file_size;
  bool complete;
};
void PrintTo(const CompleteCase& c, std::ostream* os) { *os << "[" << c.r.pos << "+" << c.r.length << ")" << " of " << c.file_size; }

// For [900,1200) in a file of 1000 bytes, [900,1000) is what counts: a set holding [0,1000) is
// complete, while [0,999) lacks byte 999.
const CompleteCase kComplete[] = {
    {{R(0, 1000)}, R(900, 1200), 1000, true},   // the rest of the file is held
    {{R(0, 999)}, R(900, 1200), 1000, false},
    {{R(0, 100), R(600, 1000)}, R(500, 1200), 1000, false},  // [500,600) is missing
    {{R(0, 100), R(600, 1000)}, R(600, 1200), 1000, true},
    {{R(0, 100)}, R(20, 50), 1000, true},
    {{}, R(0, 10), 10, false},
};

class RangeQueueComplete : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(RangeQueueComplete, IsCompleteRange) {
  const CompleteCase& c = GetParam();
  EXPECT_EQ(Q(c.set).IsCompleteRange(c.r, c.file_size), c.complete);
}

// These cases have no name field, so gtest numbers them by index.
INSTANTIATE_TEST_SUITE_P(All, RangeQueueComplete, ::testing::ValuesIn(kComplete));

TEST(RangeQueueInit, SortsMergesAndKeepsAnUnabsorbedEmptyRange) {
  // Sorted, [0,10) and [5,12) overlap and [12,15) touches them, giving [0,15). The empty range at
  // 40 meets no other range and stays, so Canonical would reject this queue.
  RangeQueue q(V{R(20, 30), R(0, 10), R(5, 12), R(12, 15), range(40, 0)});
  EXPECT_EQ(q.Ranges(), (V{R(0, 15), R(20, 30), range(40, 0)}));
  q = V{R(0, 10), range(5, 0)};  // absorbed
  EXPECT_EQ(q.Ranges(), (V{R(0, 10)}));
  q = R(3, 4);
  EXPECT_EQ(q.Ranges(), (V{R(3, 4)}));
  q.Init(V{range(10, N), R(0, 20)});
  EXPECT_EQ(q.Ranges(), (V{range(0, N)}));
}

TEST(RangeQueueInit, ContainAndSameSkipAnEmptyRangeKeptByInit) {
  // The empty range at 20 lies inside both [0,100) and [15,25), yet it holds no byte, so it must
  // neither reach the output nor count as an overlap.
  const RangeQueue with_empty(V{R(0, 10), range(20, 0)});
  RangeQueue out;
  with_empty.SameTo(Q({R(0, 100)}), out);
  EXPECT_EQ(out.Ranges(), (V{R(0, 10)}));
  EXPECT_FALSE(with_empty.IsRangeRelevant(R(15, 25)));
}

TEST(RangeQueueReading, BoundSizesLengthAndEquality) {
  // The lengths are 10, 15, 5 and 15, which add up to 45 and make a tie for the longest.
  const RangeQueue q = Q({R(10, 20), R(30, 45), R(50, 55), R(60, 75)});
  EXPECT_EQ(q.Bound(), R(10, 75));
  EXPECT_EQ(q.MaxSize(), R(30, 45));  // first of the two longest
  EXPECT_EQ(q.MinSize(), R(50, 55));
  EXPECT_EQ(q.AllRangeLength(), 45u);
  EXPECT_EQ(q.RangeQueueSize(), 4u);
  EXPECT_TRUE(q.IsEqual(Q({R(10, 20), R(30, 45), R(50, 55), R(60, 75)})));
  EXPECT_FALSE(q.IsEqual(Q({R(10, 20), R(30, 45), R(50, 55), R(60, 76)})));

  const RangeQueue empty;
  EXPECT_EQ(empty.Bound(), range(0, 0));
  EXPECT_EQ(empty.MaxSize(), range(0, 0));
  // With no ranges MinSize gives the full open length, not zero, so a caller must check for
  // emptiness before using it as a size.
  EXPECT_EQ(empty.MinSize(), range(0, N));
  EXPECT_TRUE(empty.IsEqual(RangeQueue()));
}

TEST(RangeQueueReading, TextForms) {
  const RangeQueue q = Q({R(0, 10), R(20, 25), R(30, 31)});
  std::string text;
  q.ToString(text);
  // The fields are a one-based index, then pos, length and exclusive end.
  EXPECT_EQ(text, "(1)[0, 10, 10)\r\n(2)[20, 5, 25)\r\n(3)[30, 1, 31)");
  // With a limit, only pos and length are printed. A comma stays at the end when the limit cuts
  // the list short, and is absent once the last range is printed.
  EXPECT_EQ(q.ToString(2u), "[0, 10],[20, 5],");
  EXPECT_EQ(q.ToString(3u), "[0, 10],[20, 5],[30, 1]");
  EXPECT_EQ(q.ToString(0u), "");
  EXPECT_EQ(q.ToStringLine(), "(1)[0, 10, 10) (2)[20, 5, 25) (3)[30, 1, 31) ");
  // The open range was stored clipped, so its length prints as N - 5 and its end as N.
  EXPECT_EQ(Q({range(5, N)}).ToStringLine(), "(1)[5, 18446744073709551610, 18446744073709551615) ");
}

TEST(RangeQueueContain, LongestIsReportedAndEmptyRulesHold) {
  const RangeQueue set = Q({R(0, 100), R(200, 300)});
  // The start value matches none of the expected results, so an output that is not written would
  // be noticed.
  range longest(9, 9);
  EXPECT_TRUE(set.IsContain(Q({R(10, 20), R(200, 260), R(270, 300)}), longest));
  EXPECT_EQ(longest, R(200, 260));
  // The longest range of the argument is reported even when the answer is false: [90,210) fails
  // because bytes 100 to 199 are not held.
  EXPECT_FALSE(set.IsContain(Q({R(10, 20), R(90, 210)}), longest));
  EXPECT_EQ(longest, R(90, 210));
  EXPECT_TRUE(set.IsContain(RangeQueue(), longest));
  EXPECT_EQ(longest, range(0, 0));
  EXPECT_FALSE(RangeQueue().IsContain(Q({R(0, 1)})));
  EXPECT_FALSE(RangeQueue().IsRelevant(set));
}

TEST(RangeQueueSameTo, MinLengthAndSingleRange) {
  const RangeQueue a = Q({R(0, 100)});
  const RangeQueue b = Q({R(0, 5), R(10, 30), R(40, 43)});
  RangeQueue out;
  // The overlaps have lengths 5, 20 and 3, so a minimum of 4 drops the last one.
  a.SameTo(b, 4, out);
  EXPECT_EQ(out.Ranges(), (V{R(0, 5), R(10, 30)}));  // [40,43) is too short
  Q({R(0, 10), R(20, 30), R(40, 50)}).SameTo(R(5, 45), out);
  EXPECT_EQ(out.Ranges(), (V{R(5, 10), R(20, 30), R(40, 45)}));
  RangeQueue s = Q({R(0, 10), R(20, 30)});
  s.Same(R(8, 22));
  EXPECT_EQ(s.Ranges(), (V{R(8, 10), R(20, 22)}));
}

TEST(RangeSubRangeQueue, CutsOneRangeBySet) {
  RangeQueue out = Q({R(500, 600)});
  // Removing [90,200) from [0,100) cuts only up to 100; the rest of the set's range adds nothing
  // to the output.
  RangeSubRangeQueue(R(0, 100), Q({R(10, 20), R(90, 200)}), out);
  EXPECT_EQ(out.Ranges(), (V{R(0, 10), R(20, 90)}));
  RangeSubRangeQueue(range(0, 0), Q({R(10, 20)}), out);
  EXPECT_TRUE(out.Ranges().empty());
  RangeSubRangeQueue(R(0, 100), RangeQueue(), out);
  EXPECT_EQ(out.Ranges(), (V{R(0, 100)}));
}

TEST(RangeQueueOffset, ShiftsAndClipsAtTheTop) {
  RangeQueue q = Q({R(0, 100), R(200, 300)});
  q.IncOffset(0);
  EXPECT_EQ(q.Ranges(), (V{R(0, 100), R(200, 300)}));
  q.IncOffset(1000);
  EXPECT_EQ(q.Ranges(), (V{R(1000, 1100), R(1200, 1300)}));
  // No range reached the top, so the shift back restores the original positions exactly.
  q.DecOffset(1000);
  EXPECT_EQ(q.Ranges(), (V{R(0, 100), R(200, 300)}));
  q = Q({R(0, 100), R(120, 200), R(300, 310)});
  // The second range moves to N - 150 + 120 = N - 30, where 30 of its 80 bytes fit. The third
  // would start 150 past the top and is dropped.
  q.IncOffset(N - 150);  // the second now ends past the top, the third starts past it
  EXPECT_EQ(q.Ranges(), (V{R(N - 150, N - 50), range(N - 30, 30)}));
  EXPECT_TRUE(Canonical(q));

  RangeQueue open = Q({range(10, N)});
  open.IncOffset(5);
  EXPECT_EQ(open.Ranges(), (V{range(15, N - 15)}));
  RangeQueue open2 = Q({range(10, N)});
  // An end at the top counts as open and stays there: only pos moves, from 10 to 5, so the length
  // grows from N - 10 to N - 5.
  open2.DecOffset(5);
  EXPECT_EQ(open2.Ranges(), (V{range(5, N - 5)}));  // still runs to the end
}

// A range whose pos plus length passes 2^64 ends at the top however it enters a
// queue: the same bytes give the same values, and the sizes add up.
TEST(RangeQueueTop, RangesPastTheTopAreClippedEverywhere) {
  // From N - 100, a length of 2^63 makes a plain pos + length wrap to a small number, so code that
  // adds without a check would see the end before the start.
  const uint64_t half = uint64_t{1} << 63;
  const range past(N - 100, half);
  const range clipped(N - 100, 100);
  RangeQueue added;
  added += past;
  EXPECT_EQ(added.Ranges(), (V{clipped}));
  EXPECT_EQ(added.AllRangeLength(), 100u);
  EXPECT_EQ(added.MaxSize(), clipped);
  EXPECT_TRUE(added.IsEqual(Q({clipped})));

  // Covers three ways in: construction from one range, construction from a vector, and the union.
  const RangeQueue made[] = {RangeQueue(past), RangeQueue(V{past}), Q({past, R(0, 10)})};
  for (const RangeQueue& q : made) {
    EXPECT_TRUE(Canonical(q));
    EXPECT_EQ(q.Ranges().back(), clipped);
  }
  RangeQueue assigned;
  assigned = past;
  EXPECT_EQ(assigned.Ranges(), (V{clipped}));

  RangeQueue uni = Q({R(0, 10)});
  uni += RangeQueue(V{past});
  EXPECT_EQ(uni.Ranges(), (V{R(0, 10), clipped}));
  EXPECT_EQ(uni.AllRangeLength(), 110u);
  // The mutable array bypasses the clipping done on entry, so IsEqual, SubTo and AddTo have to
  // clip what they read from it.
  RangeQueue raw;
  raw.Ranges().push_back(past);  // written unclipped through the array
  EXPECT_TRUE(raw.IsEqual(added));
  RangeQueue sub;
  raw.SubTo(Q({R(0, 10)}), sub);
  EXPECT_EQ(sub.Ranges(), (V{clipped}));
  RangeQueue joined;
  raw.AddTo(Q({R(0, 10)}), joined);
  EXPECT_EQ(joined.Ranges(), (V{R(0, 10), clipped}));
  // The argument is clipped as well: it becomes [N-50,N), which lies inside the held [N-100,N).
  EXPECT_TRUE(joined.IsContain(Q({range(N - 50, half)})));
}

// Every operation checked against a byte map of a small universe.
class RangeQueueModel : public ::testing::Test {
 protected:
  // Kept small so that random ranges often overlap, touch or repeat, which is where merging and
  // cutting are hardest.
  static constexpr uint64_t kSpan = 96;
  using Bits = std::vector<bool>;

  // Reduces a queue to the bytes it covers. Order, overlaps and empty ranges are lost here, which
  // is why the test also calls Canonical on results.
  static Bits ToBits(const RangeQueue& q) {
    Bits bits(kSpan, false);
    for (const range& r : q.Ranges())
      for (uint64_t i = r.pos; i < r.end() && i < kSpan; ++i) bits[i] = true;
    return bits;
  }
  range Random(std::mt19937& rng) {
    uint64_t a = rng() % kSpan, b = rng() % kSpan;
    if (a > b) std::swap(a, b);
    return R(a, b);  // sometimes empty
  }
  RangeQueue RandomSet(std::mt19937& rng) {
    RangeQueue q;
    // Adds zero to five ranges, so empty sets take part too.
    for (unsigned i = rng() % 6; i > 0; --i) q += Random(rng);
    return q;
  }
};

TEST_F(RangeQueueModel, AgreesWithAByteMap) {
  // The fixed seed repeats the same sequence on each run, so a round number printed on failure
  // leads back to the same sets.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    const RangeQueue a = RandomSet(rng), b = RandomSet(rng);
    const range r = Random(rng);
    const Bits ba = ToBits(a), bb = ToBits(b);
    Bits want_add = ba, want_sub = ba, want_same(kSpan), want_new(kSpan), want_r(kSpan);
    // Flags that require all bytes start true and are cleared by a counterexample; flags that
    // require one byte start false and are set by the first match.
    bool inner = true, relevant = false, contain = true, rel_sets = false;
    for (uint64_t i = 0; i < kSpan; ++i) {
      const bool in_r = i >= r.pos && i < r.end();
      want_r[i] = in_r && ba[i];
      if (in_r) {
        inner = inner && ba[i];
        relevant = relevant || ba[i];
      }
      want_add[i] = ba[i] || bb[i];
      want_same[i] = ba[i] && bb[i];
      want_new[i] = bb[i] && !ba[i];
      contain = contain && (!bb[i] || ba[i]);
      rel_sets = rel_sets || (ba[i] && bb[i]);
    }
    RangeQueue add = a;
    add += r;
    RangeQueue sub = a;
    sub -= r;
    Bits want_add_r = ba, want_sub_r = ba;
    // No bound against kSpan is needed, since Random keeps both ends of r below it.
    for (uint64_t i = r.pos; i < r.end(); ++i) {
      want_add_r[i] = true;
      want_sub_r[i] = false;
    }
    ASSERT_EQ(ToBits(add), want_add_r) << round;
    ASSERT_TRUE(Canonical(add));
    ASSERT_EQ(ToBits(sub), want_sub_r) << round;
    ASSERT_TRUE(Canonical(sub));

    RangeQueue u, n, s;
    a.AddNewTo(b, u, n);
    a.SameTo(b, s);
    ASSERT_EQ(ToBits(u), want_add);
    ASSERT_TRUE(Canonical(u));
    ASSERT_EQ(ToBits(n), want_new);
    ASSERT_TRUE(Canonical(n));
    ASSERT_EQ(ToBits(s), want_same);
    ASSERT_TRUE(Canonical(s));
    RangeQueue clip;
    a.SameTo(r, clip);
    ASSERT_EQ(ToBits(clip), want_r);
    // An empty r would leave inner true and relevant false without looking at a byte, so the model
    // has no say about it.
    if (r.length != 0) {
      ASSERT_EQ(a.IsInnerRange(r), inner) << round;
      ASSERT_EQ(a.IsRangeRelevant(r), relevant) << round;
    }
    ASSERT_EQ(a.IsContain(b), contain) << round;
    ASSERT_EQ(a.IsRelevant(b), rel_sets) << round;
  }
}

}  // namespace
