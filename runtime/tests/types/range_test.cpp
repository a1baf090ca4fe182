#include <gtest/gtest.h>

#include <vector>

#include "types/range_print.h"
#include "runtime/types/range.h"

namespace {

constexpr uint64_t N = range::nlength;

// [a, b) written as start and end, the way the cases below read.
range R(uint64_t a, uint64_t b) { return range::from_to(a, b); }

struct IntersectionCase {
  range a, b;
  bool overlap;
  range expected;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const IntersectionCase& c, std::ostream* os) { *os << "[" << c.a.pos << "+" << c.a.length << ")" << " & " << "[" << c.b.pos << "+" << c.b.length << ")"; }

const IntersectionCase kIntersections[] = {
    {R(0, 100), R(50, 150), true, R(50, 100)},
    {R(0, 100), range(50, N), true, R(50, 100)},       // open range against a closed one
    {range(10, N), range(50, N), true, range(50, N - 50)},  // two open ranges: end stays nlength
    {range(0, N), range(0, N), true, range(0, N)},
    {R(0, 10), R(10, 20), false, {}},                 // touching ranges share no byte
    {R(0, 10), range(5, 0), false, {}},               // an empty range overlaps nothing
    {R(20, 30), R(0, 10), false, {}},
    {range(N - 5, 10), R(N - 8, N - 2), true, R(N - 5, N - 2)},  // a length that passes the top is cut there
};

class RangeIntersection : public ::testing::TestWithParam<IntersectionCase> {};

TEST_P(RangeIntersection, OverlapAndValue) {
  const IntersectionCase& c = GetParam();
  range out(7, 7);
  EXPECT_EQ(range::intersection(c.a, c.b, out), c.overlap);
  EXPECT_EQ(out, c.overlap ? c.expected : range(7, 7));  // false leaves out untouched
  EXPECT_EQ(range::intersection(c.a, c.b), c.overlap ? c.expected : range(0, 0));
  EXPECT_EQ(range::intersection(c.b, c.a), c.overlap ? c.expected : range(0, 0));
}

INSTANTIATE_TEST_SUITE_P(All, RangeIntersection, ::testing::ValuesIn(kIntersections));

struct MinusCase {
  range a, b;
  std::vector<range> expected;
};
void PrintTo(const MinusCase& c, std::ostream* os) { *os << "[" << c.a.pos << "+" << c.a.length << ")" << " - " << "[" << c.b.pos << "+" << c.b.length << ")"; }

const MinusCase kMinus[] = {
    {R(0, 100), R(20, 50), {R(0, 20), R(50, 100)}},
    {R(0, 100), R(0, 200), {}},
    {R(0, 100), R(200, 210), {R(0, 100)}},
    {R(0, 100), R(100, 110), {R(0, 100)}},  // touching: nothing cut
    {R(0, 100), R(50, 150), {R(0, 50)}},
    {R(50, 100), R(0, 70), {R(70, 100)}},
    {range(0, N), R(10, 20), {R(0, 10), range(20, N - 20)}},  // the tail keeps the open end
    {R(0, 100), range(0, 0), {R(0, 100)}},
    {range(5, 0), R(0, 10), {}},
};

class RangeMinus : public ::testing::TestWithParam<MinusCase> {};

TEST_P(RangeMinus, Pieces) {
  const MinusCase& c = GetParam();
  std::vector<range> out{R(1, 2)};  // emptied first
  range_minus_range(c.a, c.b, out);
  EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(All, RangeMinus, ::testing::ValuesIn(kMinus));

TEST(RangeVectorMinus, CutsEveryRangeInOrderAlsoInPlace) {
  std::vector<range> list{R(0, 10), R(20, 30), R(40, 50)};
  std::vector<range> out;
  range_vector_minus_range(list, R(5, 45), out);
  EXPECT_EQ(out, (std::vector<range>{R(0, 5), R(45, 50)}));
  range_vector_minus_range(list, R(25, 26), list);
  EXPECT_EQ(list, (std::vector<range>{R(0, 10), R(20, 25), R(26, 30), R(40, 50)}));
}

TEST(RangeValue, EndSaturatesAndOrderIsByPosThenLength) {
  EXPECT_EQ(range(10, N).end(), N);
  EXPECT_EQ(range(10, N - 5).end(), N);  // would pass the top
  EXPECT_EQ(range(10, 5).end(), 15u);
  EXPECT_LT(range(1, 9), range(2, 0));
  EXPECT_LT(range(1, 2), range(1, 3));
  EXPECT_FALSE(range(1, 3) < range(1, 3));
}

}  // namespace
