// UploadManager: the process-wide upload (seeding) control: the settings of section
// "upload" and a 3000 ms controller that sets the engine's upload speed limit. The
// engine start-up makes it (a reference-counted singleton) and the shutdown releases
// it; the task manager starts and stops its speed control, the task, the content-id
// store and the passive paths read its switches. Download thread.
// Each operation forwards to the transfer layer's registration (PtlHooks.h), which the
// upload module fills (engine/ptl/upload/UploadManager.cpp): absent, the calls do
// nothing and the switches read off (their settings' defaults).
#pragma once

#include "engine/ptl/PtlHooks.h"
#include "runtime/identity/Setting.h"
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
  // The caps of section "upload", read at each use (-1: none): accepted upload pipes,
  // upload pipes per task, distinct peers per task.
  int32_t GetMaxUploadPipeNum() { return Int32("max_upload_pipe_num"); }
  int32_t GetTaskUploadPipeNum() { return Int32("task_upload_pipe_num"); }
  int32_t GetTaskUploadSupportMaxPeer() { return Int32("task_upload_support_max_peer"); }

  // The controller's state, kept by the upload module.
  uint64_t m_timerId = 0;  // the 3000 ms timer, 0 when not armed
  bool m_running = false;

 private:
  static int32_t Int32(const char* key) {
    int32_t v = -1;
    if (Setting* s = Setting::GetInstance())
      s->GetInt32("upload", key, v, -1);
    return v;
  }
};
