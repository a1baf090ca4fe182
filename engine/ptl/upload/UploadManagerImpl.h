// The upload module's side of UploadManager (engine/ptl/UploadManager.h): what its
// operations run once the start-up registered them (PtlRegisterHooks). The
// controller runs every 3000 ms on the download thread's timing wheel (or the one a
// test gave P2pPassive_set_env) while tasks exist. Download thread.
#pragma once

#include <cstdint>

namespace ptl {

constexpr uint32_t kUploadControlMs = 3000;
// What the controller's rule gives when neither setting is set.
constexpr int64_t kUploadLimitUnchanged = -2;

// Pure-upload start: the speed limiter's pure-upload maximum from
// "upload"/"max_pure_upload_speed", then the content-id store's start.
void UploadManager_init();
// Cancels the controller's timer.
void UploadManager_uninit();
// Each does nothing in its own state.
void UploadManager_start_speed_control();
void UploadManager_stop_speed_control();
bool UploadManager_get_pure_upload_switch();
bool UploadManager_get_tracker_upload_switch();

// The controller's rule: the total download speed, "max_tracker_upload_speed" (M) and
// "down_up_speed_proportion" (P, thousandths), -1 each when unset. Neither set:
// kUploadLimitUnchanged; only M: M; only P: speed x P / 1000; both: the smaller
// (unsigned compare).
int64_t UploadManager_upload_limit(uint64_t total_speed, int32_t max_speed, int32_t proportion);
// One expiry of the controller: the limit applied as the engine's upload limit, the
// user's download limit kept.
void UploadManager_control_once();

}  // namespace ptl
