// Group tasks: create and combine, the member list, selection and dispatch, and the
// group's own start and one-second update (tavmTask's group side).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <set>

#include "service/tavm/manager/tavmTaskManager.h"
#include "service/tavm/task/tavmTask.h"
#include "service/tavm/task/tavm_naming.h"

namespace {

// The group runs at most this many members at once.
constexpr int kGroupRunningMembers = 3;

bool isRunning(const tavmTask* t) { return t->m_state == TAVM_STATE_RUNNING; }
bool isSelected(const tavmTask* t) { return !t->m_files.empty() && t->m_files[0].is_select != 0; }
bool isWaiting(const tavmTask* t) { return t->m_state == TAVM_STATE_QUEUED || t->m_state == TAVM_STATE_PAUSED; }

}  // namespace

int32_t tavmTaskManager::createTask(tavm_group_param_copy* copy, uint64_t* out_id) {
  if (copy == nullptr || copy->group == nullptr) {
    tavm_GroupParamFree(copy);
    return TAVM_ERR_ARGUMENT;
  }
  if (!m_kindEnabled[TAVM_KIND_GROUP]) {
    tavm_GroupParamFree(copy);
    return TAVM_ERR_KIND;
  }
  // A name that cleans to nothing would make the download folder itself the group's.
  const std::string name = tavm_text(copy->group->file_name);
  if (name.empty()) {
    tavm_GroupParamFree(copy);
    return TAVM_ERR_ARGUMENT;
  }
  const std::string folder = tavm_getRelativeFileName(tavm_text(copy->group->download_path), name);
  bool made_folder = false;
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) {
    if (::mkdir(folder.c_str(), 0700) != 0) {
      tavm_GroupParamFree(copy);
      return TAVM_ERR_MKDIR;
    }
    made_folder = true;
  } else if (!S_ISDIR(st.st_mode)) {
    tavm_GroupParamFree(copy);
    return TAVM_ERR_MKDIR;
  }
  copy->group->type = TAVM_KIND_GROUP;
  const uint64_t first_id = m_nextId;
  const uint64_t group_id = m_nextId + 1;
  int32_t rc = TAVM_OK;
  auto* group = new tavmTask(this, copy->group, group_id, &rc);
  copy->group = nullptr;
  if (rc != TAVM_OK) {
    delete group;
    if (made_folder)
      ::rmdir(folder.c_str());
    tavm_GroupParamFree(copy);
    return rc;
  }
  m_nextId = group_id;
  group->m_id = group_id;
  m_groups[group_id];
  for (tavm_create_task_param*& member : copy->members) {
    tavm_create_task_param* record = member;
    member = nullptr;
    if (record == nullptr)
      continue;
    tavm_STR_SET(record->download_path, folder);
    uint64_t member_id = 0;
    createTask(record, &member_id, group_id);
  }
  tavm_GroupParamFree(copy);
  if (m_groups[group_id].empty()) {
    m_groups.erase(group_id);
    delete group;
    m_nextId = first_id;
    // Only a folder this create made goes, and only while it is empty.
    if (made_folder)
      ::rmdir(folder.c_str());
    return TAVM_ERR_SAME_SOURCE;
  }
  if (out_id != nullptr)
    *out_id = group_id;
  m_tasks[group_id] = group;
  SaveTaskToDBAndCallback(group);
  autoStartOrStop();
  return TAVM_OK;
}

int32_t tavmTaskManager::createTask(tavm_combine_param_copy* copy, uint64_t* out_id) {
  if (copy == nullptr)
    return TAVM_ERR_ARGUMENT;
  if (!m_kindEnabled[TAVM_KIND_GROUP]) {
    tavm_CombineParamFree(copy);
    return TAVM_ERR_KIND;
  }
  tavm_create_task_param* record = tavm_NewParam();
  if (record == nullptr) {
    tavm_CombineParamFree(copy);
    return TAVM_ERR_NO_MEMORY;
  }
  record->type = TAVM_KIND_GROUP;
  tavm_STR_DUP(record->file_name, copy->name);
  tavm_STR_DUP(record->download_path, copy->path);
  const uint64_t group_id = m_nextId + 1;
  int32_t rc = TAVM_OK;
  auto* group = new tavmTask(this, record, group_id, &rc);
  if (rc != TAVM_OK) {
    delete group;
    tavm_CombineParamFree(copy);
    return rc;
  }
  m_nextId = group_id;
  group->m_id = group_id;
  if (out_id != nullptr)
    *out_id = group_id;
  m_tasks[group_id] = group;
  std::vector<tavmTask*>& members = m_groups[group_id];
  for (uint64_t id : copy->task_ids) {
    tavmTask* task = find(id);
    // Only URL and ed2k tasks can be members; anything else stays where it is.
    if (task == nullptr || (task->kind() != TAVM_KIND_URL && task->kind() != TAVM_KIND_ED2K))
      continue;
    m_tasks.erase(id);
    members.push_back(task);
    task->m_groupId = group_id;
    if (!task->m_files.empty())
      task->m_files[0].is_select = 1;
    if (task->m_state == TAVM_STATE_PAUSED)
      task->m_state = TAVM_STATE_QUEUED;
    SaveTaskToDB(task);
  }
  tavm_CombineParamFree(copy);
  SaveTaskToDBAndCallback(group);
  autoStartOrStop();
  return TAVM_OK;
}

tavm_group_subtask_list* tavmTaskManager::getGroupTaskList(uint64_t group_id, uint32_t max_count) {
  tavmTask* group = find(group_id);
  std::vector<tavmTask*>* members = groupMembers(group_id);
  if (group == nullptr || group->kind() != TAVM_KIND_GROUP || members == nullptr || members->empty())
    return nullptr;
  const uint32_t total = static_cast<uint32_t>(members->size());
  const uint32_t n = max_count != 0 && max_count < total ? max_count : total;
  auto* list = new (std::nothrow) tavm_group_subtask_list();
  if (list == nullptr)
    return nullptr;
  list->items = new (std::nothrow) tavm_group_subtask_info[n];
  if (list->items == nullptr) {
    delete list;
    return nullptr;
  }
  for (uint32_t i = 0; i < n; ++i) {
    (*members)[i]->refreshPlayUrls();
    (*members)[i]->taskInfoDup(list->items[i]);
  }
  list->count = n;
  return list;
}

void tavmTaskManager::startMember(tavmTask* member) {
  member->startTask();
  SaveTaskToDB(member);
}

void tavmTaskManager::dispatchGroupSubTask(uint64_t group_id) {
  std::vector<tavmTask*>* members = groupMembers(group_id);
  if (members == nullptr || members->empty())
    return;
  int running = 0;
  tavmTask* next = nullptr;
  for (tavmTask* m : *members) {
    if (isRunning(m))
      ++running;
    // A member the user deselected is not started.
    if (next == nullptr && isWaiting(m) && isSelected(m))
      next = m;
  }
  if (next != nullptr && running < kGroupRunningMembers)
    startMember(next);
}

void tavmTaskManager::changeGroupSubTaskSelect(uint64_t group_id, const std::vector<uint64_t>& member_ids) {
  std::vector<tavmTask*>* members = groupMembers(group_id);
  if (members == nullptr || members->empty())
    return;
  const std::set<uint64_t> wanted(member_ids.begin(), member_ids.end());
  int running = 0;
  for (tavmTask* m : *members) {
    if (m->m_files.empty())
      continue;
    const bool listed = wanted.count(m->m_id) != 0;
    if (isSelected(m) && !listed) {
      m->m_files[0].is_select = 0;
      // A deselected member pauses: it no longer holds one of the group's slots.
      if (isRunning(m)) {
        m->stopSpurlane();
        m->cleanTask(false);
      }
      SaveTaskToDB(m);
    } else if (!isSelected(m) && listed) {
      m->m_files[0].is_select = 1;
      if (running < kGroupRunningMembers && !isRunning(m) && m->m_state != TAVM_STATE_COMPLETED)
        m->startTask();
      SaveTaskToDB(m);
    }
    if (isRunning(m))
      ++running;
  }
  if (running >= kGroupRunningMembers)
    return;
  for (tavmTask* m : *members) {
    if (running >= kGroupRunningMembers)
      break;
    if (!isSelected(m) || isRunning(m) || m->m_state == TAVM_STATE_COMPLETED || m->m_state == TAVM_STATE_FAILED)
      continue;
    startMember(m);
    if (isRunning(m))
      ++running;
  }
}

// ---------------------------------------------------------------------------
// The group's own side

int32_t tavmTask::startGroupTask(int32_t limit) {
  if (!m_files.empty())
    m_files[0].errno_code = 9000;
  m_state = TAVM_STATE_RUNNING;
  std::vector<tavmTask*>* members = m_manager->groupMembers(m_id);
  if (members == nullptr)
    return TAVM_OK;
  int32_t started = 0;
  for (tavmTask* m : *members) {
    if (started >= limit)
      break;
    if (m->m_files.empty() || !isSelected(m) || !isWaiting(m))
      continue;
    m->startTask();
    m_manager->SaveTaskToDB(m);
    ++started;
  }
  return TAVM_OK;
}

void tavmTask::updateGroup() {
  std::vector<tavmTask*>* members = m_manager->groupMembers(m_id);
  if (members != nullptr)
    for (size_t i = 0; i < members->size(); ++i) (*members)[i]->update();
  int32_t selected = 0, paused = 0, completed = 0, failed = 0;
  int32_t errno_code = 0, failed_code = 0;
  uint64_t size = 0, done = 0, speed = 0;
  tavm_transfer_info classes[3] = {};
  bool accelerating = false;
  if (members != nullptr)
    for (const tavmTask* m : *members) {
      if (!isSelected(m))
        continue;
      ++selected;
      if (m->m_state == TAVM_STATE_PAUSED)
        ++paused;
      if (m->m_state == TAVM_STATE_COMPLETED)
        ++completed;
      if (m->m_state == TAVM_STATE_FAILED) {
        ++failed;
        errno_code = m->m_files[0].errno_code;
        failed_code = m->m_files[0].failed_code;
      }
      size += m->m_fileSize;
      done += m->m_downloadSize;
      if (m->m_state == TAVM_STATE_RUNNING) {
        speed += m->m_speed;
        for (int c = 0; c < 3; ++c) {
          classes[c].size_b += m->m_files[0].transfer[3 + c].size_a + m->m_files[0].transfer[3 + c].size_b;
          classes[c].speed += m->m_files[0].transfer[3 + c].speed;
        }
      }
      if (m->m_vipState == TAVM_VIP_ACCELERATING)
        accelerating = true;
    }
  int32_t state = TAVM_STATE_RUNNING;
  if (selected == 0 || failed == selected)
    state = TAVM_STATE_FAILED;
  else if (completed == selected)
    state = TAVM_STATE_COMPLETED;
  else if (paused == selected || failed + completed == selected || failed + paused == selected)
    state = TAVM_STATE_PAUSED;
  m_fileSize = size;
  m_downloadSize = done;
  m_speed = speed;
  m_vipState = accelerating ? TAVM_VIP_ACCELERATING : TAVM_VIP_NONE;
  tavmSubTask& f = m_files[0];
  f.file_size = size;
  f.download_size = done;
  f.download_speed = speed;
  for (int c = 0; c < 3; ++c) {
    f.transfer[3 + c].size_a = 0;
    f.transfer[3 + c].size_b = classes[c].size_b;
    f.transfer[3 + c].speed = classes[c].speed;
  }
  m_updateTime = static_cast<int32_t>(std::time(nullptr));
  const int32_t old = m_state;
  m_state = state;
  f.state = state;
  if (state == TAVM_STATE_COMPLETED)
    taskComplete(0);
  if (state == TAVM_STATE_FAILED) {
    f.errno_code = errno_code;
    f.failed_code = failed_code;
    stopTask();
  }
  if (state != old) {
    // The group's running slot is free again for the queue.
    if (state != TAVM_STATE_RUNNING)
      m_manager->autoStartOrStop();
    m_manager->SaveTaskToDBAndCallback(this);
  }
}
