// UploadManager: the process-wide upload (seeding) control. The engine start-up makes
// it (a reference-counted singleton) and the shutdown releases it; the task manager
// starts and stops its speed control, the task reads its switches. Download thread.
// Each operation forwards to the transfer layer's registration (PtlHooks.h): absent,
// the calls do nothing and both switches read off (their settings' defaults).
#pragma once

#include "engine/ptl/PtlHooks.h"
#include "runtime/platform/SingletonEx.h"

class UploadManager : public SingletonEx<UploadManager> {
 public:
  // Reads its settings (the pure-upload maximum speed goes to the speed limiter).
  void Init() {
    if (auto* f = ptl_hooks().upload_init)
      f();
  }
  // Cancels the speed control timer.
  void Uninit() {
    if (auto* f = ptl_hooks().upload_uninit)
      f();
  }
  // Start / stop the upload speed control timer; each does nothing in its own state.
  void StartUploadSpeedContrl() {
    if (auto* f = ptl_hooks().upload_start_speed_control)
      f();
  }
  void StopUploadSpeedContrl() {
    if (auto* f = ptl_hooks().upload_stop_speed_control)
      f();
  }
  // Whether finished local files are served to peers no task serves.
  bool GetPureUploadSwitch() {
    auto* f = ptl_hooks().upload_get_pure_upload_switch;
    return f ? f() : false;
  }
  // Whether the data of running tasks is served (and reported to the tracker).
  bool GetTrackerUploadSwitch() {
    auto* f = ptl_hooks().upload_get_tracker_upload_switch;
    return f ? f() : false;
  }
};
