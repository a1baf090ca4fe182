// tavmTask: construction, information copies, paths and the disk step. The engine
// side (create, start, update, clean) is in tavmTask_engine.cpp.
#include "service/tavm/task/tavmTask.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <new>

#include "runtime/platform/wyr_time.h"
#include "service/tavm/manager/tavmTaskManager.h"
#include "service/tavm/records/tavm_records.h"
#include "service/tavm/task/tavm_naming.h"

int64_t tavm_WaitLeftAt(const tavmSubTask& f, uint64_t now_ms) {
  if (f.wait_left_ms < 0)
    return -1;
  const uint64_t aged = now_ms > f.wait_read_ms ? now_ms - f.wait_read_ms : 0;
  return aged >= static_cast<uint64_t>(f.wait_left_ms) ? 0 : f.wait_left_ms - static_cast<int64_t>(aged);
}

int32_t tavm_SubTaskCopyOut(tavm_sub_task_info& out, const tavmSubTask& in) {
  tavm_copyFileNumbers(out, in);
  out.wait_left_ms = tavm_WaitLeftAt(in, wyr_monotonic_ms());
  std::memset(out.play_url, 0, sizeof(out.play_url));
  std::memcpy(out.play_url, in.play_url.data(), std::min(in.play_url.size(), sizeof(out.play_url) - 1));
  out.file_name_type = 0;
  out.play_url_pending = 0;
  out.file_offset = in.file_offset;
  out.cid = out.gcid = out.file_name = tavm_str{};
  if (tavm_STR_SET(out.cid, in.cid) != 0 || tavm_STR_SET(out.gcid, in.gcid) != 0 ||
      tavm_STR_SET(out.file_name, in.file_name) != 0) {
    tavm_SubTaskInfoClear(out);
    return -1;
  }
  return 0;
}

tavmTask::tavmTask(tavmTaskManager* manager) : m_manager(manager) { initSpurlane(); }

tavmTask::~tavmTask() {
  delete m_spurlane;
  m_spurlane = nullptr;
  tavm_FreeParam(m_param);
}

void tavmTask::initSpurlane() {
  const tavm_vipchannel_hooks& hooks = tavm_vipchannel();
  if (hooks.NewSpurlane != nullptr)
    m_spurlane = hooks.NewSpurlane(this);
}

std::string tavmTask::downloadPath() const { return m_param != nullptr ? tavm_text(m_param->download_path) : ""; }
std::string tavmTask::recordFileName() const { return m_param != nullptr ? tavm_text(m_param->file_name) : ""; }
std::string tavmTask::url() const { return m_param != nullptr ? tavm_text(m_param->url) : ""; }

std::string tavmTask::getFullName(int32_t index) const {
  const std::string folder = downloadPath();
  switch (kind()) {
    case TAVM_KIND_TORRENT: {
      const std::string top = tavm_getRelativeFileName(folder, recordFileName());
      if (index < 0)
        return top;
      if (static_cast<size_t>(index) >= m_files.size())
        return std::string();
      return tavm_getRelativeFileName(top, m_files[index].file_name);
    }
    case TAVM_KIND_GROUP:
      return tavm_getRelativeFileName(folder, recordFileName());
    default:
      if (index < 0)
        return folder;
      if (firstFileName().empty())
        return std::string();
      return tavm_getRelativeFileName(folder, firstFileName());
  }
}

bool tavmTask::taskFileExist(int32_t index) const {
  const std::string path = getFullName(index);
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

void tavmTask::sumTotals() {
  m_fileSize = m_downloadSize = 0;
  for (const tavmSubTask& f : m_files) {
    if (kind() == TAVM_KIND_TORRENT && f.is_select == 0)
      continue;
    m_fileSize += f.file_size;
    m_downloadSize += f.download_size;
  }
}

void tavmTask::setEngineTaskId(uint64_t id) {
  for (tavmSubTask& f : m_files) f.engine_task_id = id;
}

bool tavmTask::fileNameConflictProcess() {
  if (m_param == nullptr)
    return false;
  const std::string folder = downloadPath();
  std::string free_name;
  if (kind() == TAVM_KIND_TORRENT) {
    if (!tavm_GetNoConflictFile(folder, recordFileName(), false, &free_name))
      return false;
    tavm_STR_SET(m_param->file_name, free_name);
    return true;
  }
  if (m_files.empty() || m_files[0].file_name.empty())
    return true;
  if (!tavm_GetNoConflictFile(folder, m_files[0].file_name, true, &free_name))
    return false;
  m_files[0].file_name = free_name;
  return true;
}

int32_t tavmTask::taskInfoDup(tavm_task_info& out) const {
  out.task_id = m_id;
  out.create_time = m_createTime;
  out.update_time = m_updateTime;
  out.finish_time = m_finishTime;
  out.state = m_state;
  out.create_param = CreateParamDup(m_param);
  out.file_size = m_fileSize;
  out.download_size = m_downloadSize;
  out.download_speed = m_speed;
  out.vip_state = m_vipState;
  out.in_rubbish = m_inRubbish;
  out.favour = m_favour;
  out.priority = m_priority;
  out.sub_task_count = 0;
  out.sub_tasks = nullptr;
  if (m_files.empty())
    return 0;
  out.sub_tasks = new (std::nothrow) tavm_sub_task_info[m_files.size()];
  if (out.sub_tasks == nullptr)
    return -1;
  for (size_t i = 0; i < m_files.size(); ++i) {
    if (tavm_SubTaskCopyOut(out.sub_tasks[i], m_files[i]) != 0) {
      for (size_t j = 0; j < i; ++j) tavm_SubTaskInfoClear(out.sub_tasks[j]);
      delete[] out.sub_tasks;
      out.sub_tasks = nullptr;
      return -1;
    }
  }
  out.sub_task_count = static_cast<int32_t>(m_files.size());
  return 0;
}

void tavmTask::taskInfoDup(tavm_group_subtask_info& out) const {
  out.task_id = m_id;
  out.state = m_state;
  out.file_size = m_fileSize;
  out.download_size = m_downloadSize;
  out.download_speed = m_speed;
  out.file_name = out.download_path = out.url = tavm_str{};
  tavm_STR_SET(out.url, url());
  tavm_STR_SET(out.download_path, downloadPath());
  std::memset(out.play_url, 0, sizeof(out.play_url));
  if (m_files.size() == 1) {
    tavm_STR_SET(out.file_name, m_files[0].file_name);
    out.is_select = m_files[0].is_select;
    std::memcpy(out.play_url, m_files[0].play_url.data(), std::min(m_files[0].play_url.size(), sizeof(out.play_url) - 1));
  }
}

void tavmTask::TaskInfoFree(tavm_task_info& info) { tavm_TaskInfoClear(info); }
void tavmTask::taskGroupInfoFree(tavm_group_subtask_info& info) { tavm_GroupSubtaskInfoClear(info); }
tavm_create_task_param* tavmTask::CreateParamDup(const tavm_create_task_param* source) {
  return tavm_CreateParamDup(source);
}
void tavmTask::FreeParam(tavm_create_task_param* param) { tavm_FreeParam(param); }

void tavmTask::stopSpurlane() {
  if (m_spurlane != nullptr)
    m_spurlane->stopSpurlane();
}
void tavmTask::startVipAccelerate() {
  if (m_spurlane != nullptr) m_spurlane->startVipAccelerate();
}
void tavmTask::startTrialQuery() {
  if (m_spurlane != nullptr) m_spurlane->startTrialQuery();
}
void tavmTask::startTrialAccelerate() {
  if (m_spurlane != nullptr) m_spurlane->startTrialAccelerate();
}
void tavmTask::restartTrialAccelerate() {
  if (m_spurlane != nullptr) m_spurlane->restartTrialAccelerate();
}
void tavmTask::trialAccelerateTimeUp() {
  if (m_spurlane != nullptr) m_spurlane->trialAccelerateTimeUp();
}

uint64_t tavmTask::getUserId() const { return m_manager != nullptr ? m_manager->getUserId() : 0; }
int32_t tavmTask::getVipType() const { return m_manager != nullptr ? m_manager->getVipType() : 1; }
std::string tavmTask::getSessionId() const { return m_manager != nullptr ? m_manager->getSessionId() : ""; }
int32_t tavmTask::getJmpKey() const { return m_manager != nullptr ? m_manager->getJmpKey() : 0; }
std::string tavmTask::getAppTm() const { return m_manager != nullptr ? m_manager->getPlatform() : ""; }
std::string tavmTask::getAppVersion() const { return m_manager != nullptr ? m_manager->getAppVersion() : ""; }

namespace {
tavm_vipchannel_hooks& hooks_slot() {
  static tavm_vipchannel_hooks hooks;
  return hooks;
}
}  // namespace

void tavm_register_vipchannel(const tavm_vipchannel_hooks* hooks) { hooks_slot() = hooks != nullptr ? *hooks : tavm_vipchannel_hooks{}; }
const tavm_vipchannel_hooks& tavm_vipchannel() { return hooks_slot(); }
