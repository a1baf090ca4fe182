// The upload manager's speed controller with the engine's speed limiter, on the fake
// clock of a StackHarness.
#include <gtest/gtest.h>

#include "StackHarness.h"
#include "engine/ptl/UploadManager.h"
#include "engine/ptl/upload/P2pPassive.h"
#include "engine/ptl/upload/UploadManagerImpl.h"
#include "engine/task_manager/SpeedLimitor.h"

namespace {

class UploadSpeedControl : public ::testing::Test {
 protected:
  // The environment is set before the controller can start: its timer goes on the harness's wheel,
  // so only Advance() makes it expire, and the download speed is fixed at 2000000 so that a
  // proportional limit can be worked out by hand.
  void SetUp() override {
    h_.content()["speed_limit"]["min_download_speed_limit"] = 0;
    h_.content()["speed_limit"]["min_upload_speed_limit"] = 0;
    h_.ApplySettings();
    ptl::P2pUploadEnv env;
    env.wheel = &h_.wheel();
    env.all_download_speed = [] { return uint64_t{2000000}; };
    ptl::P2pPassive_set_env(&env);
    limitor_ = SpeedLimitor::CreateInstance();
    UploadManager::CreateInstance();
  }
  void TearDown() override {
    // The controller goes down first, while the manager, the limiter it sets and the environment
    // holding its wheel still exist.
    ptl::UploadManager_uninit();
    UploadManager::ReleaseInstance();
    SpeedLimitor::ReleaseInstance();
    ptl::P2pPassive_set_env(nullptr);
  }
  void Set(const char* key, int32_t value) {
    h_.content()["upload"][key] = value;
    // A running controller sees a new value only at its next expiry, so the tests advance the
    // clock by a period before they compare limits.
    h_.ApplySettings();
  }
  std::pair<int64_t, int64_t> Limits() {
    int64_t down = 0, up = 0;
    limitor_->GetLimitSpeed(down, up);
    return {down, up};
  }

  stack_harness::Harness h_;
  SpeedLimitor* limitor_ = nullptr;
};

TEST_F(UploadSpeedControl, SetsTheUploadLimitEveryThreeSecondsAndKeepsTheUsersDownloadLimit) {
  ASSERT_EQ(9000, limitor_->SetSpeedLimit(100000, -1));
  Set("max_tracker_upload_speed", 500000);
  ptl::UploadManager_start_speed_control();
  ptl::UploadManager_start_speed_control();  // once running, a second start does nothing
  EXPECT_EQ(1u, h_.wheel().GetTimerCount());
  // Starting sets no limit by itself: 10 ms short of the first period the upload side is still -1.
  h_.Advance(ptl::kUploadControlMs - 10);
  EXPECT_EQ((std::pair<int64_t, int64_t>{100000, -1}), Limits());
  h_.Advance(10);
  EXPECT_EQ((std::pair<int64_t, int64_t>{100000, 500000}), Limits());
  // Each expiry reads the settings again: 2000000 x 100 / 1000 is below the maximum.
  Set("down_up_speed_proportion", 100);
  h_.Advance(ptl::kUploadControlMs);
  EXPECT_EQ((std::pair<int64_t, int64_t>{100000, 200000}), Limits());
  // Stopped, it changes nothing more.
  ptl::UploadManager_stop_speed_control();
  EXPECT_EQ(0u, h_.wheel().GetTimerCount());
  // 50000 is below the limit in force, so a controller still running would show as a lower value
  // within the two periods that follow.
  Set("max_tracker_upload_speed", 50000);
  h_.Advance(2 * ptl::kUploadControlMs);
  EXPECT_EQ((std::pair<int64_t, int64_t>{100000, 200000}), Limits());
}

TEST_F(UploadSpeedControl, WithNeitherBoundSetTheLimitIsLeftAlone) {
  ASSERT_EQ(9000, limitor_->SetSpeedLimit(-1, 70000));
  ptl::UploadManager_start_speed_control();
  h_.Advance(3 * ptl::kUploadControlMs);
  EXPECT_EQ((std::pair<int64_t, int64_t>{-1, 70000}), Limits());
}

TEST_F(UploadSpeedControl, TheStartHandsThePureUploadMaximumToTheLimiter) {
  ASSERT_EQ(9000, limitor_->SetSpeedLimit(100000, -1));
  h_.content()["upload"]["max_pure_upload_speed"] = 300000;
  h_.ApplySettings();
  ptl::UploadManager_init();
  // The clock has not moved, so the 300000 comes from the init call itself and not from a timer;
  // the user's download limit of 100000 stays.
  EXPECT_EQ((std::pair<int64_t, int64_t>{100000, 300000}), Limits());
}

}  // namespace
