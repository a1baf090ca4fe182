#include <gtest/gtest.h>

#include "runtime/platform/wyr_memory.h"
#include "runtime/platform/wyr_time.h"

TEST(Clocks, MonotonicNeverGoesBackAndSleepAdvancesIt) {
  uint64_t a = wyr_monotonic_ms();
  wyr_sleep(20);
  uint64_t b = wyr_monotonic_ms();
  EXPECT_GE(b - a, 20u);
}

TEST(Clocks, WallClockAgreesWithItsForms) {
  uint64_t ms = 0;
  uint32_t s = 0;
  ASSERT_EQ(wyr_time_ms(&ms), 0);
  ASSERT_EQ(wyr_time(&s), 0);
  EXPECT_LE(ms / 1000 - s, 1u);
  EXPECT_GE(wyr_current_time_ms(), ms);
}

TEST(Slabs, ItemsHaveTheSlabSize) {
  wyr_slab* slab = nullptr;
  ASSERT_EQ(mpool_create_slab(24, 16, 0, &slab), 0);
  unsigned char* item = nullptr;
  ASSERT_EQ(mpool_get_slip(slab, &item), 0);
  for (int i = 0; i < 24; ++i) item[i] = static_cast<unsigned char>(i);  // ASan checks the size
  EXPECT_EQ(mpool_free_slip(slab, item), 0);
  EXPECT_EQ(mpool_destory_slab(slab), 0);
}
