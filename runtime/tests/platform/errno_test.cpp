#include <gtest/gtest.h>

#include "runtime/platform/wyr_errno.h"

// The values are stored and exchanged; a renumbering would break old records.
TEST(ResultCodes, KeepTheirValues) {
  EXPECT_EQ(SUCCESS, 0);
  EXPECT_EQ(WYR_ERR_MSG_CANCELLED, 9981);
  EXPECT_EQ(WYR_ERR_MSG_THREAD_STOPPING, 9983);
  EXPECT_EQ(WYR_ERR_THREAD_STOPPED, 111025);
  EXPECT_EQ(WYR_ERR_INVALID_ARG, 111041);
  EXPECT_EQ(WYR_ERR_PEER_CLOSED, 111175);
  // 111176 is a task's failure for lack of data; a busy connection must not read as it.
  EXPECT_EQ(WYR_ERR_NET_BUSY, 111178);
}
