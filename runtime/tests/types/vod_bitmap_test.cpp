#include <gtest/gtest.h>

#include <cstring>

#include "runtime/types/vod_bitmap.h"
#include "runtime/platform/wyr_errno.h"

namespace {

// A bitmap released at the end of the test.
class Bitmap : public ::testing::Test {
 protected:
  void SetUp() override {
    vod_bitmap_init(&a_);
    vod_bitmap_init(&b_);
    vod_bitmap_init(&r_);
  }
  void TearDown() override {
    vod_bitmap_uninit(&a_);
    vod_bitmap_uninit(&b_);
    vod_bitmap_uninit(&r_);
  }
  tagBITMAP a_, b_, r_;
};

TEST_F(Bitmap, BitsAreMostSignificantFirstAndBoundedByTheCount) {
  ASSERT_EQ(vod_bitmap_init_with_bit_count(&a_, 10), 0);
  EXPECT_EQ(a_.capacity, 2u);
  EXPECT_EQ(vod_bitmap_bit_count(&a_), 10u);
  EXPECT_TRUE(vod_bitmap_all_none(&a_));
  EXPECT_EQ(vod_bitmap_set(&a_, 10, true), -1);
  ASSERT_EQ(vod_bitmap_set(&a_, 9, true), 0);
  EXPECT_EQ(vod_bitmap_get_bits(&a_)[1], 0x40);
  ASSERT_EQ(vod_bitmap_set(&a_, 0, true), 0);
  EXPECT_EQ(a_.bits[0], 0x80);
  EXPECT_TRUE(vod_bitmap_at(&a_, 9));
  EXPECT_FALSE(vod_bitmap_at(&a_, 8));
  EXPECT_FALSE(vod_bitmap_at(&a_, 10));
  EXPECT_FALSE(vod_bitmap_all_none(&a_));
  ASSERT_EQ(vod_bitmap_set(&a_, 9, false), 0);
  EXPECT_EQ(a_.bits[1], 0x00);
  vod_bitmap_print(&a_);
}

TEST_F(Bitmap, WithoutStorageEverythingFailsQuietly) {
  EXPECT_EQ(vod_bitmap_set(&a_, 0, true), -1);
  EXPECT_FALSE(vod_bitmap_at(&a_, 0));
  EXPECT_TRUE(vod_bitmap_all_none(&a_));
  EXPECT_FALSE(vod_bitmap_range_is_all_set(&a_, 0, 0));
  EXPECT_EQ(vod_bitmap_init_with_bit_count(&a_, 0), 0);
  EXPECT_EQ(a_.bits, nullptr);
}

TEST_F(Bitmap, ResizeClearsAndKeepsLargeEnoughStorage) {
  ASSERT_EQ(vod_bitmap_init_with_bit_count(&a_, 64), 0);
  uint8_t* storage = a_.bits;
  vod_bitmap_set(&a_, 3, true);
  ASSERT_EQ(vod_bitmap_resize(&a_, 20), 0);  // smaller: same storage, cleared
  EXPECT_EQ(a_.bits, storage);
  EXPECT_EQ(a_.capacity, 8u);
  EXPECT_EQ(a_.bit_count, 20u);
  EXPECT_TRUE(vod_bitmap_all_none(&a_));
  vod_bitmap_set(&a_, 19, true);
  ASSERT_EQ(vod_bitmap_resize(&a_, 100), 0);  // larger: new storage of exactly 13 bytes
  EXPECT_EQ(a_.capacity, 13u);
  EXPECT_TRUE(vod_bitmap_all_none(&a_));
}

TEST_F(Bitmap, FromBitsNeedsTheExactByteLength) {
  const uint8_t bytes[3] = {0xFF, 0x00, 0x80};
  EXPECT_EQ(vod_bitmap_from_bits(&a_, bytes, 2, 17), -1);
  ASSERT_EQ(vod_bitmap_from_bits(&a_, bytes, 3, 17), 0);
  EXPECT_TRUE(vod_bitmap_at(&a_, 16));
  EXPECT_EQ(a_.bit_count, 17u);
  // Shorter bits into larger storage: nothing of the earlier bytes survives.
  const uint8_t zero[1] = {0x00};
  ASSERT_EQ(vod_bitmap_from_bits(&a_, zero, 1, 8), 0);
  EXPECT_EQ(a_.capacity, 3u);
  EXPECT_TRUE(vod_bitmap_all_none(&a_));
}

TEST_F(Bitmap, AdjustAndXor) {
  const uint8_t x[2] = {0xF0, 0x3C}, y[2] = {0x3C, 0xFF};
  ASSERT_EQ(vod_bitmap_from_bits(&a_, x, 2, 16), 0);
  ASSERT_EQ(vod_bitmap_from_bits(&b_, y, 2, 16), 0);
  ASSERT_EQ(vod_bitmap_xor(&a_, &b_, &r_), 0);
  EXPECT_EQ(r_.bits[0], 0xCC);
  EXPECT_EQ(r_.bits[1], 0xC3);
  EXPECT_EQ(r_.bit_count, 16u);
  ASSERT_EQ(vod_bitmap_adjust(&a_, &b_), 0);
  EXPECT_EQ(a_.bits[0], 0x30);
  EXPECT_EQ(a_.bits[1], 0x3C);
  ASSERT_EQ(vod_bitmap_xor(&a_, &b_, &a_), 0);  // the result may be an input
  EXPECT_EQ(a_.bits[0], 0x0C);
  EXPECT_EQ(a_.bits[1], 0xC3);

  tagBITMAP other;
  vod_bitmap_init_with_bit_count(&other, 15);
  EXPECT_EQ(vod_bitmap_adjust(&a_, &other), -1);
  EXPECT_EQ(vod_bitmap_xor(&a_, &other, &r_), WYR_ERR_INVALID_ARG);
  tagBITMAP empty;
  vod_bitmap_init(&empty);
  EXPECT_EQ(vod_bitmap_xor(&a_, &empty, &r_), WYR_ERR_INVALID_ARG);
  vod_bitmap_uninit(&other);
}

TEST_F(Bitmap, XorCoversStorageLargerThanTheCount) {
  // Both inputs keep 8 bytes after shrinking to 10 bits; the XOR runs over all 8.
  ASSERT_EQ(vod_bitmap_init_with_bit_count(&a_, 64), 0);
  ASSERT_EQ(vod_bitmap_init_with_bit_count(&b_, 64), 0);
  ASSERT_EQ(vod_bitmap_resize(&a_, 10), 0);
  ASSERT_EQ(vod_bitmap_resize(&b_, 10), 0);
  vod_bitmap_set(&a_, 1, true);
  ASSERT_EQ(vod_bitmap_xor(&a_, &b_, &r_), 0);  // ASan: no write past the result
  EXPECT_EQ(r_.capacity, 8u);
  EXPECT_TRUE(vod_bitmap_at(&r_, 1));
  tagBITMAP zero_a, zero_b;
  vod_bitmap_init(&zero_a);
  vod_bitmap_init(&zero_b);
  vod_bitmap_resize(&zero_a, 8);
  vod_bitmap_resize(&zero_b, 8);
  vod_bitmap_resize(&zero_a, 0);
  vod_bitmap_resize(&zero_b, 0);
  EXPECT_EQ(vod_bitmap_xor(&zero_a, &zero_b, &r_), -1);  // a count of 0
  vod_bitmap_uninit(&zero_a);
  vod_bitmap_uninit(&zero_b);
}

TEST_F(Bitmap, EqualCopyCompare) {
  const uint8_t x[3] = {0x01, 0x02, 0x03}, y[3] = {0xFF, 0x02, 0x03};
  ASSERT_EQ(vod_bitmap_from_bits(&a_, x, 3, 24), 0);
  ASSERT_EQ(vod_bitmap_from_bits(&b_, y, 3, 24), 0);
  EXPECT_FALSE(vod_bitmap_is_equal(&a_, &b_, 0));
  EXPECT_TRUE(vod_bitmap_is_equal(&a_, &b_, 1));  // from byte 1
  EXPECT_TRUE(vod_bitmap_is_equal(&a_, &b_, 8));
  int order = 9;
  ASSERT_EQ(vod_bitmap_compare(&a_, &b_, &order), 0);
  EXPECT_EQ(order, -1);  // 0x01 < 0xFF unsigned
  ASSERT_EQ(vod_bitmap_compare(&b_, &a_, &order), 0);
  EXPECT_EQ(order, 1);
  ASSERT_EQ(vod_bitmap_copy(&a_, &b_), 0);
  ASSERT_EQ(vod_bitmap_compare(&a_, &b_, &order), 0);
  EXPECT_EQ(order, 0);
  tagBITMAP small;
  vod_bitmap_init_with_bit_count(&small, 8);
  EXPECT_EQ(vod_bitmap_copy(&a_, &small), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(vod_bitmap_compare(&a_, &small, &order), WYR_ERR_INVALID_ARG);
  EXPECT_FALSE(vod_bitmap_is_equal(&a_, &small, 0));
  vod_bitmap_uninit(&small);
}

struct RangeSetCase {
  uint8_t bytes[3];
  uint32_t first, last;
  bool all_set;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const RangeSetCase& c, std::ostream* os) { *os << "bits " << c.first << ".." << c.last; }

const RangeSetCase kRangeSet[] = {
    {{0x3C, 0x00, 0x00}, 2, 5, true},    // inside one byte
    {{0x3C, 0x00, 0x00}, 1, 5, false},
    {{0x3C, 0x00, 0x00}, 2, 6, false},
    {{0x01, 0xFF, 0x80}, 7, 16, true},   // across three bytes
    {{0x01, 0xFE, 0x80}, 7, 16, false},  // a gap in the middle byte
    {{0x01, 0xFF, 0x00}, 7, 16, false},  // the last bit missing
    {{0xFF, 0xFF, 0x80}, 0, 17, false},  // beyond the count
    {{0xFF, 0xFF, 0x80}, 5, 4, false},   // first after last
    {{0x00, 0x00, 0x80}, 16, 16, true},
};

class BitmapRangeSet : public ::testing::TestWithParam<RangeSetCase> {};

TEST_P(BitmapRangeSet, AllSet) {
  tagBITMAP bm;
  vod_bitmap_init(&bm);
  ASSERT_EQ(vod_bitmap_from_bits(&bm, GetParam().bytes, 3, 17), 0);
  EXPECT_EQ(vod_bitmap_range_is_all_set(&bm, GetParam().first, GetParam().last), GetParam().all_set);
  vod_bitmap_uninit(&bm);
}

INSTANTIATE_TEST_SUITE_P(All, BitmapRangeSet, ::testing::ValuesIn(kRangeSet));

}  // namespace
