#include "engine/ptl/upload/UploadManagerImpl.h"

#include "engine/data_manager/cid_store/CidStoreDBManager.h"
#include "engine/ptl/UploadManager.h"
#include "engine/ptl/upload/P2pPassive.h"
#include "engine/task_manager/SpeedLimitor.h"
#include "engine/task_manager/manager/TaskManager.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/zvTimer.h"

namespace ptl {

namespace {

int64_t Int64(const char* key) {
  int64_t v = -1;
  if (Setting* s = Setting::GetInstance())
    s->GetInt64("upload", key, v, -1);
  return v;
}

int32_t Int32(const char* key) {
  int32_t v = -1;
  if (Setting* s = Setting::GetInstance())
    s->GetInt32("upload", key, v, -1);
  return v;
}

bool Bool(const char* key) {
  bool v = false;
  if (Setting* s = Setting::GetInstance())
    s->GetBool("upload", key, v, false);
  return v;
}

uint64_t AllDownloadSpeed() {
  const P2pUploadEnv& env = P2pPassive_env();
  if (env.all_download_speed != nullptr)
    return env.all_download_speed();
  TaskManager* tm = TaskManager::GetInstance();
  return tm != nullptr ? tm->GetAllTaskDownloadSpeed() : 0;
}

void OnControlTimer(uint64_t, void*, void*) { UploadManager_control_once(); }

}  // namespace

void UploadManager_init() {
  if (SpeedLimitor* limitor = SpeedLimitor::GetInstance())
    limitor->SetMaxPureUpoadSpeed(Int64("max_pure_upload_speed"));
  if (CidStoreDBManager* store = CidStoreDBManager::GetInstance())
    store->Init();
}

void UploadManager_uninit() { UploadManager_stop_speed_control(); }

void UploadManager_start_speed_control() {
  UploadManager* upload = UploadManager::GetInstance();
  if (upload == nullptr || upload->m_running)
    return;
  upload->m_running = true;
  if (zvTimer* w = P2pPassive_wheel())
    upload->m_timerId = w->StartTimer(kUploadControlMs, 1, &OnControlTimer, nullptr, nullptr);
}

void UploadManager_stop_speed_control() {
  UploadManager* upload = UploadManager::GetInstance();
  if (upload == nullptr || !upload->m_running)
    return;
  upload->m_running = false;
  if (upload->m_timerId != 0)
    if (zvTimer* w = P2pPassive_wheel())
      w->CancelTimer(upload->m_timerId);
  upload->m_timerId = 0;
}

bool UploadManager_get_pure_upload_switch() { return Bool("pure_upload_switch"); }
bool UploadManager_get_tracker_upload_switch() { return Bool("tracker_upload_switch"); }

int64_t UploadManager_upload_limit(uint64_t total_speed, int32_t max_speed, int32_t proportion) {
  const bool hasMax = max_speed != -1;
  const bool hasProportion = proportion != -1;
  if (!hasMax && !hasProportion)
    return kUploadLimitUnchanged;
  const uint64_t proportional = total_speed * static_cast<uint64_t>(static_cast<int64_t>(proportion)) / 1000;
  if (!hasProportion)
    return max_speed;
  if (!hasMax)
    return static_cast<int64_t>(proportional);
  const uint64_t m = static_cast<uint64_t>(static_cast<int64_t>(max_speed));
  return static_cast<int64_t>(m < proportional ? m : proportional);
}

void UploadManager_control_once() {
  const int64_t limit = UploadManager_upload_limit(AllDownloadSpeed(), Int32("max_tracker_upload_speed"),
                                                   Int32("down_up_speed_proportion"));
  if (limit == kUploadLimitUnchanged)
    return;
  SpeedLimitor* limitor = SpeedLimitor::GetInstance();
  if (limitor == nullptr)
    return;
  // The user's download limit stays as it is: only the upload limit is the controller's.
  int64_t download = -1, upload = -1;
  limitor->GetLimitSpeed(download, upload);
  limitor->SetSpeedLimit(download, limit);
}

}  // namespace ptl
