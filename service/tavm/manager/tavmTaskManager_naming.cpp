// File naming among the tasks: a task's name is made unique among the tasks of its
// folder and free on disk, and a finished task's file or folder is renamed on request.
#include <sys/stat.h>

#include "runtime/platform/wyr_file.h"
#include "service/tavm/manager/tavmTaskManager.h"
#include "service/tavm/task/tavmTask.h"
#include "service/tavm/task/tavm_naming.h"

std::string tavmTaskManager::getFullFileName(const std::string& folder, const std::string& name) {
  return tavm_getRelativeFileName(folder, name);
}

bool tavmTaskManager::nameTaken(const tavmTask* task, const std::string& candidate) const {
  const bool torrent = task->kind() == TAVM_KIND_TORRENT;
  const std::string_view folder = task->downloadPathView();
  // Compared in place: this runs once per candidate over every task.
  auto conflicts = [&](const tavmTask* other) {
    if (other == task || other->downloadPathView() != folder)
      return false;
    if (torrent)
      return other->kind() == TAVM_KIND_TORRENT && other->recordFileNameView() == candidate;
    return other->kind() != TAVM_KIND_TORRENT && other->kind() != TAVM_KIND_GROUP && !other->m_files.empty() &&
           other->m_files[0].file_name == candidate;
  };
  for (const auto& [id, other] : m_tasks)
    if (conflicts(other))
      return true;
  // Members of a group share its folder: two of them must not write one file either.
  for (const auto& [gid, members] : m_groups)
    for (const tavmTask* other : members)
      if (conflicts(other))
        return true;
  return false;
}

bool tavmTaskManager::setTaskFileName(tavmTask* task) {
  if (task == nullptr || task->m_param == nullptr)
    return false;
  const bool torrent = task->kind() == TAVM_KIND_TORRENT;
  const std::string name = torrent ? task->recordFileName() : task->firstFileName();
  if (name.empty())
    return true;
  const std::string folder = task->downloadPath();
  // One search over both steps: a candidate another task holds, or one that exists on
  // disk, moves on to the next "(n)", so a(1).txt on disk gives a(2).txt rather than
  // a(1)(1).txt. Past the renamings among tasks only the disk counts.
  for (int i = 0; i < kTavmMaxDiskTries; ++i) {
    const std::string candidate = tavm_nameCandidate(folder, name, i, !torrent);
    if (candidate.empty() || (i < kTavmMaxTaskRenames && nameTaken(task, candidate)))
      continue;
    struct stat st {};
    if (lstat(tavm_getRelativeFileName(folder, candidate).c_str(), &st) == 0)
      continue;
    if (torrent)
      tavm_STR_SET(task->m_param->file_name, candidate);
    else
      task->m_files[0].file_name = candidate;
    return true;
  }
  return false;
}

int32_t tavmTaskManager::renameForWhenFinishTask(uint64_t id, const std::string& new_name) {
  tavmTask* task = find(id);
  if (task == nullptr)
    return TAVM_ERR_NO_TASK;
  if (task->m_state != TAVM_STATE_COMPLETED)
    return TAVM_ERR_NOT_COMPLETED;
  const std::string folder = task->downloadPath();
  if (task->kind() == TAVM_KIND_GROUP) {
    tavm_STR_SET(task->m_param->file_name, new_name);
  } else {
    const bool torrent = task->kind() == TAVM_KIND_TORRENT;
    const std::string old_name = torrent ? task->recordFileName() : task->firstFileName();
    const std::string old_torrent = task->url();
    // A rename that does not happen leaves the task as it was, in memory too.
    auto restore = [&] {
      if (torrent) {
        tavm_STR_SET(task->m_param->file_name, old_name);
        tavm_STR_SET(task->m_param->url, old_torrent);
      } else {
        task->m_files[0].file_name = old_name;
      }
    };
    if (torrent)
      tavm_STR_SET(task->m_param->file_name, new_name);
    else
      task->m_files[0].file_name = new_name;
    if (!setTaskFileName(task)) {
      restore();
      return TAVM_ERR_BAD_NAME;
    }
    const std::string final_name = torrent ? task->recordFileName() : task->firstFileName();
    if (torrent) {
      const size_t slash = old_torrent.rfind('/');
      if (slash == std::string::npos) {
        restore();
        return TAVM_ERR_TORRENT_PATH;
      }
      tavm_STR_SET(task->m_param->url, tavm_getRelativeFileName(folder, final_name) + old_torrent.substr(slash));
    }
    const std::string from = tavm_getRelativeFileName(folder, old_name);
    const std::string to = tavm_getRelativeFileName(folder, final_name);
    if (wyr_rename_file(from.c_str(), to.c_str()) != 0) {
      restore();
      return TAVM_ERR_RENAME;
    }
    if (!torrent)
      task->m_files[0].play_url_pending = true;
  }
  SaveTaskToDB(task);
  eventCallback(task, TAVM_EVENT_FILE_NAME);
  return TAVM_OK;
}
