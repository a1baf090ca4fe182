#include <gtest/gtest.h>

#include <vector>

#include "engine/http_sources/model/PipeReadSize.h"

namespace {

constexpr uint32_t K = 1024;

// Reads in a row, each {asked, got}, and the size asked for after each.
struct Read {
  uint32_t asked;
  uint32_t got;
  uint32_t next;
};
struct ReadSizeCase {
  const char* name;
  uint32_t floor;
  uint32_t ceiling;
  std::vector<Read> reads;
};

class PipeReadSizeRows : public ::testing::TestWithParam<ReadSizeCase> {};

TEST_P(PipeReadSizeRows, GrowsWhileFullAndShrinksWhenNot) {
  const ReadSizeCase& c = GetParam();
  PipeReadSize size(c.floor, c.ceiling);
  EXPECT_EQ(size.Next(), c.floor == 0 ? 1u : c.floor) << "starts at the floor";
  for (size_t i = 0; i < c.reads.size(); ++i) {
    size.Observe(c.reads[i].asked, c.reads[i].got);
    EXPECT_EQ(size.Next(), c.reads[i].next) << "after read " << i;
  }
}

const ReadSizeCase kRows[] = {
    {"full_reads_double_up_to_the_ceiling",
     64 * K, 256 * K,
     {{64 * K, 64 * K, 128 * K}, {128 * K, 128 * K, 256 * K}, {256 * K, 256 * K, 256 * K}}},
    {"a_read_under_half_halves_down_to_the_floor",
     64 * K, 256 * K,
     {{64 * K, 64 * K, 128 * K}, {128 * K, 128 * K, 256 * K}, {256 * K, 100 * K, 128 * K},
      {128 * K, 1, 64 * K}, {64 * K, 1, 64 * K}}},
    {"a_read_between_half_and_full_keeps_the_size",
     64 * K, 256 * K,
     {{64 * K, 64 * K, 128 * K}, {128 * K, 64 * K, 128 * K}, {128 * K, 127 * K, 128 * K}}},
    // Cut by the end of the range or by the speed limit: says nothing about the source.
    {"a_read_asking_for_less_changes_nothing",
     64 * K, 256 * K,
     {{10 * K, 10 * K, 64 * K}, {64 * K, 64 * K, 128 * K}, {5, 1, 128 * K}}},
    {"a_ceiling_below_the_floor_is_the_floor",
     64 * K, 16 * K,
     {{64 * K, 64 * K, 64 * K}}},
    {"a_ceiling_off_the_doubling_grid_is_reached",
     64 * K, 200 * K,
     {{64 * K, 64 * K, 128 * K}, {128 * K, 128 * K, 200 * K}, {200 * K, 200 * K, 200 * K},
      {200 * K, 99 * K, 100 * K}, {100 * K, 10, 64 * K}}},
    {"a_zero_floor_is_one_byte", 0, 4, {{1, 1, 2}, {2, 2, 4}}},
};
INSTANTIATE_TEST_SUITE_P(All, PipeReadSizeRows, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
